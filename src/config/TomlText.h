#pragma once

#include <QString>
#include <QStringList>

namespace qn::tomltext {

// Our own TOML writer. Every text these functions produce reads back through toml++
// as exactly the value given, for any value that is valid Unicode (a lone UTF-16
// surrogate has no UTF-8 form and cannot be stored).

// A single-line basic string "...": every double quote, backslash and control
// character (U+0000..U+001F and U+007F, line feeds and tabs included) is escaped.
QString basicString(const QString& value);

// A multi-line basic string: `"""`, a line feed (which every reader drops), the value
// and `"""` right after its last character, so no line feed is ever added and a text
// rewritten again and again never grows. Line feeds and tabs stay literal; backslashes,
// carriage returns and the other control characters are escaped, and so is every
// double quote that would close the string early (a third one in a row, or one at the
// very end).
QString multiLineString(const QString& value);

// basicString() for text without line feeds, multiLineString() for text with them.
QString string(const QString& value);

// A key: bare when it is a non-empty run of A-Z a-z 0-9 "_" "-", else a quoted basic
// string (keys with spaces, dots, quotes, non-ASCII or control characters).
QString key(const QString& key);

// A dotted key path for a table header: each part via key(), joined by ".".
QString keyPath(const QStringList& parts);

// An inline array of strings: ["a", "b"] (each element via basicString()); [] when empty.
QString stringArray(const QStringList& values);

}  // namespace qn::tomltext
