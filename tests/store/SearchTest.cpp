// Full-text search and card privacy: the query-to-pattern rule, what a search finds,
// the privacy flags and walk, and the index kept sound when a folder's flag changes.

#include <gtest/gtest.h>

#include <random>

#include "StoreTestSupport.h"
#include "store/SearchPattern.h"

namespace qn::test {
namespace {

TEST(SearchPattern, QuerySyntaxBecomesPlainLowerCaseWords) {
    struct Case {
        QString query;
        QString pattern;
    } cases[] = {
        {"", ""},
        {"   ,.;!? \t\n", ""},
        {"(((", ""},
        {"Hello, World", "hello world"},
        {"\"quoted phrase\"", "quoted phrase"},
        {"a AND b", "a and b"},
        {"x OR y NOT z", "x or y not z"},
        {"NEAR(a b, 3)", "near a b 3"},
        {"pre* -minus +plus ^caret", "pre minus plus caret"},
        {"title:foo body_text:bar", "title foo body text bar"},
        {"{title body}: x", "title body x"},
        {QString::fromUtf8("K\xC3\xA4se\xE2\x80\x94" "Brot"), QString::fromUtf8("k\xC3\xA4se\xE2\x80\x94" "brot")},
        {QString::fromUtf8("\xC3\x84RGER"), QString::fromUtf8("\xC3\x84rger")},  // only ASCII capitals fold
        {QString::fromUtf8("\xF0\x9F\x98\x80x"), QString::fromUtf8("\xF0\x9F\x98\x80x")},
        {QString("x") + QChar(0) + "y", "x y"},
        {"don't", "don t"},
    };
    for (const Case& c : cases) EXPECT_EQ(searchPattern(c.query), c.pattern) << c.query.toStdString();
}

class SearchTest : public StoreTest {
protected:
    void card(const QString& id, const QString& title, const QString& text, const QString& folder = "root",
              bool isPrivate = false) {
        CardRecord c = makeCard(id, folder, title, ++updated_);
        c.bodyText = text;
        c.isPrivate = isPrivate;
        db_->insertCard(c);
    }
    QStringList found(const QString& query) { return ids(db_->searchCards(query)); }
    qint64 updated_ = 0;
};

TEST_F(SearchTest, EveryWordMustOccurAsAWholeWordInAnyOrderAndColumn) {
    card("c1", "Notes", "alpha beta gamma");
    card("c2", "beta, Alpha", "nothing else");
    card("c3", "soup", "alphabet soup");
    card("c4", "drinks", "coffee tea");
    card("c5", "drinks", "tea coffee");
    card("c6", "logic", "alpha and beta");
    card("c7", "Kaffee", QString::fromUtf8("K\xC3\xA4se und Brot"));

    struct Case {
        const char* query;
        QStringList ids;  // newest update first
    } cases[] = {
        {"alpha beta", {"c6", "c2", "c1"}},
        {"BETA, alpha", {"c6", "c2", "c1"}},
        {"alph", {}},
        {"alpha*", {"c6", "c2", "c1"}},
        {"\"alpha", {"c6", "c2", "c1"}},
        {"-alpha", {"c6", "c2", "c1"}},
        {"alpha AND beta", {"c6"}},
        {"alpha OR beta", {}},
        {"NEAR(alpha beta)", {}},
        {"NOT alpha", {}},
        {"title:soup", {}},
        {"soup title", {}},
        {"(alpha", {"c6", "c2", "c1"}},
        {"alpha)", {"c6", "c2", "c1"}},
        {"^alpha", {"c6", "c2", "c1"}},
        {"{title}: alpha", {}},
        // A separator the index's tokenizer knows but the query splitter does not keeps
        // the words together, as a phrase.
        {"coffee\xE2\x80\x94tea", {"c4"}},
        {"tea\xE2\x80\x94" "coffee", {"c5"}},
        {"tea coffee", {"c5", "c4"}},
        {"k\xC3\xA4se", {"c7"}},
        {"   ", {}},
        {"!!! ,,, ;;;", {}},
        {"\xE2\x80\x94", {}},
        {"\"\"", {}},
        {"*", {}},
        {"'", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(found(QString::fromUtf8(c.query)), c.ids) << c.query;
}

TEST_F(SearchTest, TrashedAndPrivateCardsAreNeverFound) {
    db_->insertFolder(makeFolder("secret", "Secret", std::nullopt, true));
    db_->insertFolder(makeFolder("open", "Open"));
    card("live", "walrus", "");
    card("trashed", "walrus", "");
    card("private", "walrus", "", "open", true);
    card("in-secret", "walrus", "", "secret");
    db_->softDeleteCard("trashed", at(99));
    EXPECT_EQ(found("walrus"), QStringList({"live"}));
    EXPECT_TRUE(indexedCardIDs().contains("trashed"));  // trashed cards stay indexed

    db_->setFolderPrivate("secret", false);
    EXPECT_EQ(found("walrus"), QStringList({"in-secret", "live"}));
    EXPECT_EQ(db_->fetchCard("in-secret")->updatedAt, at(4));  // the card itself is unchanged
    db_->setCardPrivate("private", false);
    EXPECT_EQ(found("walrus"), QStringList({"private", "in-secret", "live"}));  // stamped, so newest
    db_->setCardPrivate("live", true);
    EXPECT_EQ(found("walrus"), QStringList({"private", "in-secret"}));
    expectIndexConsistent();
}

TEST_F(SearchTest, NoQueryTextReachesTheIndexAsSyntaxOrLeaksAPrivateCard) {
    db_->insertFolder(makeFolder("secret", "Secret", std::nullopt, true));
    const QStringList words = {"walrus", "tusk", "ice", "and", "or", "not", "near", "title", "body_text"};
    card("public", "walrus tusk", "ice and or not near title body text");
    card("private", "walrus tusk", "ice and or not near title body text", "root", true);
    card("in-secret", "walrus tusk", "ice and or not near title body text", "secret");
    const QStringList syntax = {"\"", "(", ")", "*", "-", "+", "^", ":", "{", "}", "AND", "OR", "NOT", "NEAR",
                                "NEAR(", ",", "'", "\\", "%", "_", "[", "]", "\xE2\x80\x94", " ", "\t", ";", "--"};
    std::mt19937 rng(1234);
    for (int i = 0; i < 400; ++i) {
        QString query;
        const int parts = std::uniform_int_distribution<int>(1, 8)(rng);
        for (int p = 0; p < parts; ++p) {
            query += std::uniform_int_distribution<int>(0, 1)(rng)
                         ? words[std::uniform_int_distribution<int>(0, int(words.size()) - 1)(rng)]
                         : syntax[std::uniform_int_distribution<int>(0, int(syntax.size()) - 1)(rng)];
        }
        QStringList result;
        ASSERT_NO_THROW(result = found(query)) << query.toStdString();
        EXPECT_FALSE(result.contains("private") || result.contains("in-secret")) << query.toStdString();
        EXPECT_TRUE(result.isEmpty() || result == QStringList({"public"})) << query.toStdString();
    }
}

TEST_F(SearchTest, FolderFlagChangesKeepTheIndexSoundForTrashedCards) {
    db_->insertFolder(makeFolder("f", "F"));
    card("kept", "walrus", "", "f");
    card("trashed-public", "walrus", "", "f");
    card("own-private", "walrus", "", "f", true);
    db_->softDeleteCard("trashed-public", at(50));

    // Flipped while the card sits in the trash: a re-index that skipped trashed cards
    // would leave its entry behind and later delete it twice.
    db_->setFolderPrivate("f", true);
    expectIndexConsistent();
    EXPECT_TRUE(found("walrus").isEmpty());
    db_->restoreCard("trashed-public");
    EXPECT_TRUE(found("walrus").isEmpty());  // restored into a private folder
    db_->softDeleteCard("trashed-public", at(60));
    db_->setFolderPrivate("f", false);
    db_->restoreCard("trashed-public");
    EXPECT_EQ(found("walrus"), QStringList({"trashed-public", "kept"}));
    expectIndexConsistent();

    // Edits and a purge after all that send the index only what it holds.
    CardRecord c = *db_->fetchCard("trashed-public");
    c.bodyText = "narwhal";
    db_->updateCard(c);
    EXPECT_EQ(found("narwhal"), QStringList({"trashed-public"}));
    db_->permanentlyDeleteCard("kept");
    db_->setCardPrivate("own-private", false);
    expectIndexConsistent();
    expectIndexMatchesAllCards();
}

TEST_F(SearchTest, FolderFlagWritesOnlyOnChangeAndOnlyForAFolderThatExists) {
    db_->insertFolder(makeFolder("f", "F"));
    card("c", "walrus", "", "f");
    db_->setFolderPrivate("f", false);
    EXPECT_EQ(db_->fetchFolder("f")->updatedAt, at(0));
    const QDateTime stamp = clock_.peek();
    db_->setFolderPrivate("f", true);
    EXPECT_EQ(db_->fetchFolder("f")->updatedAt, stamp);
    EXPECT_TRUE(db_->fetchFolder("f")->isPrivate);
    db_->setFolderPrivate("f", true);
    EXPECT_EQ(db_->fetchFolder("f")->updatedAt, stamp);

    // Cards that name a folder that does not exist are public; a flag for that missing
    // folder changes nothing.
    card("orphan", "walrus", "", "missing");
    db_->setFolderPrivate("missing", true);
    EXPECT_EQ(found("walrus"), QStringList({"orphan"}));
    expectIndexConsistent();
    // A private folder created for them later takes them out of the index.
    db_->insertFolder(makeFolder("missing", "Late", std::nullopt, true));
    EXPECT_TRUE(found("walrus").isEmpty());
    expectIndexConsistent();
    db_->setFolderPrivate("missing", false);
    EXPECT_EQ(found("walrus"), QStringList({"orphan"}));
    expectIndexConsistent();
}

TEST_F(SearchTest, CardFlagAlwaysStampsTheUpdateTime) {
    card("c", "t", "");
    const QDateTime first = clock_.peek();
    db_->setCardPrivate("c", false);
    EXPECT_EQ(db_->fetchCard("c")->updatedAt, first);
    db_->setCardPrivate("c", false);
    EXPECT_GT(db_->fetchCard("c")->updatedAt, first);
    EXPECT_NO_THROW(db_->setCardPrivate("missing", true));
}

class PrivacyWalkTest : public StoreTest {};

// The listing and search a cloud model gets decide privacy in their one statement;
// they must hide exactly the cards the walk calls private. Every card is titled
// "walrus" so that the search finds each one the index holds.
void expectQueriesAgreeWithTheWalk(const AppDatabase& db) {
    QStringList recent;
    for (const CardRecord& card : db.fetchRecentVisibleCards(1000)) recent << card.id;
    QStringList searched;
    for (const AppDatabase::SearchHit& hit : db.searchVisibleCards("walrus", 1000, 100)) searched << hit.id;
    QStringList indexed;
    for (const CardRecord& card : db.searchCards("walrus")) indexed << card.id;
    // The body-less forms the tools read give the same cards in the same order.
    QStringList recentSummaries;
    for (const CardSummary& card : db.fetchRecentCardSummaries(1000, true)) recentSummaries << card.id;
    EXPECT_EQ(recentSummaries, recent);
    QStringList everySummary, every;
    for (const CardSummary& card : db.fetchRecentCardSummaries(1000, false)) everySummary << card.id;
    for (const CardRecord& card : db.fetchRecentCards(1000)) every << card.id;
    EXPECT_EQ(everySummary, every);
    QStringList hits;
    for (const AppDatabase::SearchHit& hit : db.searchCardHits("walrus", 1000, 100)) hits << hit.id;
    EXPECT_EQ(hits, indexed);
    for (const CardRecord& card : db.fetchRecentCards(1000)) {
        SCOPED_TRACE(card.id.toStdString());
        const bool hidden = db.isCardEffectivelyPrivate(card.id);
        EXPECT_EQ(recent.contains(card.id), !hidden);
        EXPECT_EQ(searched.contains(card.id), !hidden && indexed.contains(card.id));
    }
}

TEST_F(PrivacyWalkTest, LooksAtTheCardAndUpToThirtyTwoFolders) {
    // A chain of folders d1 (the card's own) -> d2 -> ... -> d<length>; d<privateAt> is private.
    struct Case {
        int length;
        int privateAt;
        bool expected;
    } cases[] = {{1, 0, false}, {1, 1, true}, {3, 3, true}, {32, 32, true}, {33, 33, false}, {40, 0, false}};
    for (const Case& c : cases) {
        AppDatabase db(dir_.filePath(QStringLiteral("walk-%1-%2.sqlite").arg(c.length).arg(c.privateAt)));
        for (int i = 1; i <= c.length; ++i) {
            db.insertFolder(makeFolder(QStringLiteral("d%1").arg(i), "x",
                                       i < c.length ? std::optional(QStringLiteral("d%1").arg(i + 1)) : std::nullopt,
                                       i == c.privateAt));
        }
        db.insertCard(makeCard("c", "d1", "walrus"));
        db.insertCard(makeCard("top", QStringLiteral("d%1").arg(c.length), "walrus"));
        EXPECT_EQ(db.isCardEffectivelyPrivate("c"), c.expected) << c.length << " " << c.privateAt;
        expectQueriesAgreeWithTheWalk(db);
    }
}

TEST_F(PrivacyWalkTest, MissingRowsCyclesAndTheCardsOwnFlag) {
    EXPECT_FALSE(db_->isCardEffectivelyPrivate("none"));
    db_->insertCard(makeCard("orphan", "missing"));
    EXPECT_FALSE(db_->isCardEffectivelyPrivate("orphan"));
    db_->insertFolder(makeFolder("a", "a", QStringLiteral("b")));
    db_->insertFolder(makeFolder("b", "b", QStringLiteral("a")));
    db_->insertCard(makeCard("cycled", "a"));
    EXPECT_FALSE(db_->isCardEffectivelyPrivate("cycled"));
    db_->setCardPrivate("cycled", true);
    EXPECT_TRUE(db_->isCardEffectivelyPrivate("cycled"));
    // A trashed private folder still counts; the index looks at the direct folder only.
    db_->insertFolder(makeFolder("top", "top", std::nullopt, true));
    db_->insertFolder(makeFolder("mid", "mid", QStringLiteral("top")));
    CardRecord deep = makeCard("deep", "mid", "walrus");
    db_->insertCard(deep);
    db_->softDeleteFolder("top", at(1));
    EXPECT_TRUE(db_->isCardEffectivelyPrivate("deep"));
    EXPECT_EQ(ids(db_->searchCards("walrus")), QStringList({"deep"}));
    db_->insertCard(makeCard("public", "root", "walrus"));
    expectQueriesAgreeWithTheWalk(*db_);
    const QList<AppDatabase::SearchHit> visible = db_->searchVisibleCards("walrus", 50, 3);
    ASSERT_EQ(visible.size(), 1);
    EXPECT_EQ(visible.at(0).id, "public");
    EXPECT_EQ(visible.at(0).title, "walrus");
    // The limit counts visible cards only.
    for (int i = 0; i < 5; ++i) db_->insertCard(makeCard(QStringLiteral("p%1").arg(i), "root", "walrus", 10 + i));
    EXPECT_EQ(db_->searchVisibleCards("walrus", 3, 10).size(), 3);
    EXPECT_EQ(db_->fetchRecentVisibleCards(6).size(), 6);
    EXPECT_EQ(db_->fetchRecentCardSummaries(6, true).size(), 6);
    // The search the local model gets stops at its limit too, newest first, with the text start.
    const QList<AppDatabase::SearchHit> first = db_->searchCardHits("walrus", 2, 3);
    ASSERT_EQ(first.size(), 2);
    EXPECT_EQ(first.at(0).id, "p4");
    EXPECT_EQ(first.at(0).textStart, db_->fetchCard("p4")->bodyText.left(3));
}

}  // namespace
}  // namespace qn::test
