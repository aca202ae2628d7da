#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "core/Error.h"

namespace qn {

class AppDatabase;

// Opens the card database for the central state without ever discarding saved data.
//
// When the first attempt fails, the shared-memory index "<path>-shm" (which SQLite
// rebuilds from the database and its log) is removed, unless another process is using
// it, and the file is opened once more; not when it failed because another program kept
// the file locked past the wait (an attempt waits for that already). The write-ahead log "<path>-wal" holds committed
// transactions and is never deleted: when the second attempt fails too, a copy of it is
// kept beside the database under a dated name and the error says where. The side files are
// those beside the database file itself (a symbolic link to it resolved), and only regular
// files of this user with no other name are removed or copied.
class DatabaseOpener {
public:
    DatabaseOpener() = delete;

    // The database could not be opened. `message()` is the last error's description,
    // followed by where the copy of the write-ahead log was kept, when one was made.
    class Error : public qn::Error {
    public:
        Error(const QString& message, QString keptLogPath)
            : qn::Error(message), keptLogPath_(std::move(keptLogPath)) {}
        // The dated copy of the write-ahead log, or empty.
        const QString& keptLogPath() const noexcept { return keptLogPath_; }

    private:
        QString keptLogPath_;
    };

    // Throws DatabaseOpener::Error.
    static std::shared_ptr<AppDatabase> open(const QString& path);
    // The same with another way of making one attempt (tests).
    using Attempt = std::function<std::shared_ptr<AppDatabase>(const QString& path)>;
    static std::shared_ptr<AppDatabase> open(const QString& path, const Attempt& attempt);

    // True when a process other than this one holds SQLite's shared lock on the
    // shared-memory index at `shmPath` (a live connection uses it).
    static bool sharedMemoryInUse(const QString& shmPath);

    // Copies "<path>-wal" to "<path>-wal.kept-<UTC yyyyMMdd-HHmmss>" (a number is added
    // when that name is taken). Returns the copy's path, or empty when there is no
    // log, it is empty or it could not be copied.
    static QString keepLogCopy(const QString& path);
};

}  // namespace qn
