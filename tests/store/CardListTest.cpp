// The card list without bodies: whole fetches, what changed since a revision, and search
// pages of ids and titles.

#include <gtest/gtest.h>

#include <QSet>

#include "StoreTestSupport.h"
#include "store/CardChangeLog.h"
#include "store/CardSummaryRows.h"
#include "store/Sqlite.h"

namespace qn::test {
namespace {

class CardListTest : public StoreTest {
protected:
    void card(const QString& id, const QString& title, const QString& text = {}, const QString& folder = "root",
              bool isPrivate = false) {
        CardRecord c = makeCard(id, folder, title, ++updated_);
        c.bodyText = text;
        c.isPrivate = isPrivate;
        db_->insertCard(c);
    }
    static QStringList idsOf(const QList<CardSummary>& cards) {
        QStringList out;
        for (const CardSummary& c : cards) out << c.id;
        return out;
    }
    static QStringList idsOf(const CardSlots& cards) {
        QStringList out;
        for (qsizetype s = 0; s < cards.size(); ++s) out << cards.id(s).toString();
        return out;
    }
    static QStringList idsOf(const QList<CardTitle>& hits) {
        QStringList out;
        for (const CardTitle& h : hits) out << h.id;
        return out;
    }
    qint64 rowIDOf(const QString& id) { return raw().queryInt64("SELECT rowid FROM cards WHERE id = ?", id); }

