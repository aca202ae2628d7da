#include "platform/QuitSignals.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <ctime>

#include "core/ProgramEnd.h"
#include "platform/QuitFlush.h"

namespace qn {

namespace {

constexpr std::array<int, 3> kSignals{SIGTERM, SIGHUP, SIGINT};

// The pipe's ends: the handler writes, the notifier reads. -1 while no QuitSignals lives.
volatile sig_atomic_t gWriteEnd = -1;
int gReadEnd = -1;
// The watchdog's pipe: the handler writes, the watchdog thread reads.
volatile sig_atomic_t gWatchWriteEnd = -1;
int gWatchReadEnd = -1;
QuitSignals* gActive = nullptr;
struct sigaction gPrevious[kSignals.size()];
// When the first signal arrived (nanoseconds of the steady clock); 0 before one did.
std::atomic<std::int64_t> gFirstArrivalNs{0};
static_assert(std::atomic<std::int64_t>::is_always_lock_free, "read and written in a signal handler");

extern "C" void onQuitSignal(int signal) {
    const int saved = errno;
    // The clock of std::chrono::steady_clock, read as a handler may.
    timespec now{};
    if (::clock_gettime(CLOCK_MONOTONIC, &now) == 0) {
        std::int64_t none = 0;
        gFirstArrivalNs.compare_exchange_strong(none, std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec);
    }
    const unsigned char byte = static_cast<unsigned char>(signal);
    // Non-blocking: a full pipe already holds a wake-up.
    for (const int fd : {static_cast<int>(gWriteEnd), static_cast<int>(gWatchWriteEnd)}) {
        if (fd >= 0) {
            [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
        }
    }
    errno = saved;
}

// Waits for the first signal, then up to `ms` more; a process still running then is ended
// here. The end of the pipe (the catching ended) ends the watch.
void watch(int readEnd, int ms) {
    // The signals go to the other threads: this one only waits.
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signal : kSignals) sigaddset(&blocked, signal);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    unsigned char byte = 0;
    ssize_t n = 0;
    do {
        n = ::read(readEnd, &byte, 1);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return;
    // Counted from the signal's arrival, as the program's own end is, and early enough for
    // the last steps below (the child programs' grace) to be over by `ms`.
    const auto deadline = QuitSignals::firstArrival().value_or(std::chrono::steady_clock::now()) +
                          std::chrono::milliseconds(std::max(0, ms - QuitFlush::kLastStepsMs));
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd watched{readEnd, POLLIN, 0};
        if (::poll(&watched, 1, static_cast<int>(left)) > 0 && ::read(readEnd, &byte, 1) == 0) return;
    }
    if (const std::optional<int> status = ProgramEnd::endingWith()) {
        // The program had already written what it had to and was taking its last steps
        // (its child programs' grace): nothing is lost, what is left of them is ended now.
        ProgramEnd::leaveNothingBehind();
        ::_exit(*status);
    }
    static const char line[] = "orvex-note: still running after a signal asked it to end; ending now, what was not "
                               "written yet is lost\n";
    [[maybe_unused]] const ssize_t w = ::write(STDERR_FILENO, line, sizeof line - 1);
    // The program's last steps, as at its normal end: no child program and no partial
    // file outlives it.
    ProgramEnd::leaveNothingBehind();
    ::_exit(QuitSignals::kWatchdogStatus);
}

}  // namespace

QuitSignals::QuitSignals(int watchdogMs, QObject* parent) : QObject(parent) {
    if (gActive) return;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    gReadEnd = fds[0];
    gWriteEnd = fds[1];
    gActive = this;
    gFirstArrivalNs = 0;
    startWatchdog(watchdogMs);
    notifier_ = new QSocketNotifier(gReadEnd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::readPipe);
    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls go on: the handler only wakes the event loop.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &action, &gPrevious[i]);
}

QuitSignals::~QuitSignals() {
    if (gActive != this) return;
    for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &gPrevious[i], nullptr);
    delete notifier_;
    notifier_ = nullptr;
    const int writeEnd = gWriteEnd;
    gWriteEnd = -1;
    ::close(writeEnd);
    ::close(gReadEnd);
    gReadEnd = -1;
    if (watchdog_.joinable()) {
        // The end of its pipe ends the watchdog's wait for a signal.
        const int watchWriteEnd = gWatchWriteEnd;
        gWatchWriteEnd = -1;
        ::close(watchWriteEnd);
        watchdog_.join();
        ::close(gWatchReadEnd);
        gWatchReadEnd = -1;
    }
    gActive = nullptr;
}

void QuitSignals::startWatchdog(int watchdogMs) {
    if (watchdogMs <= 0) return;
    int fds[2];
    // The read end blocks: the watchdog thread waits on it.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    gWatchReadEnd = fds[0];
    gWatchWriteEnd = fds[1];
    watchdog_ = std::thread(watch, fds[0], watchdogMs);
}

std::optional<std::chrono::steady_clock::time_point> QuitSignals::firstArrival() {
    const std::int64_t ns = gFirstArrivalNs.load();
    if (ns == 0) return std::nullopt;
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(ns)));
}

QDeadlineTimer QuitSignals::endDeadline() {
    return afterFirstArrival(QuitFlush::signalWaitMs());
}

QDeadlineTimer QuitSignals::afterFirstArrival(int ms) {
    const std::optional<std::chrono::steady_clock::time_point> arrival = firstArrival();
    if (!arrival) return QDeadlineTimer(ms);
    return QDeadlineTimer(*arrival + std::chrono::milliseconds(ms), Qt::PreciseTimer);
}

void QuitSignals::readPipe() {
    unsigned char bytes[16];
    for (;;) {
        const ssize_t n = ::read(gReadEnd, bytes, sizeof bytes);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) Q_EMIT received(bytes[i]);
        if (gActive != this) return;  // a receiver ended the catching
    }
}

}  // namespace qn
