/*
 * Writes files atomically, reads them within size bounds, removes leftovers nobody has locked, and
 * works out the modes of new files and folders. A write goes to a temporary file in the
 * destination folder, is synced and then renamed over the target; the folder is synced last. The
 * bounded reads open first and judge type and size through the descriptor, so the file checked is
 * the file read. Modes meant for the user's own files derive from the umask that usePrivateUmask()
 * saves before it tightens the process's.
 */
#include "core/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/Error.h"

namespace qn {

namespace {

// -1 until usePrivateUmask() has stored a value; a real umask is never negative.
std::atomic<int> g_userUmask{-1};

// Only the Owner, Group and Other flags count; Qt's separate User flags are ignored. ReadOwner,
// WriteOwner and ReadGroup together give 0640.
mode_t modeOf(QFileDevice::Permissions p) {
    mode_t mode = 0;
    if (p & QFileDevice::ReadOwner) mode |= S_IRUSR;
    if (p & QFileDevice::WriteOwner) mode |= S_IWUSR;
    if (p & QFileDevice::ExeOwner) mode |= S_IXUSR;
    if (p & QFileDevice::ReadGroup) mode |= S_IRGRP;
    if (p & QFileDevice::WriteGroup) mode |= S_IWGRP;
    if (p & QFileDevice::ExeGroup) mode |= S_IXGRP;
    if (p & QFileDevice::ReadOther) mode |= S_IROTH;
    if (p & QFileDevice::WriteOther) mode |= S_IWOTH;
    if (p & QFileDevice::ExeOther) mode |= S_IXOTH;
    return mode;
}

// Makes the folder and its missing parents with `mode` (0700 unless told); those it made
// are appended to `made`, outermost first.
bool makeFolders(const QString& folder, mode_t mode = 0700, QStringList* made = nullptr) {
    const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
    struct stat st {};
    // An existing folder ends the recursion and keeps the mode it has; only folders made here get
    // `mode`.
    if (::stat(QFile::encodeName(clean).constData(), &st) == 0) return S_ISDIR(st.st_mode);
    const QString parent = QFileInfo(clean).absolutePath();
    if (parent != clean && !makeFolders(parent, mode, made)) return false;
    // EEXIST means someone else made it since the stat above. That is a success, but the folder is
    // not added to `made`, so a later discard() leaves it alone.
    if (::mkdir(QFile::encodeName(clean).constData(), mode) != 0) return errno == EEXIST;
    if (made) made->append(clean);
    // mkdir applies the process's umask; set exactly what was asked for.
    ::chmod(QFile::encodeName(clean).constData(), mode);
    return true;
}

// Reads errno, so it must be called before any other call can change it.
QString systemError() {
    return fileErrorText(errno);
}

// Writes `bytes` to a new temporary file beside `path` with `mode`, checking every write,
// the sync and the close; returns its path. Throws qn::Error naming `path`, with no
// temporary file left.
QByteArray writeTemporary(const QString& path, const QByteArray& bytes, mode_t mode) {
    const QFileInfo info(path);
    // In the same folder, so that the later rename stays within one file system. For /a/b.json the
    // template is /a/.b.json.XXXXXX, and mkostemp writes the final name into this buffer.
    QByteArray temporary = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                                             QStringLiteral(".XXXXXX"));
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // created 0600
    if (fd < 0) throw Error(QStringLiteral("Could not write %1: %2").arg(path, systemError()));
    // fchmod is not subject to the umask, so the mode is exact. The sync comes before the rename;
    // otherwise a crash could leave the final name on a file whose contents never reached the
    // disk.
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    // The reason is taken now because close() and unlink() may overwrite errno.
    QString why = ok ? QString() : systemError();
    if (::close(fd) != 0 && ok) {
        ok = false;
        why = systemError();
    }
    if (!ok) {
        ::unlink(temporary.constData());
        throw Error(QStringLiteral("Could not write %1: %2").arg(path, why));
    }
    return temporary;
}

// Gives the temporary file its name. rename() replaces whatever stands at the path, a
// symbolic link included, and never writes through it.
bool moveIntoPlace(const QByteArray& temporary, const QString& path) {
    return ::rename(temporary.constData(),
                    QFile::encodeName(QFileInfo(path).absoluteFilePath()).constData()) == 0;
}

// Makes the renames in `folder` durable; a file system that cannot sync a folder is no error.
void syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

// Without `permissions` the file gets 0600. Missing parent folders are made 0700 whatever the
// file's mode is.
void writeFileAtomically(const QString& path, const QByteArray& bytes,
                         std::optional<QFileDevice::Permissions> permissions) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!makeFolders(folder)) {
        throw Error(QStringLiteral("Could not create the folder %1.").arg(folder));
    }
    const QByteArray temporary =
        writeTemporary(path, bytes, permissions ? modeOf(*permissions) : (S_IRUSR | S_IWUSR));
    if (!moveIntoPlace(temporary, path)) {
        // Read before unlink(), which may change errno.
        const QString why = systemError();
        ::unlink(temporary.constData());
        throw Error(QStringLiteral("Could not write %1: %2").arg(path, why));
    }
    syncFolder(folder);
}

