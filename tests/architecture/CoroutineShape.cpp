/*
 * Finds statements in C++ source that hold a co_await or co_yield together with a conditional
 * expression or a lambda, and gives the lines they begin on. Comments and literals are blanked
 * first, so that nothing inside them ends a statement or matches. The blanked text is then cut at
 * semicolons and braces, and each piece is tested by pattern, without parsing. The directory walk
 * runs the same scan on .cpp and .h files below a root.
 */
#include "CoroutineShape.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

namespace qn::test {
namespace {

// Blanks out comments and literals, keeping line breaks so that line numbers hold.
QString codeOnly(const QString& code) {
    QString out;
    out.reserve(code.size());
    const qsizetype n = code.size();
    auto blank = [&](qsizetype from, qsizetype to) {
        for (qsizetype k = from; k < to && k < n; ++k) out += code.at(k) == u'\n' ? u'\n' : u' ';
    };
    qsizetype i = 0;
    while (i < n) {
        const QChar c = code.at(i);
        const QChar next = i + 1 < n ? code.at(i + 1) : QChar();
        qsizetype end = i + 1;
        if (c == u'/' && next == u'/') {
            end = code.indexOf(u'\n', i);
            if (end < 0) end = n;
        } else if (c == u'/' && next == u'*') {
            end = code.indexOf(QStringLiteral("*/"), i + 2);
            end = end < 0 ? n : end + 2;
        } else if (c == u'R' && next == u'"' && (i == 0 || !code.at(i - 1).isLetterOrNumber())) {
            // A raw string ends only at its own delimiter, so quotes and backslashes inside are
            // passed over: R"x(a"b)x" ends at )x", two characters longer than the delimiter x.
            const qsizetype open = code.indexOf(u'(', i + 2);
            const QString delimiter = code.mid(i + 2, open - i - 2);
            end = code.indexOf(u')' + delimiter + u'"', open);
            end = end < 0 ? n : end + delimiter.size() + 2;
        } else if (c == u'"' || (c == u'\'' && !(i > 0 && code.at(i - 1).isDigit()))) {
            // A backslash takes the next character with it, so the inner quote of "a\"b" ends
            // nothing. That step can pass the end of the text, hence the clamp below. The
            // apostrophe in 1'000 follows a digit and is copied as code.
            end = i + 1;
            while (end < n && code.at(end) != c) end += code.at(end) == u'\\' ? 2 : 1;
            end = qMin(end + 1, n);
        } else {
            out += c;
            i = end;
            continue;
        }
        blank(i, end);
        i = end;
    }
    return out;
}

// Whether a statement (with the character that ends it) awaits and holds a conditional
// expression or a lambda.
bool awaitsADoubleDestroyedTemporary(QStringView statement) {
    static const QRegularExpression awaiting(QStringLiteral("\\bco_(await|yield)\\b"));
    // A lambda's introducer where an expression starts, then its parameters, its body or
    // its specifiers.
    static const QRegularExpression lambda(
        QStringLiteral("(^|[(,=])\\s*\\[[^\\[\\]]*\\]\\s*(\\(|\\{|mutable\\b|->|$)"));
    // The plain substring test spares most statements the regular expression.
    if (!statement.contains(QLatin1String("co_")) || !statement.contains(awaiting)) return false;
    return statement.contains(u'?') || statement.trimmed().contains(lambda);
}

}  // namespace

QList<int> doubleDestroyedInAwaits(const QString& code) {
    QList<int> lines;
    if (!code.contains(QLatin1String("co_await")) && !code.contains(QLatin1String("co_yield"))) return lines;
    const QString text = codeOnly(code);
    qsizetype start = 0;
    int line = 1;
    int startLine = 1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\n') ++line;
        if (c != u';' && c != u'{' && c != u'}') continue;
        // The piece keeps its ending character: in co_await run([x] { the brace after [x] marks a
        // lambda, while the index in a[i] follows a name and does not match.
        const QStringView statement = QStringView(text).mid(start, i + 1 - start);
        if (awaitsADoubleDestroyedTemporary(statement)) {
            // The line of the statement's first word.
            qsizetype first = 0;
            while (first < statement.size() && statement.at(first).isSpace()) ++first;
            lines.append(startLine + int(statement.left(first).count(u'\n')));
        }
        start = i + 1;
        startLine = line;
    }
    return lines;
}

QStringList doubleDestroyedInAwaitsUnder(const QString& srcRoot) {
    QStringList found;
    const QDir root(srcRoot);
    QDirIterator it(srcRoot, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) continue;
        for (const int line : doubleDestroyedInAwaits(QString::fromUtf8(file.readAll()))) {
            found.append(root.relativeFilePath(path) + u':' + QString::number(line));
        }
    }
    // Directory order is unspecified, so sorting makes the result repeatable. It compares text:
    // a.cpp:10 comes before a.cpp:9.
    found.sort();
    return found;
}

}  // namespace qn::test
