#include "config/FileMoves.h"

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace qn::config_detail {

bool pathExists(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool moveIfTargetFree(const QString& from, const QString& to) {
    if (!pathExists(from) || pathExists(to)) return false;
    const QByteArray src = QFile::encodeName(from);
    const QByteArray dst = QFile::encodeName(to);
    // RENAME_NOREPLACE closes the gap between the test above and the move: a plain
    // rename(2) would silently replace a file (or an empty directory) made meanwhile.
    if (::renameat2(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without RENAME_NOREPLACE: best effort with the test just made.
    if (pathExists(to)) return false;
    return ::rename(src.constData(), dst.constData()) == 0;
}

}  // namespace qn::config_detail
