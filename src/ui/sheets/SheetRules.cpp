/*
 * Decides, for the sheets, which typed text counts as input and how the picker's captions read.
 * The functions keep no state and depend on their arguments alone.
 */
#include "ui/sheets/SheetRules.h"

#include "core/TextTrim.h"

namespace qn::ui {

QString trimBlanks(const QString& text) { return text::trimBlanks(text); }

QString URLIngestRules::trimmed(const QString& text) { return text::trimSpacesAndTabs(text); }

std::optional<QUrl> URLIngestRules::parse(const QString& trimmedText) {
    // Strict mode makes a malformed address invalid instead of repairing it. The scheme check is
    // still needed: "example.com/a" is a valid relative URL, yet it has no scheme and gives
    // nothing.
    const QUrl url(trimmedText, QUrl::StrictMode);
    if (trimmedText.isEmpty() || !url.isValid() || url.scheme().isEmpty()) return std::nullopt;
    return url;
}

QString URLIngestRules::pickerTitle(const QString& trimmedText) {
    const QString host = QUrl(trimmedText).host();
    return QStringLiteral("Select images from ") + (host.isEmpty() ? trimmedText : host);
}

QString URLIngestRules::foundCaption(qsizetype count) {
    return QString::number(count) + (count == 1 ? QStringLiteral(" image") : QStringLiteral(" images")) +
           QStringLiteral(" found \u2014 tap to select");
}

QString URLIngestRules::saveButtonText(qsizetype ticked) {
    if (ticked == 0) return QStringLiteral("Save text only");
    return QStringLiteral("Save ") + QString::number(ticked) +
           (ticked == 1 ? QStringLiteral(" image") : QStringLiteral(" images")) + QStringLiteral(" + text");
}

QStringList URLIngestRules::tickedInOrder(const QList<QUrl>& found, const QSet<QUrl>& ticked) {
    QStringList out;
    // Walks the found list because a QSet has no dependable order. An address found twice and
    // ticked comes out twice.
    for (const QUrl& u : found)
        if (ticked.contains(u)) out.append(u.toString(QUrl::FullyEncoded));
    return out;
}

}  // namespace qn::ui
