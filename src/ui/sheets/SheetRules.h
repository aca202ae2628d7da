#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <optional>

namespace qn::ui {

// White space at both ends removed: space separators and tabs; line breaks stay.
QString trimBlanks(const QString& text);

// The rules of the "Add Map" sheet.
class MapSheetRules {
public:
    enum class Mode { pin, route };
    static bool canAddPin(const QString& address, bool busy) { return !busy && !trimBlanks(address).isEmpty(); }
    static bool canAddRoute(const QString& origin, const QString& destination, bool busy) {
        return !busy && !trimBlanks(origin).isEmpty() && !trimBlanks(destination).isEmpty();
    }
};

// The rules of the "Ingest URL" sheet.
class URLIngestRules {
public:
    // The invalid-address line.
    static QString invalidURLText() { return QStringLiteral("Enter a valid URL including https://"); }
    // Spaces and tabs trimmed from both ends.
    static QString trimmed(const QString& text);
    static bool canIngest(const QString& text) { return !trimmed(text).isEmpty(); }
    // The trimmed text as an address with a scheme, or nothing.
    static std::optional<QUrl> parse(const QString& trimmedText);
    // "Select images from <host>" (the typed text when it has no host).
    static QString pickerTitle(const QString& trimmedText);
    // "3 images found — tap to select".
    static QString foundCaption(qsizetype count);
    // "Save 2 images + text", "Save 1 image + text", "Save text only".
    static QString saveButtonText(qsizetype ticked);
    // The ticked images in the order they were found.
    static QStringList tickedInOrder(const QList<QUrl>& found, const QSet<QUrl>& ticked);
};

}  // namespace qn::ui
