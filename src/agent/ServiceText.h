#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace qn {

// Text helpers of the one-shot service clients (key check, search, transcription):
// turning reply bodies into the texts of their errors.

// `text` with every occurrence of `secret` (trimmed of white space at both ends)
// replaced by "[redacted]". A secret that is empty after trimming changes nothing.
QString redactSecret(QString text, const QString& secret);

// The first `count` user-perceived characters (grapheme clusters) of `text`.
QString leadingCharacters(const QString& text, qsizetype count);

// `bytes` decoded as UTF-8, or nothing when they are not valid UTF-8.
std::optional<QString> strictUtf8(const QByteArray& bytes);

// `bytes` decoded as UTF-8, every invalid sequence replaced by U+FFFD.
QString lossyUtf8(const QByteArray& bytes);

// True when `key` holds a character that cannot travel in an HTTP header: a line
// break or another control character (a tab is allowed). Such a key would split the
// header and smuggle text into the request, so it is never sent.
bool hasControlCharacters(const QString& key);

// The text of the error for such a key: "The <what> contains a line break or another
// control character. Enter it again in Settings → API Keys."
QString controlCharacterKeyText(const QString& what);

}  // namespace qn
