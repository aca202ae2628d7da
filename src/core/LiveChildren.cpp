#include "core/LiveChildren.h"

#include <QMutex>
#include <QMutexLocker>
#include <csignal>
#include <map>
#include <sys/types.h>

namespace qn {
namespace {

struct Listed {
    QMutex mutex;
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
    const QMutexLocker lock(&l.mutex);
    l.leadsGroup[pid] = leadsGroup;
}

void LiveChildren::remove(qint64 pid) {
    Listed& l = listed();
    const QMutexLocker lock(&l.mutex);
    l.leadsGroup.erase(pid);
}

void LiveChildren::endAll() {
    Listed& l = listed();
    const QMutexLocker lock(&l.mutex);
    for (const auto& [pid, group] : l.leadsGroup) ::kill(group ? -static_cast<pid_t>(pid) : static_cast<pid_t>(pid), SIGTERM);
    l.leadsGroup.clear();
}

LiveChildren::Entry::Entry(qint64 pid, bool leadsGroup) : pid_(pid) { add(pid, leadsGroup); }

LiveChildren::Entry::~Entry() { remove(pid_); }

}  // namespace qn
