#include "core/LiveChildren.h"

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <map>
#include <mutex>

namespace qn {
namespace {

struct Listed {
    std::timed_mutex mutex;
    std::map<qint64, bool> leadsGroup;  // pid -> whether it leads its own group
};

Listed& listed() {
    static Listed* all = new Listed;  // never destroyed: used until the very end
    return *all;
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

void LiveChildren::endAll() {
    Listed& l = listed();
    // Called at the very end, also by the signal watchdog while the main thread is stuck:
    // a thread stuck with the list must not keep the program from ending.
    std::unique_lock lock(l.mutex, std::defer_lock);
    if (!lock.try_lock_for(std::chrono::seconds(1))) return;
    for (const auto& [pid, group] : l.leadsGroup) ::kill(group ? -static_cast<pid_t>(pid) : static_cast<pid_t>(pid), SIGTERM);
    l.leadsGroup.clear();
}

LiveChildren::Entry::Entry(qint64 pid, bool leadsGroup) : pid_(pid) { add(pid, leadsGroup); }

LiveChildren::Entry::~Entry() { remove(pid_); }

}  // namespace qn
