// The card writer on its own, with another program (the sqlite3 shell in a process of its
// own) holding the notebook's write lock: a change is kept and written once the lock goes,
// in order with the card's other writes; an edit says why nothing changed; a new card
// becomes its first queued save.

#include <gtest/gtest.h>

#include "ServiceFixture.h"
#include "app/store/CardSaveQueue.h"
#include "store/ConnectionPool.h"
#include "support/CardWriterChanges.h"
#include "support/NotebookLock.h"

namespace qn {
namespace {

using test::NotebookLock;
using test::ServiceFixture;

class CardWriterTest : public ServiceFixture {
protected:
    void SetUp() override {
        // The writer gives up on another program's lock after a short while and retries at
        // once, so a test waits for the lock's release, not for the back-off.
        pool_ = sql::ConnectionPool::defaultOptions();
        sql::ConnectionPool::defaultOptions().writerBusyTimeoutMs = 100;
        CardSaveQueue::options() = CardSaveQueue::Options{50, 50};
        ServiceFixture::SetUp();
        QObject::connect(writer_.get(), &CardWriter::cardsWritten, [this] { ++announcements_; });
        CardRecord c = card("Card");
        c.bodyJSON = bodyJSON({textBlock("a", "hello")});
        cardID_ = c.id;
        db_->insertCard(c);
    }
    void TearDown() override {
        ServiceFixture::TearDown();
        sql::ConnectionPool::defaultOptions() = pool_;
        CardSaveQueue::options() = CardSaveQueue::Options{};
    }

    // A write that appends a text block to the card.
    std::function<void(AppDatabase&)> append(const QString& id) {
        return [cardID = cardID_, id](AppDatabase& db) {
            db.editCard(cardID, [&](QList<Block>& list) { list.append(textBlock(id, id)); });
        };
    }
    bool allWritten() { return test::waitUntil([&] { return !writer_->saves().hasPending(); }, 15000); }