    qint64 updated_ = 0;
};

TEST_F(CardListTest, TheListHoldsLiveCardsNewestFirstWithoutBodies) {
    card("a", "Alpha", "alpha text");
    card("b", "Bravo");
    card("c", "Charlie");
    db_->softDeleteCard("b", at(50));
    const AppDatabase::CardList list = db_->fetchCardList();
    EXPECT_EQ(idsOf(list.cards), (QStringList{"c", "a"}));
    const std::optional<CardRecord> full = db_->fetchCard("a");
    ASSERT_TRUE(full);
    const CardSummary a = list.cards.at(1);
    EXPECT_EQ(a, (CardSummary{.rowID = rowIDOf("a"),
                              .id = full->id,
                              .folderID = full->folderID,
                              .title = full->title,
                              .createdAt = full->createdAt,
                              .updatedAt = full->updatedAt,
                              .isFavorite = full->isFavorite,
                              .isPrivate = full->isPrivate}));
}

// The cards of one folder share one string of its id, not a copy each; ids and titles
// (any text: accents, characters beyond 16 bits, empty, long) read back exactly, each
// card as of the read's revision.
TEST_F(CardListTest, CardsOfOneFolderShareOneStringOfItsIDAndTextsReadBackExactly) {
    db_->insertFolder(makeFolder("folder-one"));
    db_->insertFolder(makeFolder("folder-two"));
    const QString titles[] = {QString(), QStringLiteral("Caf\u00e9 \U0001F600 \u4e2d\u6587"), QString(2000, QLatin1Char('x')),
                              QStringLiteral("plain")};
    const char* ids[] = {"a", "b", "c", "d"};
    for (int i = 0; i < 4; ++i) {
        db_->insertCard(makeCard(ids[i], i == 2 ? "folder-two" : "folder-one", titles[i], ++updated_));
    }
    const AppDatabase::CardList list = db_->fetchCardList();
    const CardSlots& cards = list.cards;
    ASSERT_EQ(idsOf(cards), (QStringList{"d", "c", "b", "a"}));
    EXPECT_EQ(cards.folderID(0), "folder-one");
    EXPECT_EQ(cards.folderID(1), "folder-two");
    EXPECT_EQ(&cards.folderID(0), &cards.folderID(2));
    EXPECT_EQ(&cards.folderID(0), &cards.folderID(3));
    for (int i = 0; i < 4; ++i) {
        const qsizetype slot = cards.find(QLatin1String(ids[i]));
        ASSERT_GE(slot, 0);
        EXPECT_EQ(cards.title(slot), titles[i]) << i;
        EXPECT_EQ(cards.at(slot).title, titles[i]) << i;
        EXPECT_EQ(cards.version(slot), list.position.revision);
    }
}

// A read sized up front reads back the same list whatever the sizes it was given: exact,
// none, too small (a text that does not fit the room left is decoded aside, then the
// buffer grows) or too large (given back when a good part of it is unused).
TEST_F(CardListTest, AReadSizedUpFrontReadsTheSameListWhateverItsSizes) {
    const QString titles[] = {QStringLiteral("plain"), QStringLiteral("Caf\u00e9 \U0001F600 \u4e2d\u6587"), QString(),
                              QString(700, QChar(0x4e2d)), QStringLiteral("\U0001F600\U0001F601")};
    for (int i = 0; i < 5; ++i) card(QStringLiteral("id-\u00e9-%1").arg(i), titles[i]);
    qsizetype units = 0;
    for (int i = 0; i < 5; ++i) units += QStringLiteral("id-\u00e9-%1").arg(i).size() + titles[i].size();
    const AppDatabase::CardList reference = db_->fetchCardList();
    ASSERT_EQ(reference.cards.size(), 5);
    const struct {
        const char* name;
        qsizetype cards;
        qsizetype textChars;
    } sizes[] = {{"none", 0, 0}, {"exact", 5, units}, {"short of texts", 5, 1},
                 {"short of both", 1, units - 3}, {"over", 5000, 100000}};
    for (const auto& size : sizes) {
        sql::Statement s = raw().prepare(
            "SELECT rowid, id, folder_id, title, created_at, updated_at, is_favorite, is_private FROM cards "
            "WHERE deleted_at IS NULL ORDER BY updated_at DESC");
        const CardSlots read = rows::readCardSlots(s, 7, size.cards, size.textChars);
        ASSERT_EQ(read.size(), reference.cards.size()) << size.name;
        for (qsizetype slot = 0; slot < read.size(); ++slot) {
            EXPECT_EQ(read.at(slot), reference.cards.at(slot)) << size.name << " " << slot;
            EXPECT_EQ(read.find(read.id(slot)), slot) << size.name;
        }
    }
}

// Every kind of card write shows up as its row, and only its row; a write that rolls
// back shows up as nothing.
TEST_F(CardListTest, ChangesNameExactlyTheRowsThatChanged) {
    SteppingClock clock;
    card("a", "Alpha");
    card("b", "Bravo");
    card("c", "Charlie");
    AppDatabase::CardList list = db_->fetchCardList();
    AppDatabase::CardListPosition position = list.position;

    struct Step {
        const char* what;
        std::function<void()> write;
        QString changed;
        bool stillListed;
    };
    const Step steps[] = {
        {"edit", [&] { db_->editCard("b", [](QList<Block>&) {}); }, "b", true},
        {"favourite", [&] { db_->toggleFavorite("c"); }, "c", true},
        {"trash", [&] { db_->softDeleteCard("a", at(7)); }, "a", false},
        {"restore", [&] { db_->restoreCard("a"); }, "a", true},
        {"new card", [&] { card("d", "Delta"); }, "d", true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const qint64 before = step.changed == "d" ? 0 : rowIDOf(step.changed);
        step.write();
        const std::optional<AppDatabase::CardListChanges> changes = db_->fetchCardListChanges(position);
        ASSERT_TRUE(changes);
        EXPECT_GT(changes->position.revision, position.revision);
        const qint64 row = rowIDOf(step.changed);
        if (before) {
            EXPECT_EQ(row, before);
        }
        EXPECT_EQ(changes->changedRowIDs, QSet<qint64>{row});
        EXPECT_EQ(idsOf(changes->cards), step.stillListed ? QStringList{step.changed} : QStringList{});
        position = changes->position;
    }

    // A write that fails part way publishes nothing.
    EXPECT_THROW(db_->insertCard(makeCard("a")), DatabaseError);  // the id is taken
    const std::optional<AppDatabase::CardListChanges> none = db_->fetchCardListChanges(position);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->changedRowIDs.isEmpty());
    EXPECT_EQ(none->position, position);

    // Deleted for good: named, and not listed.
    db_->permanentlyDeleteCard("c");
    const std::optional<AppDatabase::CardListChanges> gone = db_->fetchCardListChanges(position);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->changedRowIDs.size(), 1);
    EXPECT_TRUE(gone->cards.isEmpty());

    // A revision this log never gave cannot be answered.
    EXPECT_FALSE(db_->fetchCardListChanges({.revision = gone->position.revision + 5,
                                            .foreignVersion = gone->position.foreignVersion}));

