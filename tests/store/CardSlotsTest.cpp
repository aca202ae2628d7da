#include <gtest/gtest.h>

#include "store/CardSlots.h"

namespace qn {
namespace {

CardSummary card(const QString& id, const QString& title) { return CardSummary{.id = id, .title = title}; }

QStringList liveTitles(const CardSlots& slots) {
    QStringList out;
    for (qsizetype s = 0; s < slots.size(); ++s) {
        if (slots.isLive(s)) out.append(slots.at(s).title);
    }
    return out;
}

// A slot names one card for good: whole new lists, leaving and coming back keep it, and a
// slot whose card left still reads the last fields it had.
TEST(CardSlots, ACardKeepsItsSlotThroughWholeListsLeavingAndComingBack) {
    CardSlots slots;
    EXPECT_EQ(slots.replaceAll({card("a", "A"), card("b", "B"), card("c", "C")}), (CardPositions{0, 1, 2}));
    EXPECT_EQ(slots.find("b"), 1);
    EXPECT_EQ(slots.find("z"), -1);

    // "b" leaves, "d" is new, "a" changed: the others keep their slots.
    EXPECT_EQ(slots.replaceAll({card("d", "D"), card("c", "C"), card("a", "A2")}), (CardPositions{3, 2, 0}));
    EXPECT_FALSE(slots.isLive(1));
    EXPECT_EQ(slots.at(1).title, "B") << "the last fields stay readable";
    EXPECT_EQ(slots.find("b"), 1) << "a card that left is still found by its slot";
    EXPECT_EQ(liveTitles(slots), (QStringList{"A2", "C", "D"}));

    // Coming back, it takes its slot again; dropping and putting work one card at a time.
    EXPECT_EQ(slots.put(card("b", "B2")), 1);
    slots.drop(2);
    EXPECT_EQ(liveTitles(slots), (QStringList{"A2", "B2", "D"}));
    slots.edit(0).title = QStringLiteral("A3");
    EXPECT_EQ(slots.at(slots.find("a")).title, "A3");
    EXPECT_EQ(slots.size(), 4);
}

// A repeated id in a list (which the notebook's key rules out) still takes one slot.
TEST(CardSlots, ARepeatedIdTakesOneSlot) {
    CardSlots slots;
    EXPECT_EQ(slots.replaceAll({card("a", "first"), card("b", "B"), card("a", "second")}), (CardPositions{0, 1, 0}));
    EXPECT_EQ(slots.size(), 2);
    EXPECT_EQ(slots.at(0).title, "second");
    EXPECT_EQ(slots.find("b"), 1);
}

}  // namespace
}  // namespace qn