AtomicFileSet::AtomicFileSet(const QString& folder, QFileDevice::Permissions permissions, Folders folders)
    : folder_(folder), mode_(modeOf(permissions)) {
    const mode_t folderMode = folders == Folders::privateToUser ? mode_t(0700) : mode_t(0777 & ~userUmask());
    if (!makeFolders(folder, folderMode, &madeFolders_)) {
        // The destructor does not run for an object whose constructor throws, so the parents
        // already made are removed here.
        discard();
        throw Error(QStringLiteral("Could not create the folder %1.").arg(QDir::toNativeSeparators(folder)));
    }
}

AtomicFileSet::~AtomicFileSet() {
    discard();
}

// Only a temporary file is written; nothing appears under its final name before commit(). One
// failure drops the whole set, files added earlier included.
void AtomicFileSet::add(const QString& name, const QByteArray& bytes) {
    const QString path = QDir(folder_).filePath(name);
    try {
        written_.append({writeTemporary(path, bytes, mode_), QFile::encodeName(path)});
    } catch (...) {
        discard();
        throw;
    }
}

// Renames in the order of add(), taking each file off the list once it has its name, so discard()
// only touches the rest. If the second of three renames fails, the first file stays in place and
// the temporaries of the second and third are deleted: each file is replaced atomically, the set
// is not.
void AtomicFileSet::commit() {
    while (!written_.isEmpty()) {
        const auto& [temporary, path] = written_.constFirst();
        if (::rename(temporary.constData(), path.constData()) != 0) {
            // Both texts are copied before discard(), which changes errno and clears the list that
            // `path` refers into.
            const QString why = systemError();
            const QString failed = QFile::decodeName(path);
            // What was named before stays (a folder made for the set then holds it, and stays).
            discard();
            throw Error(QStringLiteral("Could not write %1: %2").arg(failed, why));
        }
        written_.removeFirst();
    }
    // The folders now belong to the finished set; with the list empty, the destructor removes
    // nothing.
    madeFolders_.clear();
    syncFolder(folder_);
}

// Both lists are left empty, so a second call, such as the destructor's after a failed add(), does
// nothing.
void AtomicFileSet::discard() {
    for (const auto& entry : std::as_const(written_)) ::unlink(entry.first.constData());
    written_.clear();
    // Innermost first; rmdir leaves a folder that something else has put a file in.
    for (auto it = madeFolders_.crbegin(); it != madeFolders_.crend(); ++it)
        ::rmdir(QFile::encodeName(*it).constData());
    madeFolders_.clear();
}

QString fileErrorText(int errnum) {
    if (errnum == ENOSPC || errnum == EDQUOT) return QStringLiteral("the disk is full");
    return QString::fromLocal8Bit(std::strerror(errnum));
}

namespace {

// Up to `maxBytes` + 1 bytes of `fd` from where it stands (`expected` is what fstat
// said it holds; the file may have grown since): nothing when a read fails.
std::optional<QByteArray> readUpTo(int fd, qint64 expected, qsizetype maxBytes) {
    // The extra byte reveals growth. With 10 bytes expected the buffer holds 11: an unchanged file
    // yields 10 and then end of file, a grown one fills all 11.
    QByteArray bytes(qsizetype(std::min<qint64>(expected, maxBytes)) + 1, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
        // read() may return less than asked for, so the loop goes on until the buffer is full or
        // the file ends.
        const ssize_t n = ::read(fd, bytes.data() + got, static_cast<size_t>(bytes.size() - got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        got += n;
    }
    bytes.truncate(got);
    return bytes;
}

QString tooLargeText(const QString& name, const UserFileKind& kind) {
    return QStringLiteral("%1 is too large: %2 may be at most %3 MB")
        .arg(name, QLatin1String(kind.noun))
        .arg(kind.maxBytes / kMiB);
}

}  // namespace

// Every refusal gives the same empty result. O_NOFOLLOW rejects a symbolic link as the last part
// of the path, and O_NONBLOCK keeps a FIFO from holding up the open.
std::optional<QByteArray> readRegularFile(const QString& path, qsizetype maxBytes) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<QByteArray> out;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= maxBytes) {
        out = readUpTo(fd, st.st_size, maxBytes);
        // Never what was added after the size was judged.
        if (out && out->size() > st.st_size) out->truncate(qsizetype(st.st_size));
    }
    ::close(fd);
    return out;
}

