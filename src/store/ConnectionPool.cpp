#include "store/ConnectionPool.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <algorithm>
#include <array>
#include <atomic>
#include <sqlite3.h>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "core/WritesEnd.h"

namespace qn::sql {

namespace {

// What the current thread holds, per pool, so that nested calls neither deadlock nor take
// a second reader.
struct Held {
    const ConnectionPool* pool;
    Connection* reader;     // null for the writer
    bool joinable = false;  // the writer, held by writeJoined(): the thread's writes and reads join it
};
thread_local std::vector<Held> tlsHeld;

Connection* heldReader(const ConnectionPool* pool) {
    for (const Held& h : tlsHeld) {
        if (h.pool == pool && h.reader) return h.reader;
    }
    return nullptr;
}

bool holdsJoinableWriter(const ConnectionPool* pool) {
    return std::any_of(tlsHeld.begin(), tlsHeld.end(),
                       [&](const Held& h) { return h.pool == pool && !h.reader && h.joinable; });
}

bool holdsWriter(const ConnectionPool* pool) {
    return std::any_of(tlsHeld.begin(), tlsHeld.end(), [&](const Held& h) { return h.pool == pool && !h.reader; });
}

void forget(const ConnectionPool* pool, Connection* reader) {
    for (auto it = tlsHeld.rbegin(); it != tlsHeld.rend(); ++it) {
        if (it->pool == pool && it->reader == reader) {
            tlsHeld.erase(std::next(it).base());
            return;
        }
    }
}

void applyCommonPragmas(Connection& c) { c.execute("PRAGMA foreign_keys = ON"); }

std::atomic<bool> windowsOnMainThread{true};  // ConnectionPool::setMainThreadDrawsWindows
std::atomic<bool> shortTriesOnMainThread{false};  // ConnectionPool::setMainThreadKeepsTriesShort

thread_local ConnectionPool::LockRetry* tlsRetry = nullptr;  // the innermost on this thread

// One try of a wait carried on over several tries on the window's thread.
constexpr int kWindowThreadTryMs = 40;

bool onMainThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// The thread that keeps the program's windows responsive, which never waits long.
bool onWindowThread() {
    return windowsOnMainThread.load(std::memory_order_relaxed) && onMainThread();
}

// A try of a wait carried on over several, on the main thread of a program without windows
// that keeps such tries short (its event loop turns between them).
bool tryKeptShort() {
    return tlsRetry && shortTriesOnMainThread.load(std::memory_order_relaxed) && onMainThread();
}

// The file the notebook's path names, symbolic links resolved (SQLite keeps its side
// files beside it); the path itself when it names nothing yet.
QByteArray resolvedPath(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    char* real = ::realpath(native.constData(), nullptr);
    if (!real) return native;
    QByteArray out(real);
    ::free(real);
    return out;
}

// Why a side file is not the database's own to write and repair (nothing when it is):
// another name of a file (a hard link), not a regular file (a named pipe or a device,
// which an open could wait on for ever), or another user's.
std::optional<QString> notOurs(const QByteArray& side, const struct stat& st) {
    const QString name = QFile::decodeName(side);
    if (S_ISLNK(st.st_mode)) return QStringLiteral("%1 is a symbolic link").arg(name);
    if (S_ISDIR(st.st_mode)) return QStringLiteral("%1 is a folder").arg(name);
    if (!S_ISREG(st.st_mode)) return QStringLiteral("%1 is not a regular file").arg(name);
    if (st.st_nlink != 1) return QStringLiteral("%1 is a hard link to another file").arg(name);
    if (st.st_uid != ::geteuid()) return QStringLiteral("%1 belongs to another user").arg(name);
    return std::nullopt;
}

// Every file SQLite keeps beside the database: the rollback journal (a file not yet in
// write-ahead-log mode, or one another program switched back), the log and its index.
constexpr std::array<const char*, 3> kSideSuffixes{"-journal", "-wal", "-shm"};
// Those a read-only run leaves read-only.
constexpr std::array<const char*, 2> kSharedSuffixes{"-wal", "-shm"};

// The first side file that is not the database's own (notOurs), and why; nothing when
// all are ours or missing. Judged (by lstat, which opens nothing) before SQLite opens
// them: opening reads a journal left behind to roll it back (and removes it), maps the
// index (truncating it when no other connection uses it) and replays or removes the log.
std::optional<QString> firstForeignSideFile(const QByteArray& real) {
    for (const char* suffix : kSideSuffixes) {
        const QByteArray side = real + suffix;
        struct stat st {};
        if (::lstat(side.constData(), &st) != 0) continue;
        if (auto why = notOurs(side, st)) return why;
    }
    return std::nullopt;
}

// A read-only run leaves the side files as read-only as the database file was; SQLite
// would then open the shared memory read-only and refuse every write even once the file
// may be written. When the file may be written, those of ours take its mode again. A side
// file that is not ours (notOurs) is left as it is, and is the answer: SQLite would write
// through it into a file that is not the notebook's.
std::optional<QString> checkSideFiles(const QString& path) {
    const QByteArray real = resolvedPath(path);
    if (std::optional<QString> problem = firstForeignSideFile(real)) return problem;
    struct stat db {};
    const bool writable = ::stat(real.constData(), &db) == 0 && ::access(real.constData(), W_OK) == 0;
    for (const char* suffix : kSharedSuffixes) {
        const QByteArray side = real + suffix;
        struct stat st {};
        if (::lstat(side.constData(), &st) != 0) continue;
        if (!writable || (st.st_mode & S_IWUSR) != 0) continue;
        // The very file judged above, not one put in its place meanwhile.
        const int fd = ::open(side.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened {};
        if (::fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino &&
            !notOurs(side, opened))
            ::fchmod(fd, (db.st_mode & 0666) | S_IWUSR);
        ::close(fd);
    }
    return std::nullopt;
}

// What a write that met a lock for its whole wait says.
QString busyText(const char* holder, int waitMs) {
    return QStringLiteral("the notebook is busy: %1 kept it locked for longer than %2 seconds (database is locked)")
        .arg(QLatin1String(holder), QString::number(waitMs / 1000.0));
}

// What an opening that met another program's lock for its whole wait says.
QString lockedTooLong(const QString& path, int waitMs) {
    return QStringLiteral("Could not open the database %1: another program kept it locked for longer than %2 "
                          "seconds (database is locked). Close the other program or try again.")
        .arg(path, QString::number(waitMs / 1000.0));
}

}  // namespace

#ifdef QN_TEST_SEAMS
ConnectionPool::Options& ConnectionPool::defaultOptions() {
    static Options options;
    return options;
}

ConnectionPool::ConnectionPool(const QString& path) : ConnectionPool(path, defaultOptions()) {}
#else
ConnectionPool::ConnectionPool(const QString& path) : ConnectionPool(path, Options{}) {}
#endif

ConnectionPool::LockRetry::LockRetry(std::chrono::steady_clock::time_point since)
    : outer_(tlsRetry), since_(since) {
    tlsRetry = this;
}

ConnectionPool::LockRetry::~LockRetry() { tlsRetry = outer_; }

void ConnectionPool::noteCommit() {
    if (tlsRetry) tlsRetry->committed_ = true;
}

int ConnectionPool::noteGaveUp(int boundMs) const {
    LockRetry* retry = tlsRetry;
    if (!retry) return boundMs;
    retry->metLock_ = true;
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - retry->since()).count();
    retry->waitOver_ = waited >= options_.writerBusyTimeoutMs;
    return retry->waitOver_ ? options_.writerBusyTimeoutMs : boundMs;
}

std::optional<QString> ConnectionPool::foreignSideFile(const QString& path) {
    return firstForeignSideFile(resolvedPath(path));
}

int ConnectionPool::onWriterBusy(void* context, int count) {
    auto* pool = static_cast<ConnectionPool*>(context);
    const auto now = std::chrono::steady_clock::now();
    pool->holderMetOtherProgram_.store(true, std::memory_order_relaxed);
    if (count == 0) {
        pool->busySince_ = now;
        if (pool->options_.onFirstBusy) pool->options_.onFirstBusy();
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - pool->busySince_).count();
    if (waited >= pool->writerWaitMs_) return 0;  // SQLite answers "database is locked"
    // An end that must say what it left unwritten waits for no lock past its time
    // (WritesEnd): the try ends, and the end's words are true of it.
    const qint64 endLeft = WritesEnd::remainingMs();
    if (endLeft == 0) return 0;
    // Short naps first (a lock of a few milliseconds costs little), then 50 ms steps.
    static constexpr std::array<int, 8> naps{1, 2, 5, 10, 15, 20, 25, 25};
    const int nap = count < static_cast<int>(naps.size()) ? naps[static_cast<std::size_t>(count)] : 50;
    qint64 napMs = std::min<qint64>(nap, pool->writerWaitMs_ - waited);
    if (endLeft > 0) napMs = std::min(napMs, endLeft);
    std::this_thread::sleep_for(std::chrono::milliseconds(napMs));
    return 1;
}

ConnectionPool::ConnectionPool(const QString& path, Options options) : path_(path), options_(std::move(options)) {
    options_.maxReaders = std::max(1, options_.maxReaders);
    options_.writerBusyTimeoutMs = std::max(0, options_.writerBusyTimeoutMs);
    // Before SQLite opens anything: a side file that is not the notebook's own is refused,
    // and left as it is.
    if (std::optional<QString> problem = checkSideFiles(path)) {
        throw DatabaseOpenError(QStringLiteral("Could not open the database %1: %2, which is left as it is.")
                                    .arg(path, *problem),
                                SQLITE_CANTOPEN, SQLITE_CANTOPEN);
    }
    writer_ = std::make_unique<Connection>(path, Connection::Mode::ReadWriteCreate);
    // The wait for another program's lock holds from the first statement on: opening
    // waits as a worker's write does.
    writerWaitMs_ = options_.writerBusyTimeoutMs;
    sqlite3_busy_handler(writer_->handle(), &ConnectionPool::onWriterBusy, this);
    try {
        // The first statement reads the file header: a file that is not a database fails
        // here, before anything is written to it.
        const std::optional<QString> mode = switchToWriteAheadLog();
        if (!mode || mode->compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
            throw DatabaseOpenError(QStringLiteral("Could not open the database %1: write-ahead logging is not available (journal mode %2).")
                                    .arg(path, mode.value_or(QStringLiteral("unknown"))));
        }
        writer_->execute("PRAGMA synchronous = NORMAL");
        applyCommonPragmas(*writer_);
    } catch (const DatabaseOpenError&) {
        throw;
    } catch (const DatabaseError& e) {
        if (e.isBusy()) throw DatabaseOpenError(lockedTooLongText(), e.code(), e.extendedCode());
        throw DatabaseOpenError(QStringLiteral("Could not open the database %1: %2").arg(path, e.message()), e.code(),
                                e.extendedCode());
    }
}

std::optional<QString> ConnectionPool::switchToWriteAheadLog() {
    // SQLite waits in the busy handler for most locks, but not for one it cannot wait for
    // without a deadlock: a file still in rollback mode whose other user holds its write
    // lock (the switch needs the file to itself) is answered "locked" at once. Such an
    // answer is tried again here, until the writer's wait is over.
    const auto start = std::chrono::steady_clock::now();
    for (int attempt = 0;; ++attempt) {
        try {
            return writer_->queryText("PRAGMA journal_mode = WAL");
        } catch (const DatabaseError& e) {
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - start)
                                    .count();
            if (!e.isBusy() || waited >= options_.writerBusyTimeoutMs) throw;
            if (attempt == 0 && options_.onFirstBusy) options_.onFirstBusy();
            writerWaitMs_ = int(options_.writerBusyTimeoutMs - waited);
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<qint64>(attempt < 4 ? 5 : 50, writerWaitMs_)));
        }
    }
}

