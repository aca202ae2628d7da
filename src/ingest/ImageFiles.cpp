/*
 * Derives a downloaded image's MIME type and file name from its address alone, without looking at
 * the bytes.
 */
#include "ingest/ImageFiles.h"

#include <QStringList>

namespace qn {

QString imageMimeType(const QString& urlText) {
    const QString lower = urlText.toLower();
    if (lower.contains(QLatin1String(".png"))) return QStringLiteral("image/png");
    if (lower.contains(QLatin1String(".gif"))) return QStringLiteral("image/gif");
    if (lower.contains(QLatin1String(".webp"))) return QStringLiteral("image/webp");
    if (lower.contains(QLatin1String(".svg"))) return QStringLiteral("image/svg+xml");
    return QStringLiteral("image/jpeg");
}

QString imageFileName(const QUrl& url) {
    // Empty parts are skipped, so "/a/b.png/" still gives "b.png", while "/" gives no parts and
    // takes the fallback.
    const QStringList parts = url.path().split(u'/', Qt::SkipEmptyParts);
    const QString last = parts.isEmpty() ? QString() : parts.last().section(u'?', 0, 0);
    return last.isEmpty() ? QStringLiteral("image") : last;
}

}  // namespace qn
