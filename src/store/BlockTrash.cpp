// The block trash: deleted blocks kept as one-element card bodies.

#include "core/Clock.h"
#include "store/AppDatabase.h"
#include "store/ConnectionPool.h"
#include "store/RowReader.h"

namespace qn {

using sql::Connection;
using sql::Statement;

void AppDatabase::saveBlockToTrash(const QString& id, const QString& cardID, const QString& blockJSON) {
    const QDateTime now = Clock::now();
    pool_->write([&](Connection& db) {
        db.execute("INSERT OR REPLACE INTO block_trash (id, card_id, block_json, deleted_at) VALUES (?, ?, ?, ?)", id,
                   cardID, blockJSON, now);
    });
}

QList<BlockTrashEntry> AppDatabase::fetchBlockTrash() const {
    return pool_->read([&](Connection& db) {
        QList<BlockTrashEntry> out;
        Statement s = db.cached("SELECT id, card_id, block_json, deleted_at FROM block_trash ORDER BY deleted_at DESC");
        const sql::RowReader row(s);
        while (s.step()) {
            try {
                out.append({row.get<QString>(0), row.get<QString>(1), row.get<QString>(2), row.get<QDateTime>(3)});
            } catch (const RowDecodingError&) {
                // A damaged entry cannot be restored; it is left in the table, out of the list.
            }
        }
        return out;
    });
}

void AppDatabase::deleteFromBlockTrash(const QString& id) {
    pool_->write([&](Connection& db) { db.execute("DELETE FROM block_trash WHERE id = ?", id); });
}

}  // namespace qn
