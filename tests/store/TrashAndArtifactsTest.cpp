// The block trash and artifacts.

#include <gtest/gtest.h>

#include "StoreTestSupport.h"

namespace qn::test {
namespace {

class BlockTrashTest : public StoreTest {};

TEST_F(BlockTrashTest, OneEntryPerBlockNewestFirst) {
    EXPECT_TRUE(db_->fetchBlockTrash().isEmpty());
    // peek() reads the clock without moving it, so the saves are stamped in turn: b1 at first, b2
    // at first + 1 ms, and the second b1 at first + 2 ms, which is what later holds.
    const QDateTime first = clock_.peek();
    db_->saveBlockToTrash("b1", "c1", "[{\"id\":\"b1\",\"type\":\"text\",\"data\":\"one\"}]");
    db_->saveBlockToTrash("b2", "c1", "[{\"id\":\"b2\",\"type\":\"divider\",\"data\":null}]");
    const QDateTime later = clock_.peek();
    db_->saveBlockToTrash("b1", "c2", "[{\"id\":\"b1\",\"type\":\"text\",\"data\":\"two\"}]");

    // Saving b1 again replaces its whole row (card, JSON and time), so two entries remain from
    // three saves, and the new stamp moves b1 ahead of b2.
    const QList<BlockTrashEntry> entries = db_->fetchBlockTrash();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].id, QStringLiteral("b1"));
    EXPECT_EQ(entries[0].cardID, QStringLiteral("c2"));
    EXPECT_EQ(entries[0].blockJSON, QStringLiteral("[{\"id\":\"b1\",\"type\":\"text\",\"data\":\"two\"}]"));
    EXPECT_EQ(entries[0].deletedAt, later);
    EXPECT_EQ(entries[1].id, QStringLiteral("b2"));
    EXPECT_EQ(entries[1].deletedAt, first + std::chrono::milliseconds(1));
    // The stored form is UTC text with milliseconds. The clock starts 1000000 ms (16 min 40 s)
    // after 12:00:00, and b2 took the second reading, hence .001.
    EXPECT_EQ(raw().queryText("SELECT deleted_at FROM block_trash WHERE id = 'b2'"),
              QStringLiteral("2024-03-01 12:16:40.001"));

    db_->deleteFromBlockTrash("b1");
    EXPECT_NO_THROW(db_->deleteFromBlockTrash("b1"));
    ASSERT_EQ(db_->fetchBlockTrash().size(), 1);
}

TEST_F(BlockTrashTest, EntriesOutliveTheirCardAndDamagedRowsAreSkipped) {
    db_->insertCard(makeCard("c1"));
    db_->saveBlockToTrash("b1", "c1", "[]");
    db_->softDeleteCard("c1", at(1));
    db_->permanentlyDeleteCard("c1");
    // Written through the raw connection because saveBlockToTrash stamps the time itself and could
    // not store a deleted_at that is no date.
    raw().execute("INSERT INTO block_trash (id, card_id, block_json, deleted_at) VALUES ('bad', 'c1', '[]', 'whenever')");
    const QList<BlockTrashEntry> entries = db_->fetchBlockTrash();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].id, QStringLiteral("b1"));
    // The damaged row is only left out when reading; it stays in the table.
    EXPECT_EQ(rawInt("SELECT COUNT(*) FROM block_trash"), 2);
}

class ArtifactsTest : public StoreTest {
protected:
    // Every artifact made here names the same empty file "ab", so the size 44 and digest "ab" are
    // made-up values that do not describe its content.
    ArtifactRecord artifact(const QString& id, const QString& card, std::optional<QDateTime> deletedAt = std::nullopt) {
        return ArtifactRecord{id, card, "audio", "a.wav", blobFile("ab"), "audio/wav", 44, "ab", std::nullopt, 1.5,
                              std::nullopt, std::nullopt, std::nullopt, std::nullopt, at(0), deletedAt};
    }
};

TEST_F(ArtifactsTest, TrashedArtifactsAreFoundByIdOnly) {
    db_->insertArtifact(artifact("live", "c1"));
    db_->insertArtifact(artifact("gone", "c1", at(5)));
    db_->insertArtifact(artifact("other", "c2"));
    EXPECT_EQ(db_->fetchArtifact("gone")->deletedAt, at(5));
    EXPECT_EQ(db_->fetchArtifact("none"), std::nullopt);
    QStringList ids;
    for (const ArtifactRecord& a : db_->fetchArtifacts("c1")) ids << a.id;
    EXPECT_EQ(ids, QStringList({"live"}));
    EXPECT_TRUE(db_->fetchArtifacts("c3").isEmpty());
    // Counts live and other across both cards; the trashed one is left out.
    EXPECT_EQ(db_->countArtifacts(), 2);
    EXPECT_EQ(db_->fetchArtifact("live")->durationS, 1.5);
}

TEST_F(ArtifactsTest, AnExistingIdIsRefusedAndNothingIsStored) {
    db_->insertArtifact(artifact("a", "c1"));
    // Same id but another card and filename, so a replaced row would show below. Unlike a block in
    // the trash, an artifact is never overwritten by a second insert.
    ArtifactRecord other = artifact("a", "c2");
    other.filename = "other.wav";
    EXPECT_THROW(db_->insertArtifact(other), DatabaseError);
    EXPECT_EQ(db_->fetchArtifact("a")->filename, QStringLiteral("a.wav"));
    EXPECT_EQ(db_->countArtifacts(), 1);
}

}  // namespace
}  // namespace qn::test
