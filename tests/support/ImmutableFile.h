#pragma once

// A file that no one may write, the superuser included: the file system's immutable flag
// (what `chattr +i` sets). Tests run as root, which file modes do not stop; this flag does,
// so a notebook file opened while it is set is opened read-only, as a 0444 file is for a
// user. Needs a file system with the flag (ext4, xfs, btrfs) and the right to set it.

#include <QFile>
#include <QString>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace qn::test {

class ImmutableFile {
public:
    explicit ImmutableFile(QString path) : path_(std::move(path)) { set_ = setFlag(true); }
    ~ImmutableFile() { clear(); }
    ImmutableFile(const ImmutableFile&) = delete;
    ImmutableFile& operator=(const ImmutableFile&) = delete;

    // Whether the flag could be set (else the test has nothing to show here).
    bool isSet() const { return set_; }
    void clear() {
        if (set_) set_ = !setFlag(false);
    }

private:
    bool setFlag(bool on) const {
        const int fd = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }

    QString path_;
    bool set_ = false;
};

}  // namespace qn::test
