// The read-modify-write edit of a card's blocks: one write transaction, derived search
// text, and no lost update between concurrent editors.

#include <gtest/gtest.h>

#include <QSet>
#include <thread>
#include <vector>

#include "StoreTestSupport.h"

namespace qn::test {
namespace {

// Exercises edits that hand a card's decoded blocks to a callback and store what the callback
// leaves. The tests follow one edit from the callback to the row and the search index, then the
// cases where nothing may be stored, then a callback that uses the database itself. The last test
// runs many editors on one card, where reading and writing in separate transactions would drop
// blocks.
Block textBlock(const QString& id, const QString& text) {
    return Block{id, BlockType::Text, BlockData::text(text), std::nullopt, std::nullopt};
}

class EditCardTest : public StoreTest {
protected:
    // The body and its search text are set from the same list, so the card starts in the state
    // that an edit has to preserve.
    void insertWithBlocks(const QString& id, const QList<Block>& list) {
        CardRecord c = makeCard(id);
        c.bodyJSON = bodyJSON(list);
        c.bodyText = deriveBodyText(list);
        db_->insertCard(c);
    }
};

TEST_F(EditCardTest, WritesTheBodyItsSearchTextAndTheTime) {
    insertWithBlocks("c", {textBlock("b1", "first")});
    // Read after the insert, so this is the time the edit itself will take.
    const QDateTime stamp = clock_.peek();
    const std::optional<CardRecord> written = db_->editCard("c", [](QList<Block>& list) {
        list.append(textBlock("b2", "second walrus"));
        list.append(Block{"m", BlockType::MapSearch, BlockData::text("[]"),
                          std::nullopt, BlockMetadata{{"query", "coffee"}, {"near", "Berlin"}}});
    });
    ASSERT_TRUE(written);
    // Blocks are joined by line breaks. The map block adds its metadata, as "Search: coffee near
    // Berlin", and not its own text "[]".
    EXPECT_EQ(written->bodyText, QStringLiteral("first\nsecond walrus\nSearch: coffee near Berlin"));
    EXPECT_EQ(written->updatedAt, stamp);
    EXPECT_EQ(blocks(written->bodyJSON).size(), 3);
    EXPECT_EQ(db_->fetchCard("c"), written);
    EXPECT_EQ(ids(db_->searchCards("walrus")), QStringList({"c"}));
    expectIndexConsistent();
}

TEST_F(EditCardTest, NothingIsWrittenWhenTheCardIsMissingTheEditThrowsOrTheBodyIsBad) {
    bool called = false;
    EXPECT_EQ(db_->editCard("none", [&](QList<Block>&) { called = true; }), std::nullopt);
    EXPECT_FALSE(called);

    insertWithBlocks("c", {textBlock("b1", "first")});
    const CardRecord before = *db_->fetchCard("c");
    // The callback empties the list before it throws, so a stored half-finished edit would show up
    // as a card without blocks.
    EXPECT_THROW(db_->editCard("c",
                               [](QList<Block>& list) {
                                   list.clear();
                                   throw Error("block not found: b9");
                               }),
                 Error);
    EXPECT_EQ(db_->fetchCard("c"), before);

    // Raw SQL puts in a block type that cannot be decoded. The edit then fails even though its
    // callback does nothing, and the row keeps its body instead of having it overwritten.
    raw().execute("UPDATE cards SET body_json = '[{\"id\":\"x\",\"type\":\"no_such_type\",\"data\":null}]' WHERE id = 'c'");
    const CardRecord bad = *db_->fetchCard("c");
    EXPECT_THROW(db_->editCard("c", [](QList<Block>&) {}), BodyDecodeError);
    EXPECT_EQ(db_->fetchCard("c"), bad);
}

TEST_F(EditCardTest, TheRecordFormChangesOtherFieldsButNotTheId) {
    insertWithBlocks("c", {textBlock("b1", "one")});
    // The search text set in the callback is replaced by one derived from the list. With its only
    // block removed, the body becomes "[]" and the text empty.
    const std::optional<CardRecord> written = db_->editCardRecord("c", [](CardRecord& card, QList<Block>& list) {
        card.title = "Renamed";
        card.folderID = "elsewhere";
        card.bodyText = "ignored: always derived";
        list.removeFirst();
    });
    ASSERT_TRUE(written);
    EXPECT_EQ(written->title, QStringLiteral("Renamed"));
    EXPECT_EQ(written->folderID, QStringLiteral("elsewhere"));
    EXPECT_EQ(written->bodyJSON, QStringLiteral("[]"));
    EXPECT_EQ(written->bodyText, QString());
    EXPECT_EQ(db_->fetchCard("c"), written);

    EXPECT_THROW(db_->editCardRecord("c", [](CardRecord& card, QList<Block>&) { card.id = "d"; }), Error);
    EXPECT_EQ(db_->fetchCard("c"), written);
    EXPECT_EQ(db_->fetchCard("d"), std::nullopt);
}

TEST_F(EditCardTest, AWriteInsideAnEditThrowsInsteadOfDeadlockingAndReadsSeeTheCommittedCard) {
    insertWithBlocks("c", {textBlock("b1", "one")});
    const CardRecord before = *db_->fetchCard("c");
    // The nested write throws inside the callback, and the exception ends the outer edit too, so
    // the block appended just before it is discarded.
    EXPECT_THROW(db_->editCard("c",
                               [&](QList<Block>& list) {
                                   list.append(textBlock("b2", "two"));
                                   db_->toggleFavorite("c");
                               }),
                 DatabaseError);
    EXPECT_EQ(db_->fetchCard("c"), before);

    // The appended block exists only in the callback's list until the edit commits, so a read made
    // meanwhile still returns "one".
    db_->editCard("c", [&](QList<Block>& list) {
        list.append(textBlock("b2", "two"));
        EXPECT_EQ(db_->fetchCard("c")->bodyText, QStringLiteral("one"));
    });
    EXPECT_EQ(db_->fetchCard("c")->bodyText, QStringLiteral("one\ntwo"));
}

TEST_F(EditCardTest, ConcurrentEditorsNeverLoseEachOthersBlocks) {
    insertWithBlocks("c", {});
    constexpr int kThreads = 6;
    constexpr int kEdits = 25;
    std::vector<std::thread> editors;
    for (int t = 0; t < kThreads; ++t) {
        editors.emplace_back([this, t] {
            for (int i = 0; i < kEdits; ++i) {
                db_->editCard("c", [&](QList<Block>& list) {
                    list.append(textBlock(QStringLiteral("t%1-%2").arg(t).arg(i), QStringLiteral("x")));
                });
            }
        });
    }
    for (std::thread& e : editors) e.join();
    const QList<Block> list = blocks(db_->fetchCard("c")->bodyJSON);
    // Six editors with 25 edits each must leave 150 blocks. An edit based on an outdated list
    // would overwrite another editor's block and lower the count.
    ASSERT_EQ(list.size(), kThreads * kEdits);
    QSet<QString> seen;
    for (const Block& b : list) seen.insert(b.id);
    // Distinct ids rule out a lost block being hidden by another that was added twice.
    EXPECT_EQ(seen.size(), kThreads * kEdits);
    // Each editor's blocks keep the order in which that editor added them.
    for (int t = 0; t < kThreads; ++t) {
        // For t = 2 the blocks must come as t2-0, t2-1 and so on to t2-24, whatever blocks of
        // other editors lie between them.
        int expected = 0;
        for (const Block& b : list) {
            if (b.id.startsWith(QStringLiteral("t%1-").arg(t))) {
                EXPECT_EQ(b.id, QStringLiteral("t%1-%2").arg(t).arg(expected));
                ++expected;
            }
        }
    }
}

}  // namespace
}  // namespace qn::test