QString ConnectionPool::lockedTooLongText() const { return lockedTooLong(path_, options_.writerBusyTimeoutMs); }

SideFileError ConnectionPool::sideFileError(const QString& problem) {
    return SideFileError(QStringLiteral("the notebook cannot be written: %1, which is left as it is").arg(problem),
                         SQLITE_READONLY, SQLITE_READONLY);
}

void ConnectionPool::setMainThreadDrawsWindows(bool draws) {
    windowsOnMainThread.store(draws, std::memory_order_relaxed);
}

bool ConnectionPool::mainThreadDrawsWindows() { return windowsOnMainThread.load(std::memory_order_relaxed); }

void ConnectionPool::setMainThreadKeepsTriesShort(bool keeps) {
    shortTriesOnMainThread.store(keeps, std::memory_order_relaxed);
}

void ConnectionPool::noteWriteFailure(const DatabaseError& e) {
    if (e.code() == SQLITE_READONLY) reopenWanted_ = true;  // the writer is still held here
    // Another program's lock held past the whole wait (the busy handler gave up).
    if (e.isBusy()) {
        throw DatabaseError(busyText("another program", noteGaveUp(writerWaitMs_)), e.code(), e.extendedCode());
    }
}

std::unique_ptr<Connection> ConnectionPool::openWriter() {
    auto c = std::make_unique<Connection>(path_, Connection::Mode::ReadWrite);
    sqlite3_busy_handler(c->handle(), &ConnectionPool::onWriterBusy, this);
    c->execute("PRAGMA synchronous = NORMAL");
    applyCommonPragmas(*c);
    return c;
}

