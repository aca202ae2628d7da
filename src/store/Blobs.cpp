#include "store/Blobs.h"

#include <QDir>
#include <QFileInfo>
#include <openssl/evp.h>

#include "core/Error.h"
#include "core/Files.h"

namespace qn {

namespace {

// The bytes' SHA-256 in lower-case hexadecimal, by OpenSSL (several times as fast as
// Qt 6.4's own on a large picture).
QString sha256Hex(const QByteArray& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.constData(), size_t(bytes.size()), digest, &length, EVP_sha256(), nullptr) != 1)
        throw Error(QStringLiteral("Could not compute a blob's digest."));
    return QString::fromLatin1(QByteArray::fromRawData(reinterpret_cast<const char*>(digest), qsizetype(length)).toHex());
}

}  // namespace

BlobRef writeBlob(const QByteArray& bytes, const QString& directory) {
    const QString digest = sha256Hex(bytes);
    const QString path = QDir(directory).filePath(digest);
    // A blob is named by its contents, so one that is there is not written again; a
    // symbolic link in its place is not a blob and is replaced.
    if (!isRegularFileNoFollow(path)) writeFileAtomically(path, bytes);
    return {path, digest};
}

}  // namespace qn
