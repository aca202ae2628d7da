#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "core/Error.h"

namespace qn {

// A stored blob file and the SHA-256 digest (64 lower-case hexadecimal digits) that names it.
struct BlobRef {
    QString path;
    QString sha256;
    qint64 size = 0;
    // This store wrote the file (none of that name was there before it).
    bool written = false;
};

// The blob folder could not be made, or a blob file could not be written, synced or
// named (the text says which and why).
class BlobWriteError : public Error {
public:
    using Error::Error;
};

// Stores `bytes` as a content-addressed file directly in `directory`, named by their
// SHA-256 digest. When a file of that name exists it is trusted and nothing is written.
// Otherwise the directory is created (with its parents) and the bytes are written to a
// temporary file that is then renamed into place, so the name never holds a partial
// file. Throws BlobWriteError when the directory cannot be created or the file written;
// no file is then left under the blob's name.
BlobRef writeBlob(const QByteArray& bytes, const QString& directory);

// One blob written as its bytes come: a temporary file (owner-only, a hidden name) in
// the blob folder, the digest taken piece by piece; commit() syncs it and renames it to
// its digest, as writeBlob names blobs (an existing regular file of that name is kept
// and the temporary one removed). Until then nothing stands under a blob's name; a writer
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
