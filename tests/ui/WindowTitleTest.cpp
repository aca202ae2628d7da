#include <gtest/gtest.h>

#include "ui/WindowTitle.h"

namespace qn::ui {
namespace {

CardSummary card(const QString& id, const QString& title) {
    CardSummary c;
    c.id = id;
    c.title = title;
    return c;
}

FolderRecord folder(const QString& id, const QString& name) {
    FolderRecord f;
    f.id = id;
    f.name = name;
    return f;
}

struct TitleCase {
    const char* label;
    std::optional<SidebarSelection> selection;
    QString expected;
};

TEST(WindowTitle, FollowsTheSelection) {
    // A list holds each card once (one slot per id).
    CardSlots slots;
    const CardPositions order = slots.replaceAll(QList<CardSummary>{card("c1", "  Groceries\n"), card("c2", " \t\n "),
                                                                    card("c3", ""), card("c4", "Line one\nline two"),
                                                                    card("c5", QString(32000, QLatin1Char('w'))),
                                                                    card("c6", QString(78, QLatin1Char('a')) + "😀tail")});
    const OrderedCards cards(slots, order);
    const QList<FolderRecord> folders{folder("f1", "  Projects \n"), folder("f2", "   "), folder("c1", "folder c1")};
    const QString product = QStringLiteral("Orvex Razi");
    const QString dash = QStringLiteral(" \u2014 Orvex Razi");
    const std::vector<TitleCase> cases{
        {"nothing selected", std::nullopt, product},
        {"card trimmed of blanks and line breaks", SidebarSelection::card("c1"), "Groceries" + dash},
        {"card of only blanks", SidebarSelection::card("c2"), "Untitled" + dash},
        {"empty card title", SidebarSelection::card("c3"), "Untitled" + dash},
        {"inner line break kept", SidebarSelection::card("c4"), "Line one\nline two" + dash},
        {"card not in the list", SidebarSelection::card("gone"), product},
        {"a long title ends in an ellipsis", SidebarSelection::card("c5"), QString(79, QLatin1Char('w')) + "…" + dash},
        {"never half of a character", SidebarSelection::card("c6"), QString(78, QLatin1Char('a')) + "…" + dash},
        {"folder trimmed", SidebarSelection::folder("f1"), "Projects" + dash},
        {"folder of only blanks", SidebarSelection::folder("f2"), "Folder" + dash},
        {"folder not in the list", SidebarSelection::folder("gone"), product},
        {"a card id is looked up among cards only", SidebarSelection::folder("c1"), "folder c1" + dash},
        {"empty id", SidebarSelection::card(""), product},
    };
    for (const TitleCase& c : cases) {
        EXPECT_EQ(mainWindowTitle(c.selection, cards, folders), c.expected) << c.label;
    }
}

}  // namespace
}  // namespace qn::ui