void ConnectionPool::reopenConnections() {
    {
        // The shared memory of the file is one per process: it is opened afresh only once
        // no connection holds it, so the readers go too (a reader in use keeps it; the
        // next write tries again).
        std::lock_guard lock(readersMutex_);
        if (openingReaders_ != 0 || idleReaders_.size() != readers_.size()) return;
        std::unique_lock watch(watchMutex_, std::try_to_lock);
        if (!watch.owns_lock()) return;  // a look at the version holds it: the next write tries again
        watch_.reset();
        idleReaders_.clear();
        readers_.clear();
    }
    writer_.reset();
    sideFileProblem_ = checkSideFiles(path_);
    writer_ = openWriter();
    ++writerGeneration_;
    reopenWanted_ = false;
    if (hooks_.writerOpened) hooks_.writerOpened(*writer_);
}

ConnectionPool::~ConnectionPool() {
    // Readers first: the last connection to close checkpoints the log and removes the side files.
    watch_.reset();
    idleReaders_.clear();
    readers_.clear();
    writer_.reset();
}

std::unique_ptr<Connection> ConnectionPool::openReader() {
    // A reader opened while no other connection holds the side files open would open them
    // by name: they are judged first.
    if (std::optional<QString> problem = firstForeignSideFile(resolvedPath(path_))) {
        throw SideFileError(QStringLiteral("the notebook cannot be read: %1, which is left as it is").arg(*problem),
                            SQLITE_CANTOPEN, SQLITE_CANTOPEN);
    }
    auto c = std::make_unique<Connection>(path_, Connection::Mode::ReadWrite);
    c->setBusyTimeout(options_.readerBusyTimeoutMs);
    applyCommonPragmas(*c);
    c->execute("PRAGMA query_only = 1");
    return c;
}

