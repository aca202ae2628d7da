// The card list's stable order, the sidebar's search and folder filter, and creating,
// moving and trashing cards and folders.

#include <QDeadlineTimer>
#include <QThread>
#include "AppStoreFixture.h"
#include "app/store/AppStoreOptions.h"
#include "store/Sqlite.h"
#include "support/StoreDatabase.h"

namespace qn {
namespace {

using test::AppStoreFixture;

class AppStoreCards : public AppStoreFixture {
protected:
    void writeTitle(const QString& title, const QString& newTitle, qint64 updatedMs) {
        for (const CardSummary& listed : store_->cards()) {
            if (listed.title != title) continue;
            CardRecord c = *test::storeDb(*store_)->fetchCard(listed.id);
            c.title = newTitle;
            c.updatedAt = QDateTime::fromMSecsSinceEpoch(1700000000000 + updatedMs, Qt::UTC);
            test::storeDb(*store_)->updateCard(c);
        }
    }
};

TEST_F(AppStoreCards, OrderStaysPutUntilTheOrderIsChosenAgain) {
    AppStore& store = startQuiet({card("Bravo", "root", 0, 3), card("Alpha", "root", 0, 1), card("Charlie", "root", 0, 2)});
    EXPECT_EQ(titles(store.stableCards()), (QStringList{"Alpha", "Bravo", "Charlie"}));
    EXPECT_EQ(store.stableOrderApplied(), CardSortOrder::titleAsc);
    EXPECT_EQ(titles(store.cards()), (QStringList{"Bravo", "Charlie", "Alpha"})) << "the database order";

    // Two cards new since the last load go on top, the later-created first; an edited
    // card keeps its place.
    test::storeDb(store)->insertCard(card("Delta", "root", 10, 10));
    test::storeDb(store)->insertCard(card("Echo", "root", 20, 5));
    writeTitle("Alpha", "Zulu", 30);
    store.loadCards();
    EXPECT_EQ(titles(store.stableCards()), (QStringList{"Echo", "Delta", "Zulu", "Bravo", "Charlie"}));

    // A trashed card leaves; restored, it comes back on top.
    const QString bravo = store.stableCards()[3].id;
    store.deleteCard(bravo);
    EXPECT_EQ(titles(store.stableCards()), (QStringList{"Echo", "Delta", "Zulu", "Charlie"}));
    test::storeDb(store)->restoreCard(bravo);
    store.loadCards();
    EXPECT_EQ(titles(store.stableCards()).first(), "Bravo");

    // Choosing the same order again sorts the list fully and stores the choice.
    store.setSortOrder(CardSortOrder::titleAsc);
    waitForCardList(store);  // read whole on a worker
    EXPECT_EQ(titles(store.stableCards()), (QStringList{"Bravo", "Charlie", "Delta", "Echo", "Zulu"}));
    EXPECT_EQ(QSettings().value("card_sort_order").toString(), QString::fromUtf8("Title (A–Z)"));

    store.setSortOrder(CardSortOrder::updatedDesc);
    waitForCardList(store);  // read whole on a worker
    EXPECT_EQ(titles(store.stableCards()).first(), "Zulu");
    EXPECT_EQ(QSettings().value("card_sort_order").toString(), "Updated (newest first)");
    store.setSortOrder(CardSortOrder::createdDesc);
    waitForCardList(store);  // read whole on a worker
    EXPECT_EQ(titles(store.stableCards()).first(), "Echo");
}

// Another program's writes reach the rows they concern: the look that finds them reads
// what changed on a worker (the cards another program edited, created, trashed or deleted
// for good, and the folders) and applies it to those rows alone, without replacing the
// list; the open editors hear of it. A look that finds nothing new changes nothing.
TEST_F(AppStoreCards, AnotherProgramsWritesReachTheRowsTheyConcern) {
    prepareQuiet({card("Alpha", "root", 0, 4), card("Bravo", "root", 0, 3), card("Charlie", "root", 0, 2),
                  card("Delta", "root", 0, 1)});
    {
        sql::Connection setup(dbPath());
        setup.execute("INSERT INTO folders (id, name, is_root, created_at, updated_at) VALUES "
                      "('old', 'Old', 0, '2026-01-01 00:00:00.000', '2026-01-01 00:00:00.000')");
    }
    AppStore& store = start();
    ASSERT_EQ(titles(store.stableCards()), (QStringList{"Alpha", "Bravo", "Charlie", "Delta"}));
    const auto folderNames = [&] {
        QStringList names;
        for (const FolderRecord& f : store.folders()) names << f.name;
        return names;
    };
    ASSERT_TRUE(folderNames().contains("Old"));
    int replaced = 0;
    int elsewhere = 0;
    QList<QStringList> removed;  // per change of rows
    QObject::connect(&store, &AppStore::cardListReplaced, [&] { ++replaced; });
    QObject::connect(&store, &AppStore::notebookChangedElsewhere, [&] { ++elsewhere; });
    QObject::connect(&store, &AppStore::cardRowsChanged,
                     [&](const QList<CardSummary>&, const QStringList& gone) { removed.append(gone); });

    {
        sql::Connection other(dbPath());
        other.execute("UPDATE cards SET title = 'Bravo, edited elsewhere' WHERE title = 'Bravo'");
        other.execute("UPDATE cards SET deleted_at = '2026-01-02 00:00:00.000' WHERE title = 'Charlie'");
        other.execute("DELETE FROM cards WHERE title = 'Delta'");
        other.execute("INSERT INTO cards (id, folder_id, title, created_at, updated_at) VALUES "
                      "('echo', 'root', 'Echo', '2026-01-03 00:00:00.000', '2026-01-03 00:00:00.000')");
        other.execute("UPDATE folders SET deleted_at = '2026-01-02 00:00:00.000' WHERE id = 'old'");
    }
    store.checkOtherWriters();
    ASSERT_TRUE(test::waitUntil([&] { return elsewhere == 1; }));
    EXPECT_EQ(titles(store.stableCards()), (QStringList{"Echo", "Alpha", "Bravo, edited elsewhere"}))
        << "the new card on top, the others in their places, the trashed and the deleted gone";
    EXPECT_EQ(replaced, 0) << "the list is not read or replaced whole";
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed.first().size(), 2) << "the trashed card and the deleted one leave";
    EXPECT_FALSE(folderNames().contains("Old"));
    EXPECT_TRUE(store.listedCard("echo").has_value());

