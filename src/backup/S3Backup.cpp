#include "backup/S3Backup.h"

#include <QDir>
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

}  // namespace

QCoro::Task<BackupResult> runS3Backup(S3Config config, const AppDatabase& database, BackupProgress onProgress,
                                      CancelToken cancel) {
    BackupResult result;
    const auto failed = [&](const QString& text) {
        ++result.errors;
        if (result.firstError.isEmpty()) result.firstError = text;
    };

    // The list first; each file is read only in its turn.
    QList<BackupObject> objects{{QStringLiteral("db.sqlite"), QString()}};
    const QDir blobs(Config::blobDir());
    bool listingFailed = false;
    if (QFileInfo(blobs.path()).exists()) {
        if (!QFileInfo(blobs.path()).isDir() || !QFileInfo(blobs.path()).isReadable()) {
            listingFailed = true;
        } else {
            const QFileInfoList entries =
                blobs.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
            for (const QFileInfo& entry : entries) {
                if (entry.isDir()) continue;  // subfolders are not part of the blob store
                objects.append({QStringLiteral("blobs/") + entry.fileName(), entry.absoluteFilePath()});
            }
        }
    }
    if (listingFailed) failed(QStringLiteral("Could not list the blob folder %1.").arg(blobs.path()));

    const qsizetype total = objects.size();
    const S3Uploader uploader(config);
    for (qsizetype i = 0; i < objects.size(); ++i) {
        if (cancel.isCancelled()) break;
        const QString key = objects[i].key;
        const QString path = objects[i].path;
        try {
            if (path.isEmpty()) {
                // A private folder (0700) holds the snapshot (0600) and goes with it.
                QTemporaryDir work(QDir(QDir::tempPath()).filePath(QStringLiteral("qn-backup-XXXXXX")));
                if (!work.isValid()) throw Error(QStringLiteral("Could not create a folder for the database copy."));
                const QString snapshot = work.filePath(QStringLiteral("db.sqlite"));
                const std::function<QByteArray()> copyAndHash = [&database, snapshot] {
                    database.backupTo(snapshot);
                    return hashFile(snapshot);
                };
                const QByteArray hash = co_await offThread(copyAndHash);
                co_await uploader.uploadFile(snapshot, key, hash, cancel);
            } else {
                const std::function<QByteArray()> hashBlob = [path] { return hashFile(path); };
                const QByteArray hash = co_await offThread(hashBlob);
                co_await uploader.uploadFile(path, key, hash, cancel);
            }
            ++result.uploaded;
        } catch (const CancelledError&) {
            break;
        } catch (const std::exception& e) {
            failed(key + QStringLiteral(": ") + errorText(e));
        }
        const qsizetype done = result.uploaded + result.errors - (listingFailed ? 1 : 0);
        if (onProgress) {
            onProgress(static_cast<double>(done) / static_cast<double>(total),
                       QStringLiteral("Uploading %1/%2…").arg(done).arg(total));
        }
    }
    co_return result;
}

}  // namespace qn
