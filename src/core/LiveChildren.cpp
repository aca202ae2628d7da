#include "core/LiveChildren.h"

#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <map>
#include <mutex>
#include <utility>

namespace qn {
namespace {

constexpr int kEndPollMs = 10;

struct Listed {
    std::timed_mutex mutex;
    std::map<qint64, bool> leadsGroup;  // pid -> whether it leads its own group
    bool ending = false;                // endAll() is giving them their grace
};

Listed& listed() {
    static Listed* all = new Listed;  // never destroyed: used until the very end
    return *all;
}

pid_t target(qint64 pid, bool group) {
    return group ? -static_cast<pid_t>(pid) : static_cast<pid_t>(pid);
}

// Whether a child of ours has exited (it may be waiting to be reaped).
bool exited(qint64 pid) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT | __WALL) != 0)
        return true;
    return info.si_pid == static_cast<pid_t>(pid);
}

// Whether a listed child, with its group where it leads one, has ended. A leader that has
// exited is reaped here, so that it no longer counts as a member of its group: the
// program is ending, and nothing else waits for it any more.
bool ended(qint64 pid, bool group) {
    if (::kill(target(pid, group), 0) != 0 && errno == ESRCH) return true;
    if (!exited(pid)) return false;
    if (!group) return true;
    int status = 0;
    ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG | __WALL);
    return ::kill(target(pid, group), 0) != 0 && errno == ESRCH;
}

}  // namespace

void LiveChildren::add(qint64 pid, bool leadsGroup) {
    if (pid <= 0) return;
    Listed& l = listed();
    const std::lock_guard lock(l.mutex);
    l.leadsGroup[pid] = leadsGroup;
}

void LiveChildren::remove(qint64 pid) {
    Listed& l = listed();
    const std::lock_guard lock(l.mutex);
    l.leadsGroup.erase(pid);
}

void LiveChildren::endAll(std::chrono::milliseconds grace) {
    Listed& l = listed();
    // Called at the very end, also by the signal watchdog while the main thread is stuck:
    // a thread stuck with the list must not keep the program from ending.
    std::unique_lock lock(l.mutex, std::defer_lock);
    if (!lock.try_lock_for(std::chrono::seconds(1))) return;
    if (l.ending) {
        // Another thread is giving them their grace and this one cannot wait for it (the
        // watchdog ending the program): what is left is ended now.
        for (const auto& [pid, group] : l.leadsGroup) ::kill(target(pid, group), SIGKILL);
        l.leadsGroup.clear();
        return;
    }
    l.ending = true;
    std::map<qint64, bool> left = l.leadsGroup;
    lock.unlock();
    for (const auto& [pid, group] : left) ::kill(target(pid, group), SIGTERM);
    // Each is asked first, then ended, with whatever it started in its group, once the
    // grace has passed: a child may ignore SIGTERM and the end of its input.
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (;;) {
        std::erase_if(left, [](const auto& entry) { return ended(entry.first, entry.second); });
        if (left.empty() || std::chrono::steady_clock::now() >= deadline) break;
        ::poll(nullptr, 0, kEndPollMs);
    }
    for (const auto& [pid, group] : left) ::kill(target(pid, group), SIGKILL);
    if (!lock.try_lock_for(std::chrono::seconds(1))) return;
    l.leadsGroup.clear();
    l.ending = false;
}

LiveChildren::Entry::Entry(qint64 pid, bool leadsGroup) : pid_(pid) { add(pid, leadsGroup); }

LiveChildren::Entry::~Entry() { remove(pid_); }

}  // namespace qn