    store.checkOtherWriters();
    ASSERT_TRUE(test::waitUntil([&] { return !store.lookingForOtherWriters(); }));
    EXPECT_EQ(elsewhere, 1);
    EXPECT_EQ(removed.size(), 1);
}

// Another program deletes the newest card for good and inserts a new one before the next
// look: SQLite gives the new card the deleted row's number, so the rowid alone names only
// the new card. The deleted card leaves the list all the same, and the new one enters.
TEST_F(AppStoreCards, ACardDeletedElsewhereLeavesWhenANewCardTakesItsRow) {
    prepareQuiet({card("Alpha", "root", 0, 3), card("Bravo", "root", 0, 2), card("Charlie", "root", 0, 1)});
    AppStore& store = start();
    ASSERT_EQ(titles(store.stableCards()), (QStringList{"Alpha", "Bravo", "Charlie"}));
    const QString charlie = store.stableCards()[2].id;
    int elsewhere = 0;
    QList<QStringList> removed;
    QObject::connect(&store, &AppStore::notebookChangedElsewhere, [&] { ++elsewhere; });
    QObject::connect(&store, &AppStore::cardRowsChanged,
                     [&](const QList<CardSummary>&, const QStringList& gone) { removed.append(gone); });
    {
        sql::Connection other(dbPath());
        const qint64 newest = other.queryInt64("SELECT max(rowid) FROM cards");
        ASSERT_EQ(other.queryInt64("SELECT rowid FROM cards WHERE title = 'Charlie'"), newest);
        other.execute("DELETE FROM cards WHERE title = 'Charlie'");
        other.execute("INSERT INTO cards (id, folder_id, title, created_at, updated_at) VALUES "
                      "('delta', 'root', 'Delta', '2026-01-03 00:00:00.000', '2026-01-03 00:00:00.000')");
        ASSERT_EQ(other.queryInt64("SELECT rowid FROM cards WHERE id = 'delta'"), newest) << "the row was not taken";
    }
    store.checkOtherWriters();
    ASSERT_TRUE(test::waitUntil([&] { return elsewhere == 1; }));
    EXPECT_EQ(titles(store.stableCards()), (QStringList{"Delta", "Alpha", "Bravo"}));
    EXPECT_EQ(titles(store.cards()), (QStringList{"Delta", "Alpha", "Bravo"}));
    EXPECT_FALSE(store.listedCard(charlie).has_value());
    EXPECT_TRUE(store.listedCard("delta").has_value());
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed.first(), QStringList{charlie});
}

