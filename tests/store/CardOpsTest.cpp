// Card operations: create, read (trashed included), the four list orders, change,
// favourite, trash, restore and purge.

#include <gtest/gtest.h>

#include "StoreTestSupport.h"

namespace qn::test {
namespace {

// Adds nothing to StoreTest; the name only groups the card cases, which reach the store through
// the inherited db_ and raw().
class CardOpsTest : public StoreTest {};

TEST_F(CardOpsTest, TrashedCardsAreFoundByIdAndInTheTrashOnly) {
    db_->insertCard(makeCard("live", "f1", "Live", 1));
    db_->insertCard(makeCard("trashed", "f1", "Trashed", 2));
    db_->softDeleteCard("trashed", at(10));

    const std::optional<CardRecord> t = db_->fetchCard("trashed");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->deletedAt, at(10));
    EXPECT_EQ(t->updatedAt, at(2));  // trashing does not touch the update time
    EXPECT_EQ(ids(db_->fetchTrashedCards()), QStringList({"trashed"}));
    // Every sort order is asked in turn, so a trash filter lost in just one of them would show up
    // here.
    for (CardSortOrder o : allCardSortOrders()) EXPECT_EQ(ids(db_->fetchAllCards(o)), QStringList({"live"}));
    EXPECT_EQ(ids(db_->fetchCards("f1")), QStringList({"live"}));
    EXPECT_EQ(ids(db_->fetchRecentCards(10)), QStringList({"live"}));
    EXPECT_EQ(db_->countCards(), 1);
    EXPECT_EQ(db_->countCards("f1"), 1);
    EXPECT_EQ(db_->fetchCard("never"), std::nullopt);
    // Unlike the lists and counts above, this lookup answers for a trashed card as well as a live
    // one; only an unknown id gives nullopt.
    EXPECT_EQ(db_->fetchCardPlace("trashed"), (CardPlace{"trashed", "f1", "Trashed"}));
    EXPECT_EQ(db_->fetchCardPlace("live"), (CardPlace{"live", "f1", "Live"}));
    EXPECT_EQ(db_->fetchCardPlace("never"), std::nullopt);

