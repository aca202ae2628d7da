#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/Error.h"

namespace qn {

// Who may remove a blob file. Blobs are named by their bytes, so every caller storing the
// same bytes gets the same file, in this process and in any other sharing the notebook,
// and a caller that finds the file there is about to name it in an artifact as much as
// the one that wrote it. The rule:
//  - A caller holds its blob file from the moment it is given it (writeBlob,
//    BlobWriter::commit, writeBlobFrom) until an artifact names it or the caller gives it
//    up: BlobRef::hold, a shared lock on the open file (an open-file-description lock, so
//    that holders in one process exclude a remover there as well as in another).
//  - Only removeBlobFile removes a blob file, and only one nobody holds: it takes the
//    file's exclusive lock without waiting and unlinks the file while holding it.
//    AppDatabase::removeUnusedBlob calls it under the notebook's write lock once it found
//    no artifact naming the file; an artifact stored later checks its file under that
//    same lock, so it either sees the file gone or keeps it.
//  - A writer puts a blob under its name without replacing one that is there, while it
//    holds its own file's exclusive lock, and turns that lock into a shared one once the
//    file is named: a new blob is held from the moment it has its name.
//  - A caller that finds the name taken locks that file shared (waiting out a remover that
//    has it), then checks that the name still holds the very file it locked: a remover may
//    have unlinked it between the two. If not, the caller names its own copy instead.
//  - Every artifact insert checks, in its write transaction, that its file is there; a
//    caller that holds the bytes puts the file back first (keepBlobInPlace), and one that
//    cannot stores nothing.
// A blob nobody holds and no artifact names is only disk: a caller that wrote it and then
// failed removes it, or keeps trying while another holder has it.

// A caller's hold on one blob file: the open file under a shared lock, which keeps the
// file's bytes readable even if the file is unlinked by someone outside the rule.
// Released when destroyed. Thread-safe.
class BlobHold {
public:
    BlobHold(int fd, QString path);
    ~BlobHold();
    BlobHold(const BlobHold&) = delete;
    BlobHold& operator=(const BlobHold&) = delete;

    const QString& path() const { return path_; }
    // Makes sure the blob's name holds its bytes: true when a regular file is there, or once
    // the held bytes are written there again (and that file held instead). False when they
    // cannot be written. Blocking.
    bool keepInPlace();

private:
    std::mutex mutex_;
    int fd_;
    QString path_;
};

// A stored blob file and the SHA-256 digest (64 lower-case hexadecimal digits) that names it.
struct BlobRef {
    QString path;
    QString sha256;
    qint64 size = 0;
    // This store wrote the file (none of that name was there before it).
    bool written = false;
    // The caller's hold on the file (see the rule above), shared by the copies of this
    // reference: the file stays while any copy holds it. Let it go (reset, or drop every
    // copy) once an artifact names the file, or before removing it.
    std::shared_ptr<BlobHold> hold;
};

// Whether a regular file is at `path`, as an artifact naming it must find it: when none
// is, one of `held` of that path puts it back (BlobHold::keepInPlace). Blocking.
bool keepBlobInPlace(const QString& path, const QList<BlobRef>& held);

// What removeBlobFile did.
enum class BlobRemoval {
    removed,
    held,  // someone (a caller in this process or another) holds it: left in place
    kept,  // not there, not a regular file of this user, or not lockable: left alone
};
// Removes the blob file at `path` if nobody holds it (see the rule above). The caller
// judged that no artifact names it, under the notebook's write lock, and holds the file
// no more itself.
BlobRemoval removeBlobFile(const QString& path);

// An artifact's blob file is not there and nobody could put it back: the artifact is not
// stored.
class BlobGoneError : public Error {
public:
    using Error::Error;
};

// The blob folder could not be made, or a blob file could not be written, synced or
// named (the text says which and why).
class BlobWriteError : public Error {
public:
    using Error::Error;
};

// Stores `bytes` as a content-addressed file directly in `directory`, named by their
// SHA-256 digest, and gives it held (BlobRef::hold). When a file of that name exists it
// is trusted and nothing is written.
// Otherwise the directory is created (with its parents) and the bytes are written to a
// temporary file that is then renamed into place, so the name never holds a partial
// file. Throws BlobWriteError when the directory cannot be created or the file written;
// no file is then left under the blob's name.
BlobRef writeBlob(const QByteArray& bytes, const QString& directory);

// One blob written as its bytes come: a temporary file (owner-only, a hidden name) in
// the blob folder, the digest taken piece by piece; commit() syncs it and renames it to
// its digest, as writeBlob names blobs (an existing regular file of that name is kept,
// held, and the temporary one removed), and gives it held (see the rule above). Until then nothing stands under a blob's name; a writer
// destroyed uncommitted removes its temporary file, and so does the program's end
// (UnfinishedFiles::removeAll) while a writer is still open. The writer holds a lock on
// its temporary file from its creation until it is named, so that removeUnfinishedBlobs
// of another program leaves it alone. Blocking: use it off the window's thread. Throws
// BlobWriteError.
class BlobWriter {
public:
    explicit BlobWriter(const QString& directory);
    ~BlobWriter();
    BlobWriter(const BlobWriter&) = delete;
    BlobWriter& operator=(const BlobWriter&) = delete;

    void write(const char* data, qsizetype size);
    BlobRef commit();
    qint64 size() const { return size_; }

private:
    void discard();
    // Discards the file and throws the last system error about `path`.
    [[noreturn]] void fail(const QString& path);

    QString directory_;
    QByteArray temporary_;  // the temporary file's path; empty once renamed or removed
    int fd_ = -1;
    struct Digest;
    std::unique_ptr<Digest> digest_;
    qint64 size_ = 0;
};

// Whether `name` (a file name, no folder) is that of a blob's temporary file (".blob."
// and six more characters): a blob still being written, or one a killed run left.
bool isUnfinishedBlobName(QByteArrayView name);

// Removes the temporary files of blobs (".blob.XXXXXX") that an earlier run left in
// `directory` when it was killed or crashed: only regular files of this user that no
// writer holds (see BlobWriter), in this process or another one sharing the notebook;
// links, folders and others' files are left as they are. Blocking: run it off the window's
// thread. Returns how many it removed; a folder that is not there holds none.
int removeUnfinishedBlobs(const QString& directory);

// Stores the pieces that `next` gives (until an empty one) as one blob in `directory`,
// written in order on a file thread while the next pieces are read on the calling thread;
// when kMaxWaitingBlobBytes wait for the disk, the reading waits (without blocking its
// thread). Gives the blob once the last piece is on disk, synced and named; nothing
// when no byte came (nothing is stored). Whatever ends it early (`next` throws, which is
// rethrown; BlobWriteError) removes the temporary file before the error reaches the
// caller: no blob and no partial file is left. The caller keeps what `next` uses alive
// until this returns.
inline constexpr qint64 kMaxWaitingBlobBytes = 8 * 1024 * 1024;
QCoro::Task<std::optional<BlobRef>> writeBlobFrom(QString directory, std::function<QCoro::Task<QByteArray>()> next);

}  // namespace qn
