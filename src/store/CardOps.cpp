// Card operations of AppDatabase.

#include "store/AppDatabase.h"
#include "store/ConnectionPool.h"
#include "store/RecordRows.h"

namespace qn {

using sql::Connection;

namespace {

// The live cards in one of the list orders (one statement text per order).
const std::string& selectLiveCards(CardSortOrder order) {
    // The texts below are built once, on the first call, and live as long as the program, so the
    // returned reference can be kept across the read.
    static const auto live = [](const char* orderBy) {
        return rows::cards().selectSQL() + " WHERE deleted_at IS NULL ORDER BY " + orderBy;
    };
    static const std::string updated = live("updated_at DESC");
    static const std::string created = live("created_at DESC");
    static const std::string title = live("title ASC");
    static const std::string favorites = live("is_favorite DESC, updated_at DESC");
    switch (order) {
        case CardSortOrder::createdDesc: return created;
        case CardSortOrder::titleAsc: return title;
        case CardSortOrder::favoritesFirst: return favorites;
        // Leaves the switch for the return below it, which also serves a value outside the
        // enumeration.
        case CardSortOrder::updatedDesc: break;
    }
    return updated;
}

}  // namespace

void AppDatabase::insertCard(const CardRecord& card) {
    pool_->write([&](Connection& db) { rows::cards().insert(db, card); });
}

// Runs place on the card inside the write, just before the insert, so no other writer can come
// between what it sets and the stored row. The returned card includes those changes.
CardRecord AppDatabase::insertCard(CardRecord card, const std::function<void(CardRecord&)>& place) {
    return pool_->write([&](Connection& db) {
        place(card);
        rows::cards().insert(db, card);
        return card;
    });
}

std::optional<CardRecord> AppDatabase::fetchCard(const QString& id) const {
    return pool_->read([&](Connection& db) { return rows::cards().fetchOne(db, rows::cards().selectByIdSQL(), id); });
}

QList<CardRecord> AppDatabase::fetchAllCards(CardSortOrder sortOrder) const {
    const std::string& sqlText = selectLiveCards(sortOrder);
    return pool_->read([&](Connection& db) { return rows::cards().fetchAll(db, sqlText); });
}

QList<CardRecord> AppDatabase::fetchCards(const QString& folderID) const {
    static const std::string sqlText =
        rows::cards().selectSQL() + " WHERE folder_id = ? AND deleted_at IS NULL ORDER BY updated_at DESC";
    return pool_->read([&](Connection& db) { return rows::cards().fetchAll(db, sqlText, folderID); });
}

// Gives the live cards changed last. A limit of 0 gives an empty list, and so does -5, which is
// raised to 0.
QList<CardRecord> AppDatabase::fetchRecentCards(qint64 limit) const {
    static const std::string sqlText =
        rows::cards().selectSQL() + " WHERE deleted_at IS NULL ORDER BY updated_at DESC LIMIT ?";
    // SQLite reads a negative LIMIT as "no limit".
    const qint64 bounded = std::max<qint64>(0, limit);
    return pool_->read([&](Connection& db) { return rows::cards().fetchAll(db, sqlText, bounded); });
}

// Throws when no row has the card's id, unlike the single-column updates below, which then change
// nothing and report nothing.
void AppDatabase::updateCard(const CardRecord& card) {
    pool_->write([&](Connection& db) {
        if (!rows::cards().update(db, card)) throw RecordNotFoundError(QStringLiteral("cards"), card.id);
    });
}

// The flip happens in the statement itself, so the caller needs no earlier read that could be out
// of date, and two calls in a row cancel out. The statement leaves updated_at alone.
void AppDatabase::toggleFavorite(const QString& cardID) {
    pool_->write([&](Connection& db) { db.execute("UPDATE cards SET is_favorite = NOT is_favorite WHERE id = ?", cardID); });
}

void AppDatabase::setFavorite(const QString& cardID, bool favorite) {
    pool_->write([&](Connection& db) {
        db.execute("UPDATE cards SET is_favorite = ? WHERE id = ?", favorite ? 1 : 0, cardID);
    });
}

// Sets the date whatever the card's state: one already in the trash gets the new date, and so
// another place in the order of fetchTrashedCards(). softDeleteLiveCard() keeps the first date.
void AppDatabase::softDeleteCard(const QString& id, const QDateTime& at) {
    pool_->write([&](Connection& db) { db.execute("UPDATE cards SET deleted_at = ? WHERE id = ?", at, id); });
}

// Looks and marks in one write, so of two callers deleting the same card only the first gets it
// back. The other gets nothing, as does a caller with an unknown id, and the first date of
// deletion stays.
std::optional<CardRecord> AppDatabase::softDeleteLiveCard(const QString& id, const QDateTime& at) {
    return pool_->write([&](Connection& db) -> std::optional<CardRecord> {
        std::optional<CardRecord> card = rows::cards().fetchOne(db, rows::cards().selectByIdSQL(), id);
        if (!card || card->deletedAt) return std::nullopt;
        db.execute("UPDATE cards SET deleted_at = ? WHERE id = ?", at, id);
        // The record was read before the update, so the date is set here too for the caller to see
        // the card as it now stands.
        card->deletedAt = at;
        return card;
    });
}

// A NULL date is what makes a card live, so this alone brings it back into the lists and counts.
// The folder is neither changed nor checked.
void AppDatabase::restoreCard(const QString& id) {
    pool_->write([&](Connection& db) { db.execute("UPDATE cards SET deleted_at = NULL WHERE id = ?", id); });
}

// Does not ask whether the card is in the trash first: a live one is deleted just the same.
void AppDatabase::permanentlyDeleteCard(const QString& id) {
    pool_->write([&](Connection& db) { db.execute("DELETE FROM cards WHERE id = ?", id); });
}

QList<CardRecord> AppDatabase::fetchTrashedCards() const {
    static const std::string sqlText =
        rows::cards().selectSQL() + " WHERE deleted_at IS NOT NULL ORDER BY deleted_at DESC";
    return pool_->read([&](Connection& db) { return rows::cards().fetchAll(db, sqlText); });
}

qint64 AppDatabase::countCards() const {
    return pool_->read(
        [&](Connection& db) { return db.queryInt64("SELECT COUNT(*) FROM cards WHERE deleted_at IS NULL"); });
}

bool AppDatabase::hasLiveCards() const {
    // Stops at the first live card (an index probe), where a count reads every row.
    return pool_->read([&](Connection& db) {
        return db.queryInt64("SELECT EXISTS (SELECT 1 FROM cards WHERE deleted_at IS NULL)") != 0;
    });
}

// MAX over an empty table is NULL, hence the 0. Cards in the trash count as well, and the number
// can fall when the newest row is deleted for good.
qint64 AppDatabase::lastCardRowID() const {
    return pool_->read([&](Connection& db) { return db.queryInt64("SELECT COALESCE(MAX(rowid), 0) FROM cards"); });
}

// Cards in the trash keep their folder_id, so they must be left out here by their date. A folder
// without live cards, or an unknown one, gives 0.
qint64 AppDatabase::countCards(const QString& folderID) const {
    return pool_->read([&](Connection& db) {
        return db.queryInt64("SELECT COUNT(*) FROM cards WHERE folder_id = ? AND deleted_at IS NULL", folderID);
    });
}

}  // namespace qn
