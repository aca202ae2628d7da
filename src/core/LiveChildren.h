#pragma once

#include <QtGlobal>
#include <chrono>

namespace qn {

// The child programs this process started and has not yet seen end (MCP servers, the
// downloader, converters). The program ends without taking its objects apart, so the
// QProcess destructors that would stop them never run: its last step calls endAll(),
// and a child does not go on alone after the program is gone. Thread-safe.
class LiveChildren {
public:
    // How long a child has to end once asked before it is ended.
    static constexpr std::chrono::milliseconds kEndGrace{2000};

    // `leadsGroup`: the child leads its own process group, and the whole group is ended.
    static void add(qint64 pid, bool leadsGroup);
    static void remove(qint64 pid);
    // Sends SIGTERM to every child still listed (its group where it leads one), waits until
    // each has ended, at most `grace`, then sends SIGKILL to those still there. Waits
    // only when one is left; the list is empty afterwards. Called meanwhile from another
    // thread (the signal watchdog), it ends at once what is left.
    static void endAll(std::chrono::milliseconds grace = kEndGrace);

    // Lists one child for the life of the object.
    class Entry {
    public:
        Entry(qint64 pid, bool leadsGroup);
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

    private:
        qint64 pid_;
    };
};

}  // namespace qn