qint64 ConnectionPool::dataVersion() {
    std::lock_guard lock(watchMutex_);
    if (!watch_) watch_ = openReader();
    return watch_->queryInt64("PRAGMA data_version");
}

qint64 ConnectionPool::otherProgramsVersion() {
    const auto ask = [this](Connection& db) {
        return db.queryInt64("PRAGMA data_version") + (static_cast<qint64>(writerGeneration_) << 48);
    };
    const qint64 last = lastOtherProgramsVersion_.load();
    qint64 version = 0;
    if (last >= 0 && onWindowThread()) {
        try {
            version = writeWithoutTransaction(ask, Wait::ifFree);
        } catch (const WriterTaken&) {
            return last;
        }
    } else {
        version = writeWithoutTransaction(ask);
    }
    lastOtherProgramsVersion_.store(version);
    return version;
}

Connection* ConnectionPool::acquireReader() {
    std::unique_lock lock(readersMutex_);
    for (;;) {
        if (!idleReaders_.empty()) {
            Connection* c = idleReaders_.back();
            idleReaders_.pop_back();
            return c;
        }
        if (static_cast<int>(readers_.size()) + openingReaders_ < options_.maxReaders) {
            // Count the connection as taken, open it without holding the lock. (Other
            // threads may open or fail to open theirs meanwhile, so no position in
            // readers_ is reserved: a failure just gives the count back.)
            ++openingReaders_;
            lock.unlock();
            std::unique_ptr<Connection> c;
            try {
                c = openReader();
            } catch (...) {
                lock.lock();
                --openingReaders_;
                readerFree_.notify_one();
                throw;
            }
            lock.lock();
            --openingReaders_;
            Connection* raw = c.get();
            readers_.push_back(std::move(c));
            return raw;
        }
        readerFree_.wait(lock);
    }
}

void ConnectionPool::releaseReader(Connection* c) {
    {
        std::lock_guard lock(readersMutex_);
        // A lease returns a reader of this pool that is not idle already.
        Q_ASSERT(std::any_of(readers_.cbegin(), readers_.cend(), [c](const auto& r) { return r.get() == c; }));
        Q_ASSERT(std::find(idleReaders_.cbegin(), idleReaders_.cend(), c) == idleReaders_.cend());
        idleReaders_.push_back(c);
    }
    readerFree_.notify_one();
}

