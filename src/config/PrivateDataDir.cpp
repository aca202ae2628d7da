/*
 * Chooses a per-user directory for a headless run, creates it and refuses it unless it is private.
 * The environment variable decides first; otherwise a base is picked, then the leaf is made below
 * it, each created directory passing the same check. The result goes back into the environment, so
 * later calls return it whatever leaf they name.
 */
#include "config/PrivateDataDir.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace qn {

QString PrivateDataDir::checkPrivate(const QString& path) {
    struct stat st {};
    const QByteArray native = QFile::encodeName(path);
    // lstat looks at the link itself; stat would follow it and the link test below could never
    // match.
    if (::lstat(native.constData(), &st) != 0) {
        return QStringLiteral("%1 cannot be read: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (S_ISLNK(st.st_mode)) return QStringLiteral("%1 is a symbolic link").arg(path);
    if (!S_ISDIR(st.st_mode)) return QStringLiteral("%1 is not a folder").arg(path);
    if (st.st_uid != ::geteuid()) return QStringLiteral("%1 belongs to another user").arg(path);
    // Mode 0700 leaves 0 under the mask and passes; 0750 leaves 050 and is refused.
    if ((st.st_mode & 077) != 0) return QStringLiteral("%1 is open to other users").arg(path);
    return {};
}

void PrivateDataDir::makePrivate(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    // An existing entry is no failure yet, since the check below judges it.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        throw Error(QStringLiteral("Could not create the data folder %1: %2")
                        .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
    const QString why = checkPrivate(path);
    if (!why.isEmpty()) throw Error(QStringLiteral("Refusing the data folder: %1.").arg(why));
}

QString PrivateDataDir::ensure(const QString& leaf) {
    QString base;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && checkPrivate(runtime).isEmpty()) {
        base = QDir::cleanPath(runtime);
    } else {
        QString tmp = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
        if (tmp.isEmpty()) tmp = QDir::tempPath();
        base = QDir::cleanPath(tmp) + QStringLiteral("/orvex-note-") + QString::number(::geteuid());
        // Must come before the leaf, because mkdir creates one level only.
        makePrivate(base);
    }
    const QString dir = base + QLatin1Char('/') + leaf;
    makePrivate(dir);
    return dir;
}

QString ensureHeadlessDataDir(const QString& leaf) {
    const QString current = qEnvironmentVariable("QN_DATA_DIR");
    if (!current.isEmpty()) return current;
    const QString dir = PrivateDataDir::ensure(leaf);
    qputenv("QN_DATA_DIR", QFile::encodeName(dir));
    return dir;
}

}  // namespace qn
