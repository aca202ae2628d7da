#pragma once

#include <QByteArray>
#include <QString>

namespace qn {

// A stored blob file and the SHA-256 digest (64 lower-case hexadecimal digits) that names it.
struct BlobRef {
    QString path;
    QString sha256;
};

// Stores `bytes` as a content-addressed file directly in `directory`, named by their
// SHA-256 digest. When a file of that name exists it is trusted and nothing is written.
// Otherwise the directory is created (with its parents) and the bytes are written to a
// temporary file that is then renamed into place, so the name never holds a partial
// file. Throws qn::Error when the directory cannot be created or the file written; no
// file is then left under the blob's name.
BlobRef writeBlob(const QByteArray& bytes, const QString& directory);

}  // namespace qn