// With the list read on a worker, the store is usable (and the welcome card chosen)
// before the list is there, and later writes follow as changes (on top, newest created
// first).
TEST_F(AppStoreCards, TheWholeListIsReadOnAWorkerAndWritesMeanwhileFollowIt) {
    prepareQuiet({card("Bravo", "root", 0, 3), card("Welcome to Orvex Razi", "root", 0, 1), card("Charlie", "root", 0, 2)});
    QSettings().setValue("welcome_card_shown", false);
    AppStore::Options o = options();
    o.cardListInBackground = true;
    store_ = std::make_unique<AppStore>(o);
    AppStore& store = *store_;
    EXPECT_TRUE(store.cardListLoading());
    EXPECT_TRUE(store.cards().isEmpty()) << "the constructor does not wait for the list";
    QString welcome;
    for (const CardRecord& c : test::storeDb(store)->fetchAllCards(CardSortOrder::updatedDesc)) {
        if (c.title.startsWith("Welcome")) welcome = c.id;
    }
    ASSERT_TRUE(store.selection()) << "the welcome card is chosen without the list";
    EXPECT_EQ(store.selection()->id, welcome);

    store.loadCards();  // asked for while the list is read: it follows the read
    ASSERT_TRUE(test::waitUntil([&] { return !store.cardListLoading(); }));
    EXPECT_EQ(titles(store.stableCards()), (QStringList{"Bravo", "Charlie", "Welcome to Orvex Razi"}));
    EXPECT_EQ(titles(store.cards()), (QStringList{"Bravo", "Charlie", "Welcome to Orvex Razi"}));
    test::storeDb(store)->insertCard(card("Delta", "root", 10, 10));
    test::storeDb(store)->insertCard(card("Echo", "root", 20, 5));
    test::storeDb(store)->insertCard(card("Foxtrot", "root", 20, 4));  // created in Echo's millisecond, inserted later
    store.loadCards();
    EXPECT_FALSE(store.cardListLoading()) << "changes are read at once";
    EXPECT_EQ(titles(store.stableCards()),
              (QStringList{"Foxtrot", "Echo", "Delta", "Bravo", "Charlie", "Welcome to Orvex Razi"}));
    EXPECT_EQ(titles(store.cards()),
              (QStringList{"Delta", "Echo", "Foxtrot", "Bravo", "Charlie", "Welcome to Orvex Razi"}));
    QStringList ids;
    for (const CardSummary& c : store.stableCards()) ids.append(c.id);
    EXPECT_EQ(ids, store.stableCardIDs());

    // Another order is sorted on the worker as well.
    store.setSortOrder(CardSortOrder::createdDesc);
    ASSERT_TRUE(test::waitUntil([&] { return !store.cardListLoading(); }));
    EXPECT_EQ(titles(store.stableCards()).first(), "Echo");
    EXPECT_EQ(store.stableOrderApplied(), CardSortOrder::createdDesc);
}

