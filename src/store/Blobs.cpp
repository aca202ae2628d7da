#include "store/Blobs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QThread>
#include <QCoro/QCoroFuture>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/Background.h"
#include "core/Files.h"
#include "core/ProgramPool.h"
#include "core/UnfinishedFiles.h"

namespace qn {

namespace {

QString systemError() { return fileErrorText(errno); }

// How many fresh temporary names a writer tries when a sweep takes them from under it.
constexpr int kNameAttempts = 8;

// Whether `path` names something that is not a regular file (a symbolic link, say).
bool namesNonFile(const QByteArray& path) {
    struct stat st = {};
    return ::lstat(path.constData(), &st) == 0 && !S_ISREG(st.st_mode);
}

// The regular file named `path`, held: locked shared (waiting out a remover that has it
// locked), and still the file of that name once locked. Nothing when no such file is
// there, or it was removed before the lock was had.
std::shared_ptr<BlobHold> holdNamed(const QByteArray& path, const QString& pathText) {
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    // A remover holds the lock only while it unlinks the file.
    struct flock lock = {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    int locked;
    while ((locked = ::fcntl(fd, F_OFD_SETLKW, &lock)) != 0 && errno == EINTR) {
    }
    // A file system that keeps no locks has no remover either.
    if ((locked == 0 || errno == EINVAL || errno == ENOLCK) && ::fstat(fd, &st) == 0 && st.st_nlink > 0 &&
        isSameFile(fd, AT_FDCWD, path.constData()))
        return std::make_shared<BlobHold>(fd, pathText);
    ::close(fd);
    return nullptr;
}

// Locks a new temporary file for its writer: false when a sweep took it first (it holds
// the lock, or has removed the name already).
bool holdsItsName(int fd, const QByteArray& path) {
    if (lockWholeFile(fd, F_WRLCK) == FileLock::heldElsewhere) return false;
    return isSameFile(fd, AT_FDCWD, path.constData());
}

}  // namespace

// The running SHA-256 of a blob's bytes, by OpenSSL (several times as fast as Qt 6.4's
// own on a large picture).
struct BlobWriter::Digest {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    Digest() {
        if (!context || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) fail();
    }
    ~Digest() { EVP_MD_CTX_free(context); }
    void add(const char* data, qsizetype size) {
        if (EVP_DigestUpdate(context, data, size_t(size)) != 1) fail();
    }
    // Lower-case hexadecimal.
    QString finish() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(context, digest, &length) != 1) fail();
        return QString::fromLatin1(
            QByteArray::fromRawData(reinterpret_cast<const char*>(digest), qsizetype(length)).toHex());
    }
    [[noreturn]] static void fail() { throw BlobWriteError(QStringLiteral("Could not compute a blob's digest.")); }
};

BlobWriter::BlobWriter(const QString& directory) : directory_(directory), digest_(std::make_unique<Digest>()) {
    if (!makePrivateFolders(directory)) throw BlobWriteError(QStringLiteral("Could not create the folder %1.").arg(directory));
    // A hidden name no digest has; created owner-only, never over an existing file, and
    // held (its lock) for the writer's whole life: the sweep of another start removes
    // only the temporary files nobody holds. A sweep may take a new file before its
    // writer locks it: the writer then makes another.
    for (int attempt = 0;; ++attempt) {
        temporary_ = QFile::encodeName(QDir(directory).filePath(QStringLiteral(".blob.XXXXXX")));
        fd_ = UnfinishedFiles::create(temporary_);
        if (fd_ < 0) {
            const QString why = systemError();
            temporary_.clear();
            throw BlobWriteError(
                QStringLiteral("Could not write %1: %2").arg(QDir(directory).filePath(QStringLiteral(".blob")), why));
        }
        if (holdsItsName(fd_, temporary_)) return;
        UnfinishedFiles::forget(fd_);  // the sweep that took it removes it
        ::close(fd_);
        fd_ = -1;
        if (attempt + 1 == kNameAttempts) {
            temporary_.clear();
            throw BlobWriteError(QStringLiteral("Could not write %1: another program kept removing its temporary files")
                                     .arg(QDir(directory).filePath(QStringLiteral(".blob"))));
        }
    }
}

BlobWriter::~BlobWriter() { discard(); }

void BlobWriter::discard() {
    if (fd_ >= 0) {
        // Removed while still locked, then let go.
        UnfinishedFiles::remove(fd_);
        ::close(fd_);
    }
    fd_ = -1;
    temporary_.clear();
}

