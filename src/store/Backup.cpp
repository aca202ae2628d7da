// A consistent copy of the database file through SQLite's online backup.

#include <QFile>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include "store/AppDatabase.h"
#include "store/ConnectionPool.h"
#include "store/Sqlite.h"

namespace qn {

using sql::Connection;

void AppDatabase::backupTo(const QString& path) const {
    // SQLite opens the copy's side files by name (its journal first): one planted there
    // that is not the copy's own (a named pipe would hold the open for ever, a link would
    // be written through) is judged as opening the notebook judges its own, and refused.
    if (std::optional<QString> problem = sql::ConnectionPool::foreignSideFile(path)) {
        throw SideFileError(
            QStringLiteral("Could not create the database copy %1: %2, which is left as it is.").arg(path, *problem),
            SQLITE_CANTOPEN, SQLITE_CANTOPEN);
    }
    // Create the file owner-only before SQLite opens it, so the copy is never readable by
    // others, not even for a moment.
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw DatabaseError(QStringLiteral("Could not create the database copy %1.").arg(path), SQLITE_CANTOPEN,
                            SQLITE_CANTOPEN);
    }
    ::close(fd);
    try {
        pool_->read([&](Connection& source) {
            Connection copy(path, Connection::Mode::ReadWrite);
            sqlite3_backup* backup = sqlite3_backup_init(copy.handle(), "main", source.handle(), "main");
            if (!backup) copy.fail(sqlite3_errcode(copy.handle()), "backup");
            const int stepped = sqlite3_backup_step(backup, -1);
            const int finished = sqlite3_backup_finish(backup);
            if (stepped != SQLITE_DONE) copy.fail(stepped, "backup");
            if (finished != SQLITE_OK) copy.fail(finished, "backup");
        });
    } catch (...) {
        QFile::remove(path);
        throw;
    }
}

}  // namespace qn
