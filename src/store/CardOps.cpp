// Card operations of AppDatabase.

#include "store/AppDatabase.h"
#include "store/ConnectionPool.h"
#include "store/RecordRows.h"

namespace qn {

using sql::Connection;
using sql::Statement;

namespace {

const std::string& selectLiveCards(const char* orderBy) {
    // One cached text per ordering.
    static const std::string updated = rows::cards().selectSQL() + " WHERE deleted_at IS NULL ORDER BY updated_at DESC";
    static const std::string created = rows::cards().selectSQL() + " WHERE deleted_at IS NULL ORDER BY created_at DESC";
    static const std::string title = rows::cards().selectSQL() + " WHERE deleted_at IS NULL ORDER BY title ASC";
    static const std::string favorites =
        rows::cards().selectSQL() + " WHERE deleted_at IS NULL ORDER BY is_favorite DESC, updated_at DESC";
    const std::string_view o(orderBy);
    if (o == "created") return created;
    if (o == "title") return title;
    if (o == "favorites") return favorites;
    return updated;
}

}  // namespace

void AppDatabase::insertCard(const CardRecord& card) {
    pool_->write([&](Connection& db) {
        Statement s = db.cached(rows::cards().insertSQL());
        rows::cards().bindInsert(s, card);
        s.run();
    });
}

std::optional<CardRecord> AppDatabase::fetchCard(const QString& id) const {
    static const std::string sqlText = rows::cards().selectSQL() + " WHERE id = ?";
    return pool_->read([&](Connection& db) {
        Statement s = db.cached(sqlText);
        s.bindAll(id);
        return rows::cards().readOne(s);
    });
}

QList<CardRecord> AppDatabase::fetchAllCards(CardSortOrder sortOrder) const {
    const char* key = "updated";
    switch (sortOrder) {
        case CardSortOrder::updatedDesc: key = "updated"; break;
        case CardSortOrder::createdDesc: key = "created"; break;
        case CardSortOrder::titleAsc: key = "title"; break;
        case CardSortOrder::favoritesFirst: key = "favorites"; break;
    }
    const std::string& sqlText = selectLiveCards(key);
    return pool_->read([&](Connection& db) {
        Statement s = db.cached(sqlText);
        return rows::cards().readAll(s);
    });
}

QList<CardRecord> AppDatabase::fetchCards(const QString& folderID) const {
    static const std::string sqlText =
        rows::cards().selectSQL() + " WHERE folder_id = ? AND deleted_at IS NULL ORDER BY updated_at DESC";
    return pool_->read([&](Connection& db) {
        Statement s = db.cached(sqlText);
        s.bindAll(folderID);
        return rows::cards().readAll(s);
    });
}

QList<CardRecord> AppDatabase::fetchRecentCards(qint64 limit) const {
    static const std::string sqlText =
        rows::cards().selectSQL() + " WHERE deleted_at IS NULL ORDER BY updated_at DESC LIMIT ?";
    // SQLite reads a negative LIMIT as "no limit".
    const qint64 bounded = std::max<qint64>(0, limit);
    return pool_->read([&](Connection& db) {
        Statement s = db.cached(sqlText);
        s.bindAll(bounded);
        return rows::cards().readAll(s);
    });
}

void AppDatabase::updateCard(const CardRecord& card) {
    pool_->write([&](Connection& db) {
        Statement s = db.cached(rows::cards().updateSQL());
        rows::cards().bindUpdate(s, card);
        s.run();
        if (db.changes() == 0) throw RecordNotFoundError(QStringLiteral("cards"), card.id);
    });
}

void AppDatabase::toggleFavorite(const QString& cardID) {
    pool_->write([&](Connection& db) { db.execute("UPDATE cards SET is_favorite = NOT is_favorite WHERE id = ?", cardID); });
}

void AppDatabase::softDeleteCard(const QString& id, const QDateTime& at) {
    pool_->write([&](Connection& db) { db.execute("UPDATE cards SET deleted_at = ? WHERE id = ?", at, id); });
}

void AppDatabase::restoreCard(const QString& id) {
    pool_->write([&](Connection& db) { db.execute("UPDATE cards SET deleted_at = NULL WHERE id = ?", id); });
}

void AppDatabase::permanentlyDeleteCard(const QString& id) {
    pool_->write([&](Connection& db) { db.execute("DELETE FROM cards WHERE id = ?", id); });
}

QList<CardRecord> AppDatabase::fetchTrashedCards() const {
    static const std::string sqlText =
        rows::cards().selectSQL() + " WHERE deleted_at IS NOT NULL ORDER BY deleted_at DESC";
    return pool_->read([&](Connection& db) {
        Statement s = db.cached(sqlText);
        return rows::cards().readAll(s);
    });
}

qint64 AppDatabase::countCards() const {
    return pool_->read(
        [&](Connection& db) { return db.queryInt64("SELECT COUNT(*) FROM cards WHERE deleted_at IS NULL"); });
}

qint64 AppDatabase::countCards(const QString& folderID) const {
    return pool_->read([&](Connection& db) {
        return db.queryInt64("SELECT COUNT(*) FROM cards WHERE folder_id = ? AND deleted_at IS NULL", folderID);
    });
}

}  // namespace qn
