// The card list of AppDatabase: summaries without bodies, what changed since a revision,
// and search pages of ids and titles.

#include <QScopeGuard>
#include <QStringList>
#include <string>
#include <algorithm>

#include "store/AppDatabase.h"
#include "store/CardChangeLog.h"
#include "store/CardSummaryRows.h"
#include "store/ConnectionPool.h"
#include "store/RowReader.h"
#include "store/SearchPattern.h"

namespace qn {

using sql::Connection;
using sql::Statement;

namespace {

constexpr const char* kSummaryColumns =
    "SELECT rowid, id, folder_id, title, created_at, updated_at, is_favorite, is_private "
    "FROM cards";

// The same rules as searchCards: the words in the index, live, and not private by the
// card's flag or its folder's (the index already leaves private cards out; the query
// checks again so that an entry left over by another writer never shows one).
constexpr const char* kSearchedCards =
    "FROM cards\n"
    "JOIN cards_fts ON cards_fts.rowid = cards.rowid\n"
    "WHERE cards_fts MATCH ?\n"
    "AND cards.deleted_at IS NULL\n"
    "AND cards.is_private = 0\n"
    "AND COALESCE((SELECT is_private FROM folders WHERE folders.id = cards.folder_id), 0) = 0\n";

// The page cache of the whole-list read (negative: KiB).
constexpr int kWholeListCache = -128;

// Rowids per statement when re-reading changed rows (well below SQLite's variable limit).
constexpr qsizetype kRowsPerStatement = 500;

}  // namespace

AppDatabase::CardListPosition AppDatabase::cardListPosition() const {
    // Asked on the writer: its data_version moves only with other connections' commits.
    CardListPosition position;
    position.foreignVersion =
        pool_->writeWithoutTransaction([](Connection& db) { return db.queryInt64("PRAGMA data_version"); });
    position.revision = cardChanges_->revision();
    return position;
}

std::uint64_t AppDatabase::revisionOfLastWrite() const { return cardChanges_->revisionOfLastWriteHere(); }

AppDatabase::CardList AppDatabase::fetchCardList() const {
    // The position first: every change published up to it has committed, so the snapshot
    // read below holds it (later changes are read again next time, which is harmless).
    CardList list;
    list.position = cardListPosition();
    static const std::string sqlText =
        std::string(kSummaryColumns) + " WHERE deleted_at IS NULL ORDER BY updated_at DESC";
    list.cards = pool_->read([&](Connection& db) {
        // The read goes through every card's row once, so a cache of its pages is of no use
        // to it or to the next query (which finds them in the file system's cache).
        const qint64 cacheSize = db.queryInt64("PRAGMA cache_size");
        const auto restoreCache = qScopeGuard([&] {
            try {
                db.execute("PRAGMA shrink_memory");
                db.execute("PRAGMA cache_size = " + std::to_string(cacheSize));
            } catch (const std::exception&) {
                // Only the cache's size is at stake; the read itself is what counts.
            }
        });
        db.execute("PRAGMA cache_size = " + std::to_string(kWholeListCache));
        Statement s = db.cached(sqlText);
        return rows::readCardSlots(s, list.position.revision);
    });
    return list;
}

std::optional<AppDatabase::CardListChanges> AppDatabase::fetchCardListChanges(const CardListPosition& since) const {
    CardListChanges changes;
    changes.position = cardListPosition();
    if (changes.position.foreignVersion != since.foreignVersion) return std::nullopt;
    std::optional<QSet<qint64>> rows = cardChanges_->changesSince(since.revision);
    if (!rows) return std::nullopt;
    changes.changedRowIDs = std::move(*rows);
    if (changes.changedRowIDs.isEmpty()) return changes;

    QList<qint64> ids(changes.changedRowIDs.cbegin(), changes.changedRowIDs.cend());
    std::sort(ids.begin(), ids.end());
    pool_->read([&](Connection& db) {
        for (qsizetype at = 0; at < ids.size(); at += kRowsPerStatement) {
            const qsizetype count = std::min(kRowsPerStatement, ids.size() - at);
            if (count == 1) {
                static const std::string one = std::string(kSummaryColumns) + " WHERE deleted_at IS NULL AND rowid = ?";
                Statement s = db.cached(one);
                s.bindAll(ids.at(at));
                changes.cards.append(rows::readCardSummaries(s));
                continue;
            }
            QStringList marks;
            marks.reserve(count);
            for (qsizetype i = 0; i < count; ++i) marks.append(QStringLiteral("?"));
            // Prepared afresh: the number of rowids varies.
            Statement s = db.prepare(std::string(kSummaryColumns) + " WHERE deleted_at IS NULL AND rowid IN (" +
                                     marks.join(u',').toStdString() + ")");
            for (qsizetype i = 0; i < count; ++i) s.bind(int(i + 1), ids.at(at + i));
            changes.cards.append(rows::readCardSummaries(s));
        }
    });
    return changes;
}

QList<CardTitle> AppDatabase::searchCardTitles(const QString& query, qint64 offset, qint64 limit) const {
    const QString pattern = searchPattern(query);
    if (pattern.isEmpty() || limit <= 0) return {};
    return pool_->read([&](Connection& db) -> QList<CardTitle> {
        static const std::string sqlText = std::string("SELECT cards.id, cards.title, cards.is_favorite ") +
                                           kSearchedCards + "ORDER BY cards.updated_at DESC LIMIT ? OFFSET ?";
        Statement s = db.cached(sqlText);
        s.bindAll(pattern, limit, std::max<qint64>(0, offset));
        QList<CardTitle> hits;
        try {
            while (s.step()) {
                const sql::RowReader row(s);
                hits.append(CardTitle{.id = row.get<QString>(0), .title = row.get<QString>(1), .isFavorite = row.get<bool>(2)});
            }
        } catch (const FullTextQueryError&) {
            // As in searchCards: a pattern FTS5 rejects finds nothing.
            return {};
        }
        return hits;
    });
}

QList<CardSummary> AppDatabase::fetchLiveCardsTitled(const QString& title) const {
    static const std::string sqlText =
        std::string(kSummaryColumns) + " WHERE deleted_at IS NULL AND title = ? ORDER BY updated_at DESC";
    return pool_->read([&](Connection& db) {
        Statement s = db.cached(sqlText);
        s.bindAll(title);
        return rows::readCardSummaries(s);
    });
}

qint64 AppDatabase::countSearchedCards(const QString& query) const {
    const QString pattern = searchPattern(query);
    if (pattern.isEmpty()) return 0;
    return pool_->read([&](Connection& db) -> qint64 {
        static const std::string sqlText = std::string("SELECT count(*) ") + kSearchedCards;
        Statement s = db.cached(sqlText);
        s.bindAll(pattern);
        try {
            return s.step() ? s.columnInt64(0) : 0;
        } catch (const FullTextQueryError&) {
            return 0;
        }
    });
}

QHash<QString, QString> AppDatabase::fetchTextStarts(const QStringList& ids, qint64 characters) const {
    QHash<QString, QString> out;
    if (ids.isEmpty()) return out;
    const qint64 bounded = std::max<qint64>(0, characters);
    pool_->read([&](Connection& db) {
        Statement s = db.cached("SELECT substr(body_text, 1, ?) FROM cards WHERE id = ?");
        for (const QString& id : ids) {
            s.bindAll(bounded, id);
            if (s.step()) out.insert(id, sql::RowReader(s).get<QString>(0));
            s.reset();
        }
    });
    return out;
}

}  // namespace qn
