#include "store/SearchPlan.h"

#include <cmath>

#include "store/Sqlite.h"

namespace qn::search {

namespace {

// Reading and sorting one match costs about this many steps of the walk (one live card
// looked at and tested against the set of matches), building the set included. Measured
// at 100,000 cards: a word in 1.5% of them reads its first 50 rows 4x faster by the walk,
// a word in 100 of them 5x faster by its matches.
constexpr double kMatchCostInSteps = 100.0;

}  // namespace

qint64 walkThreshold(qint64 cards, qint64 wanted) {
    // Walk when matching * kMatchCost > wanted * cards / matching.
    const double product = double(std::max<qint64>(cards, 1)) * double(std::max<qint64>(wanted, 1));
    return qint64(std::sqrt(product / kMatchCostInSteps)) + 1;
}

Plan choosePlan(qint64 matching, qint64 cards, qint64 wanted) {
    return matching >= walkThreshold(cards, wanted) ? Plan::walk : Plan::matches;
}

Plan planFor(sql::Connection& db, const QString& pattern, qint64 wanted) {
    // The largest rowid stands for the number of cards: one step down the table's tree,
    // where count(*) would read all of it. (Rowids of cards deleted for good are not
    // counted again; an overestimate only makes the walk look a little dearer.)
    const qint64 cards = db.queryInt64("SELECT COALESCE(max(rowid), 0) FROM cards");
    const qint64 threshold = walkThreshold(cards, wanted);
    const qint64 matching =
        db.queryInt64("SELECT count(*) FROM (SELECT 1 FROM cards_fts WHERE cards_fts MATCH ?1 LIMIT ?2)", pattern,
                      threshold);
    return choosePlan(matching, cards, wanted);
}

const char* hiddenFolders() {
    // Worked out once per statement, from the private folders down, instead of one walk
    // up per card.
    return "WITH RECURSIVE hidden(id, depth) AS (\n"
           "  SELECT id, 1 FROM folders WHERE is_private <> 0\n"
           "  UNION\n"
           "  SELECT folders.id, hidden.depth + 1 FROM folders JOIN hidden ON folders.parent_id = hidden.id\n"
           "  WHERE hidden.depth < 32\n"
           ")\n";
}

std::string privacyCondition(Privacy privacy) {
    // The index already leaves out private cards and cards of private folders; the
    // condition repeats that rule at query time so that an index entry left over by an
    // older version or another writer never brings a private card into a result.
    if (privacy == Privacy::indexed) {
        return "cards.is_private = 0\n"
               "AND COALESCE((SELECT is_private FROM folders WHERE folders.id = cards.folder_id), 0) = 0\n";
    }
    // An uncorrelated subquery: the hidden folders are worked out once per statement.
    // (Neither side can be NULL: both are NOT NULL ids.)
    return "COALESCE(cards.is_private, 0) = 0\n"
           "AND cards.folder_id NOT IN (SELECT id FROM hidden)\n";
}

namespace {

std::string buildPage(Plan plan, Privacy privacy, bool withText) {
    std::string sqlText = privacy == Privacy::effective ? hiddenFolders() : "";
    sqlText += "SELECT cards.id, cards.title, cards.is_favorite";
    if (withText) sqlText += ", substr(cards.body_text, 1, ?4), length(cards.body_text) > ?4";
    sqlText += "\n";
    if (plan == Plan::walk) {
        // The rowid is the index's last column, so the order is the index's own and the
        // walk stops when the page is full; the set of matches is built once.
        sqlText += "FROM cards INDEXED BY cards_live_by_updated\n"
                   "WHERE cards.deleted_at IS NULL\n"
                   "AND cards.rowid IN (SELECT rowid FROM cards_fts WHERE cards_fts MATCH ?1)\n";
    } else {
        sqlText += "FROM cards_fts CROSS JOIN cards ON cards.rowid = cards_fts.rowid\n"
                   "WHERE cards_fts MATCH ?1\n"
                   "AND cards.deleted_at IS NULL\n";
    }
    sqlText += "AND " + privacyCondition(privacy);
    sqlText += "ORDER BY cards.updated_at DESC, cards.rowid DESC\n"
               "LIMIT ?2 OFFSET ?3";
    return sqlText;
}

}  // namespace

const std::string& pageStatement(Plan plan, Privacy privacy, bool withText) {
    static const std::string texts[2][2][2] = {
        {{buildPage(Plan::matches, Privacy::indexed, false), buildPage(Plan::matches, Privacy::indexed, true)},
         {buildPage(Plan::matches, Privacy::effective, false), buildPage(Plan::matches, Privacy::effective, true)}},
        {{buildPage(Plan::walk, Privacy::indexed, false), buildPage(Plan::walk, Privacy::indexed, true)},
         {buildPage(Plan::walk, Privacy::effective, false), buildPage(Plan::walk, Privacy::effective, true)}},
    };
    return texts[int(plan)][int(privacy)][withText ? 1 : 0];
}

}  // namespace qn::search
