#include "core/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include "core/Error.h"

namespace qn {

void writeFileAtomically(const QString& path, const QByteArray& bytes,
                         std::optional<QFileDevice::Permissions> permissions) {
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) {
        throw Error(QStringLiteral("Could not create the folder %1.").arg(info.absolutePath()));
    }
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) {
        throw Error(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
    }
    if (permissions && !file.setPermissions(*permissions)) {
        file.cancelWriting();
        throw Error(QStringLiteral("Could not set the permissions of %1.").arg(path));
    }
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        const QString why = file.errorString();
        file.cancelWriting();
        throw Error(QStringLiteral("Could not write %1: %2").arg(path, why));
    }
}

void appendPrivateLogLine(const QString& path, const QString& line) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    QByteArray bytes = line.toUtf8();
    bytes.append('\n');
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n <= 0) break;
        p += n;
        left -= n;
    }
    ::close(fd);
}

}  // namespace qn
