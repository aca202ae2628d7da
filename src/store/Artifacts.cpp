// Artifacts: the stored files behind media blocks.

#include "store/AppDatabase.h"
#include "store/ConnectionPool.h"
#include "store/RecordRows.h"

namespace qn {

using sql::Connection;
using sql::Statement;

void AppDatabase::insertArtifact(const ArtifactRecord& artifact) {
    pool_->write([&](Connection& db) {
        Statement s = db.cached(rows::artifacts().insertSQL());
        rows::artifacts().bindInsert(s, artifact);
        s.run();
    });
}

std::optional<ArtifactRecord> AppDatabase::fetchArtifact(const QString& id) const {
    static const std::string sqlText = rows::artifacts().selectSQL() + " WHERE id = ?";
    return pool_->read([&](Connection& db) {
        Statement s = db.cached(sqlText);
        s.bindAll(id);
        return rows::artifacts().readOne(s);
    });
}

QList<ArtifactRecord> AppDatabase::fetchArtifacts(const QString& cardID) const {
    static const std::string sqlText = rows::artifacts().selectSQL() + " WHERE card_id = ? AND deleted_at IS NULL";
    return pool_->read([&](Connection& db) {
        Statement s = db.cached(sqlText);
        s.bindAll(cardID);
        return rows::artifacts().readAll(s);
    });
}

qint64 AppDatabase::countArtifacts() const {
    return pool_->read(
        [&](Connection& db) { return db.queryInt64("SELECT COUNT(*) FROM artifacts WHERE deleted_at IS NULL"); });
}

}  // namespace qn
