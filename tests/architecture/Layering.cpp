/*
 * Checks a source tree's includes and its use of thread pools by reading the files as text, line
 * by line with regular expressions. Nothing is preprocessed, so an include inside an inactive #if
 * counts like any other. parseModuleTable builds the table that layeringViolations then consults,
 * with moduleOf placing both the including and the included path in a module. filesReaching
 * follows includes from file to file through quotedIncludes, while the other checks look at single
 * lines. Findings come back as readable text, and an empty list means that nothing was found;
 * calls share nothing but their compiled patterns.
 */
#include "Layering.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <optional>

namespace qn::test {

namespace {

// A cell without backticks gives an empty list, so "Qt Core" in the last column means that the
// module may include no other module.
QStringList backticked(const QString& cell) {
    static const QRegularExpression name(QStringLiteral("`([^`]+)`"));
    QStringList names;
    for (auto it = name.globalMatch(cell); it.hasNext();) names << it.next().captured(1);
    return names;
}

// The module a path below src/ belongs to: the longest table entry it lies in.
QString moduleOf(const QString& relativePath, const ModuleTable& table) {
    QString best;
    for (auto it = table.keyBegin(); it != table.keyEnd(); ++it) {
        // The added slash makes the entry match whole folder names: "app/store" owns
        // "app/store/S.h" but not "app/storefront/S.h". With both "app" and "app/store" in the
        // table, the longer one wins.
        if (relativePath.startsWith(*it + u'/') && it->size() > best.size()) best = *it;
    }
    return best;
}

// The quoted includes of a file, in order; none when it cannot be read.
QStringList quotedIncludes(const QString& path) {
    // The backslash before the closing quote keeps ")" and the quote apart, as together they would
    // end the raw string. The regular expression reads it as a plain quote.
    static const QRegularExpression include(QStringLiteral(R"(^\s*#\s*include\s*"([^"]+)\")"));
    QStringList out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return out;
    while (!file.atEnd()) {
        const auto match = include.match(QString::fromUtf8(file.readLine()));
        if (match.hasMatch()) out << match.captured(1);
    }
    return out;
}

}  // namespace

ModuleTable parseModuleTable(const QString& markdown) {
    ModuleTable table;
    bool inTable = false;
    for (const QString& raw : markdown.split(u'\n')) {
        const QString line = raw.trimmed();
        if (!inTable) {
            inTable = line.startsWith(QStringLiteral("| module"));
            continue;
        }
        // The first line without a leading bar ends the table, so rows further down the document
        // are not read.
        if (!line.startsWith(u'|')) break;
        // Skipping empty parts drops the pieces outside the outer bars, so first() and last() are
        // real cells: "| `core` | basics | Qt Core |" gives three.
        const QStringList cells = line.split(u'|', Qt::SkipEmptyParts);
        if (cells.size() < 2 || cells.first().trimmed().startsWith(u'-')) continue;  // the rule row
        const QStringList module = backticked(cells.first());
        if (module.isEmpty()) continue;
        // A second row for the same module replaces the first one's list.
        table.insert(module.first(), backticked(cells.last()));
    }
    return table;
}

QStringList layeringViolations(const QString& srcRoot, const ModuleTable& table) {
    static const QRegularExpression include(QStringLiteral(R"(^\s*#\s*include\s*"([^"]+)\")"));
    const QDir root(srcRoot);
    QStringList violations;
    QStringList unowned;
    QDirIterator files(srcRoot, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        const QString relative = root.relativeFilePath(path);
        if (!relative.contains(u'/')) continue;  // the program's main sees every module
        const QString module = moduleOf(relative, table);
        if (module.isEmpty()) {
            const QString folder = relative.section(u'/', 0, -2);
            // Reported once per folder, however many files it holds; a subfolder counts as a
            // folder of its own.
            if (!unowned.contains(folder)) unowned << folder;
            continue;
        }
        const QStringList allowed = table.value(module);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            violations << relative + QStringLiteral(": cannot be read");
            continue;
        }
        int lineNumber = 0;
        while (!file.atEnd()) {
            ++lineNumber;
            const auto match = include.match(QString::fromUtf8(file.readLine()));
            if (!match.hasMatch()) continue;
            const QString target = match.captured(1);
            // The path is taken as written in the include, so it must be spelled from srcRoot to
            // be matched with a module.
            const QString targetModule = moduleOf(target, table);
            // Includes that name no module (generated files, tests' own headers) are not
            // the table's business.
            if (targetModule.isEmpty() || targetModule == module || allowed.contains(targetModule)) continue;
            violations << QStringLiteral("%1:%2: includes %3 (%4)")
                              .arg(relative).arg(lineNumber).arg(target, targetModule);
        }
    }
    for (const QString& folder : unowned) {
        violations << folder + QStringLiteral(": holds code but has no row in the module table");
    }
    // QDirIterator promises no order, so sorting makes the result repeatable. The order is that of
    // text: "X.cpp:10" comes before "X.cpp:2".
    violations.sort();
    return violations;
}

QStringList includesUnderMatching(const QString& srcRoot, const QString& folder, const QString& pattern) {
    // Quoted or bracketed: src/ is on the include path either way.
    static const QRegularExpression include(QStringLiteral(R"(^\s*#\s*include\s*["<]([^">]+)[">])"));
    const QRegularExpression wanted(pattern);
    const QDir root(srcRoot);
    QStringList found;
    // The walk starts in the folder, but paths are reported relative to srcRoot; "." as the folder
    // walks the whole tree.
    QDirIterator files(root.filePath(folder), {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        const QString relative = root.relativeFilePath(path);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            found << relative + QStringLiteral(": cannot be read");
            continue;
        }
        int lineNumber = 0;
        while (!file.atEnd()) {
            ++lineNumber;
            const auto match = include.match(QString::fromUtf8(file.readLine()));
            // The pattern is tried on the included path alone and may match anywhere in it, so
            // callers anchor it with ^ and $ to name a whole path.
            if (match.hasMatch() && wanted.match(match.captured(1)).hasMatch()) {
                found << QStringLiteral("%1:%2: %3").arg(relative).arg(lineNumber).arg(match.captured(1));
            }
        }
    }
    found.sort();
    return found;
}

QStringList includesMatching(const QString& header, const QString& servicePattern) {
    static const QRegularExpression include(QStringLiteral(R"(^\s*#\s*include\s*"([^"]+)\")"));
    const QRegularExpression pattern(servicePattern);
    QStringList found;
    QFile file(header);
    // An unreadable header yields a finding rather than an empty list, so a wrong path cannot pass
    // for a header without such includes.
    if (!file.open(QIODevice::ReadOnly)) return {header + QStringLiteral(": cannot be read")};
    int lineNumber = 0;
    while (!file.atEnd()) {
        ++lineNumber;
        const auto match = include.match(QString::fromUtf8(file.readLine()));
        if (match.hasMatch() && pattern.match(match.captured(1)).hasMatch()) {
            found << QStringLiteral("%1:%2: %3").arg(QFileInfo(header).fileName()).arg(lineNumber).arg(match.captured(1));
        }
    }
    return found;
}

QStringList filesReaching(const QString& srcRoot, const QStringList& files, const QString& header) {
    const QDir root(srcRoot);
    QHash<QString, QStringList> includesOf;  // read once per file
    // The reference returned points into the hash and may dangle after the next insertion, so a
    // caller must finish with one list before asking for another, as the loop below does.
    const auto includes = [&](const QString& relative) -> const QStringList& {
        auto it = includesOf.find(relative);
        if (it == includesOf.end()) it = includesOf.insert(relative, quotedIncludes(root.filePath(relative)));
        return *it;
    };
    QStringList found;
    for (const QString& file : files) {
        // Breadth first, so the way reported is a shortest one; each header is entered once
        // (include cycles end).
        QHash<QString, QString> cameFrom{{file, QString()}};
        // The queue grows while it is walked, hence the index instead of an iterator and the copy
        // of the current entry: appending may move the elements.
        QStringList queue{file};
        std::optional<QString> reached;
        for (qsizetype next = 0; next < queue.size() && !reached; ++next) {
            const QString current = queue.at(next);
            for (const QString& included : includes(current)) {
                // cameFrom doubles as the set of visited files. Includes that don't exist under
                // srcRoot, such as library or generated headers, are not followed.
                if (cameFrom.contains(included) || !QFileInfo::exists(root.filePath(included))) continue;
                cameFrom.insert(included, current);
                if (included == header) {
                    reached = included;
                    break;
                }
                queue << included;
            }
        }
        if (!reached) continue;
        QStringList way;
        // Walks back from the header to the starting file, which is left out as it already opens
        // the line. For s/HelperService.h the steps are s/Store.h, then s/Helper.h, giving
        // "s/Helper.h -> s/Store.h".
        for (QString at = *reached; at != file; at = cameFrom.value(at)) way.prepend(at);
        found << file + QStringLiteral(": ") + way.join(QStringLiteral(" -> "));
    }
    found.sort();
    return found;
}

QStringList threadPoolsOutsideProgramPool(const QString& srcRoot) {
    static const QRegularExpression pools(QStringLiteral(R"(\bQThreadPool\b|\bQtConcurrent\b)"));
    static const QRegularExpression comment(QStringLiteral(R"(//.*$)"));
    const QDir root(srcRoot);
    QStringList found;
    QDirIterator it(srcRoot, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = root.relativeFilePath(path);
        // The dot ends the name, so ProgramPool.h and ProgramPool.cpp are exempt but a
        // core/ProgramPoolUser.h would not be.
        if (relative.startsWith(QLatin1String("core/ProgramPool."))) continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) continue;
        for (int number = 1; !file.atEnd(); ++number) {
            QString line = QString::fromUtf8(file.readLine()).trimmed();
            // Cut before the search, so a pool named only in a trailing // comment is no finding.
            // The space left before the comment is trimmed when the line is reported.
            line.remove(comment);
            if (line.contains(pools))
                found << relative + QStringLiteral(":%1: ").arg(number) + line.trimmed();
        }
    }
    found.sort();
    return found;
}

}  // namespace qn::test
