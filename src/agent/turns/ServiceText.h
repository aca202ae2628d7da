#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>

namespace qn {

// Text helpers of the provider clients (backends, key check, search, transcription):
// turning reply bodies into the texts of their errors, and keeping keys out of them
// and out of malformed headers.

// `text` with `secret` (trimmed of white space at both ends), and every run of 8 or
// more of its characters, replaced by "[redacted]" (maskSecretRuns). A secret that is
// empty after trimming changes nothing.
QString redactSecret(QString text, const QString& secret);

// The first `count` user-perceived characters (grapheme clusters) of `text`.
QString leadingCharacters(const QString& text, qsizetype count);

// `bytes` decoded as UTF-8, or nothing when they are not valid UTF-8.
std::optional<QString> strictUtf8(const QByteArray& bytes);

// `bytes` decoded as UTF-8, every invalid sequence replaced by U+FFFD.
QString lossyUtf8(const QByteArray& bytes);

// `head`, then " — " and the first `characters` user-perceived characters of `body`
// trimmed, when the body is valid UTF-8 and not blank; `secret` is blanked out of the
// body first. The failure texts that quote a provider's error body.
QString withBodyDetail(const QString& head, const QByteArray& body, qsizetype characters, const QString& secret);

// `base` with `path` ("/v1/models", "/chat/completions") appended to its path: one
// "/" between, whether or not the base path ends in "/".
QUrl withPathAppended(QUrl base, const QString& path);

// True when `key` holds a character that cannot travel in an HTTP header: a line
// break or another control character (a tab is allowed). Such a key would split the
// header and smuggle text into the request, so no client ever sends it.
bool hasControlCharacters(const QString& key);

// The text of the error for such a key: "The <what> contains a line break or another
// control character. Enter it again in Settings → API Keys." (`what`: "xAI API key").
QString controlCharacterKeyText(const QString& what);

}  // namespace qn
