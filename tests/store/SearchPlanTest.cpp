// Search pages: the two ways of reading a page (the index's matches first, or the cards
// walked in update order) give the same rows in the same order, privacy checked at query
// time, and the cheaper one is chosen.

#include <gtest/gtest.h>

#include "StoreTestSupport.h"
#include "store/SearchPattern.h"
#include "store/SearchPlan.h"

namespace qn::test {
namespace {

using search::Plan;
using search::Privacy;

// 60 cards over 20 update times (three cards share each time), in the root folder, a
// private folder and a public folder below it. Card i:
//   - holds "walrus" unless i % 4 == 0, and "narwhal" when i % 5 == 0;
//   - is trashed when i % 9 == 1, private itself when i % 8 == 6;
//   - is filed in the private folder when i % 11 == 5, else below it when i % 7 == 3.
// Two hidden cards also get an index entry of the kind an older writer could leave
// behind: the query must still keep them out.
class SearchPagesTest : public StoreTest {
protected:
    static constexpr int kCards = 60;
    static QString id(int i) { return QStringLiteral("c%1").arg(i, 2, 10, QLatin1Char('0')); }
    static QString textOf(int i) {
        QString text = i % 4 == 0 ? QStringLiteral("a seal") : QStringLiteral("the walrus sleeps");
        if (i % 5 == 0) text += QStringLiteral(" narwhal");
        return text;
    }
    static bool hasWords(int i, const QString& query) {
        for (const QString& word : query.split(u' ')) {
            if (!textOf(i).split(u' ').contains(word)) return false;
        }
        return true;
    }

    void SetUp() override {
        StoreTest::SetUp();
        db_->insertFolder(makeFolder("shut", "Shut", std::nullopt, true));
        db_->insertFolder(makeFolder("inner", "Inner", QStringLiteral("shut")));
        for (int i = 0; i < kCards; ++i) {
            const QString folder = i % 11 == 5 ? "shut" : (i % 7 == 3 ? "inner" : "root");
            CardRecord c = makeCard(id(i), folder, QStringLiteral("Card %1").arg(i), (i / 3) * 1000);
            c.bodyText = textOf(i);
            c.isPrivate = i % 8 == 6;
            db_->insertCard(c);
            if (i % 9 == 1) db_->softDeleteCard(id(i), at(1));
        }
        for (const char* leftover : {"c06", "c05"}) {
            sql::Statement s = raw().prepare(
                "INSERT INTO cards_fts(rowid, title, body_text) SELECT rowid, title, body_text FROM cards WHERE id = ?");
            s.bindAll(QString::fromLatin1(leftover));
            s.run();
        }
    }

    // What a page must hold, worked out from the rules above: newest update first, the
    // later inserted first among equal times.
    static QStringList expected(const QString& query, Privacy privacy) {
        QStringList out;
        for (int i = kCards - 1; i >= 0; --i) {
            const bool hidden = i % 9 == 1 || i % 8 == 6 || i % 11 == 5 ||
                                (privacy == Privacy::effective && i % 7 == 3);
            if (!hidden && hasWords(i, query)) out << id(i);
        }
        return out;
    }