ConnectionPool::ReaderLease::ReaderLease(ConnectionPool& pool) : pool_(pool) {
    if (holdsJoinableWriter(&pool)) {
        // Inside writeJoined(): what it wrote so far is read.
        conn_ = pool.writer_.get();
        nested_ = true;
        return;
    }
    if (Connection* outer = heldReader(&pool)) {
        conn_ = outer;
        nested_ = true;
        return;
    }
    conn_ = pool.acquireReader();
    tlsHeld.push_back({&pool, conn_});
}

ConnectionPool::ReaderLease::~ReaderLease() {
    if (nested_) return;
    forget(&pool_, conn_);
    pool_.releaseReader(conn_);
}

ConnectionPool::WriterLease::WriterLease(ConnectionPool& pool, Wait wait, bool joinable) : pool_(pool) {
    if (holdsJoinableWriter(&pool) && wait != Wait::ifFree) {
        nested_ = true;
        return;
    }
    if (holdsWriter(&pool)) {
        throw DatabaseError(QStringLiteral("A database write was started inside another write on the same thread."));
    }
    const bool shortWait = wait == Wait::usual && (onWindowThread() || tryKeptShort());
    int bound = std::max(0, shortWait ? std::min(pool.options_.mainThreadWriterWaitMs,
                                                 pool.options_.writerBusyTimeoutMs)
                                      : pool.options_.writerBusyTimeoutMs);
    if (shortWait && tlsRetry) {
        // A try of a wait carried on over several: the window's thread (or a main thread
        // that keeps such tries short) holds each try short (the event loop turns between
        // tries), and never past the whole wait.
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - tlsRetry->since())
                                .count();
        bound = int(std::clamp<qint64>(pool.options_.writerBusyTimeoutMs - waited, 0,
                                       std::min(bound, kWindowThreadTryMs)));
    }
    if (wait == Wait::ifFree) {
        if (!pool.writerMutex_.try_lock()) throw WriterTaken{};
    } else if (!shortWait) {
        pool.writerMutex_.lock();
    } else if (!pool.writerMutex_.try_lock_for(std::chrono::milliseconds(bound))) {
        // Another thread's write holds the writer. When that write is itself held up by
        // another program's lock, the notebook is that program's: the words name it.
        const bool otherProgram = pool.holderMetOtherProgram_.load(std::memory_order_relaxed);
        throw DatabaseError(
            busyText(otherProgram ? "another program" : "a write under way", pool.noteGaveUp(bound)),
            SQLITE_BUSY, SQLITE_BUSY);
    }
    pool.holderMetOtherProgram_.store(false, std::memory_order_relaxed);
    pool.writerWaitMs_ = bound;
    if (pool.sideFileProblem_) {
        // Judged again: the user may have put it right meanwhile. Then the connections,
        // which may hold the file it named open, are opened afresh first.
        if (auto still = checkSideFiles(pool.path_)) {
            // Made while the writer is held: another write may judge the files again the
            // moment it is let go.
            SideFileError error = sideFileError(*still);
            pool.sideFileProblem_ = std::move(still);
            pool.writerMutex_.unlock();
            throw error;
        }
        pool.reopenWanted_ = true;
    }
    if (pool.reopenWanted_ || !pool.writer_) {
        try {
            pool.reopenConnections();
        } catch (...) {
            pool.writerMutex_.unlock();
            throw;
        }
    }
    if (pool.sideFileProblem_) {  // found on opening, or the old connections could not go yet
        SideFileError error = sideFileError(*pool.sideFileProblem_);
        pool.writerMutex_.unlock();
        throw error;
    }
    tlsHeld.push_back({&pool, nullptr, joinable});
    WritesEnd::beginWriting();
}

void ConnectionPool::refuseAtTheWritesEnd() {
    if (WritesEnd::passed()) throw DatabaseError(QStringLiteral("the program was ending"), SQLITE_BUSY, SQLITE_BUSY);
}

ConnectionPool::WriterLease::~WriterLease() {
    if (nested_) return;
    WritesEnd::endWriting();
    forget(&pool_, nullptr);
    pool_.holderMetOtherProgram_.store(false, std::memory_order_relaxed);
    pool_.writerMutex_.unlock();
}

}  // namespace qn::sql
