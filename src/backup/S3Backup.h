#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>

#include "config/S3Config.h"
#include "core/Cancel.h"
#include "core/TestSeams.h"

namespace qn {

class AppDatabase;

struct BackupResult {
    int uploaded = 0;
    int errors = 0;
    // The text of the first failure (a failed snapshot, an unreadable blob or folder, a
    // refused or failed upload); empty when there was none. Never holds the secret key.
    QString firstError;
};

// Called after every file with the fraction done (0 to 1) and "Uploading n/total…".
using BackupProgress = std::function<void(double fraction, const QString& status)>;

// Copies the notebook to the bucket, one object per file, one after another:
// "db.sqlite" (a consistent snapshot taken from `database` through SQLite's online backup
// into a private temporary file, deleted once it has gone up), then every entry of
// "<data dir>/blobs" in listing order as "blobs/<name>" (hidden files included;
// subfolders and the temporary files of blobs still being written skipped; a missing
// blob folder means no blobs). The folder is listed after the snapshot is taken, so
// every artifact in the snapshot has its blob among the objects. Keys go under the
// configured prefix. Each file is hashed and streamed from disk in its turn, so memory
// does not grow with the data set; snapshot and hashing run on a worker thread, the
// upload on the calling thread, whose event loop keeps running throughout.
//
// Never throws (a cancelled run ends early with what it counted). A file that could not
// be read or snapshotted counts as an error, as does a failed upload; the run goes on
// with the next file. A run with errors == 0 is a complete backup. When there is
// nothing to copy the result is (0, 0) and `onProgress` is not called; otherwise it is
// called on the calling thread after every file.
QCoro::Task<BackupResult> runS3Backup(S3Config config, const AppDatabase& database, BackupProgress onProgress,
                                      CancelToken cancel = {});

#ifdef QN_TEST_SEAMS
// Tests: called on the run's thread just before the database snapshot is taken (an empty
// function: nothing). Tests set it and clear it.
void setBeforeBackupSnapshotForTesting(std::function<void()> hook);
#endif

}  // namespace qn
