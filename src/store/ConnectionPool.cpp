#include "store/ConnectionPool.h"

#include <algorithm>
#include <utility>

namespace qn::sql {

namespace {

// What the current thread holds, per pool, so that nested calls neither deadlock nor take
// a second reader.
struct Held {
    const ConnectionPool* pool;
    Connection* reader;  // null for the writer
};
thread_local std::vector<Held> tlsHeld;

Connection* heldReader(const ConnectionPool* pool) {
    for (const Held& h : tlsHeld) {
        if (h.pool == pool && h.reader) return h.reader;
    }
    return nullptr;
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

}  // namespace

ConnectionPool::ConnectionPool(const QString& path) : ConnectionPool(path, Options{}) {}

ConnectionPool::ConnectionPool(const QString& path, Options options) : path_(path), options_(options) {
    options_.maxReaders = std::max(1, options_.maxReaders);
    writer_ = std::make_unique<Connection>(path, Connection::Mode::ReadWriteCreate);
    writer_->setBusyTimeout(options_.writerBusyTimeoutMs);
    try {
        // The first statement reads the file header: a file that is not a database fails
        // here, before anything is written to it.
        const std::optional<QString> mode = writer_->queryText("PRAGMA journal_mode = WAL");
        if (!mode || mode->compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
            throw DatabaseOpenError(QStringLiteral("Could not open the database %1: write-ahead logging is not available (journal mode %2).")
                                    .arg(path, mode.value_or(QStringLiteral("unknown"))));
        }
        writer_->execute("PRAGMA synchronous = NORMAL");
        applyCommonPragmas(*writer_);
    } catch (const DatabaseOpenError&) {
        throw;
    } catch (const DatabaseError& e) {
        throw DatabaseOpenError(QStringLiteral("Could not open the database %1: %2").arg(path, e.message()), e.code(),
                                e.extendedCode());
    }
}

ConnectionPool::~ConnectionPool() {
    // Readers first: the last connection to close checkpoints the log and removes the side files.
    idleReaders_.clear();
    readers_.clear();
    writer_.reset();
}

std::unique_ptr<Connection> ConnectionPool::openReader() {
    auto c = std::make_unique<Connection>(path_, Connection::Mode::ReadWrite);
    c->setBusyTimeout(options_.readerBusyTimeoutMs);
    applyCommonPragmas(*c);
    c->execute("PRAGMA query_only = 1");
    return c;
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

ConnectionPool::WriterLease::WriterLease(ConnectionPool& pool) : pool_(pool) {
    if (holdsWriter(&pool)) {
        throw DatabaseError(QStringLiteral("A database write was started inside another write on the same thread."));
    }
    pool.writerMutex_.lock();
    tlsHeld.push_back({&pool, nullptr});
}

ConnectionPool::WriterLease::~WriterLease() {
    forget(&pool_, nullptr);
    pool_.writerMutex_.unlock();
}

}  // namespace qn::sql