    sql::ConnectionPool::Options pool_;
    QString cardID_;
    int announcements_ = 0;  // cardsWritten
};

TEST_F(CardWriterTest, AChangeIsWrittenAtOnceWhenNothingWaits) {
    const int& written = announcements_;
    int done = 0;
    EXPECT_EQ(test::CardWriterChanges::change(*writer_, cardID_, "The change", append("b"), [&] { ++done; }), CardWriter::Change::written);
    EXPECT_EQ(ids(blocksOf(cardID_)), (QStringList{"a", "b"}));
    EXPECT_EQ(done, 1);
    EXPECT_EQ(written, 1);
    EXPECT_TRUE(toasts_.shown.isEmpty());
    EXPECT_FALSE(writer_->saves().hasPending());
}

// Another program holds the notebook: the change is kept, named in the toast, and lands
// once the lock goes. A second change asked while the first still waits (its retry not
// due yet, the lock already gone) is queued behind it, never written around it.
TEST_F(CardWriterTest, AChangeUnderAnotherProgramsLockIsKeptAndLandsInOrderOnceItGoes) {
    CardSaveQueue::options() = CardSaveQueue::Options{60000, 60000};  // retries only when asked
    const int& written = announcements_;
    QStringList done;
    NotebookLock lock(dbPath());
    ASSERT_TRUE(lock.acquire());

    EXPECT_EQ(test::CardWriterChanges::change(*writer_, cardID_, "The first change", append("first"), [&] { done << "first"; }),
              CardWriter::Change::queued);
    ASSERT_EQ(toasts_.shown.size(), 1);
    EXPECT_EQ(toasts_.shown[0], CardWriter::notSavedYetToast("The first change", "database is locked"));
    EXPECT_TRUE(writer_->saves().isCardPending(cardID_));
    // The queue's own attempt meets the lock too, and its retry waits.
    ASSERT_TRUE(test::waitUntil([&] { return writer_->saves().cardFailure(cardID_).has_value(); }, 15000));
    EXPECT_EQ(ids(blocksOf(cardID_)), QStringList{"a"});
    ASSERT_TRUE(lock.release());

    toasts_.clear();
    EXPECT_EQ(test::CardWriterChanges::change(*writer_, cardID_, "The second change", append("second"), [&] { done << "second"; }),
              CardWriter::Change::queued);
    ASSERT_EQ(toasts_.shown.size(), 1);
    EXPECT_EQ(toasts_.shown[0], CardWriter::notSavedYetToast("The second change", "database is locked"));
    EXPECT_EQ(ids(blocksOf(cardID_)), QStringList{"a"});
    EXPECT_TRUE(done.isEmpty());
    EXPECT_EQ(written, 0);

    writer_->saves().retryAllNow();
    ASSERT_TRUE(allWritten());
    EXPECT_EQ(ids(blocksOf(cardID_)), (QStringList{"a", "first", "second"}));
    EXPECT_EQ(done, (QStringList{"first", "second"}));
    EXPECT_EQ(written, 2);
    EXPECT_FALSE(writer_->saves().cardFailure(cardID_).has_value());
}

// A new folder goes through a line of its own, written on a worker: nothing is tried on
// the calling thread, no card's line stands for it (not even a card's of the same id), and
// under another program's lock it is kept, told once however many retries meet the lock,
// and lands once the lock goes.
TEST_F(CardWriterTest, ANewFolderWaitsInALineOfItsOwn) {
    NotebookLock lock(dbPath());
    ASSERT_TRUE(lock.acquire());
    FolderRecord folder;
    folder.id = cardID_;
    folder.name = "Plans";
    folder.createdAt = QDateTime::currentDateTimeUtc();
    folder.updatedAt = folder.createdAt;
    int done = 0;
    writer_->createFolder(folder, [&] { ++done; });
    EXPECT_TRUE(toasts_.shown.isEmpty()) << "nothing was tried on this thread";
    EXPECT_TRUE(writer_->saves().hasPending()) << "quitting now would ask first";
    EXPECT_FALSE(writer_->saves().isCardPending(cardID_)) << "no card's line stands for the folder";
    ASSERT_TRUE(test::waitUntil([&] { return !toasts_.shown.isEmpty(); }, 15000));
    EXPECT_EQ(toasts_.shown[0], CardWriter::notSavedYetToast(QString::fromUtf8("The folder “Plans”"), "database is locked"));
    ASSERT_TRUE(test::waitUntil([&] { return !writer_->saves().pendingFailure().isEmpty(); }, 15000));
    EXPECT_FALSE(db_->fetchFolder(cardID_));
    ASSERT_TRUE(lock.release());
    ASSERT_TRUE(allWritten());
    EXPECT_EQ(done, 1);
    ASSERT_TRUE(db_->fetchFolder(cardID_));
    EXPECT_EQ(db_->fetchFolder(cardID_)->name, "Plans");
    EXPECT_EQ(toasts_.shown.size(), 1) << "told once";
}

// The retries go on by themselves: once the lock goes, the kept change lands without
// anyone asking.
TEST_F(CardWriterTest, AKeptChangeIsRetriedUntilItLands) {
    NotebookLock lock(dbPath());
    ASSERT_TRUE(lock.acquire());
    EXPECT_EQ(test::CardWriterChanges::change(*writer_, cardID_, "The change", append("b")), CardWriter::Change::queued);
    // The queue's attempt fails too while the lock is held.
    ASSERT_TRUE(test::waitUntil([&] { return writer_->saves().cardFailure(cardID_).has_value(); }, 15000));
    EXPECT_TRUE(writer_->saves().isCardPending(cardID_));
    EXPECT_EQ(ids(blocksOf(cardID_)), QStringList{"a"});
    ASSERT_TRUE(lock.release());
    ASSERT_TRUE(allWritten());
    EXPECT_EQ(ids(blocksOf(cardID_)), (QStringList{"a", "b"}));
}

// An edit under the lock changes nothing and says why; once the lock goes the same edit
// is written and announced.
TEST_F(CardWriterTest, AnEditUnderAnotherProgramsLockSaysWhyAndChangesNothing) {
    const int& written = announcements_;
    const auto rename = [](CardRecord& card, QList<Block>&) { card.title = "Renamed"; };
    {
        NotebookLock lock(dbPath());
        ASSERT_TRUE(lock.acquire());
        EXPECT_FALSE(writer_->edit(cardID_, rename).has_value());
        EXPECT_EQ(toasts_.last(), "Couldn't change the card: database is locked.");
        EXPECT_EQ(db_->fetchCard(cardID_)->title, "Card");
        EXPECT_EQ(written, 0);

        ASSERT_TRUE(lock.release());
    }
    toasts_.clear();
    const std::optional<CardRecord> card = writer_->edit(cardID_, rename);
    ASSERT_TRUE(card.has_value());
    EXPECT_EQ(card->title, "Renamed");
    EXPECT_EQ(db_->fetchCard(cardID_)->title, "Renamed");
    EXPECT_EQ(written, 1);
    EXPECT_TRUE(toasts_.shown.isEmpty());
}

// Blocks the program made for the user (a transcript, say) under the lock are kept, not
// lost: named in the toast, and written after their anchor once the lock goes.
TEST_F(CardWriterTest, BlocksAddedUnderAnotherProgramsLockAreKeptAndLandAfterTheirAnchor) {
    ASSERT_TRUE(writer_->edit(cardID_, [](CardRecord&, QList<Block>& list) { list.append(textBlock("z", "end")); }));
    NotebookLock lock(dbPath());
    ASSERT_TRUE(lock.acquire());
    EXPECT_EQ(writer_->addBlocks(cardID_, {textBlock("t", "transcript")}, QStringLiteral("a"), "The transcript"),
              CardWriter::Change::queued);
    EXPECT_EQ(toasts_.last(), CardWriter::notSavedYetToast("The transcript", "database is locked"));
    EXPECT_EQ(ids(blocksOf(cardID_)), (QStringList{"a", "z"}));
    ASSERT_TRUE(lock.release());
    ASSERT_TRUE(allWritten());
    EXPECT_EQ(ids(blocksOf(cardID_)), (QStringList{"a", "t", "z"}));

    // A card that is gone: nothing is kept.
    EXPECT_EQ(writer_->addBlocks("gone", {textBlock("u", "x")}, std::nullopt, "The transcript"),
              CardWriter::Change::refused);
    EXPECT_FALSE(writer_->saves().hasPending());
}

// A new card made under the lock becomes the card's first save: kept, named, written once
// the lock goes, and a change asked for it meanwhile lands after the card exists.
TEST_F(CardWriterTest, ANewCardUnderAnotherProgramsLockIsQueuedAndItsLaterChangesFollowIt) {
    QStringList recorded;
    QObject::connect(writer_.get(), &CardWriter::cardWritten,
                     [&](const CardRecord& written, std::uint64_t) { recorded << written.id; });
    CardRecord fresh = card("Untitled");
    const QList<Block> first{textBlock("f", "")};
    fresh.bodyJSON = bodyJSON(first);
    NotebookLock lock(dbPath());
    ASSERT_TRUE(lock.acquire());

    EXPECT_EQ(writer_->create(fresh, first), CardWriter::Change::queued);
    EXPECT_EQ(toasts_.last(), CardWriter::notSavedYetToast("The new card", "database is locked"));
    EXPECT_TRUE(writer_->saves().isCardPending(fresh.id));
    EXPECT_FALSE(db_->fetchCard(fresh.id).has_value());

    // Favourited before it is written: waits in the card's line.
    EXPECT_EQ(test::CardWriterChanges::change(*writer_, fresh.id, "The favourite",
                              [id = fresh.id](AppDatabase& db) {
                                  std::optional<CardRecord> c = db.fetchCard(id);
                                  if (!c) throw std::runtime_error("the card is not there");
                                  c->isFavorite = true;
                                  db.updateCard(*c);
                              }),
              CardWriter::Change::queued);

    ASSERT_TRUE(lock.release());
    ASSERT_TRUE(allWritten());
    const std::optional<CardRecord> stored = db_->fetchCard(fresh.id);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->title, "Untitled");
    EXPECT_TRUE(stored->isFavorite);
    EXPECT_EQ(ids(blocksOf(fresh.id)), QStringList{"f"});
    EXPECT_TRUE(recorded.contains(fresh.id)) << "the list learns of the written card";
}

TEST_F(CardWriterTest, ANewCardIsWrittenAtOnceWhenTheNotebookIsFree) {
    const int& written = announcements_;
    const CardRecord fresh = card("Fresh");
    EXPECT_EQ(writer_->create(fresh, {}), CardWriter::Change::written);
    EXPECT_TRUE(db_->fetchCard(fresh.id).has_value());
    EXPECT_EQ(written, 1);
    EXPECT_TRUE(toasts_.shown.isEmpty());
    EXPECT_FALSE(writer_->saves().hasPending());
}

}  // namespace
}  // namespace qn
