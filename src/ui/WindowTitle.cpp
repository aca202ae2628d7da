#include "ui/WindowTitle.h"

namespace qn::ui {

namespace {

QString titled(const QString& name, const QString& emptyName) {
    QString text = name.trimmed();  // blanks and line breaks at both ends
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