    // Restoring clears the trash time and, like trashing, stamps nothing: the card comes back with
    // the update time it had, at(2), and so keeps its old place in lists ordered by update.
    db_->restoreCard("trashed");
    EXPECT_EQ(db_->fetchCard("trashed")->deletedAt, std::nullopt);
    EXPECT_EQ(db_->fetchCard("trashed")->updatedAt, at(2));
    EXPECT_EQ(db_->countCards(), 2);
    EXPECT_TRUE(db_->fetchTrashedCards().isEmpty());
}

// The answer has to follow each move in and out of the trash: a row that merely exists, as "c"
// does after the soft delete, is not enough.
TEST_F(CardOpsTest, ANotebookWithOnlyTrashedCardsHasNoLiveCards) {
    EXPECT_FALSE(db_->hasLiveCards());
    db_->insertCard(makeCard("c", "f1", "Card", 1));
    EXPECT_TRUE(db_->hasLiveCards());
    db_->softDeleteCard("c", at(10));
    EXPECT_FALSE(db_->hasLiveCards());
    db_->restoreCard("c");
    EXPECT_TRUE(db_->hasLiveCards());
}

TEST_F(CardOpsTest, ListsComeInTheirOrders) {
    struct Row {
        const char* id;
        const char* title;
        qint64 created;
        qint64 updated;
        bool favorite;
    } rows[] = {
        {"a", "apple", 1, 40, false},  {"b", "Zebra", 2, 10, true},   {"c", "Mango", 3, 30, false},
        {"d", "\u00c4pfel", 4, 20, true}, {"e", "banana", 5, 50, false},
    };
    // Created and updated times are set apart on purpose: with equal values the two date orders
    // would give the same list, and a mix-up between them would pass.
    for (const Row& r : rows) {
        CardRecord c = makeCard(r.id, "f1", QString::fromUtf8(r.title));
        c.createdAt = at(r.created);
        c.updatedAt = at(r.updated);
        c.isFavorite = r.favorite;
        db_->insertCard(c);
    }
    // Favourites form the first group, and each group runs by newest update: d (20) before b (10),
    // then e (50), a (40) and c (30).
    struct Case {
        CardSortOrder order;
        QStringList ids;
    } cases[] = {
        {CardSortOrder::updatedDesc, {"e", "a", "c", "d", "b"}},
        {CardSortOrder::createdDesc, {"e", "d", "c", "b", "a"}},
        // Byte order: capitals before small letters, non-ASCII last.
        {CardSortOrder::titleAsc, {"c", "b", "a", "e", "d"}},
        {CardSortOrder::favoritesFirst, {"d", "b", "e", "a", "c"}},
    };
    for (const Case& c : cases) EXPECT_EQ(ids(db_->fetchAllCards(c.order)), c.ids) << rawValue(c.order).toStdString();
    // Without an order argument a folder's cards come by newest update, the same sequence as
    // updatedDesc.
    EXPECT_EQ(ids(db_->fetchCards("f1")), QStringList({"e", "a", "c", "d", "b"}));
    EXPECT_TRUE(db_->fetchCards("f2").isEmpty());

    // SQLite takes a negative LIMIT as no limit at all, so the -1 row pins that a negative count
    // gives an empty list, not the whole notebook. A limit above the number of cards simply
    // returns them all.
    struct Limit {
        qint64 limit;
        QStringList ids;
    } limits[] = {{0, {}}, {-1, {}}, {2, {"e", "a"}}, {100, {"e", "a", "c", "d", "b"}}};
    for (const Limit& l : limits) EXPECT_EQ(ids(db_->fetchRecentCards(l.limit)), l.ids) << l.limit;
}

TEST_F(CardOpsTest, FavouriteToggleFlipsWithoutTouchingTheUpdateTime) {
    db_->insertCard(makeCard("c", "f", "t", 7));
    db_->toggleFavorite("c");
    EXPECT_TRUE(db_->fetchCard("c")->isFavorite);
    db_->toggleFavorite("c");
    // Copied after the second toggle, so the unchanged time at(7) is checked across both flips.
    const CardRecord c = *db_->fetchCard("c");
    EXPECT_FALSE(c.isFavorite);
    EXPECT_EQ(c.updatedAt, at(7));
    // An unknown id is silently ignored here, whereas updateCard throws for one.
    EXPECT_NO_THROW(db_->toggleFavorite("missing"));
}

TEST_F(CardOpsTest, TrashingAgainReplacesTheTimeAndPurgeRemovesEitherState) {
    for (const char* id : {"a", "b", "c"}) db_->insertCard(makeCard(id));
    db_->softDeleteCard("a", at(1));
    db_->softDeleteCard("b", at(3));
    db_->softDeleteCard("a", at(5));
    // The trash lists the latest trashed first. "a" leads because its time is now 5 against 3 for
    // "b"; had the first time, 1, been kept, "b" would lead.
    EXPECT_EQ(ids(db_->fetchTrashedCards()), QStringList({"a", "b"}));
    EXPECT_EQ(db_->fetchCard("a")->deletedAt, at(5));

    db_->permanentlyDeleteCard("a");  // trashed
    db_->permanentlyDeleteCard("c");  // live
    EXPECT_EQ(db_->fetchCard("a"), std::nullopt);
    EXPECT_EQ(db_->fetchCard("c"), std::nullopt);
    EXPECT_EQ(ids(db_->fetchTrashedCards()), QStringList({"b"}));
    // The unary plus turns each captureless lambda into a plain function pointer. Every lambda has
    // its own type, so without it the braced list would have no common element type and the loop
    // would not compile.
    for (auto op : {+[](AppDatabase& d) { d.permanentlyDeleteCard("x"); }, +[](AppDatabase& d) { d.restoreCard("x"); },
                    +[](AppDatabase& d) { d.softDeleteCard("x", at(0)); }}) {
        EXPECT_NO_THROW(op(*db_));
    }
    expectIndexConsistent();
}

TEST_F(CardOpsTest, UpdateWritesEveryFieldAndLeavesUnmappedColumns) {
    db_->insertCard(makeCard("c", "f1", "old"));
    // CardRecord does not carry this column, so it is set through SQL. An update that replaced the
    // whole row, instead of setting the mapped columns, would lose the value.
    raw().execute("UPDATE cards SET system_prompt = 'keep me' WHERE id = 'c'");
    // The initialisers are positional and follow the field order of CardRecord, so moving a field
    // there means reordering them here.
    const CardRecord changed{"c",   "f2",  "new", "[]", "text", QStringLiteral("s"), QStringLiteral("d"),
                             at(1), at(9), true,  true, at(11)};
    db_->updateCard(changed);
    EXPECT_EQ(db_->fetchCard("c"), changed);
    EXPECT_EQ(raw().queryText("SELECT system_prompt FROM cards WHERE id = 'c'"), QStringLiteral("keep me"));

    // Absent optionals are written as NULL, not skipped.
    CardRecord cleared = changed;
    // The update above left values in these three columns, so a column skipped by the next update
    // would read back its old value and fail the comparison.
    cleared.spellName.reset();
    cleared.cardDate.reset();
    cleared.deletedAt.reset();
    db_->updateCard(cleared);
    EXPECT_EQ(db_->fetchCard("c"), cleared);
}

TEST_F(CardOpsTest, InsertOfAnExistingIdAndUpdateOfAMissingOneChangeNothing) {
    const CardRecord original = makeCard("c", "f1", "original");
    db_->insertCard(original);
    // Caught by hand because EXPECT_THROW would check only the type, while the test also needs to
    // ask the exception whether a constraint was broken.
    try {
        db_->insertCard(makeCard("c", "f2", "duplicate"));
        FAIL() << "inserted a duplicate id";
    } catch (const DatabaseError& e) {
        EXPECT_TRUE(e.isConstraintViolation()) << e.message().toStdString();
    }
    EXPECT_THROW(db_->updateCard(makeCard("ghost")), RecordNotFoundError);
    // The whole record is compared, so a duplicate insert that overwrote the folder or title would
    // be noticed.
    EXPECT_EQ(db_->fetchCard("c"), original);
    EXPECT_EQ(db_->fetchCard("ghost"), std::nullopt);
    EXPECT_EQ(db_->countCards(), 1);
    expectIndexConsistent();
}

class FolderOpsTest : public StoreTest {};

TEST_F(FolderOpsTest, TheRootIsListedButNotCounted) {
    FolderRecord root = makeFolder("root", "Notebook");
    // The root is an ordinary row marked by this flag, which is what keeps it out of the count:
    // four folders are inserted, three are counted.
    root.isRoot = true;
    db_->insertFolder(root);
    db_->insertFolder(makeFolder("f1", "beta"));
    db_->insertFolder(makeFolder("f2", "Alpha"));
    db_->insertFolder(makeFolder("f3", "alpha"));
    QStringList names;
    for (const FolderRecord& f : db_->fetchFolders()) names << f.name;
    // Names sort by byte, capitals first, and the root gets no special place: "Notebook" falls
    // between "Alpha" and "alpha".
    EXPECT_EQ(names, QStringList({"Alpha", "Notebook", "alpha", "beta"}));
    EXPECT_EQ(db_->countFolders(), 3);
    EXPECT_EQ(db_->fetchFolder("root"), root);
    EXPECT_EQ(db_->fetchFolder("none"), std::nullopt);
    EXPECT_THROW(db_->insertFolder(makeFolder("f1", "again")), DatabaseError);
    EXPECT_EQ(db_->fetchFolder("f1")->name, QStringLiteral("beta"));
}

TEST_F(FolderOpsTest, TrashingAFolderLeavesItsCardsLive) {
    db_->insertFolder(makeFolder("f", "F"));
    db_->insertFolder(makeFolder("sub", "Sub", QStringLiteral("f")));
    db_->insertCard(makeCard("c", "f"));
    // Trashing a folder marks that one row and does not cascade: its card stays in every list
    // checked below, and its subfolder stays listed although the parent is gone from the list.
    db_->softDeleteFolder("f", at(3));
    EXPECT_EQ(ids(db_->fetchAllCards(CardSortOrder::updatedDesc)), QStringList({"c"}));
    EXPECT_EQ(ids(db_->fetchCards("f")), QStringList({"c"}));
    EXPECT_EQ(db_->countCards(), 1);
    QStringList listed;
    for (const FolderRecord& f : db_->fetchFolders()) listed << f.id;
    EXPECT_EQ(listed, QStringList({"sub"}));
    // Looked up by id, a trashed folder is still found, with its trash time.
    EXPECT_EQ(db_->fetchFolder("f")->deletedAt, at(3));
    EXPECT_EQ(db_->countFolders(), 1);
}

TEST_F(FolderOpsTest, RenamingStampsTheUpdateTimeEvenWhenTrashed) {
    db_->insertFolder(makeFolder("f", "F"));
    db_->softDeleteFolder("f", at(3));
    // Must be read right before the rename: peek() shows the time the next stamp will get without
    // using it up, so a call in between that draws on the clock would make this value stale.
    const QDateTime expected = clock_.peek();
    db_->renameFolder("f", "G");
    const FolderRecord f = *db_->fetchFolder("f");
    EXPECT_EQ(f.name, QStringLiteral("G"));
    EXPECT_EQ(f.updatedAt, expected);
    // Renaming does not bring the folder back from the trash.
    EXPECT_EQ(f.deletedAt, at(3));
    EXPECT_NO_THROW(db_->renameFolder("missing", "x"));
}

}  // namespace
}  // namespace qn::test