    QStringList page(Plan plan, Privacy privacy, const QString& query, qint64 offset, qint64 limit) {
        sql::Statement s = raw().prepare(search::pageStatement(plan, privacy, true));
        s.bindAll(searchPattern(query), limit, offset);
        s.bind(4, qint64(5));
        QStringList ids;
        while (s.step()) {
            const QString cardID = s.columnText(0);
            const int i = cardID.mid(1).toInt();
            EXPECT_EQ(s.columnText(1), QStringLiteral("Card %1").arg(i));
            EXPECT_EQ(s.columnText(3), textOf(i).left(5));
            EXPECT_EQ(s.columnInt64(4) != 0, textOf(i).size() > 5);
            ids << cardID;
        }
        return ids;
    }
};

TEST_F(SearchPagesTest, BothPlansReadTheSamePagesWithPrivacyCheckedAtQueryTime) {
    struct Window {
        qint64 offset, limit;
    } windows[] = {{0, 1}, {0, 7}, {5, 10}, {0, 1000}, {20, 10}, {1000, 5}};
    for (const QString& query : {QStringLiteral("walrus"), QStringLiteral("narwhal walrus")}) {
        for (const Privacy privacy : {Privacy::indexed, Privacy::effective}) {
            const QStringList all = expected(query, privacy);
            ASSERT_GT(all.size(), query == "walrus" ? 20 : 2);
            for (const Plan plan : {Plan::matches, Plan::walk}) {
                for (const Window& w : windows) {
                    SCOPED_TRACE(QStringLiteral("%1 privacy %2 plan %3 window %4+%5")
                                     .arg(query).arg(int(privacy)).arg(int(plan)).arg(w.offset).arg(w.limit)
                                     .toStdString());
                    EXPECT_EQ(page(plan, privacy, query, w.offset, w.limit), all.mid(w.offset, w.limit));
                }
            }
        }
    }
}

TEST_F(SearchPagesTest, EverySearchReadsThosePages) {
    const QStringList indexed = expected("walrus", Privacy::indexed);
    // The sidebar's pages, one after another, make up the whole result.
    QStringList paged;
    for (qint64 offset = 0;; offset += 7) {
        const QList<CardTitle> titles = db_->searchCardTitles("walrus", offset, 7);
        for (const CardTitle& t : titles) paged << t.id;
        if (titles.size() < 7) break;
    }
    EXPECT_EQ(paged, indexed);
    EXPECT_EQ(db_->countSearchedCards("walrus"), indexed.size());
    EXPECT_EQ(ids(db_->searchCards("walrus")), indexed);
    // The tool's searches: as the index sees privacy for a local model, and the cards
    // that are effectively private left out for a cloud model.
    QStringList hits, visible;
    for (const AppDatabase::SearchHit& hit : db_->searchCardHits("walrus", 1000, 5)) hits << hit.id;
    for (const AppDatabase::SearchHit& hit : db_->searchVisibleCards("walrus", 1000, 5)) visible << hit.id;
    EXPECT_EQ(hits, indexed);
    EXPECT_EQ(visible, expected("walrus", Privacy::effective));
    EXPECT_EQ(db_->searchVisibleCards("walrus", 3, 5).size(), 3);
}

TEST_F(SearchPagesTest, TheWalkStopsWhenThePageIsFull) {
    // Walking the index in its own order needs no sort of every live card; the matches
    // plan reads the index's matches first.
    const auto planOf = [&](Plan plan) {
        sql::Statement s = raw().prepare("EXPLAIN QUERY PLAN " + search::pageStatement(plan, Privacy::indexed, false));
        s.bindAll(QStringLiteral("walrus"), qint64(10), qint64(0));
        QStringList steps;
        while (s.step()) steps << s.columnText(3);
        return steps.join(u'\n');
    };
    const QString walk = planOf(Plan::walk);
    EXPECT_TRUE(walk.startsWith("SCAN cards USING INDEX cards_live_by_updated")) << walk.toStdString();
    EXPECT_FALSE(walk.contains("TEMP B-TREE")) << walk.toStdString();
    const QString matches = planOf(Plan::matches);
    EXPECT_TRUE(matches.startsWith("SCAN cards_fts VIRTUAL TABLE")) << matches.toStdString();
}

TEST(SearchPlan, RareWordsReadTheirMatchesCommonWordsWalk) {
    struct Case {
        qint64 matching, cards, wanted;
        Plan plan;
    } cases[] = {
        {0, 0, 100, Plan::matches},
        {0, 100000, 100, Plan::matches},
        {100, 100000, 100, Plan::matches},       // a rare word
        {1500, 100000, 100, Plan::walk},         // a word in 1.5% of the cards
        {50000, 100000, 100, Plan::walk},        // a word in half of them
        {100000, 100000, 100, Plan::walk},
        {1500, 100000, 100000, Plan::matches},   // a page far down: the walk would pass most cards
        {20, 50, 100, Plan::walk},               // a small notebook: either is cheap
    };
    for (const Case& c : cases) {
        EXPECT_EQ(search::choosePlan(c.matching, c.cards, c.wanted), c.plan)
            << c.matching << " of " << c.cards << " for " << c.wanted;
        // The count the choice reads stops at the threshold and still decides the same.
        EXPECT_EQ(search::choosePlan(std::min(c.matching, search::walkThreshold(c.cards, c.wanted)), c.cards, c.wanted),
                  c.plan);
    }
}

TEST_F(SearchPagesTest, TheChoiceCountsTheIndexAlone) {
    EXPECT_EQ(search::planFor(raw(), QStringLiteral("walrus"), 10), Plan::walk);
    // Far more rows wanted than there are cards: only the matches are read.
    EXPECT_EQ(search::planFor(raw(), QStringLiteral("narwhal"), 100000), Plan::matches);
}

}  // namespace
}  // namespace qn::test
