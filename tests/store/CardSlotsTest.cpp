#include <gtest/gtest.h>

#include <QHash>
#include <algorithm>
#include <random>
#include <vector>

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
    CardSummary a3 = slots.at(0);
    a3.title = QStringLiteral("A3");
    slots.put(a3);
    EXPECT_EQ(slots.at(slots.find(u"a")).title, "A3");
    EXPECT_EQ(slots.size(), 4);
}

// Each slot reads back the version last given to it, through any mix of single puts and
// drops, whole lists newer or older than what slots hold, and slots added afterwards (most
// slots share one version, the others keep their own): checked against a plain array of
// versions after every step.
TEST(CardSlots, EachSlotReadsBackItsVersionThroughAnyMixOfWrites) {
    CardSlots slots;
    std::vector<std::uint64_t> expected;  // by slot
    std::mt19937 rng(7);
    const auto idOf = [](unsigned n) { return QStringLiteral("card-%1").arg(n); };
    for (int step = 0; step < 400; ++step) {
        const std::uint64_t version = rng() % 40;
        switch (rng() % 3) {
            case 0: {
                const qsizetype slot = slots.put(card(idOf(rng() % 25), QStringLiteral("T")), version);
                if (slot == qsizetype(expected.size())) expected.push_back(0);
                expected[std::size_t(slot)] = version;
                break;
            }
            case 1:
                if (slots.size() > 0) {
                    const auto slot = qsizetype(rng() % unsigned(slots.size()));
                    slots.drop(slot, version);
                    expected[std::size_t(slot)] = version;
                }
                break;
            default: {
                QList<CardSummary> read;
                for (unsigned n = rng() % 25; n < 25; n += 1 + rng() % 3) read.append(card(idOf(n), QStringLiteral("R")));
                // Every slot is raised to the read's version; the ones it lists and did not
                // hold anything newer are written as of the read, the new ones added.
                for (std::uint64_t& v : expected) v = std::max(v, version);
                const CardPositions at = slots.replaceAll(read, version);
                for (const qint32 slot : at) {
                    if (slot == qint32(expected.size())) expected.push_back(version);
                }
                break;
            }
        }
        ASSERT_EQ(slots.size(), qsizetype(expected.size())) << step;
        std::uint64_t newest = 0;
        for (qsizetype slot = 0; slot < slots.size(); ++slot) {
            ASSERT_EQ(slots.version(slot), expected[std::size_t(slot)]) << "step " << step << " slot " << slot;
            newest = std::max(newest, expected[std::size_t(slot)]);
        }
        EXPECT_LE(newest, slots.newestVersion());
    }
}

// A repeated id in a list (which the notebook's key rules out) still takes one slot.
TEST(CardSlots, ARepeatedIdTakesOneSlot) {
    CardSlots slots;
    EXPECT_EQ(slots.replaceAll({card("a", "first"), card("b", "B"), card("a", "second")}), (CardPositions{0, 1, 0}));
    EXPECT_EQ(slots.size(), 2);
    EXPECT_EQ(slots.at(0).title, "second");
    EXPECT_EQ(slots.find("b"), 1);
}

// A whole list read before a write that the list already holds does not undo it: the
// slots holding newer versions keep their fields and whether they are live, the others
// take the read.
TEST(CardSlots, AWholeListOlderThanASlotLeavesTheSlotAsItIs) {
    CardSlots slots;
    slots.replaceAll({card("a", "A"), card("b", "B"), card("c", "C")}, 3);
    slots.put(card("a", "A newer"), 7);
    slots.drop(slots.find("b"), 8);
    EXPECT_EQ(slots.newestVersion(), 8u);

    // Read at 5: "a" and "b" as they were then, "c" changed, "d" new.
    const CardPositions order = slots.replaceAll({card("a", "A"), card("b", "B"), card("c", "C2"), card("d", "D")}, 5);
    EXPECT_EQ(order, (CardPositions{0, 1, 2, 3}));
    EXPECT_EQ(slots.at(0).title, "A newer");
    EXPECT_EQ(slots.version(0), 7u);
    EXPECT_FALSE(slots.isLive(1)) << "a card that left at 8 stays gone";
    EXPECT_EQ(liveTitles(slots), (QStringList{"A newer", "C2", "D"}));
    EXPECT_EQ(slots.version(2), 5u);

    // A read at 9 holds it all.
    slots.replaceAll({card("a", "A9"), card("b", "B9")}, 9);
    EXPECT_EQ(liveTitles(slots), (QStringList{"A9", "B9"}));
    EXPECT_EQ(slots.version(3), 9u) << "dropped as of the read";
}

// Titles written over again and again, longer (appended to the list's text buffer) and
// shorter (in place), until the buffer drops the texts no slot uses: every slot still
// reads its own id and title, and finds its slot.
TEST(CardSlots, TitlesWrittenOverManyTimesReadBackExactly) {
    CardSlots slots;
    QHash<QString, QString> expected;
    for (int i = 0; i < 200; ++i) {
        const QString id = QStringLiteral("card-%1").arg(i);
        expected.insert(id, QStringLiteral("T%1").arg(i));
        slots.put(card(id, expected[id]), 1);
    }
    for (int round = 0; round < 3000; ++round) {
        const QString id = QStringLiteral("card-%1").arg((round * 37) % 200);
        const int length = (round * 7919) % 97;
        QString title(length, QChar(u'a' + round % 26));
        if (round % 5 == 0) title += QStringLiteral("\U0001F600");
        expected[id] = title;
        slots.put(card(id, title), 2 + round);
    }
    ASSERT_EQ(slots.size(), 200);
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const qsizetype slot = slots.find(it.key());
        ASSERT_GE(slot, 0) << qPrintable(it.key());
        EXPECT_EQ(slots.id(slot), it.key());
        EXPECT_EQ(slots.title(slot), it.value()) << qPrintable(it.key());
        EXPECT_TRUE(slots.isLive(slot));
    }
}

}  // namespace
}  // namespace qn
