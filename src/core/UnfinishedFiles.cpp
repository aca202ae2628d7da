#include "core/UnfinishedFiles.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <unistd.h>

namespace qn {
namespace {

struct Listed {
    std::timed_mutex mutex;
    std::map<int, QByteArray> paths;  // descriptor -> the file's path
    bool ended = false;
};

Listed& listed() {
    static Listed* all = new Listed;  // never destroyed: used until the very end
    return *all;
}

}  // namespace

int UnfinishedFiles::create(QByteArray& pathTemplate, int suffixLength) {
    Listed& l = listed();
    const std::lock_guard lock(l.mutex);
    if (l.ended) {
        errno = ECANCELED;
        return -1;
    }
    const int fd = ::mkostemps(pathTemplate.data(), suffixLength, O_CLOEXEC);
    if (fd >= 0) l.paths[fd] = pathTemplate;
    return fd;
}

namespace {

// Renames `from` to `to` unless `to` exists (EEXIST). A file system without that kind of
// rename gets a new link and loses the old one, which never replaces either.
bool renameNoReplace(const QByteArray& from, const QByteArray& to) {
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (::link(from.constData(), to.constData()) != 0) return false;
    ::unlink(from.constData());
    return true;
}

}  // namespace

bool UnfinishedFiles::moveIntoPlace(int fd, const QByteArray& target, bool replace) {
    Listed& l = listed();
    const std::lock_guard lock(l.mutex);
    const auto it = l.paths.find(fd);
    if (l.ended || it == l.paths.end()) {
        errno = ECANCELED;
        return false;
    }
    const bool moved = replace ? ::rename(it->second.constData(), target.constData()) == 0
                               : renameNoReplace(it->second, target);
    if (!moved) return false;
    l.paths.erase(it);
    return true;
}

void UnfinishedFiles::remove(int fd) {
    Listed& l = listed();
    const std::lock_guard lock(l.mutex);
    const auto it = l.paths.find(fd);
    if (it == l.paths.end()) return;
    ::unlink(it->second.constData());
    l.paths.erase(it);
}

void UnfinishedFiles::forget(int fd) {
    Listed& l = listed();
    const std::lock_guard lock(l.mutex);
    l.paths.erase(fd);
}

void UnfinishedFiles::removeAll() {
    Listed& l = listed();
    std::unique_lock lock(l.mutex, std::defer_lock);
    // A thread stuck in the file system with the list must not keep the program from
    // ending: the next start sweeps what is left (removeUnfinishedBlobs).
    if (!lock.try_lock_for(std::chrono::seconds(1))) return;
    l.ended = true;
    for (const auto& [fd, path] : l.paths) ::unlink(path.constData());
    l.paths.clear();
}

}  // namespace qn
