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
    if (!QFileInfo::exists(path)) writeFileAtomically(path, bytes);
    return {path, digest};
}

}  // namespace qn
