#pragma once

#include <QString>
#include <QStringList>

namespace qn::tomltext {

// Our own TOML writer. Every text these functions produce reads back through toml++
// as exactly the value given (for any text that is valid Unicode).

// A string value. Text without line breaks becomes a basic string "..." with every
// quote, backslash and control character (U+0000..U+001F, U+007F) escaped. Text with
// line feeds becomes a multi-line basic string: `"""` and a line feed (which the
// reader drops), the text with the same escapes except that line feeds stay literal,
// and `"""` right after the last character, so no line feed is ever added.
QString string(const QString& value);

// Always the single-line basic string form.
QString basicString(const QString& value);

// A key: bare when it is a non-empty run of A-Z a-z 0-9 "_" "-", else a quoted basic
// string (keys with spaces, dots, quotes, non-ASCII or control characters).
QString key(const QString& key);

// A dotted key path for a table header: each part via key(), joined by ".".
QString keyPath(const QStringList& parts);

// An inline array of strings: ["a", "b"] (each element via basicString()).
QString stringArray(const QStringList& values);

// One "key = value" line of a string value, with a trailing line feed.
QString stringLine(const QString& key, const QString& value);

// One "key = [..]" line of a string array, with a trailing line feed.
QString stringArrayLine(const QString& key, const QStringList& values);

}  // namespace qn::tomltext
