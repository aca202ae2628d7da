// The rule that plays the keys kept while a card opens on the text they were typed into,
// and the working copy that writes them: the same text whether the card opened first or
// was left first, written as they come, merged with what another program stored.

#include <gtest/gtest.h>

#include <memory>

#include "app/AppStoreFixture.h"
#include "app/editor/CardWorkingCopy.h"
#include "app/editor/KeptKeys.h"

namespace qn::test {
namespace {

KeptKey key(int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { return KeptKey{k, modifiers, QString()}; }
KeptKey ctrl(int k) { return key(k, Qt::ControlModifier); }
KeptKey shift(int k) { return key(k, Qt::ShiftModifier); }

// Each character of `text` as a key of its own.
QList<KeptKey> typed(const QString& text) {
    QList<KeptKey> keys;
    for (QChar c : text) keys.append(KeptKey{Qt::Key_unknown, Qt::NoModifier, QString(c)});
    return keys;
}

QList<KeptKey> operator+(QList<KeptKey> a, const KeptKey& b) {
    a.append(b);
    return a;
}
QList<KeptKey> operator+(const KeptKey& a, const QList<KeptKey>& b) {
    QList<KeptKey> out{a};
    out += b;
    return out;
}
QList<KeptKey> operator+(const KeptKey& a, const KeptKey& b) { return QList<KeptKey>{a, b}; }

TEST(KeptKeys, EveryKeyIsPlayedInOrderOnTheText) {
    struct Case {
        const char* name;
        QString text;
        qsizetype caret;
        QList<KeptKey> keys;
        QString want;
        qsizetype wantCaret;
    };
    const QString body = QStringLiteral("A line\nSecond line\nEnd");
    const QString pair = QStringLiteral("ab\U0001F600");  // an emoji: two UTF-16 units
    const Case cases[] = {
        {"Backspace at the end takes the last character", "Report", 6,
         key(Qt::Key_Backspace) + typed("X"), "ReporX", 6},
        {"Delete at the body's start takes its first character", body, 0, key(Qt::Key_Delete) + typed("X"),
         "X line\nSecond line\nEnd", 1},
        {"Backspace with nothing before the caret does nothing", "Text", 0,
         key(Qt::Key_Backspace) + typed("X"), "XText", 1},
        {"Delete with nothing after the caret does nothing", "Text", 4, key(Qt::Key_Delete) + typed("X"),
         "TextX", 5},
        {"Backspace takes a character typed just before", "", 0, typed("Hix") + key(Qt::Key_Backspace),
         "Hi", 2},
        {"Backspace takes an emoji whole", pair, 4, QList<KeptKey>{key(Qt::Key_Backspace)}, "ab", 2},
        {"Ctrl+End goes to the text's end", body, 0, ctrl(Qt::Key_End) + typed("!"), body + "!",
         body.size() + 1},
        {"Ctrl+Home goes to the text's start", body, 9, ctrl(Qt::Key_Home) + typed("!"), "!" + body, 1},
        {"End and Home go to the line's end and start", body, 9,
         key(Qt::Key_End) + typed("]") + key(Qt::Key_Home) + typed("["), "A line\n[Second line]\nEnd", 8},
        {"Up and Down keep the column", body, 9, key(Qt::Key_Up) + typed("^") + key(Qt::Key_Down) + typed("v"),
         "A ^line\nSecvond line\nEnd", 12},
        {"Down to a shorter line stops at its end", body, 17, key(Qt::Key_Down) + typed("."),
         "A line\nSecond line\nEnd.", 23},
        {"Up on the first line and Down on the last stay", body, 2,
         key(Qt::Key_Up) + typed("a") + ctrl(Qt::Key_End) + key(Qt::Key_Down) + typed("z"),
         "A aline\nSecond line\nEndz", 24},
        {"Left and Right move by a character", "abc", 1,
         key(Qt::Key_Right) + typed("1") + key(Qt::Key_Left) + key(Qt::Key_Left) + typed("2"), "a2b1c", 2},
        {"a move past either end stays", "ab", 0,
         key(Qt::Key_Left) + typed("<") + ctrl(Qt::Key_End) + key(Qt::Key_Right) + typed(">"), "<ab>", 4},
        {"Ctrl+Left and Ctrl+Right move by a word", "one two three", 13,
         ctrl(Qt::Key_Left) + typed("[") + ctrl(Qt::Key_Home) + ctrl(Qt::Key_Right) + typed("]"),
         "one ]two [three", 5},
        {"Ctrl+Backspace takes the word before", "one two", 7, QList<KeptKey>{ctrl(Qt::Key_Backspace)},
         "one ", 4},
        {"Return and Enter are new lines", "ab", 1,
         key(Qt::Key_Return) + key(Qt::Key_Enter), "a\n\nb", 3},
        {"Shift extends a selection that text replaces", "Report", 6,
         shift(Qt::Key_Left) + shift(Qt::Key_Left) + typed("X"), "RepoX", 5},
        {"Backspace takes a selection", body, 0,
         shift(Qt::Key_End) + key(Qt::Key_Backspace), "\nSecond line\nEnd", 0},
        {"Left collapses a selection to its start", "abcd", 1,
         shift(Qt::Key_Right) + shift(Qt::Key_Right) + key(Qt::Key_Left) + typed("|"), "a|bcd", 2},
        {"a caret beyond the text is brought to its end", "ab", 9, typed("c"), "abc", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString text = c.text;
        TextCaret caret{c.caret, c.caret};
        replayKeys(text, caret, c.keys);
        EXPECT_EQ(text, c.want);
        EXPECT_EQ(caret.position, c.wantCaret);
    }
}

// The title typed while a card opens, into the title another program stored meanwhile.
TEST(KeptKeys, ATypedLineTakesTheUsersChangeIntoTheStoredLine) {
    struct Case {
        const char* name;
        QString base, typed, stored, want;
    };
    const Case cases[] = {
        {"nothing else changed it", "Card", "Cart", "Card", "Cart"},
        {"the user changed nothing", "Card", "Card", "Other", "Other"},
        {"added at the end stays at the end", "Card", "Card!", "Renamed elsewhere", "Renamed elsewhere!"},
        {"added at the start stays at the start", "Card", "My Card", "Card 2", "My Card 2"},
        {"a word replaced beside another writer's change", "Old notes", "New notes", "Old notes, May",
         "New notes, May"},
        {"a part deleted", "Draft title", "title", "Draft title v2", "title v2"},
        {"all replaced", "Card", "Plan", "Card (2)", "Plan (2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mergeTypedLine(c.base, c.typed, c.stored), c.want);
    }
}

TEST(KeptKeys, TheEditorKeepsTextEditingAndMovingKeysOnly) {
    struct Case {
        KeptKey key;
        bool kept;
    };
    const Case cases[] = {
        {KeptKey{Qt::Key_A, Qt::NoModifier, "a"}, true},
        {KeptKey{Qt::Key_A, Qt::ShiftModifier, "A"}, true},
        {KeptKey{Qt::Key_A, Qt::ControlModifier, "\x01"}, false},
        {KeptKey{Qt::Key_S, Qt::ControlModifier, "s"}, false},
        {KeptKey{Qt::Key_Tab, Qt::NoModifier, "\t"}, false},
        {KeptKey{Qt::Key_Escape, Qt::NoModifier, "\x1b"}, false},
        {key(Qt::Key_Backspace), true},
        {key(Qt::Key_Delete), true},
        {key(Qt::Key_Return), true},
        {ctrl(Qt::Key_End), true},
        {shift(Qt::Key_Home), true},
        {key(Qt::Key_Up), true},
        {key(Qt::Key_Left, Qt::AltModifier), false},
        {key(Qt::Key_PageDown), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.key);
        EXPECT_EQ(c.key.isKept(), c.kept);
    }
}

class KeptKeysCopyTest : public AppStoreFixture {
protected:
    // A store over one card whose one text block is too large to be read at once.
    void startLarge(const QString& title, const QString& head) {
        CardRecord c = card(title);
        c.bodyJSON = bodyJSON({Block{QStringLiteral("a"), BlockType::Text, BlockData::text(head + tail()),
                                     std::nullopt, std::nullopt}});
        cardID_ = c.id;
        startQuiet({c});
    }
    static QString tail() { return QString(CardWorkingCopy::kParseAsideChars, QLatin1Char('.')); }
    // The stored title and text once the card holds no unwritten write.
    std::pair<QString, QString> storedWhenWritten() {
        EXPECT_TRUE(waitUntil([&] { return !store_->cardSaves().isCardPending(cardID_); }, 30000));
        const std::optional<CardRecord> c = AppDatabase(dbPath()).fetchCard(cardID_);
        if (!c) return {};
        const QList<Block> list = blocks(c->bodyJSON);
        return {c->title, list.isEmpty() ? QString() : list.first().data.textValue()};
    }
    QString cardID_;
};

// Kept keys give one text whichever comes first: the card opening, or the copy going.
// Backspace and Delete with nothing typed before them, and the caret's moves, included;
// the title as its field has it too (typed while the card opens).
TEST_F(KeptKeysCopyTest, KeptKeysGiveTheSameTextWhetherTheCardOpenedOrWasLeftFirst) {
    struct Case {
        const char* name;
        QStringList titles;  // the title field's text after each of its edits
        QList<KeptKey> keys;
        QString title;  // stored after
        QString head;   // the stored text's start after (the tail follows)...
        QString end;    // ...and what follows the tail
        qsizetype caret;
    };
    const Case cases[] = {
        {"Backspace at the title's end", {"Repor", "ReporX"}, {}, "ReporX", "A line", "", 0},
        {"Delete at the body's start", {}, key(Qt::Key_Delete) + typed("X"), "Report", "X line", "", 1},
        {"Ctrl+End and a word", {}, ctrl(Qt::Key_End) + typed(" word"), "Report", "A line", " word",
         6 + CardWorkingCopy::kParseAsideChars + 5},
        {"the title and the body", {"Report!"}, typed("Hi "), "Report!", "Hi A line", "", 3},
    };
    for (const Case& c : cases) {
        for (const bool opened : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (opened ? ", opened" : ", left"));
            startLarge(QStringLiteral("Report"), QStringLiteral("A line"));
            auto copy = std::make_unique<CardWorkingCopy>(*store_, cardID_);
            ASSERT_TRUE(copy->isOpening());
            for (const QString& t : c.titles) copy->setTitle(t);
            for (const KeptKey& k : c.keys) copy->keepKey(k);
            // Handed on as they are kept: nothing waits for the copy to go or the card to open.
            EXPECT_TRUE(store_->cardSaves().isCardPending(cardID_));
            if (opened) {
                ASSERT_TRUE(waitUntil([&] { return !copy->isOpening(); }, 30000));
                EXPECT_EQ(copy->title(), c.title);
                ASSERT_FALSE(copy->blocks().isEmpty());
                EXPECT_EQ(copy->blocks()[0].data.textValue(), c.head + tail() + c.end);
                const std::optional<KeptKeys::Caret> caret = copy->takeKeptCaret();
                ASSERT_EQ(caret.has_value(), !c.keys.isEmpty());
                if (caret) {
                    EXPECT_EQ(caret->caret.position, c.caret);
                    EXPECT_EQ(caret->blockID, "a");
                }
            } else {
                copy.reset();
            }
            const auto [title, text] = storedWhenWritten();
            EXPECT_EQ(title, c.title);
            EXPECT_EQ(text, c.head + tail() + c.end);
            copy.reset();
            store_.reset();
        }
    }
}

// A title typed while the card opens goes into the title as stored when it is written:
// what another program stored meanwhile stays, and so does each later edit of the field.
TEST_F(KeptKeysCopyTest, AKeptTitleIsMergedWithAnotherProgramsTitle) {
    for (const bool opened : {true, false}) {
        SCOPED_TRACE(opened ? "opened" : "left");
        startLarge(QStringLiteral("Card"), QStringLiteral("Text"));
        // The card opens only once both edits are in (let go however the case ends).
        CardWorkingCopy::holdOpenings();
        const struct Release {
            ~Release() { CardWorkingCopy::releaseOpenings(); }
        } release;
        auto copy = std::make_unique<CardWorkingCopy>(*store_, cardID_);
        ASSERT_TRUE(copy->isOpening());
        {
            AppDatabase other(dbPath());
            ASSERT_TRUE(other.editCardRecord(cardID_, [](CardRecord& record, QList<Block>&) {
                record.title = QStringLiteral("Renamed elsewhere");
            }));
        }
        copy->setTitle(QStringLiteral("Card!"));
        ASSERT_TRUE(waitUntil([&] { return !store_->cardSaves().isCardPending(cardID_); }, 30000));
        copy->setTitle(QStringLiteral("Card!?"));
        ASSERT_TRUE(copy->isOpening());
        CardWorkingCopy::releaseOpenings();
        if (opened) {
            ASSERT_TRUE(waitUntil([&] { return !copy->isOpening(); }, 30000));
            EXPECT_EQ(copy->title(), "Renamed elsewhere!?");
        } else {
            copy.reset();
        }
        EXPECT_EQ(storedWhenWritten().first, "Renamed elsewhere!?");
        copy.reset();
        store_.reset();
    }
}

// A card with no text block gets one at its end for the keys, the same either way.
TEST_F(KeptKeysCopyTest, KeysForACardWithoutTextGoIntoANewTextBlockAtTheEnd) {
    for (const bool opened : {true, false}) {
        SCOPED_TRACE(opened ? "opened" : "left");
        CardRecord c = card(QStringLiteral("Code"));
        c.bodyJSON = bodyJSON({Block{QStringLiteral("d"), BlockType::Divider, BlockData::empty(), std::nullopt,
                                     std::nullopt},
                               Block{QStringLiteral("m"), BlockType::Divider, BlockData::empty(), std::nullopt,
                                     std::nullopt}});
        // Large enough to be read on a worker.
        c.bodyJSON.insert(c.bodyJSON.size() - 1, QStringLiteral(" ").repeated(CardWorkingCopy::kParseAsideChars));
        cardID_ = c.id;
        startQuiet({c});
        auto copy = std::make_unique<CardWorkingCopy>(*store_, cardID_);
        ASSERT_TRUE(copy->isOpening());
        for (const KeptKey& k : typed("hi")) copy->keepKey(k);
        if (opened) {
            ASSERT_TRUE(waitUntil([&] { return !copy->isOpening(); }, 30000));
            ASSERT_EQ(copy->blocks().size(), 3);
            EXPECT_EQ(copy->blocks()[2].data.textValue(), "hi");
        } else {
            copy.reset();
        }
        EXPECT_TRUE(waitUntil([&] { return !store_->cardSaves().isCardPending(cardID_); }, 30000));
        const QList<Block> stored = blocks(AppDatabase(dbPath()).fetchCard(cardID_)->bodyJSON);
        ASSERT_EQ(stored.size(), 3);
        EXPECT_EQ(stored[2].type, BlockType::Text);
        EXPECT_EQ(stored[2].data.textValue(), "hi");
        copy.reset();
        store_.reset();
    }
}

}  // namespace
}  // namespace qn::test