// The desktop's first read waits until its window is on screen: the folders are there at
// once, loads asked for meanwhile keep waiting, and startCardList() reads the list with
// every write made until then. The cards inserted meanwhile are on top, newest created
// first (of two created in one millisecond, the later inserted), as if the list had been
// read after each insert.
TEST_F(AppStoreCards, TheFirstReadCanWaitForTheStartAndMissesNothingMeanwhile) {
    prepareQuiet({card("Bravo", "root", 0, 3), card("Charlie", "root", 0, 2)});
    AppStore::Options o = options();
    o.cardListInBackground = true;
    o.firstCardListWaits = true;
    store_ = std::make_unique<AppStore>(o);
    AppStore& store = *store_;
    EXPECT_TRUE(store.cardListLoading());
    EXPECT_FALSE(store.folders().isEmpty()) << "the folders do not wait";
    test::storeDb(store)->insertCard(card("Delta", "root", 10, 10));
    test::storeDb(store)->insertCard(card("Able", "root", 5, 1));
    test::storeDb(store)->insertCard(card("Golf", "root", 10, 4));  // created in Delta's millisecond, inserted later
    store.loadCards();
    QCoreApplication::processEvents();
    EXPECT_TRUE(store.cards().isEmpty()) << "a load meanwhile keeps waiting";
    EXPECT_TRUE(store.cardListLoading());

    store.startCardList();
    ASSERT_TRUE(test::waitUntil([&] { return !store.cardListLoading(); }));
    EXPECT_EQ(titles(store.cards()), (QStringList{"Delta", "Golf", "Bravo", "Charlie", "Able"}));
    EXPECT_EQ(titles(store.stableCards()), (QStringList{"Golf", "Delta", "Able", "Bravo", "Charlie"}));
    store.startCardList();  // once only
    EXPECT_FALSE(store.cardListLoading());
}

// A reload reads only what changed, yet ends where a whole read ends; writes of another
// connection are seen as well.
TEST_F(AppStoreCards, ReloadsSeeEveryWriteAndEndWhereAWholeReadEnds) {
    AppStore& store = startQuiet({card("Walrus one", "root", 0, 1), card("Walrus two", "root", 0, 2),
                                  card("Otter", "root", 0, 3)});
    QString two;
    for (const CardSummary& c : store.cards()) {
        if (c.title == "Walrus two") two = c.id;
    }
    test::storeDb(store)->insertCard(card("Walrus three", "root", 5, 50));
    writeTitle("Otter", "Walrus otter", 40);
    test::storeDb(store)->softDeleteCard(two, QDateTime::currentDateTimeUtc());
    store.loadCards();
    const QList<CardSummary> incremental = store.cards().toList();
    const QList<CardSummary> incrementalOrder = store.stableCards().toList();
    EXPECT_EQ(titles(incremental), (QStringList{"Walrus three", "Walrus otter", "Walrus one"}));
    store.reloadAllCards();
    waitForCardList(store);  // read whole on a worker
    EXPECT_EQ(store.cards().toList(), incremental);
    EXPECT_EQ(store.stableCards().toList(), incrementalOrder) << "the display order holds the changed fields too";

    {
        AppDatabase other(dbPath());
        other.insertCard(card("Walrus elsewhere", "root", 6, 60));
    }
    store.loadCards();
    waitForCardList(store);  // another connection wrote: read whole on a worker
    EXPECT_EQ(titles(store.cards()).first(), "Walrus elsewhere");

    // The sidebar's search, a page at a time, in the search's order.
    store.setSearchQuery("walrus");
    EXPECT_EQ(titles(store.searchPage(0, 2)), (QStringList{"Walrus elsewhere", "Walrus three"}));
    EXPECT_EQ(titles(store.searchPage(2, 2)), (QStringList{"Walrus otter", "Walrus one"}));
    EXPECT_TRUE(store.searchPage(4, 2).isEmpty());
    EXPECT_EQ(titles(store.filteredCards()), (QStringList{"Walrus elsewhere", "Walrus three", "Walrus otter", "Walrus one"}));
    store.setSearchQuery("  ");
    EXPECT_TRUE(store.searchPage(0, 2).isEmpty());
}

