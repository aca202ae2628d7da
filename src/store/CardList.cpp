// The card list of AppDatabase: summaries without bodies and what changed since a revision.

#include <QScopeGuard>
#include <QStringList>
#include <string>
#include <algorithm>

#include "store/AppDatabase.h"
#include "store/CardChangeLog.h"
#include "store/CardSummaryRows.h"
#include "store/ConnectionPool.h"
#include "store/RowReader.h"

namespace qn {

using sql::Connection;
using sql::Statement;

namespace {

constexpr const char* kSummaryColumns =
    "SELECT rowid, id, folder_id, title, created_at, updated_at, is_favorite, is_private "
    "FROM cards";

// The page cache of the whole-list read (negative: KiB).
constexpr int kWholeListCache = -128;

// The size of the whole list before it is read: the live cards and the UTF-16 units of
// their titles, then of every card's id (live or not; the index of ids holds all). A
// character takes one UTF-16 unit, or two when its UTF-8 form has four bytes, so a text's
// units are at most its characters plus a third of the bytes beyond one per character:
// exact for ASCII. The first statement reads the index of titles alone (each text is
// at least the empty one) and the second the index of ids, neither the cards' rows.
constexpr const char* kListTitlesSize =
    "SELECT count(*), total(length(title) + (length(CAST(title AS BLOB)) - length(title)) / 3) "
    "FROM cards WHERE deleted_at IS NULL AND title >= ''";
constexpr const char* kListIDsSize =
    "SELECT total(length(id) + (length(CAST(id AS BLOB)) - length(id)) / 3) FROM cards";

// The oldest and newest numbers of the record of card changes (NULL when it holds none),
// each from one end of its key.
constexpr const char* kChangeBounds =
    "SELECT (SELECT min(seq) FROM card_changes), (SELECT max(seq) FROM card_changes)";
// The newest number alone (the index's last entry).
constexpr const char* kChangeMark = "SELECT coalesce(max(seq), 0) FROM card_changes";

// Rowids per statement when re-reading changed rows (well below SQLite's variable limit).
constexpr qsizetype kRowsPerStatement = 500;

}  // namespace

AppDatabase::CardListPosition AppDatabase::cardListPosition() const {
    CardListPosition position;
    position.foreignVersion = pool_->otherProgramsVersion();
    position.revision = cardChanges_->revision();
    return position;
}

qint64 AppDatabase::commitCounter() const { return pool_->dataVersion(); }

qint64 AppDatabase::otherWritersVersion() const { return cardListPosition().foreignVersion; }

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
        // The same snapshot as the read: sizes for its arrays, made once at their size.
        qsizetype cards = 0;
        qsizetype textChars = 0;
        {
            Statement titles = db.cached(kListTitlesSize);
            if (titles.step()) {
                const sql::RowReader row(titles);
                cards = qsizetype(row.get<qint64>(0));
                textChars = qsizetype(row.get<double>(1));
            }
        }
        {
            Statement ids = db.cached(kListIDsSize);
            if (ids.step()) textChars += qsizetype(sql::RowReader(ids).get<double>(0));
        }
        list.position.changeMark = db.queryInt64(kChangeMark);
        Statement s = db.cached(sqlText);
        return rows::readCardSlots(s, list.position.revision, cards, textChars);
    });
    return list;
}

std::optional<AppDatabase::CardListChanges> AppDatabase::fetchCardListChanges(const CardListPosition& since) const {
    CardListChanges changes;
    changes.position = cardListPosition();
    // A revision this log never gave: the position is another database's.
    if (since.revision > changes.position.revision) return std::nullopt;
    // This process's changes (SQLite's update hook names every row a write touched, also
    // one the notebook's own record leaves out).
    std::optional<QSet<qint64>> own = cardChanges_->changesSince(since.revision);
    if (own) changes.changedRowIDs = std::move(*own);
    bool known = true;
    pool_->read([&](Connection& db) {
        // Every program's changes, from the notebook's record, in the snapshot that the
        // rows are read from: whatever committed up to it is read now, the rest has a
        // higher number. The record is complete from `since` on only when its oldest
        // number kept follows `since` (it keeps the newest 10,000) and its newest is not
        // below it (a record emptied or a file replaced).
        {
            Statement bounds = db.cached(kChangeBounds);
            if (!bounds.step()) throw DatabaseError(QStringLiteral("The record of card changes could not be read."));
            const bool empty = bounds.isNull(1);
            const qint64 oldest = empty ? 0 : bounds.columnInt64(0);
            const qint64 newest = empty ? 0 : bounds.columnInt64(1);
            if (since.changeMark > newest || (!empty && since.changeMark < oldest - 1)) {
                known = false;
                return;
            }
            changes.position.changeMark = newest;
        }
        if (changes.position.changeMark > since.changeMark) {
            Statement s = db.cached("SELECT card_rowid, card_id FROM card_changes WHERE seq > ?");
            s.bindAll(since.changeMark);
            while (s.step()) {
                const sql::RowReader row(s);
                changes.changedRowIDs.insert(row.get<qint64>(0));
                if (!s.isNull(1)) changes.changedIDs.insert(row.get<QString>(1));
            }
        }
        if (changes.changedRowIDs.isEmpty()) return;

        QList<qint64> ids(changes.changedRowIDs.cbegin(), changes.changedRowIDs.cend());
        std::sort(ids.begin(), ids.end());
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
    if (!known) return std::nullopt;
    return changes;
}

std::optional<CardPlace> AppDatabase::fetchCardPlace(const QString& id) const {
    return pool_->read([&](Connection& db) -> std::optional<CardPlace> {
        Statement s = db.cached("SELECT id, folder_id, title FROM cards WHERE id = ?");
        s.bindAll(id);
        if (!s.step()) return std::nullopt;
        const sql::RowReader row(s);
        return CardPlace{.id = row.get<QString>(0), .folderID = row.get<QString>(1), .title = row.get<QString>(2)};
    });
}

std::optional<qint64> AppDatabase::fetchCardBodyBytes(const QString& id) const {
    return pool_->read([&](Connection& db) -> std::optional<qint64> {
        Statement s = db.cached("SELECT rowid FROM cards WHERE id = ?");
        s.bindAll(id);
        if (!s.step()) return std::nullopt;
        return db.valueBytes("cards", "body_json", s.columnInt64(0));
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