// Three outcomes: the bytes; nothing with `why` empty, when no such file exists; nothing with
// `why` set, when something is there but cannot be used. Callers must look at `why` to tell the
// last two apart. Unlike readRegularFile(), it follows symbolic links.
std::optional<QByteArray> readSettingsFile(const QString& path, qsizetype maxBytes, QString& why) {
    why.clear();
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: opening a FIFO never waits for a writer; a regular file reads as usual.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // Saved because the lstat() below may overwrite errno.
        const int error = errno;
        struct stat link {};
        // Nothing is there (also when a folder on the way is a file).
        if (error != ENOENT && error != ENOTDIR) {
            why = fileErrorText(error);
        } else if (::lstat(name.constData(), &link) == 0 && S_ISLNK(link.st_mode)) {
            // open() follows the link and finds nothing, while lstat() finds the link itself.
            why = QStringLiteral("it is a symbolic link to nothing");
        }
        return std::nullopt;
    }
    struct stat st {};
    std::optional<QByteArray> out;
    if (::fstat(fd, &st) != 0) {
        why = systemError();
    } else if (S_ISDIR(st.st_mode)) {
        why = QStringLiteral("it is a folder");
    } else if (!S_ISREG(st.st_mode)) {
        why = QStringLiteral("it is not a regular file");
    } else if (st.st_size > maxBytes) {
        why = QStringLiteral("it is larger than %1 MB").arg(maxBytes / kMiB);
    } else {
        out = readUpTo(fd, st.st_size, maxBytes);
        if (!out) why = systemError();
        // Never what was added after the size was judged.
        if (out && out->size() > st.st_size) out->truncate(qsizetype(st.st_size));
    }
    ::close(fd);
    return out;
}

// A rename onto a symbolic link replaces the link. Resolving a link to a regular file first lets
// the target be replaced and the link survive; in all other cases the path comes back unchanged.
QString settingsFileToWrite(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat link {};
    struct stat target {};
    if (::lstat(name.constData(), &link) != 0 || !S_ISLNK(link.st_mode)) return path;
    if (::stat(name.constData(), &target) != 0 || !S_ISREG(target.st_mode)) return path;
    const QString resolved = QFileInfo(path).canonicalFilePath();
    // canonicalFilePath() is empty when the target has vanished since the stat.
    return resolved.isEmpty() ? path : resolved;
}

UserFile::UserFile(const QString& path, const UserFileKind& kind)
    : name_(QFileInfo(path).fileName()), kind_(kind) {
    if (name_.isEmpty()) name_ = path;
    // O_NONBLOCK: opening a FIFO never waits for a writer; a regular file reads as usual.
    fd_ = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    // Thrown directly, not through fail(), as there is no descriptor to close yet.
    if (fd_ < 0) throw UserFileError(QStringLiteral("Couldn't read %1: %2").arg(name_, systemError()));
    struct stat st {};
    if (::fstat(fd_, &st) != 0) fail(QStringLiteral("Couldn't read %1: %2").arg(name_, systemError()));
    if (!S_ISREG(st.st_mode)) fail(QStringLiteral("%1 is not a regular file").arg(name_));
    size_ = st.st_size;
    if (size_ > kind_.maxBytes) {
        fail(tooLargeText(name_, kind_));
    }
}

UserFile::~UserFile() {
    if (fd_ >= 0) ::close(fd_);
}

// Serves the constructor: when that throws, the destructor does not run, so the descriptor is
// closed here. Callers build `why` first, while errno is still that of the failed call.
void UserFile::fail(const QString& why) const {
    ::close(fd_);
    throw UserFileError(why);
}

QByteArray UserFile::readAll() const {
    std::optional<QByteArray> bytes;
    // Rewinding lets readAll() be called more than once; each call that reads successfully sets
    // grew_ anew.
    if (::lseek(fd_, 0, SEEK_SET) == 0) bytes = readUpTo(fd_, size_, kind_.maxBytes);
    if (!bytes) throw UserFileError(QStringLiteral("Couldn't read %1: %2").arg(name_, systemError()));
    // A byte past the size judged at the open says the file is still being written: what
    // was added since is not part of what was judged.
    grew_ = bytes->size() > size_;
    if (grew_) bytes->truncate(qsizetype(size_));
    return std::move(*bytes);
}

