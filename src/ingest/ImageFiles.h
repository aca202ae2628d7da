#pragma once

#include <QString>
#include <QUrl>

namespace qn {

// The largest image a download keeps.
inline constexpr qint64 kMaxImageBytes = 64 * 1024 * 1024;

// The MIME type of a downloaded image, guessed from its address text (lower-cased; the
// first hit anywhere in it): ".png", ".gif", ".webp", ".svg", else "image/jpeg".
QString imageMimeType(const QString& urlText);

// The address's last path component cut at its first "?"; "image" when that is empty.
QString imageFileName(const QUrl& url);

}  // namespace qn
