#include "config/TempAudio.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cerrno>
#include <utility>

#include "config/PrivateDataDir.h"
#include "core/Error.h"
#include "core/Files.h"
#include "core/UnfinishedFiles.h"

namespace qn {

namespace {

const QString kLeaf = QStringLiteral("orvex-note-audio");
const QByteArray kSuffix(".wav");

// How many fresh names a new file tries when a sweep takes them from under it.
constexpr int kNameAttempts = 8;

}  // namespace

QString TempAudio::folder() {
    try {
        return PrivateDataDir::ensure(kLeaf);
    } catch (const PrivateDataDir::Error& e) {
        throw Error(e.message());
    }
}

TempAudio TempAudio::create() {
    const QByteArray base =
        QFile::encodeName(QDir(folder()).filePath(QStringLiteral("audio-XXXXXX"))) + kSuffix;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        QByteArray path = base;
        const int fd = UnfinishedFiles::create(path, int(kSuffix.size()));
        if (fd < 0) throw Error(fileErrorText(errno));
        // Locked before anything is written: a sweep that saw the file first holds it, or
        // has removed its name already, and the next name is tried.
        if (lockWholeFile(fd, F_WRLCK) != FileLock::heldElsewhere &&
            isSameFile(fd, AT_FDCWD, path.constData())) {
            TempAudio file;
            file.fd_ = fd;
            file.path_ = QFile::decodeName(path);
            return file;
        }
        UnfinishedFiles::forget(fd);
        ::close(fd);
    }
    throw Error(QStringLiteral("another program kept removing it"));
}

TempAudio::~TempAudio() {
    release();
}

TempAudio::TempAudio(TempAudio&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::exchange(other.path_, QString())) {}

TempAudio& TempAudio::operator=(TempAudio&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::exchange(other.path_, QString());
    }
    return *this;
}

void TempAudio::release() {
    if (fd_ < 0) return;
    UnfinishedFiles::remove(fd_);
    ::close(fd_);
    fd_ = -1;
    path_.clear();
}

void TempAudio::append(const char* data, qsizetype size) {
    if (fd_ < 0) throw Error(QStringLiteral("the file is not open"));
    if (!writeAll(fd_, QByteArray::fromRawData(data, size))) throw Error(fileErrorText(errno));
}

int removeStaleTempAudio() {
    QString dir;
    try {
        dir = TempAudio::folder();
    } catch (const std::exception&) {
        return 0;
    }
    // A file in use holds its own lock, in this program or in another instance of it.
    return removeUnheldFiles(dir, [](QByteArrayView name) { return name.endsWith(QByteArrayView(kSuffix)); });
}

}  // namespace qn
