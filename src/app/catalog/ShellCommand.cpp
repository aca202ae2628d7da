#include "app/catalog/ShellCommand.h"

#include <QTextBoundaryFinder>

namespace qn {

QStringList parseShellCommand(const QString& line) {
    QStringList result;
    QString current;
    bool quoting = false;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, line);
    qsizetype start = 0;
    while (start < line.size()) {
        qsizetype end = finder.toNextBoundary();
        if (end <= start) end = line.size();
        const QStringView grapheme = QStringView(line).mid(start, end - start);
        if (grapheme == u"\"") {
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

namespace {
bool isTrimmed(QChar c) {
    return c == QChar(u'\t') || c.category() == QChar::Separator_Space;
}
}  // namespace

QString trimSpaces(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmed(text.at(begin))) ++begin;
    while (end > begin && isTrimmed(text.at(end - 1))) --end;
    return text.mid(begin, end - begin);
}

}  // namespace qn
