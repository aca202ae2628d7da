#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <toml++/toml.h>

namespace qn::tomltext {

// Reading TOML (always through toml++). None of these throws.

// Largest file the readers accept; anything bigger reads as unreadable.
inline constexpr qint64 kMaxTomlFileBytes = 16 * 1024 * 1024;

// The deepest a document may nest tables (a dotted key's segments, headers included) and
// values (arrays, inline tables) together; a deeper one is refused before it is parsed.
inline constexpr int kMaxTomlDepth = 128;

// The bytes of a regular file, or nothing when it is missing, not a regular file (a
// directory, a pipe), unreadable or larger than kMaxTomlFileBytes.
std::optional<QByteArray> readFileBytes(const QString& path);

// The bytes of a file the user keeps in the configuration folder: as readFileBytes(), but
// a symbolic link to a regular file reads as that file. Nothing when nothing is at `path`
// (`why` empty) or what is there cannot be read (`why` says what is wrong: a folder, a
// link to nothing, a file larger than kMaxTomlFileBytes, the system's words).
std::optional<QByteArray> readConfigFileBytes(const QString& path, QString& why);

// Writes `message` as a warning (on standard error) the first time this process is given
// it: a file that several parts read, each at its start, is named once.
void warnOnce(const QString& message);

// True when `bytes` are valid UTF-8.
bool isValidUtf8(const QByteArray& bytes);

// Parses UTF-8 bytes as a TOML document. Nothing when they are not valid UTF-8 or not
// valid TOML, or nest deeper than kMaxTomlDepth; then `error` (when given) holds a
// description with line and column.
std::optional<toml::table> parse(const QByteArray& bytes, QString* error = nullptr);

// The node's text when it is a TOML string.
std::optional<QString> stringValue(const toml::node* node);

// The string elements of an array, in order (other elements left out); nothing when
// the node is not an array.
std::optional<QStringList> stringElements(const toml::node* node);

}  // namespace qn::tomltext
