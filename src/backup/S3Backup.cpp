#include "backup/S3Backup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "backup/S3Uploader.h"
#include "config/Config.h"
#include "core/Error.h"
#include "core/SignalWait.h"
#include "store/AppDatabase.h"
#include "store/Blobs.h"

namespace qn {

namespace {

// A worker thread that is always joined before it is deleted, also when the coroutine
// waiting for it is destroyed first.
struct JoinThread {
    void operator()(QThread* thread) const {
        thread->wait();
        delete thread;
    }
};

// Runs `work` on a thread of its own and resumes the caller on its own thread when it
// is done; the caller's event loop keeps running meanwhile. Exceptions pass through.
// Callers pass a named function object: GCC 12 destroys a lambda temporary written
// inside a co_await expression twice.
QCoro::Task<QByteArray> offThread(std::function<QByteArray()> work) {
    struct State {
        QByteArray value;
        std::exception_ptr error;
    };
    auto state = std::make_shared<State>();
    std::unique_ptr<QThread, JoinThread> thread(QThread::create([state, work = std::move(work)]() mutable {
        try {
            state->value = work();
        } catch (...) {
            state->error = std::current_exception();
        }
    }));
    // Listening before the start: a thread that ends at once is not missed.
    SignalWait finished(thread.get(), &QThread::finished);
    thread->start();
    co_await finished;
    thread.reset();
    if (state->error) std::rethrow_exception(state->error);
    co_return state->value;
}

struct BackupObject {
    QString key;
    QString path;  // a blob file; empty for the database snapshot
};

// The blob folder's files as backup objects, in listing order: subfolders are not part of
// the blob store, and a blob still being written (its temporary name) is not a blob yet.
// Nothing when the folder is missing; an error when it cannot be listed.
std::optional<QList<BackupObject>> listBlobs(const QDir& blobs) {
    QList<BackupObject> objects;
    const QFileInfo folder(blobs.path());
    if (!folder.exists()) return objects;
    if (!folder.isDir() || !folder.isReadable()) return std::nullopt;
    const QFileInfoList entries = blobs.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir() || isUnfinishedBlobName(QFile::encodeName(entry.fileName()))) continue;
        objects.append({QStringLiteral("blobs/") + entry.fileName(), entry.absoluteFilePath()});
    }
    return objects;
}

#ifdef QN_TEST_SEAMS
std::function<void()> gBeforeSnapshot;
#endif

}  // namespace

#ifdef QN_TEST_SEAMS
void setBeforeBackupSnapshotForTesting(std::function<void()> hook) {
    gBeforeSnapshot = std::move(hook);
}
#endif

QCoro::Task<BackupResult> runS3Backup(S3Config config, const AppDatabase& database, BackupProgress onProgress,
                                      CancelToken cancel) {
    BackupResult result;
    const auto failed = [&](const QString& text) {
        ++result.errors;
        if (result.firstError.isEmpty()) result.firstError = text;
    };

    if (cancel.isCancelled()) co_return result;
    // The database snapshot first, then the blob folder's list: a blob is stored before any
    // artifact names it, so every artifact in the snapshot has its file in the list.
    // A private folder (0700) holds the snapshot (0600) until it has gone up.
    const QString key = QStringLiteral("db.sqlite");
    auto work =
        std::make_unique<QTemporaryDir>(QDir(QDir::tempPath()).filePath(QStringLiteral("qn-backup-XXXXXX")));
    const QString snapshot = work->filePath(key);
    std::optional<QByteArray> snapshotHash;
#ifdef QN_TEST_SEAMS
    if (gBeforeSnapshot) gBeforeSnapshot();
#endif
    try {
        if (!work->isValid()) throw Error(QStringLiteral("Could not create a folder for the database copy."));
        const std::function<QByteArray()> copyAndHash = [&database, snapshot] {
            database.backupTo(snapshot);
            return hashFile(snapshot);
        };
        snapshotHash = co_await offThread(copyAndHash);
    } catch (const std::exception& e) {
        failed(key + QStringLiteral(": ") + errorText(e));
    }

    // Each file is read only in its turn.
    const QDir blobs(Config::blobDir());
    const std::optional<QList<BackupObject>> blobObjects = listBlobs(blobs);
    const int listingErrors = blobObjects ? 0 : 1;
    if (!blobObjects) failed(QStringLiteral("Could not list the blob folder %1.").arg(blobs.path()));
    QList<BackupObject> objects{{key, QString()}};
    if (blobObjects) objects.append(*blobObjects);

    const qsizetype total = objects.size();
    const S3Uploader uploader(config);
    for (qsizetype i = 0; i < objects.size(); ++i) {
        if (cancel.isCancelled()) break;
        const BackupObject& object = objects[i];
        try {
            if (object.path.isEmpty()) {
                // A failed snapshot was counted when it was taken.
                if (snapshotHash) {
                    co_await uploader.uploadFile(snapshot, object.key, *snapshotHash, cancel);
                    ++result.uploaded;
                }
                work.reset();
            } else {
                const QString path = object.path;
                const std::function<QByteArray()> hashBlob = [path] { return hashFile(path); };
                const QByteArray hash = co_await offThread(hashBlob);
                co_await uploader.uploadFile(path, object.key, hash, cancel);
                ++result.uploaded;
            }
        } catch (const CancelledError&) {
            break;
        } catch (const std::exception& e) {
            failed(object.key + QStringLiteral(": ") + errorText(e));
        }
        const qsizetype done = result.uploaded + result.errors - listingErrors;
        if (onProgress) {
            onProgress(static_cast<double>(done) / static_cast<double>(total),
                       QStringLiteral("Uploading %1/%2…").arg(done).arg(total));
        }
    }
    co_return result;
}

}  // namespace qn
