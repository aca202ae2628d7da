#include "ui/WindowTitle.h"

namespace qn::ui {

namespace {

// The most characters of a name the title shows before "…".
constexpr qsizetype kShownName = 80;

QString titled(const QString& name, const QString& emptyName) {
    QString text = name.trimmed();  // blanks and line breaks at both ends
    // A name written at any length (by a tool, another program, an older version) ends
    // in "…" past what a title bar can show.
    if (text.size() > kShownName) {
        qsizetype cut = kShownName - 1;
        if (text.at(cut - 1).isHighSurrogate()) --cut;
        text = text.left(cut).trimmed() + QChar(0x2026);
    }
    if (text.isEmpty()) text = emptyName;
    return text + QStringLiteral(" \u2014 ") + QLatin1String(kProductName);
}

}  // namespace

QString mainWindowTitle(const std::optional<SidebarSelection>& selection, const OrderedCards& cards,
                    const QList<FolderRecord>& folders) {
    const QString product = QLatin1String(kProductName);
    if (!selection) return product;
    if (selection->isCard()) {
        if (const std::optional<CardSummary> c = cards.findLive(selection->id)) {
            return titled(c->title, QStringLiteral("Untitled"));
        }
        return product;
    }
    for (const FolderRecord& f : folders) {
        if (f.id == selection->id) return titled(f.name, QStringLiteral("Folder"));
    }
    return product;
}

}  // namespace qn::ui
