// Artifacts: the stored files behind media blocks.

#include <QFile>

#include "store/AppDatabase.h"
#include "store/Blobs.h"
#include "store/ConnectionPool.h"
#include "store/RecordRows.h"

namespace qn {

using sql::Connection;

void AppDatabase::insertArtifact(const ArtifactRecord& artifact) {
    pool_->write([&](Connection& db) { rows::artifacts().insert(db, artifact); });
}

std::optional<ArtifactRecord> AppDatabase::fetchArtifact(const QString& id) const {
    return pool_->read([&](Connection& db) { return rows::artifacts().fetchOne(db, rows::artifacts().selectByIdSQL(), id); });
}

QList<ArtifactRecord> AppDatabase::fetchArtifacts(const QString& cardID) const {
    static const std::string sqlText = rows::artifacts().selectSQL() + " WHERE card_id = ? AND deleted_at IS NULL";
    return pool_->read([&](Connection& db) { return rows::artifacts().fetchAll(db, sqlText, cardID); });
}

qint64 AppDatabase::countArtifacts() const {
    return pool_->read(
        [&](Connection& db) { return db.queryInt64("SELECT COUNT(*) FROM artifacts WHERE deleted_at IS NULL"); });
}

bool AppDatabase::removeUnusedBlob(const BlobRef& blob) {
    if (!blob.written) return false;
    return pool_->write([&](Connection& db) {
        // Under the write lock: an artifact stored after this judges its file under it too.
        const qint64 naming =
            db.queryInt64("SELECT COUNT(*) FROM artifacts WHERE blob_path = ? OR sha256 = ?", blob.path, blob.sha256);
        return naming == 0 && QFile::remove(blob.path);
    });
}

}  // namespace qn
