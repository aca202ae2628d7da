#include "store/Blobs.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include "core/Files.h"

namespace qn {

BlobRef writeBlob(const QByteArray& bytes, const QString& directory) {
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    const QString path = QDir(directory).filePath(digest);
    // A blob is named by its contents, so one that is there is not written again; a
    // symbolic link in its place is not a blob and is replaced.
    if (!isRegularFileNoFollow(path)) writeFileAtomically(path, bytes);
    return {path, digest};
}

}  // namespace qn