// The name leads to the file already opened, even if its path has since been renamed or replaced.
// It works only within this process and while this object keeps the descriptor open.
QString UserFile::openName() const {
    return QStringLiteral("/proc/self/fd/%1").arg(fd_);
}

QByteArray readUserFile(const QString& path, const UserFileKind& kind) {
    return UserFile(path, kind).readAll();
}

// Does not wait. The lock belongs to the open file description, not the process, so it also
// conflicts with a separate open in the same process, and it goes when the last descriptor for
// that description closes. A length of 0 covers the file to its end, however far it grows.
FileLock lockWholeFile(int fd, short type) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return FileLock::taken;
    return errno == EAGAIN || errno == EACCES ? FileLock::heldElsewhere : FileLock::unsupported;
}

// Device and inode together identify a file. A symbolic link at `name` is compared as itself, so a
// link to the opened file does not count as the same.
bool isSameFile(int fd, int dirFd, const char* name) {
    struct stat opened = {};
    struct stat named = {};
    return ::fstat(fd, &opened) == 0 && ::fstatat(dirFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

int removeUnheldFiles(const QString& directory, const std::function<bool(QByteArrayView)>& matches) {
    const int dirFd =
        ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) return 0;
    // On success the stream owns dirFd: closedir() closes it, and it stays usable for openat() and
    // unlinkat() until then.
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (!matches(QByteArrayView(name))) continue;
        const int fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) continue;
        struct stat st = {};
        // The order matters. A read lock, which a read-only descriptor allows, is refused while
        // someone holds a write lock. The name is compared only after the lock is taken, since it
        // may have passed to another file between the open and the lock. Only regular files of the
        // effective user are removed.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            lockWholeFile(fd, F_RDLCK) == FileLock::taken && isSameFile(fd, dirFd, name) &&
            ::unlinkat(dirFd, name, 0) == 0)
            ++removed;
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

bool isRegularFileNoFollow(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// Only the first call stores the previous umask. A second would find the 077 set by the first and
// must not record that as the user's.
void usePrivateUmask() {
    const mode_t previous = ::umask(077);
    int expected = -1;
    g_userUmask.compare_exchange_strong(expected, int(previous));
}

// Starts from 0666, so execute is never granted: a umask of 022 gives 0644. Qt's User flags are
// set along with the Owner ones.
QFileDevice::Permissions userFilePermissions() {
    const mode_t mode = 0666 & ~userUmask();
    QFileDevice::Permissions p;
    if (mode & S_IRUSR) p |= QFileDevice::ReadOwner | QFileDevice::ReadUser;
    if (mode & S_IWUSR) p |= QFileDevice::WriteOwner | QFileDevice::WriteUser;
    if (mode & S_IRGRP) p |= QFileDevice::ReadGroup;
    if (mode & S_IWGRP) p |= QFileDevice::WriteGroup;
    if (mode & S_IROTH) p |= QFileDevice::ReadOther;
    if (mode & S_IWOTH) p |= QFileDevice::WriteOther;
    return p;
}

// With a umask of 022, new folders get 0755.
bool makeUserFolders(const QString& folder) { return makeFolders(folder, 0777 & ~userUmask()); }

bool makePrivateFolders(const QString& folder) { return makeFolders(folder); }

mode_t userUmask() {
    const int saved = g_userUmask.load();
    // Once usePrivateUmask() has run, the process's own umask is 077, so the saved value is the
    // one that reflects the user's choice.
    if (saved >= 0) return mode_t(saved);
    // Not changed: the current one (reading it means setting it, so set it back).
    const mode_t current = ::umask(022);
    ::umask(current);
    return current;
}

// Logging is best effort: a line that cannot be written is dropped without an error. The mutex
// keeps lines from different threads of this process apart, and O_APPEND puts each write at the
// current end of the file. Mode 0600 applies only when the file is created.
void appendPrivateLogLine(const QString& path, const QString& line) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    makeFolders(QFileInfo(path).absolutePath());
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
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

// Continues after partial writes and interruptions. On false, errno is still that of the failed
// write, which writeTemporary() turns into its message.
bool writeAll(int fd, const QByteArray& bytes) {
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

RemoveFileOnExit::~RemoveFileOnExit() {
    // An empty path_ means there is nothing to remove.
    if (!path_.isEmpty()) QFile::remove(path_);
}

}  // namespace qn
