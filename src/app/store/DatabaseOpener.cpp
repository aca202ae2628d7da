#include "app/store/DatabaseOpener.h"

#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/Clock.h"
#include "core/Error.h"
#include "store/AppDatabase.h"
#include "store/Sqlite.h"

namespace qn {

namespace {

// SQLite's unix VFS: every connection that maps the index holds a shared lock on this
// byte of the "-shm" file for as long as it is open.
constexpr off_t kShmDeadManSwitchByte = 128;

// The database file itself, a symbolic link to it resolved: SQLite keeps the side files
// beside it.
QString databaseFile(const QString& path) {
    const QString real = QFileInfo(path).canonicalFilePath();
    return real.isEmpty() ? path : real;
}

// A regular file of this user with no other name: a side file SQLite made.
bool isOwnPlainFile(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
           st.st_uid == ::geteuid();
}

}  // namespace

bool DatabaseOpener::sharedMemoryInUse(const QString& shmPath) {
    const QByteArray native = QFile::encodeName(shmPath);
    const int fd = ::open(native.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = kShmDeadManSwitchByte;
    probe.l_len = 1;
    const bool inUse = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    return inUse;
}

QString DatabaseOpener::keepLogCopy(const QString& path) {
    const QString wal = path + QStringLiteral("-wal");
    const QFileInfo info(wal);
    if (!info.exists() || info.size() == 0) return {};
    const QString stamp = Clock::now().toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = wal + QStringLiteral(".kept-") + stamp;
    for (int n = 2; QFileInfo::exists(target); ++n) {
        target = wal + QStringLiteral(".kept-") + stamp + QLatin1Char('-') + QString::number(n);
    }
    if (!QFile::copy(wal, target)) return {};
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return target;
}

std::shared_ptr<AppDatabase> DatabaseOpener::open(const QString& path) {
    return open(path, [](const QString& p) { return std::make_shared<AppDatabase>(p); });
}

std::shared_ptr<AppDatabase> DatabaseOpener::open(const QString& path, const Attempt& attempt) {
    try {
        return attempt(path);
    } catch (const DatabaseError& e) {
        // Another program kept the file locked for the whole wait: another attempt without
        // the index would only wait as long again.
        if (e.isBusy()) throw Error(errorText(e), QString());
        // Else retried below; only the second attempt's error is reported.
    } catch (const std::exception&) {
        // Retried below; only the second attempt's error is reported.
    }
    const QString file = databaseFile(path);
    const QString shm = file + QStringLiteral("-shm");
    if (isOwnPlainFile(shm) && !sharedMemoryInUse(shm)) QFile::remove(shm);
    try {
        return attempt(path);
    } catch (const std::exception& e) {
        QString message = errorText(e);
        const QString kept = isOwnPlainFile(file + QStringLiteral("-wal")) ? keepLogCopy(file) : QString();
        if (!kept.isEmpty()) {
            message += QStringLiteral("\n\nThe latest saved changes are still in %1; a copy was kept at %2.")
                           .arg(file + QStringLiteral("-wal"), kept);
        }
        throw Error(message, kept);
    }
}

}  // namespace qn
