// Where the caret and a selection go when another writer replaces a block's text: the
// character comparison behind it, its rules at the edges of a change, and its bound on
// long texts.

#include <gtest/gtest.h>

#include <random>

#include "app/editor/CaretMap.h"

namespace qn::test {
namespace {

// `before` with each change of `map` applied: `after` again when the script is right.
QString applied(const QString& before, const QString& after, const CaretMap& map) {
    QString out = before;
    const QList<CaretMap::Change>& changes = map.changes();
    for (qsizetype i = changes.size() - 1; i >= 0; --i) {
        const CaretMap::Change& c = changes[i];
        out.replace(c.at, c.removed, after.mid(c.to, c.added));
    }
    return out;
}

// Words from a small vocabulary, as prose is: runs repeat, but not in step.
QString prose(std::mt19937& random, qsizetype chars) {
    static const char* const words[] = {"alpha", "bravo", "charlie", "delta", "echo", "fox",  "golf",
                                        "hotel", "india", "juliet",  "kilo",  "lima", "mike", "november"};
    QString out;
    out.reserve(chars + 16);
    std::uniform_int_distribution<int> pick(0, std::size(words) - 1);
    while (out.size() < chars) {
        out += QLatin1String(words[pick(random)]);
        out += random() % 9 == 0 ? QLatin1Char('\n') : QLatin1Char(' ');
    }
    return out;
}

TEST(CaretMap, TheCaretAndSelectionStayBesideTheSameCharacters) {
    struct Case {
        const char* name;
        QString before;
        int anchor;
        int position;
        QString after;
        int wantAnchor;
        int wantPosition;
    };
    const QString grin = QString::fromUtf8("a\xF0\x9F\x98\x80" "b");   // a, U+1F600, b
    const QString beam = QString::fromUtf8("a\xF0\x9F\x98\x81" "b");   // a, U+1F601, b
    const Case cases[] = {
        {"text added before the caret", "one two", 4, 4, "ZERO one two", 9, 9},
        {"text added after the caret", "one two", 3, 3, "one two three", 3, 3},
        {"text added on both sides", "one two three", 4, 4, "ZERO one two three four", 9, 9},
        {"text added on both sides, caret after a word", "one two three", 7, 7, "ZERO one two three four", 12, 12},
        {"a selection drawn forward, text on both sides", "one two three", 4, 7, "ZERO one two three four", 9, 12},
        {"a selection drawn backward, text on both sides", "one two three", 7, 4, "ZERO one two three four", 12, 9},
        {"text added at the caret goes after it", "ab", 1, 1, "aXb", 1, 1},
        {"text added at the very end keeps a caret at the end", "alpha", 5, 5, "alpha beta", 10, 10},
        {"text deleted before the caret", "abc def", 7, 7, "def", 3, 3},
        {"the text around the caret deleted", "alpha beta gamma", 8, 8, "alpha gamma", 6, 6},
        {"text deleted on both sides", "aaa one bbb", 5, 5, "one", 1, 1},
        {"the caret's word rewritten: after the new word", "say hello world", 7, 7, "say goodbye world", 11, 11},
        {"at the start of a rewritten word: before it", "say hello world", 4, 4, "say goodbye world", 4, 4},
        {"at the end of a rewritten word: after it", "say hello world", 9, 9, "say goodbye world", 11, 11},
        {"a word rewritten elsewhere on each side", "one two three", 4, 7, "uno two tres", 4, 7},
        {"a selection over a change keeps its ends", "one two three", 0, 13, "one 2 three", 0, 11},
        {"an emoji changed: never inside its pair", grin, 3, 1, beam, 3, 1},
        {"a position past the end is the end", "abc", 9, 9, "abcd", 4, 4},
        {"the same text: nothing moves", "same", 2, 2, "same", 2, 2},
        {"all of it deleted", "gone", 2, 2, QString(), 0, 0},
        {"into an empty text", QString(), 0, 0, "new", 3, 3},
    };
    for (const Case& c : cases) {
        const CaretMap map(c.before, c.after);
        EXPECT_TRUE(map.exact()) << c.name;
        EXPECT_EQ(applied(c.before, c.after, map), c.after) << c.name;
        EXPECT_EQ(map.map(c.anchor), c.wantAnchor) << c.name;
        EXPECT_EQ(map.map(c.position), c.wantPosition) << c.name;
    }
}

// The changes found rebuild the new text from the old, each apart from the next, over
// random edits of random texts (a fixed seed per case).
TEST(CaretMap, TheChangesFoundTurnTheOldTextIntoTheNew) {
    struct Case {
        const char* name;
        unsigned seed;
        qsizetype chars;
        int edits;
    };
    const Case cases[] = {
        {"a few edits of a short text", 1, 60, 3},
        {"many edits of a short text", 2, 80, 40},
        {"edits of a page", 3, 4000, 25},
        {"a text rewritten mostly", 4, 300, 200},
    };
    for (const Case& c : cases) {
        std::mt19937 random(c.seed);
        const QString before = prose(random, c.chars);
        QString after = before;
        for (int i = 0; i < c.edits; ++i) {
            const qsizetype at = random() % (after.size() + 1);
            switch (random() % 3) {
                case 0: after.insert(at, QStringLiteral("XY").left(1 + random() % 2)); break;
                case 1: after.remove(at, 1 + random() % 4); break;
                default: after.replace(at, 2, QStringLiteral("qz")); break;
            }
        }
        const CaretMap map(before, after);
        EXPECT_TRUE(map.exact()) << c.name;
        EXPECT_EQ(applied(before, after, map), after) << c.name;
        qsizetype end = -1;
        for (const CaretMap::Change& change : map.changes()) {
            EXPECT_GT(change.at, end) << c.name;
            EXPECT_GT(change.removed + change.added, 0) << c.name;
            end = change.at + change.removed;
        }
    }
}

// A block of megabytes: a few changes anywhere are still found exactly; changes all over
// stop the comparison at its bound, and positions then go to the same share of the new
// middle. The work stays within the bound either way.
TEST(CaretMap, LongTextsAreComparedWithinABoundOnTheWork) {
    std::mt19937 random(7);
    const QString before = prose(random, 2 * 1024 * 1024);
    const qsizetype middle = before.indexOf(QLatin1Char(' '), before.size() / 2) + 1;
    const auto withinBound = [](const CaretMap& map, const QString& a, const QString& b) {
        return map.steps() <= CaretMap::kMaxSteps + CaretMap::kStepsPerChar * (a.size() + b.size()) + a.size();
    };

    {
        // Text added at both ends and a word rewritten in the middle.
        QString after = before;
        after.insert(middle, QStringLiteral("INSERTED "));
        after.prepend(QStringLiteral("ZERO "));
        after.append(QStringLiteral(" END"));
        const CaretMap map(before, after);
        EXPECT_TRUE(map.exact());
        EXPECT_TRUE(withinBound(map, before, after));
        EXPECT_EQ(applied(before, after, map), after);
        EXPECT_EQ(map.map(middle), middle + 5);  // before the inserted word
        EXPECT_EQ(map.map(middle + 1), middle + 5 + 9 + 1);
        EXPECT_EQ(map.map(before.size()), after.size());
    }
    {
        // A character changed every 100 all through the text: far past the bound.
        QString after = before;
        for (qsizetype i = 50; i < after.size(); i += 100) after[i] = QLatin1Char('#');
        after.append(QStringLiteral("tail"));
        const CaretMap map(before, after);
        EXPECT_FALSE(map.exact());
        EXPECT_TRUE(withinBound(map, before, after)) << map.steps();
        ASSERT_EQ(map.changes().size(), 1);
        const CaretMap::Change whole = map.changes().first();
        EXPECT_EQ(whole.at, 50);
        EXPECT_EQ(whole.to, 50);
        EXPECT_EQ(map.map(10), 10);  // before the first change
        // In the middle: the same share of the new middle.
        EXPECT_EQ(map.map(middle), 50 + (middle - 50) * whole.added / whole.removed);
        EXPECT_EQ(map.map(before.size()), after.size());
    }
    {
        // A smaller bound given: a text of a few edits already goes past it.
        const QString a = prose(random, 2000);
        QString b = a;
        for (qsizetype i = 10; i < b.size(); i += 40) b[i] = QLatin1Char('#');
        EXPECT_TRUE(CaretMap(a, b).exact());
        const CaretMap bounded(a, b, 100);
        EXPECT_FALSE(bounded.exact());
        EXPECT_LE(bounded.steps(), 100 + CaretMap::kStepsPerChar * 2 * a.size() + a.size());
    }
}

}  // namespace
}  // namespace qn::test