// The list's orders are slot numbers of cards that keep their slots: edits, trashing, new
// cards and the editor's saves move cards around in the newest-first order, and both
// orders still name the same cards, with their new fields, as a whole read does.
TEST_F(AppStoreCards, TheDisplayOrderFollowsRowsMovingInTheList) {
    // Update times differ (a whole read orders ties as the database finds them).
    QList<CardRecord> seed;
    for (int i = 0; i < 20; ++i) seed.append(card(QStringLiteral("Card %1").arg(i, 2, 10, QLatin1Char('0')), "root", i, (i * 7) % 20 * 10));
    AppStore& store = startQuiet(seed);
    const auto rewrite = [&](const QString& id, const QString& title, qint64 updatedMs) {
        CardRecord c = *test::storeDb(store)->fetchCard(id);
        c.title = title;
        c.updatedAt = QDateTime::fromMSecsSinceEpoch(1700000000000 + updatedMs, Qt::UTC);
        test::storeDb(store)->updateCard(c);
    };
    const auto endsWhereAWholeReadEnds = [&](const QString& step) {
        const QList<CardSummary> list = store.cards().toList();
        const QList<CardSummary> order = store.stableCards().toList();
        EXPECT_EQ(store.stableCardIDs(), store.stableCards().ids()) << qPrintable(step);
        store.reloadAllCards();
        waitForCardList(store);  // read whole on a worker
        EXPECT_EQ(store.cards().toList(), list) << qPrintable(step);
        EXPECT_EQ(store.stableCards().toList(), order) << qPrintable(step);
    };
    for (int round = 0; round < 3; ++round) {
        const QStringList before = store.stableCardIDs();
        // One card becomes the newest, one the oldest, one is trashed, two are new.
        rewrite(before[2], QStringLiteral("Newest %1").arg(round), 100 + round);
        rewrite(before[15], QStringLiteral("Oldest %1").arg(round), -1 - round);
        test::storeDb(store)->softDeleteCard(before[7], QDateTime::currentDateTimeUtc());
        test::storeDb(store)->insertCard(card(QStringLiteral("New %1a").arg(round), "root", 50 + round, 15 + 20 * round));
        test::storeDb(store)->insertCard(card(QStringLiteral("New %1b").arg(round), "root", 60 + round, 25 + 20 * round));
        store.loadCards();
        QStringList expected = before;
        expected.removeAt(7);
        const QStringList now = store.stableCardIDs();
        EXPECT_EQ(now.mid(2), expected) << "round " << round;
        EXPECT_EQ(titles(store.stableCards()).mid(0, 2), (QStringList{QStringLiteral("New %1b").arg(round), QStringLiteral("New %1a").arg(round)}));
        EXPECT_EQ(store.stableCards()[4].title, QStringLiteral("Newest %1").arg(round));
        EXPECT_EQ(store.stableCards()[16].title, QStringLiteral("Oldest %1").arg(round));
        endsWhereAWholeReadEnds(QStringLiteral("round %1").arg(round));
    }

    // The editor's save moves the card's row to the top of the list; its place in the
    // display order stays.
    const QStringList before = store.stableCardIDs();
    const QString last = before.last();
    store.cardSaves().submit(CardSaveQueue::Request{.key = last, .cardID = last, .title = QStringLiteral("Saved"),
                                                    .merge = [](QList<Block>&) {}, .working = {}, .added = {}, .edited = {},
                                                    .create = std::nullopt});
    ASSERT_TRUE(test::waitUntil([&] { return !store.cardSaves().hasPending(); }));
    EXPECT_EQ(store.cards().first().title, "Saved");
    EXPECT_EQ(store.stableCardIDs(), before);
    EXPECT_EQ(store.stableCards()[before.size() - 1].title, "Saved");
    endsWhereAWholeReadEnds("after a save");
}

