#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <QStringList>
#include <QList>
#include <functional>
#include <optional>
#include <utility>

#include "core/Error.h"

namespace qn {

// Owner read/write only.
inline constexpr QFileDevice::Permissions kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Writes `bytes` to `path` atomically (temporary file in the same directory, then
// rename), creating the parent directories (0700). The file has `permissions` (owner
// read/write when not given) from its creation. A symbolic link at `path` is replaced
// by the file; its target is never written. Throws qn::Error on failure; the old file
// (if any) is then untouched.
//
// Every file the program writes is written here or through AtomicFileSet: each write, the
// sync and the close are checked before the name is given to the new file, as QSaveFile
// (whose commit() reports success after a failed write on Qt 6.4) is not trusted to.
void writeFileAtomically(const QString& path, const QByteArray& bytes,
                         std::optional<QFileDevice::Permissions> permissions = std::nullopt);

// Several files written into one folder as one change: each is written to a temporary
// file beside its name and synced as it is added; commit() then gives each its name. Until
// then no file of the folder is replaced, and a set that is not committed (a failure, a
// throw) removes its temporary files and the folders it made for itself (only while they
// are empty), so a failed export leaves what was there as it was. Blocking.
class AtomicFileSet {
public:
    enum class Folders { privateToUser, userUmask };
    // Makes `folder` (with its missing parents: owner-only, or with the user's own umask)
    // when it is not there; throws qn::Error when it cannot be made. Files get `permissions`.
    AtomicFileSet(const QString& folder, QFileDevice::Permissions permissions, Folders folders);
    ~AtomicFileSet();
    AtomicFileSet(const AtomicFileSet&) = delete;
    AtomicFileSet& operator=(const AtomicFileSet&) = delete;

    // Writes the file `name` (no folder) to its temporary file; throws qn::Error naming it
    // and why, after which the set is as if never made.
    void add(const QString& name, const QByteArray& bytes);
    // Gives every added file its name; throws qn::Error when one cannot be named.
    void commit();

private:
    void discard();

    QString folder_;
    mode_t mode_ = 0;
    QStringList madeFolders_;                           // outermost first
    QList<std::pair<QByteArray, QByteArray>> written_;  // temporary path, final path
};

// What a failed file operation's errno says to the user: "the disk is full" for a full
// disk or quota, else the system's own words.
QString fileErrorText(int errnum);

// The contents of the regular file at `path`, read without following a symbolic link
// at `path`, when it is at most `maxBytes` long; nothing when it is missing, a link, not
// a regular file, too long or unreadable.
[[nodiscard]] std::optional<QByteArray> readRegularFile(const QString& path, qsizetype maxBytes);

// The contents of a file the user keeps in the configuration folder (a symbolic link is
// followed to its target, as dotfile managers link them), opened without ever waiting (a
// FIFO cannot block the caller), when it is a regular file of at most `maxBytes`.
// Nothing, with `why` empty, when nothing is at `path`; nothing, with `why` saying what
// is wrong ("it is a folder", "it is a symbolic link to nothing", "it is larger than
// 16 MB", the system's words), when what is there cannot be read.
[[nodiscard]] std::optional<QByteArray> readSettingsFile(const QString& path, qsizetype maxBytes, QString& why);

// Where a save of such a file goes: the target of a symbolic link at `path` to a regular
// file (the user keeps the file elsewhere, in a dotfiles repository, and means it to
// change there), else `path` itself.
[[nodiscard]] QString settingsFileToWrite(const QString& path);

// What kind of file the user hands the program, named as the messages name it, and the
// most of it that is ever read.
struct UserFileKind {
    const char* noun;  // with its article: "a photo", "an audio file", "a document"
    qsizetype maxBytes;
};
inline constexpr qsizetype kMiB = qsizetype(1) << 20;
inline constexpr UserFileKind kPhotoFile{"a photo", 64 * kMiB};
inline constexpr UserFileKind kAudioFile{"an audio file", 1024 * kMiB};
inline constexpr UserFileKind kDocumentFile{"a document", 64 * kMiB};
// Plain text and Markdown, whose bytes all go on the card (see kImportedTextMaxBytes).
inline constexpr UserFileKind kTextFile{"a text file", 32 * kMiB};

// A file the user picked (a symbolic link is followed to its target), opened for
// reading without ever waiting (a FIFO or a device cannot block the caller) and kept
// open only when it is a regular file within its kind's bound. Blocks on the disk: use
// it off the main thread. Throws UserFileError.
class UserFileError : public Error {
public:
    using Error::Error;
};
class UserFile {
public:
    // Throws UserFileError: "Couldn't read <name>: <why>", "<name> is not a regular
    // file", "<name> is too large: <noun> may be at most <n> MB".
    UserFile(const QString& path, const UserFileKind& kind);
    ~UserFile();
    UserFile(const UserFile&) = delete;
    UserFile& operator=(const UserFile&) = delete;

    qint64 size() const { return size_; }
    // The file from the start up to size(), never more, even when it has grown since it
    // was opened; throws UserFileError when it cannot be read.
    QByteArray readAll() const;
    // Whether the last readAll() found the file longer than size(): it is being written
    // meanwhile, and the bytes read may end inside a character or a line.
    bool grewWhileRead() const { return grew_; }
    // A name that opens this very file while it is open, for readers that take a name
    // (decoders): what was checked is what they read, whatever happens at the path.
    QString openName() const;

private:
    [[noreturn]] void fail(const QString& why) const;

    QString name_;
    UserFileKind kind_;
    int fd_ = -1;
    qint64 size_ = 0;
    mutable bool grew_ = false;
};

// The contents of the file the user picked at `path`, as UserFile reads it.
[[nodiscard]] QByteArray readUserFile(const QString& path, const UserFileKind& kind);

// True when `path` itself (not a link's target) is a regular file.
[[nodiscard]] bool isRegularFileNoFollow(const QString& path);

// From now on the process creates its folders 0700 and its files 0600 whatever umask
// the user has (umask 077). The user's own umask is kept for child processes.
void usePrivateUmask();
// The umask the process started with (what usePrivateUmask() replaced).
mode_t userUmask();

// For files the user asked for outside the notebook (exports): the permissions a new
// file gets under the user's own umask, and folders made with the user's umask.
QFileDevice::Permissions userFilePermissions();
[[nodiscard]] bool makeUserFolders(const QString& folder);
// Makes `folder` and its missing parents owner-only (0700), as writeFileAtomically does;
// false when it cannot be made or something else stands there.
[[nodiscard]] bool makePrivateFolders(const QString& folder);

// Writes all of `bytes` to the descriptor `fd`, again after an interruption; false when
// the other end is gone or a write fails.
bool writeAll(int fd, const QByteArray& bytes);

// A lock on the whole of the file open as `fd`, of its open file (F_OFD_SETLK: another
// open of it conflicts, in this process too), taken without waiting. Those who use a file
// hold a write lock, a sweep of files left behind a read lock. Unsupported when the file
// system keeps no locks.
enum class FileLock { taken, heldElsewhere, unsupported };
FileLock lockWholeFile(int fd, short type);
// Whether `fd` and the entry `name` (of the folder open as `dirFd`, or a path with
// AT_FDCWD) are one file.
bool isSameFile(int fd, int dirFd, const char* name);

// Removes the files of `directory` whose name `matches` that nobody holds (each holder
// keeps a write lock on its file: lockWholeFile), in this process or another one: only
// regular files of this user; links, folders and others' files stay. Blocking. Returns how
// many it removed; a folder that is not there holds none.
int removeUnheldFiles(const QString& directory, const std::function<bool(QByteArrayView)>& matches);

// Removes the file at `path` (when not empty) as it goes out of scope, whatever the way out.
class RemoveFileOnExit {
public:
    explicit RemoveFileOnExit(QString path) : path_(std::move(path)) {}
    ~RemoveFileOnExit();
    RemoveFileOnExit(const RemoveFileOnExit&) = delete;
    RemoveFileOnExit& operator=(const RemoveFileOnExit&) = delete;

private:
    QString path_;
};

// Appends one line (a "\n" is added) to a log file, creating it and its directory
// with owner-only permissions. Never throws: a log that cannot be written is skipped.
void appendPrivateLogLine(const QString& path, const QString& line);

}  // namespace qn
