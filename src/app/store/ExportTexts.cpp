/*
 * Builds the wording an export shows: names, suggested file names, save panel messages and toasts.
 * A card or folder name is picked first, then fileNameFrom() makes it fit for a file name. The
 * functions share no state and touch no card or folder.
 */
#include "app/store/ExportTexts.h"

#include <QFileInfo>

namespace qn::exporttexts {

// A title of spaces only is kept here; it becomes "Untitled" only in fileNameFrom(), after
// trimming.
QString cardName(const CardRecord& card) { return card.title.isEmpty() ? QStringLiteral("Untitled") : card.title; }

QString folderName(const FolderRecord& folder) { return folder.isRoot ? QStringLiteral("All Cards") : folder.name; }

QString fileNameFrom(const QString& name) {
    QString out;
    // Each character yields exactly one, so the result never outgrows this: a/b "c" becomes a-b
    // 'c'.
    out.reserve(name.size());
    for (const QChar c : name) {
        if (c == QLatin1Char('"')) {
            out += QLatin1Char('\'');  // a quoted part would be read as a list of files
        } else if (c == QLatin1Char('/') || c == QLatin1Char('\\')) {
            out += QLatin1Char('-');
        } else if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
            out += QLatin1Char(' ');
        } else {
            out += c;
        }
    }
    const QString trimmed = out.trimmed();
    // Tested after trimming, so " .. " is caught too; "." and ".." would name directories.
    if (trimmed.isEmpty() || trimmed == QLatin1String(".") || trimmed == QLatin1String("..")) return QStringLiteral("Untitled");
    return trimmed;
}

QString cardSuggestedFileName(const CardRecord& card) { return fileNameFrom(cardName(card)) + QStringLiteral(".html"); }

QString folderSuggestedName(const FolderRecord& folder) { return fileNameFrom(folderName(folder)); }

QString cardPanelMessage() { return QStringLiteral("Save card as HTML"); }

QString folderHTMLPanelMessage(qsizetype cardCount) {
    return QStringLiteral("Choose where to save the HTML bundle folder (%1 cards)").arg(cardCount);
}

QString agentBundlePanelMessage(qsizetype cardCount) {
    return QStringLiteral("Choose where to save the Claude Code bundle (%1 cards)").arg(cardCount);
}

QString cardExported(const QString& name, const QString& destination) {
    // Both values go in with one arg() call, so a "%2" inside a title stays as text.
    return QStringLiteral("Exported \"%1\" to %2").arg(name, QFileInfo(destination).fileName());
}

QString folderExportedAsHTML(qsizetype cardCount) {
    return QStringLiteral("Exported %1 card%2 to HTML").arg(cardCount).arg(cardCount == 1 ? "" : "s");
}

QString agentBundleReady(const QString& destination) {
    // With a trailing slash fileName() would be empty: "/tmp/notes/" is cut to "/tmp/notes",
    // giving "notes".
    QString path = destination;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    return QStringLiteral("Claude Code bundle ready: ") + QFileInfo(path).fileName();
}

QString exportFailed(const QString& reason) { return QStringLiteral("Export failed: ") + reason; }

QString leftOut(qsizetype count) {
    // Starts with a space because it is appended to a finished toast.
    return QStringLiteral(" (%1 card%2 left out: %3 contents can't be read)")
        .arg(count)
        .arg(count == 1 ? "" : "s")
        .arg(count == 1 ? "its" : "their");
}

}  // namespace qn::exporttexts
