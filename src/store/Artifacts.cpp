// Artifacts: the stored files behind media blocks.

#include "store/AppDatabase.h"
#include "store/Blobs.h"
#include "store/ConnectionPool.h"
#include "store/RecordRows.h"

namespace qn {

using sql::Connection;

void AppDatabase::insertArtifactRow(Connection& db, const ArtifactRecord& artifact, const QList<BlobRef>& held) {
    // Judged under the write lock: a blob removed as unused is removed under it too.
    if (!artifact.blobPath.isEmpty() && !keepBlobInPlace(artifact.blobPath, held))
        throw BlobGoneError(QStringLiteral("The stored file %1 is gone.").arg(artifact.blobPath));
    rows::artifacts().insert(db, artifact);
}

void AppDatabase::insertArtifact(const ArtifactRecord& artifact, const QList<BlobRef>& held) {
    pool_->write([&](Connection& db) { insertArtifactRow(db, artifact, held); });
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

BlobRemoval AppDatabase::removeUnusedBlob(const BlobRef& blob) {
    if (!blob.written) return BlobRemoval::kept;
    return pool_->write([&](Connection& db) {
        // Under the write lock: an artifact stored after this judges its file under it too.
        const qint64 naming =
            db.queryInt64("SELECT COUNT(*) FROM artifacts WHERE blob_path = ? OR sha256 = ?", blob.path, blob.sha256);
        return naming == 0 ? removeBlobFile(blob.path) : BlobRemoval::kept;
    });
}

}  // namespace qn