    const AppDatabase::CardList again = db_->fetchCardList();
    EXPECT_EQ(db_->fetchCardListChanges(again.position)->changedRowIDs, QSet<qint64>{});
}

// Another program's writes (another connection, outside this process's log) are named
// too, from the notebook's own record of changed rows: an edit, a new card, a card moved
// to the trash and one deleted for good, each as its row, whatever the list holds.
TEST_F(CardListTest, AnotherProgramsWritesAreNamedRowByRow) {
    for (int i = 0; i < 50; ++i) card(QStringLiteral("c%1").arg(i), QStringLiteral("Card %1").arg(i));
    AppDatabase::CardListPosition position = db_->fetchCardList().position;

    struct Step {
        const char* what;
        const char* sql;
        QString changed;
        bool stillListed;
    };
    const Step steps[] = {
        {"edit", "UPDATE cards SET title = 'Elsewhere' WHERE id = 'c3'", "c3", true},
        {"new card",
         "INSERT INTO cards (id, folder_id, title, created_at, updated_at) VALUES "
         "('x1', 'root', 'From outside', '2026-01-01 00:00:00.000', '2026-01-01 00:00:00.000')",
         "x1", true},
        {"trash", "UPDATE cards SET deleted_at = '2026-01-02 00:00:00.000' WHERE id = 'c7'", "c7", false},
        {"deleted for good", "DELETE FROM cards WHERE id = 'c9'", "c9", false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const qint64 row = step.changed == "c9" ? rowIDOf("c9") : 0;
        raw().execute(step.sql);
        const std::optional<AppDatabase::CardListChanges> changes = db_->fetchCardListChanges(position);
        ASSERT_TRUE(changes) << "answered without reading the whole list";
        EXPECT_NE(changes->position.foreignVersion, position.foreignVersion);
        EXPECT_EQ(changes->changedRowIDs, QSet<qint64>{row ? row : rowIDOf(step.changed)});
        EXPECT_EQ(changes->changedIDs, QSet<QString>{step.changed});
        EXPECT_EQ(idsOf(changes->cards), step.stillListed ? QStringList{step.changed} : QStringList{});
        if (step.stillListed && step.changed == "c3") {
            EXPECT_EQ(changes->cards.first().title, "Elsewhere");
        }
        position = changes->position;
        // Asked again: nothing more.
        EXPECT_EQ(db_->fetchCardListChanges(position)->changedRowIDs, QSet<qint64>{});
    }

    // The newest row deleted for good and its number given to the next card: the rowid
    // alone names the new card only, the record names both.
    const qint64 newest = rowIDOf("x1");
    ASSERT_EQ(newest, raw().queryInt64("SELECT max(rowid) FROM cards"));
    raw().execute("DELETE FROM cards WHERE id = 'x1'");
    raw().execute("INSERT INTO cards (id, folder_id, title, created_at, updated_at) VALUES "
                  "('x2', 'root', 'In its place', '2026-01-03 00:00:00.000', '2026-01-03 00:00:00.000')");
    ASSERT_EQ(rowIDOf("x2"), newest);
    std::optional<AppDatabase::CardListChanges> taken = db_->fetchCardListChanges(position);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->changedRowIDs, QSet<qint64>{newest});
    EXPECT_EQ(taken->changedIDs, (QSet<QString>{"x1", "x2"}));
    EXPECT_EQ(idsOf(taken->cards), QStringList{"x2"});
    position = taken->position;

    // An id changed in place (same rowid): both ids named.
    raw().execute("UPDATE cards SET id = 'x3' WHERE id = 'x2'");
    taken = db_->fetchCardListChanges(position);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->changedIDs, (QSet<QString>{"x2", "x3"}));
    position = taken->position;

    // This process's writes and another program's, between two looks: both named.
    db_->editCard("c1", [](QList<Block>&) {});
    raw().execute("UPDATE cards SET is_favorite = 1 WHERE id = 'c2'");
    const std::optional<AppDatabase::CardListChanges> both = db_->fetchCardListChanges(position);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->changedRowIDs, (QSet<qint64>{rowIDOf("c1"), rowIDOf("c2")}));
    EXPECT_EQ(both->changedIDs, (QSet<QString>{"c1", "c2"}));
}

// The record keeps the newest 10,000 changes: a position older than that, or one the
// record cannot hold (the record emptied by another program), is answered with "read it
// whole", never with part of what changed.
TEST_F(CardListTest, APositionOlderThanTheRecordIsReadWhole) {
    card("a", "Alpha");
    const AppDatabase::CardListPosition position = db_->fetchCardList().position;
    raw().execute("BEGIN");
    for (int i = 0; i < 10001; ++i) raw().execute("UPDATE cards SET title = 'T' WHERE id = 'a'");
    raw().execute("COMMIT");
    EXPECT_FALSE(db_->fetchCardListChanges(position));
    EXPECT_LE(raw().queryInt64("SELECT count(*) FROM card_changes"), 10000);

    const AppDatabase::CardListPosition recent = db_->fetchCardList().position;
    raw().execute("DELETE FROM card_changes");
    EXPECT_FALSE(db_->fetchCardListChanges(recent));
}

