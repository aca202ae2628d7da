#pragma once

#include <QString>
#include <QStringList>

namespace qn {

// Splits one edited command line into arguments: a double quote switches quoting on or
// off and is dropped, a space outside quotes separates, everything else (backslashes,
// single quotes, tabs, line breaks) is ordinary. Works on user-perceived characters, so a
// space or quote followed by a combining mark is an ordinary character. Empty tokens are
// never produced; an unclosed quote keeps the rest of the line.
QStringList parseShellCommand(const QString& line);

// Shows arguments as one line: an argument holding a space is wrapped in double quotes,
// nothing is escaped, neighbours are joined by one space.
QString joinShellCommand(const QStringList& arguments);

// Removes U+0009 and every Unicode space separator (Zs) from both ends; line breaks stay.
QString trimSpaces(const QString& text);

}  // namespace qn