// A favourite click that lands after a save committed on its worker but before the main
// thread heard of it: the click's write is newer, and the save's record, older, does not
// undo it in the list (the star stays as stored, so the next click stores what the user
// sees the opposite of).
TEST_F(AppStoreCards, ASavesRecordDoesNotUndoANewerWriteTheListAlreadyHolds) {
    AppStore& store = startQuiet({card("Walrus"), card("Other", "root", 0, 1)});
    QString id;
    for (const CardSummary& c : store.cards()) {
        if (c.title == "Walrus") id = c.id;
    }
    store.cardSaves().submit(CardSaveQueue::Request{.key = id, .cardID = id, .title = QStringLiteral("Saved"),
                                                    .merge = [](QList<Block>&) {}, .working = {}, .added = {}, .edited = {}, .create = {}});
    // The save commits on its worker while this thread handles no event, so its record
    // waits in the queue.
    QDeadlineTimer bound(10000);
    while (test::storeDb(store)->fetchCard(id)->title != "Saved" && !bound.hasExpired()) QThread::yieldCurrentThread();
    ASSERT_EQ(test::storeDb(store)->fetchCard(id)->title, "Saved");
    // A click now waits behind the card's pending save, so the newer write comes from this
    // thread directly, as an operation outside the card's queue would make it, and is
    // read into the list before the save's record arrives.
    test::storeDb(store)->setFavorite(id, true);
    store.loadCards();
    ASSERT_TRUE(test::storeDb(store)->fetchCard(id)->isFavorite);
    ASSERT_TRUE(store.listedCard(id) && store.listedCard(id)->isFavorite) << "the newer write's reload";

    ASSERT_TRUE(test::waitUntil([&] { return !store.cardSaves().hasPending(); }));
    settle();
    const std::optional<CardSummary> listed = store.listedCard(id);
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->isFavorite) << "the older record was applied over the click";
    EXPECT_EQ(listed->title, "Saved");
    EXPECT_EQ(store.cards().first().id, id);
    const QList<CardSummary> list = store.cards().toList();
    store.reloadAllCards();
    waitForCardList(store);  // read whole on a worker
    EXPECT_EQ(store.cards().toList(), list) << "a whole read shows the same";
}

TEST_F(AppStoreCards, FavoritesFirstThenByUpdateWithTiesInFetchedOrder) {
    CardRecord f1 = card("f1", "root", 0, 1);
    f1.isFavorite = true;
    CardRecord f2 = card("f2", "root", 0, 3);
    f2.isFavorite = true;
    AppStore& store = startQuiet({f1, card("n1", "root", 0, 5), f2, card("n2", "root", 0, 5)});
    store.setSortOrder(CardSortOrder::favoritesFirst);
    waitForCardList(store);  // read whole on a worker
    const QStringList order = titles(store.stableCards());
    EXPECT_EQ(order.mid(0, 2), (QStringList{"f2", "f1"}));
    // n1 and n2 have equal update times: they keep the database's order.
    EXPECT_EQ(order.mid(2), titles(store.cards()).mid(0, 2));
}

TEST_F(AppStoreCards, SearchIgnoresTheFolderAndTheFolderFilterTakesDirectMembersOnly) {
    CardRecord zebra = card("Stripes", "f1", 0, 1);
    zebra.bodyText = "zebra crossing";
    CardRecord sub = card("Sub card", "f2", 0, 2);
    AppStore& store = startQuiet({zebra, sub, card("Top", "root", 0, 3)});
    test::storeDb(store)->insertFolder(folder("f1", "One"));
    FolderRecord child = folder("f2", "Two");
    child.parentID = "f1";
    test::storeDb(store)->insertFolder(child);

    store.setSelection(SidebarSelection::folder("f2"));
    store.setSearchQuery(" \tzebra  ");
    EXPECT_EQ(titles(store.filteredCards()), QStringList{"Stripes"});
    store.setSearchQuery("...");
    EXPECT_TRUE(store.filteredCards().isEmpty());

    store.setSearchQuery("");
    store.setSelection(SidebarSelection::folder("f1"));
    EXPECT_EQ(titles(store.filteredCards()), QStringList{"Stripes"});
    store.setSelection(SidebarSelection::card(sub.id));
    EXPECT_EQ(store.filteredCards().size(), 3);
}

