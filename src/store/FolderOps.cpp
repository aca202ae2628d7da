// Folder operations of AppDatabase.

#include "core/Clock.h"
#include "store/AppDatabase.h"
#include "store/ConnectionPool.h"
#include "store/FtsIndex.h"
#include "store/RecordRows.h"

namespace qn {

using sql::Connection;

void AppDatabase::insertFolder(const FolderRecord& folder) {
    insertFolder(folder, [] {});
}

// The judge runs inside the write transaction and before the insert, so what it checks and the new
// row belong together. It refuses a folder by throwing: the exception leaves the lambda before the
// insert is reached.
void AppDatabase::insertFolder(const FolderRecord& folder, const std::function<void()>& judge) {
    pool_->write([&](Connection& db) {
        judge();
        rows::folders().insert(db, folder);
        // Cards that already name this id were indexed as cards of a missing (public)
        // folder; a private folder takes them out of the index.
        if (folder.isPrivate) fts::reindexFolderCards(db, folder.id, fts::Change::Remove);
    });
}

std::optional<FolderRecord> AppDatabase::fetchFolder(const QString& id) const {
    return pool_->read([&](Connection& db) { return rows::folders().fetchOne(db, rows::folders().selectByIdSQL(), id); });
}

// The root folder and private folders are listed too; only trashed ones are left out.
QList<FolderRecord> AppDatabase::fetchFolders() const {
    static const std::string sqlText = rows::folders().selectSQL() + " WHERE deleted_at IS NULL ORDER BY name ASC";
    return pool_->read([&](Connection& db) { return rows::folders().fetchAll(db, sqlText); });
}

// Renames a trashed folder as well, and does nothing for an unknown id. renameLiveFolder tells the
// caller about both cases.
void AppDatabase::renameFolder(const QString& id, const QString& name) {
    const QDateTime now = Clock::now();
    pool_->write([&](Connection& db) {
        db.execute("UPDATE folders SET name = ?, updated_at = ? WHERE id = ?", name, now, id);
    });
}

bool AppDatabase::renameLiveFolder(const QString& id, const QString& name) {
    const QDateTime now = Clock::now();
    return pool_->write([&](Connection& db) {
        db.execute("UPDATE folders SET name = ?, updated_at = ? WHERE id = ? AND deleted_at IS NULL", name, now, id);
        // Must directly follow the UPDATE on the same connection, as it reports on the latest
        // statement. SQLite counts matched rows, so renaming to the same name still returns true.
        return db.changes() > 0;
    });
}

// Cards in the folder keep their folder_id and are not trashed with it.
void AppDatabase::softDeleteFolder(const QString& id, const QDateTime& at) {
    pool_->write([&](Connection& db) { db.execute("UPDATE folders SET deleted_at = ? WHERE id = ?", at, id); });
}

// An empty optional means the folder is missing or already trashed; an empty list means it was
// live but held no live cards. Trashed cards are not passed to `move` and keep pointing at this
// folder.
std::optional<QList<CardRecord>> AppDatabase::softDeleteFolderMovingCards(
    const QString& id, const QDateTime& at, const std::function<void(CardRecord&)>& move) {
    static const std::string sqlText =
        rows::cards().selectSQL() + " WHERE folder_id = ? AND deleted_at IS NULL ORDER BY updated_at DESC";
    return pool_->write([&](Connection& db) -> std::optional<QList<CardRecord>> {
        if (db.queryInt64("SELECT COUNT(*) FROM folders WHERE id = ? AND deleted_at IS NULL", id) == 0)
            return std::nullopt;
        // The whole list is read before any update, because the loop changes updated_at, and
        // `move` may change folder_id, the very columns this query filters and sorts by.
        QList<CardRecord> cards = rows::cards().fetchAll(db, sqlText, id);
        for (CardRecord& card : cards) {
            const QString cardID = card.id;
            move(card);
            // `move` gets a mutable record, so the id is compared with the copy taken before the
            // call. Throwing here comes before this card's update and before the folder is marked
            // deleted.
            if (card.id != cardID) throw Error(QStringLiteral("The id of a card cannot change."));
            card.updatedAt = Clock::now();
            rows::cards().update(db, card);
        }
        db.execute("UPDATE folders SET deleted_at = ? WHERE id = ?", at, id);
        return cards;
    });
}

// Leaves out the root, unlike fetchFolders: with a root and three other live folders this gives 3,
// while that list has 4.
qint64 AppDatabase::countFolders() const {
    return pool_->read([&](Connection& db) {
        return db.queryInt64("SELECT COUNT(*) FROM folders WHERE deleted_at IS NULL AND is_root = 0");
    });
}

}  // namespace qn