// The look for other programs' writes: the commit counter moves with every commit (this
// database's own and another connection's), the other writers' version only with another
// connection's; looking moves neither.
TEST_F(CardListTest, TheCommitCounterMovesWithEveryCommitAndTheOtherWritersVersionWithOthersOnly) {
    card("a", "Alpha");
    qint64 commits = db_->commitCounter();
    const qint64 others = db_->otherWritersVersion();
    EXPECT_EQ(db_->commitCounter(), commits);
    EXPECT_EQ(db_->otherWritersVersion(), others);

    db_->editCard("a", [](QList<Block>&) {});
    EXPECT_NE(db_->commitCounter(), commits);
    commits = db_->commitCounter();
    EXPECT_EQ(db_->otherWritersVersion(), others);

    raw().execute("UPDATE cards SET title = 'Elsewhere' WHERE id = 'a'");
    EXPECT_NE(db_->commitCounter(), commits);
    EXPECT_NE(db_->otherWritersVersion(), others);
}

// The log itself: what it keeps, and when it must say "reload whole".
TEST(CardChangeLog, KeepsTheNewestChangesAndKnowsWhenItLostOlderOnes) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    sql::Connection db(dir.filePath("log.sqlite"));
    db.execute("CREATE TABLE cards (id TEXT PRIMARY KEY, title TEXT)");
    db.execute("CREATE TABLE other (id TEXT PRIMARY KEY)");
    sql::CardChangeLog log;
    log.attach(db.handle());

    db.execute("INSERT INTO other VALUES ('x')");  // another table: not a card change
    log.publish();
    EXPECT_EQ(log.revision(), 0u);

    db.execute("INSERT INTO cards VALUES ('a', 'A')");
    log.publish();
    EXPECT_EQ(log.revision(), 1u);
    EXPECT_EQ(log.changesSince(0), (QSet<qint64>{1}));

    db.execute("BEGIN");
    db.execute("UPDATE cards SET title = 'B'");
    db.execute("ROLLBACK");
    log.publish();
    EXPECT_EQ(log.revision(), 1u) << "a rolled-back change is not published";

    // One transaction that touches more rows than the log keeps: the older revisions can
    // no longer be answered, the newest still can.
    db.execute("BEGIN");
    for (std::size_t i = 0; i <= sql::CardChangeLog::kMaxEntries; ++i) {
        db.execute("INSERT INTO cards VALUES (?, 't')", QString::number(i));
    }
    db.execute("COMMIT");
    log.publish();
    EXPECT_EQ(log.revision(), 2u);
    EXPECT_FALSE(log.changesSince(0));
    EXPECT_FALSE(log.changesSince(1));
    EXPECT_EQ(log.changesSince(2), QSet<qint64>{});
    db.execute("UPDATE cards SET title = 'u' WHERE id = 'a'");
    log.publish();
    EXPECT_EQ(log.changesSince(2), (QSet<qint64>{1}));
    log.detach(db.handle());
}

TEST_F(CardListTest, SearchPagesHoldIdsAndTitlesInTheSearchOrder) {
    db_->insertFolder(makeFolder("secret", "Secret", std::nullopt, true));
    for (int i = 0; i < 7; ++i) card(QStringLiteral("w%1").arg(i), QStringLiteral("Walrus %1").arg(i));
    card("p", "Walrus private", "", "root", true);
    card("s", "Walrus secret", "", "secret");
    card("t", "Walrus trashed");
    db_->softDeleteCard("t", at(99));
    card("o", "Otter");

    QStringList all;
    for (const CardRecord& c : db_->searchCards("walrus")) all << c.id;
    ASSERT_EQ(all, (QStringList{"w6", "w5", "w4", "w3", "w2", "w1", "w0"}));

    QStringList paged;
    for (qint64 offset = 0;; offset += 3) {
        const QList<CardTitle> page = db_->searchCardTitles("walrus", offset, 3);
        paged << idsOf(page);
        if (page.size() < 3) break;
    }
    EXPECT_EQ(paged, all);
    EXPECT_EQ(db_->searchCardTitles("walrus", 0, 1), (QList<CardTitle>{{.id = "w6", .title = "Walrus 6"}}));
    EXPECT_TRUE(db_->searchCardTitles("walrus", 7, 3).isEmpty());
    EXPECT_TRUE(db_->searchCardTitles("walrus", 0, 0).isEmpty());
    EXPECT_TRUE(db_->searchCardTitles("  \"(", 0, 10).isEmpty());
}

}  // namespace
}  // namespace qn::test