TEST_F(AppStoreCards, NewCardGoesToTheSelectedFolderOrTheRootAndIsSelected) {
    AppStore& store = startQuiet({card("Existing", "f1")});
    store.setSelection(SidebarSelection::card(store.cards().first().id));
    store.newCard();
    ASSERT_TRUE(store.selection() && store.selection()->isCard());
    const auto made = test::storeDb(store)->fetchCard(store.selection()->id);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->folderID, "root");
    EXPECT_EQ(made->title, "Untitled");
    const QList<Block> blocks = qn::blocks(made->bodyJSON);
    ASSERT_EQ(blocks.size(), 1);
    EXPECT_EQ(blocks[0].type, BlockType::Text);
    EXPECT_EQ(blocks[0].data, BlockData::text(QString()));
    EXPECT_EQ(store.stableCards().first().id, made->id) << "a new card shows on top";

    store.setSelection(SidebarSelection::folder("f1"));
    store.newCard();
    EXPECT_EQ(test::storeDb(store)->fetchCard(store.selection()->id)->folderID, "f1");
}

TEST_F(AppStoreCards, DeletingTheSelectedItemClearsTheSelection) {
    AppStore& store = startQuiet({card("A", "f1"), card("B", "f1")});
    test::storeDb(store)->insertFolder(folder("f1", "One"));
    store.loadCards();
    const QString a = store.cards().first().id;
    store.setSelection(SidebarSelection::card(a));
    store.deleteCard(a);
    EXPECT_FALSE(store.selection());
    EXPECT_EQ(store.cards().size(), 1);

    const FolderRecord f1 = *test::storeDb(store)->fetchFolder("f1");
    store.setSelection(SidebarSelection::folder("f1"));
    store.deleteFolder(f1);
    EXPECT_FALSE(store.selection());
    EXPECT_EQ(store.cards().size(), 1) << "the folder's cards stay live";
    EXPECT_EQ(store.cards().first().folderID, "f1");
    EXPECT_TRUE(test::storeDb(store)->fetchFolder("f1")->deletedAt);

    store.newFolder("  ", std::optional<QString>("root"));
    ASSERT_TRUE(test::waitUntil([&] { return !store.cardSaves().hasPending(); }));  // written on a worker
    bool found = false;
    for (const FolderRecord& f : store.folders()) found = found || (f.name == "  " && f.parentID == QString("root"));
    EXPECT_TRUE(found) << "the name is stored as given";
}

TEST_F(AppStoreCards, MovingKeepsThePlaceAndAnUnknownCardChangesNothing) {
    AppStore& store = startQuiet({card("A", "root", 0, 2), card("B", "root", 0, 1)});
    const QStringList order = store.stableCardIDs();
    int reloads = 0;
    QObject::connect(&store, &AppStore::cardsChanged, [&] { ++reloads; });
    store.moveCard("no-such-card", "f1");
    EXPECT_EQ(reloads, 0);
    store.moveCard(order.last(), "f1");
    EXPECT_EQ(store.stableCardIDs(), order);
    EXPECT_EQ(test::storeDb(store)->fetchCard(order.last())->folderID, "f1");
    EXPECT_EQ(reloads, 1);
}

TEST_F(AppStoreCards, CardsInFolderOfTheRootAreAllCards) {
    CardRecord bad = card("Broken", "f1");
    bad.bodyJSON = "not json";
    AppStore& store = startQuiet({card("A", "f1"), card("B", "f2"), bad});
    FolderRecord root = *test::storeDb(store)->fetchFolder("root");
    EXPECT_EQ(store.cardsInFolder(root).size(), 3);
    const auto f1 = store.cardsInFolder(folder("f1", "One"));
    ASSERT_EQ(f1.size(), 2);
    for (const auto& [c, blocks] : f1) {
        if (c.title == "Broken") {
            EXPECT_TRUE(blocks.isEmpty());
        }
    }
}

TEST_F(AppStoreCards, ATrashedRootRowKeepsTheFolderListEmpty) {
    AppStore& store = startQuiet({card("A")});
    ASSERT_EQ(store.folders().size(), 1);
    test::storeDb(store)->softDeleteFolder("root", Clock::now());
    store.loadCards();
    EXPECT_TRUE(store.folders().isEmpty());
}

}  // namespace
}  // namespace qn