void BlobWriter::write(const char* data, qsizetype size) {
    if (fd_ < 0) throw BlobWriteError(QStringLiteral("Could not write %1: the blob is closed").arg(QFile::decodeName(temporary_)));
    if (!writeAll(fd_, QByteArray::fromRawData(data, size))) {
        const QString why = systemError();
        const QString path = QFile::decodeName(temporary_);
        discard();
        throw BlobWriteError(QStringLiteral("Could not write %1: %2").arg(path, why));
    }
    digest_->add(data, size);
    size_ += size;
}

BlobRef BlobWriter::commit() {
    if (fd_ < 0) throw BlobWriteError(QStringLiteral("Could not write %1: the blob is closed").arg(QFile::decodeName(temporary_)));
    BlobRef ref;
    ref.sha256 = digest_->finish();
    ref.path = QDir(directory_).filePath(ref.sha256);
    ref.size = size_;
    const QByteArray target = QFile::encodeName(ref.path);
    bool synced = false;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        // A blob is named by its contents, so one that is there is kept, and held.
        if ((ref.hold = holdNamed(target, ref.path))) {
            discard();
            return ref;
        }
        if (!synced) {
            if (::fsync(fd_) != 0) fail(ref.path);
            synced = true;
        }
        // Never over a blob another writer has just named; a symbolic link (or any other
        // non-file) in its place is not a blob and is replaced (rename never writes
        // through it). Named while still locked: neither a sweep nor a remover takes it.
        if (UnfinishedFiles::moveIntoPlace(fd_, target, namesNonFile(target))) {
            lockWholeFile(fd_, F_RDLCK);  // turns the writer's own lock into a holder's
            ref.hold = std::make_shared<BlobHold>(std::exchange(fd_, -1), ref.path);
            temporary_.clear();
            ref.written = true;
            return ref;
        }
        if (errno != EEXIST) fail(ref.path);
        // Another writer named the same bytes meanwhile: that file is held on the next turn.
    }
    discard();
    throw BlobWriteError(QStringLiteral("Could not write %1: another program kept removing it").arg(ref.path));
}

void BlobWriter::fail(const QString& path) {
    const QString why = systemError();
    discard();
    throw BlobWriteError(QStringLiteral("Could not write %1: %2").arg(path, why));
}

BlobHold::BlobHold(int fd, QString path) : fd_(fd), path_(std::move(path)) {}

BlobHold::~BlobHold() {
    if (fd_ >= 0) ::close(fd_);  // the lock goes with it
}

bool BlobHold::keepInPlace() {
    const std::lock_guard lock(mutex_);
    if (isRegularFileNoFollow(path_)) return true;
    if (fd_ < 0) return false;
    try {
        // The held file is readable while it is open, unlinked or not.
        BlobWriter writer(QFileInfo(path_).absolutePath());
        char buffer[64 * 1024];
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(fd_, buffer, sizeof buffer, at);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (n == 0) break;
            writer.write(buffer, n);
            at += n;
        }
        const BlobRef again = writer.commit();
        if (again.path != path_ || !again.hold) return false;
        std::swap(fd_, again.hold->fd_);  // the new file held from now on, the old let go
        return true;
    } catch (const BlobWriteError&) {
        return false;
    }
}

bool keepBlobInPlace(const QString& path, const QList<BlobRef>& held) {
    if (isRegularFileNoFollow(path)) return true;
    for (const BlobRef& blob : held)
        if (blob.hold && blob.path == path && blob.hold->keepInPlace()) return true;
    return false;
}

