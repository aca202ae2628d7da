// Full-text search and card privacy.

#include <algorithm>
#include <limits>

#include "core/Clock.h"
#include "store/AppDatabase.h"
#include "store/CardSummaryRows.h"
#include "store/ConnectionPool.h"
#include "store/FtsIndex.h"
#include "store/RecordRows.h"
#include "store/RowReader.h"
#include "store/SearchPattern.h"
#include "store/SearchPlan.h"

namespace qn {

using sql::Connection;
using sql::Statement;

namespace {

// The index already leaves out private cards and cards of private folders; the last two
// conditions repeat that rule at query time so that an index entry left over by an
// older version or another writer can never bring a private card into a result. Among
// cards updated at the same time the later inserted comes first, as in the search pages.
constexpr const char* kSearchSQL =
    "SELECT cards.* FROM cards\n"
    "JOIN cards_fts ON cards_fts.rowid = cards.rowid\n"
    "WHERE cards_fts MATCH ?\n"
    "AND cards.deleted_at IS NULL\n"
    "AND cards.is_private = 0\n"
    "AND COALESCE((SELECT is_private FROM folders WHERE folders.id = cards.folder_id), 0) = 0\n"
    "ORDER BY cards.updated_at DESC, cards.rowid DESC";

// Most folders looked at above one card, which also ends the walk when parents form a loop. It
// matches the depth limit of 32 in search::hiddenFolders(): both count the card's own folder as
// the first, so change them together.
constexpr int kPrivacyWalkBudget = 32;

// Ends in a newline so that a WHERE clause can be appended directly.
constexpr const char* kSummarySelect =
    "SELECT cards.rowid, cards.id, cards.folder_id, cards.title, cards.created_at, cards.updated_at,\n"
    "       cards.is_favorite, cards.is_private FROM cards\n";

}  // namespace

// Returns every match as a full record, with no limit. Privacy is tested on the card and its own
// folder only, not on folders further up.
QList<CardRecord> AppDatabase::searchCards(const QString& query) const {
    const QString pattern = searchPattern(query);
    if (pattern.isEmpty()) return {};
    return pool_->read([&](Connection& db) -> QList<CardRecord> {
        Statement s = db.cached(kSearchSQL);
        s.bindAll(pattern);
        try {
            // The rows are stepped inside the try because SQLite evaluates MATCH while stepping,
            // not when the pattern is bound.
            return rows::cards().readAll(s);
        } catch (const FullTextQueryError&) {
            // A pattern FTS5 rejects counts as no pattern. The tokenizer above only makes
            // plain words, so this is a safety net rather than a path.
            return {};
        }
    });
}

// True when the card or a folder on its way up is private. With a public card in folder A, whose
// parent B is private, the loop reads A, moves to B and returns true. An unknown card gives false.
bool AppDatabase::isCardEffectivelyPrivate(const QString& id) const {
    return pool_->read([&](Connection& db) {
        Statement card = db.cached("SELECT folder_id, is_private FROM cards WHERE id = ?");
        card.bindAll(id);
        if (!card.step()) return false;
        const sql::RowReader row(card);
        if (row.get<bool>(1)) return true;
        // Must be read before the reset, which gives up the current row.
        QString folderID = row.get<QString>(0);
        card.reset();

        Statement folder = db.cached("SELECT parent_id, is_private FROM folders WHERE id = ?");
        for (int budget = kPrivacyWalkBudget; budget > 0; --budget) {
            folder.bindAll(folderID);
            // A folder id without a row counts as public, as the COALESCE(..., 0) in the search
            // conditions also has it.
            if (!folder.step()) return false;
            const sql::RowReader f(folder);
            if (f.get<bool>(1)) return true;
            const std::optional<QString> parent = f.get<std::optional<QString>>(0);
            if (!parent) return false;
            folderID = *parent;
            // SQLite refuses new bindings on a statement that has been stepped and not reset, so
            // the next round depends on this.
            folder.reset();
        }
        return false;
    });
}

// Leaves out cards below a private folder at any level within the depth limit, where
// searchCardHits tests just the card and its own folder.
QList<AppDatabase::SearchHit> AppDatabase::searchVisibleCards(const QString& query, qint64 limit,
                                                            qint64 textCharacters) const {
    return searchHits(query, search::Privacy::effective, 0, limit, textCharacters);
}

QList<AppDatabase::SearchHit> AppDatabase::searchCardHits(const QString& query, qint64 limit,
                                                         qint64 textCharacters) const {
    return searchHits(query, search::Privacy::indexed, 0, limit, textCharacters);
}

QList<CardTitle> AppDatabase::searchCardTitles(const QString& query, qint64 offset, qint64 limit) const {
    // A text length of -1 selects the statement without the body columns, so no card text is read
    // for a title list.
    const QList<SearchHit> hits = searchHits(query, search::Privacy::indexed, offset, limit, -1);
    QList<CardTitle> titles;
    titles.reserve(hits.size());
    for (const SearchHit& hit : hits) titles.append(CardTitle{.id = hit.id, .title = hit.title, .isFavorite = hit.isFavorite});
    return titles;
}

// Shared by the three paged searches: it cleans the input, lets planFor pick a query shape by the
// number of matches, and reads one page. A limit of zero or less gives no hits, and a negative
// offset starts at the first. A textCharacters of 0 still asks for the text columns: textStart is
// then empty and textCut tells whether there is any text.
QList<AppDatabase::SearchHit> AppDatabase::searchHits(const QString& query, search::Privacy privacy, qint64 offset,
                                                     qint64 limit, qint64 textCharacters) const {
    const QString pattern = searchPattern(query);
    if (pattern.isEmpty() || limit <= 0) return {};
    const qint64 skipped = std::max<qint64>(0, offset);
    const bool withText = textCharacters >= 0;
    const qint64 characters = std::max<qint64>(0, textCharacters);
    return pool_->read([&](Connection& db) -> QList<SearchHit> {
        // Covers planFor too, since it runs a MATCH of its own to count.
        try {
            // Rows up to the end of the page, as skipped rows must be found as well: offset 100
            // and limit 50 give 150. The comparison comes before the sum so that a huge limit
            // saturates instead of overflowing.
            const qint64 wanted = limit > std::numeric_limits<qint64>::max() - skipped ? std::numeric_limits<qint64>::max()
                                                                                       : skipped + limit;
            const search::Plan plan = search::planFor(db, pattern, wanted);
            Statement s = db.cached(search::pageStatement(plan, privacy, withText));
            s.bindAll(pattern, limit, skipped);
            // Parameter ?4 exists only in the statements with text; binding it in the others would
            // be out of range.
            if (withText) s.bind(4, characters);
            QList<SearchHit> hits;
            while (s.step()) {
                const sql::RowReader row(s);
                SearchHit hit;
                hit.id = row.get<QString>(0);
                hit.title = row.get<QString>(1);
                hit.isFavorite = row.get<bool>(2);
                if (withText) {
                    hit.textStart = row.get<QString>(3);
                    hit.textCut = row.get<bool>(4);
                }
                hits.append(std::move(hit));
            }
            return hits;
        } catch (const FullTextQueryError&) {
            // A pattern FTS5 rejects counts as no pattern. The tokenizer only makes plain
            // words, so this is a safety net rather than a path.
            return {};
        }
    });
}

// Counts under the same indexed privacy rule as searchCardHits and searchCardTitles, so the total
// fits their pages; searchVisibleCards may find fewer.
qint64 AppDatabase::countSearchedCards(const QString& query) const {
    const QString pattern = searchPattern(query);
    if (pattern.isEmpty()) return 0;
    return pool_->read([&](Connection& db) -> qint64 {
        static const std::string sqlText = std::string("SELECT count(*) FROM cards_fts CROSS JOIN cards ON cards.rowid = cards_fts.rowid\n") +
                                           "WHERE cards_fts MATCH ?1\nAND cards.deleted_at IS NULL\nAND " +
                                           search::privacyCondition(search::Privacy::indexed);
        Statement s = db.cached(sqlText);
        s.bindAll(pattern);
        try {
            return s.step() ? s.columnInt64(0) : 0;
        } catch (const FullTextQueryError&) {
            return 0;
        }
    });
}

QList<CardSummary> AppDatabase::fetchRecentCardSummaries(qint64 limit, bool visibleOnly) const {
    static const std::string everySQL =
        std::string(kSummarySelect) + "WHERE cards.deleted_at IS NULL ORDER BY cards.updated_at DESC LIMIT ?";
    // The WITH clause from hiddenFolders() has to open the statement, because the effective
    // condition refers to its `hidden` table.
    static const std::string visibleSQL = std::string(search::hiddenFolders()) + kSummarySelect +
                                          "WHERE cards.deleted_at IS NULL AND " + search::privacyCondition(search::Privacy::effective) +
                                          "ORDER BY cards.updated_at DESC LIMIT ?";
    // SQLite takes a negative LIMIT as no limit at all, so it is raised to 0, which gives no rows.
    const qint64 bounded = std::max<qint64>(0, limit);
    return pool_->read([&](Connection& db) {
        Statement s = db.cached(visibleOnly ? visibleSQL : everySQL);
        s.bindAll(bounded);
        return rows::readCardSummaries(s);
    });
}

// Same choice and order as fetchRecentCardSummaries with visibleOnly set, but with whole records,
// bodies included.
QList<CardRecord> AppDatabase::fetchRecentVisibleCards(qint64 limit) const {
    static const std::string sqlText = std::string(search::hiddenFolders()) +
                                       "SELECT cards.* FROM cards WHERE cards.deleted_at IS NULL AND " +
                                       search::privacyCondition(search::Privacy::effective) + "ORDER BY cards.updated_at DESC LIMIT ?";
    const qint64 bounded = std::max<qint64>(0, limit);
    return pool_->read([&](Connection& db) {
        Statement s = db.cached(sqlText);
        s.bindAll(bounded);
        return rows::cards().readAll(s);
    });
}

void AppDatabase::setCardPrivate(const QString& id, bool isPrivate) {
    const QDateTime now = Clock::now();
    pool_->write([&](Connection& db) {
        // Sets updated_at even when the flag already has this value, so the card moves up in lists
        // sorted by update time. An unknown id changes no row.
        db.execute("UPDATE cards SET is_private = ?, updated_at = ? WHERE id = ?", isPrivate, now, id);
    });
}

void AppDatabase::setFolderPrivate(const QString& id, bool isPrivate) {
    const QDateTime now = Clock::now();
    pool_->write([&](Connection& db) {
        Statement current = db.cached("SELECT is_private FROM folders WHERE id = ?");
        current.bindAll(id);
        // No folder: nothing to flip. (Re-indexing here would drop the cards that name a
        // missing folder, which the triggers treat as public, from the index.)
        if (!current.step()) return;
        // The triggers count a folder as public when its flag is 0 (or NULL).
        const bool currentlyPrivate = !current.isNull(0) && current.columnInt64(0) != 0;
        current.reset();
        // An unchanged flag leaves both updated_at and the index alone.
        if (currentlyPrivate == isPrivate) return;
        db.execute("UPDATE folders SET is_private = ?, updated_at = ? WHERE id = ?", isPrivate, now, id);
        // Follows the flag's update within the same write: a folder made private has its cards
        // removed from the index, one made public has them added.
        fts::reindexFolderCards(db, id, isPrivate ? fts::Change::Remove : fts::Change::Add);
    });
}

}  // namespace qn
