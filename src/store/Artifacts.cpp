// Artifacts: the stored files behind media blocks.

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <algorithm>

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

namespace {

// A blob's file name: its SHA-256 digest in lower-case hexadecimal.
bool isBlobName(const QString& name) {
    if (name.size() != 64) return false;
    return std::all_of(name.begin(), name.end(),
                       [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

}  // namespace

int AppDatabase::removeUnnamedBlobs(const QString& directory) {
    const QFileInfoList files = QDir(directory).entryInfoList(QDir::Files | QDir::NoSymLinks);
    QStringList candidates;
    for (const QFileInfo& file : files) {
        if (isBlobName(file.fileName())) candidates.append(file.fileName());
    }
    if (candidates.isEmpty()) return 0;
    // The digests and file names every artifact names, read once; only the files none of
    // them names are judged again, each under the write lock.
    const QSet<QString> named = pool_->read([&](Connection& db) {
        QSet<QString> out;
        sql::Statement rows = db.prepare("SELECT sha256, blob_path FROM artifacts");
        while (rows.step()) {
            out.insert(rows.columnText(0));
            out.insert(QFileInfo(rows.columnText(1)).fileName());
        }
        return out;
    });
    int removed = 0;
    for (const QString& name : std::as_const(candidates)) {
        if (named.contains(name)) continue;
        const QString path = QDir(directory).filePath(name);
        const BlobRemoval removal = pool_->write([&](Connection& db) {
            const qint64 naming =
                db.queryInt64("SELECT COUNT(*) FROM artifacts WHERE blob_path = ? OR sha256 = ?", path, name);
            return naming == 0 ? removeBlobFile(path) : BlobRemoval::kept;
        });
        if (removal == BlobRemoval::removed) ++removed;
    }
    return removed;
}

}  // namespace qn
