/*
 * Turns a command line into arguments and back for editing. The two directions are not exact
 * inverses: an argument's own double quotes are lost when the joined line is split again, and
 * empty arguments vanish.
 */
#include "app/catalog/ShellCommand.h"

#include <QTextBoundaryFinder>

#include "core/TextTrim.h"

namespace qn {

QStringList parseShellCommand(const QString& line) {
    QStringList result;
    QString current;
    bool quoting = false;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, line);
    qsizetype start = 0;
    while (start < line.size()) {
        qsizetype end = finder.toNextBoundary();
        // The finder returns -1 when it has no further boundary; taking the rest of the line keeps
        // the loop advancing.
        if (end <= start) end = line.size();
        const QStringView grapheme = QStringView(line).mid(start, end - start);
        if (grapheme == u"\"") {
            // A quote does not end the token: a"b c"d becomes the single argument ab cd.
            quoting = !quoting;
        } else if (grapheme == u" " && !quoting) {
            if (!current.isEmpty()) {
                result.append(current);
                current.clear();
            }
        } else {
            current.append(grapheme);
        }
        start = end;
    }
    if (!current.isEmpty()) result.append(current);
    return result;
}

QString joinShellCommand(const QStringList& arguments) {
    QStringList shown;
    shown.reserve(arguments.size());
    for (const QString& argument : arguments)
        shown.append(argument.contains(QChar(u' ')) ? QStringLiteral("\"%1\"").arg(argument) : argument);
    return shown.join(QChar(u' '));
}

QString trimSpaces(const QString& text) { return text::trimBlanks(text); }

}  // namespace qn