BlobRemoval removeBlobFile(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    // Opened for writing: an exclusive lock needs it. The file is this user's own.
    const int fd = ::open(name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return BlobRemoval::kept;
    BlobRemoval out = BlobRemoval::kept;
    struct stat st = {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
        switch (lockWholeFile(fd, F_WRLCK)) {
            case FileLock::heldElsewhere: out = BlobRemoval::held; break;
            case FileLock::unsupported: break;
            case FileLock::taken:
                // Nobody else removes a file it has not locked, and no writer names a blob
                // over an existing one: the name still holds this file until it goes.
                if (isSameFile(fd, AT_FDCWD, name.constData()) && ::unlink(name.constData()) == 0)
                    out = BlobRemoval::removed;
                break;
        }
    }
    ::close(fd);
    return out;
}

BlobRef writeBlob(const QByteArray& bytes, const QString& directory) {
    BlobWriter writer(directory);
    writer.write(bytes.constData(), bytes.size());
    return writer.commit();
}

bool isUnfinishedBlobName(QByteArrayView name) {
    const QByteArrayView prefix(".blob.");
    return name.size() == prefix.size() + 6 && name.startsWith(prefix);
}

int removeUnfinishedBlobs(const QString& directory) {
    // A writer (of this run or another's) holds its file's lock from its creation until it
    // is named.
    return removeUnheldFiles(directory, isUnfinishedBlobName);
}

namespace {

// The threads that write blobs as they arrive.
ProgramPool& blobThreads() {
    static ProgramPool pool(QThread::idealThreadCount());
    return pool;
}

// Runs the jobs posted to it on a blob thread, one at a time, in the order posted.
class FileQueue : public std::enable_shared_from_this<FileQueue> {
public:
    void post(std::function<void()> job) {
        {
            const std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
            if (running_) return;
            running_ = true;
        }
        if (blobThreads().start([self = shared_from_this()] { self->drain(); })) return;
        // The program is ending: the jobs go unrun (their waiters learn it).
        std::deque<std::function<void()>> dropped;
        const std::lock_guard lock(mutex_);
        dropped.swap(jobs_);
        running_ = false;
    }

private:
    void drain() {
        for (;;) {
            std::function<void()> job;
            {
                const std::lock_guard lock(mutex_);
                if (jobs_.empty()) {
                    running_ = false;
                    return;
                }
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    bool running_ = false;
};

// One blob on its way to the disk: the writer and the first failure live on the file
// thread (the queue's jobs); the reading thread sees only the two counters.
struct BlobPipe {
    QString directory;
    std::unique_ptr<BlobWriter> writer;
    std::exception_ptr failure;
    std::atomic<bool> failed{false};
    std::atomic<qint64> waiting{0};  // bytes handed over and not yet written

    void take(const QByteArray& piece) {
        waiting -= piece.size();
        if (failure) return;
        try {
            if (!writer) writer = std::make_unique<BlobWriter>(directory);
            writer->write(piece.constData(), piece.size());
        } catch (...) {
            failure = std::current_exception();
            writer.reset();
            failed = true;
        }
    }
    void rethrowFailure() const {
        if (failure) std::rethrow_exception(failure);
    }
    BlobRef commit() {
        rethrowFailure();
        const BlobRef ref = writer->commit();
        writer.reset();
        return ref;
    }
};

// A future that is ready once every job posted to `queue` before it has run.
QFuture<void> mark(FileQueue& queue) {
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    queue.post([promise] { promise->finish(); });
    return future;
}

}  // namespace

QCoro::Task<std::optional<BlobRef>> writeBlobFrom(QString directory, std::function<QCoro::Task<QByteArray>()> next) {
    const auto queue = std::make_shared<FileQueue>();
    const auto post = [queue](std::function<void()> job) { queue->post(std::move(job)); };
    const auto pipe = std::make_shared<BlobPipe>();
    pipe->directory = directory;
    std::exception_ptr failure;
    try {
        // Half the bound on: a mark, awaited once the whole bound waits, so the disk
        // still has half of it to write while the reading goes on.
        std::optional<QFuture<void>> halfway;
        qint64 handed = 0;
        for (;;) {
            if (pipe->failed) {
                auto failing = awaitPosted(post, [pipe] { pipe->rethrowFailure(); });
                co_await std::move(failing);
            }
            auto reading = next();
            QByteArray piece = co_await std::move(reading);
            if (piece.isEmpty()) break;
            handed += piece.size();
            pipe->waiting += piece.size();
            queue->post([pipe, piece = std::move(piece)] { pipe->take(piece); });
            if (!halfway && pipe->waiting > kMaxWaitingBlobBytes / 2) halfway = mark(*queue);
            if (halfway && pipe->waiting > kMaxWaitingBlobBytes) {
                co_await *halfway;
                halfway.reset();
            }
        }
        if (handed == 0) co_return std::nullopt;
        auto committing = awaitPosted(post, [pipe] { return pipe->commit(); });
        co_return co_await std::move(committing);
    } catch (...) {
        failure = std::current_exception();
    }
    // The temporary file is gone before the caller hears of the failure.
    auto dropping = awaitPosted(post, [pipe] { pipe->writer.reset(); });
    co_await std::move(dropping);
    std::rethrow_exception(failure);
}

}  // namespace qn
