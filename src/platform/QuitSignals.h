#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

class QSocketNotifier;

namespace qn {

// The signals that ask a program to end (SIGTERM from a logout, `kill` or a service
// manager, SIGHUP when its terminal goes, SIGINT from Ctrl+C) as a Qt signal on the main
// thread, so that the program ends its own way: pending saves flushed first.
//
// The handler only writes the signal's number to a pipe (all a signal handler may safely
// do); a notifier on the pipe's other end emits received() from the event loop, nested
// loops (a dialog's) included.
//
// The first signal also wakes a watchdog thread: a program still running close to
// `watchdogMs` after the signal's arrival (its main thread stuck, say in a read that
// blocks) is ended there with status kWatchdogStatus, after a line on standard error and
// the program's last steps (ProgramEnd: its child programs asked to end, its partial files
// removed), which it starts QuitFlush::kLastStepsMs early so that it has ended by then. A signal
// always ends the process. A program already in its last steps then (ProgramEnd::exit,
// giving its child programs their grace) has written all it had to: the watchdog ends what
// is left of them and the program with the status it was ending with, and says nothing.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    static constexpr int kWatchdogStatus = 3;

    // Catches the three signals for the life of this object (one at a time per process;
    // the previous dispositions come back when it goes). Main thread only. No watchdog
    // when `watchdogMs` is 0 or less.
    explicit QuitSignals(int watchdogMs = 0, QObject* parent = nullptr);
    ~QuitSignals() override;

    // Whether the handlers are in place (a pipe could be made).
    bool isActive() const { return notifier_ != nullptr; }

    // When the first signal arrived since the handlers were put in place (by the steady
    // clock), however late the main thread sees it; nothing before one did. The watchdog
    // counts from it.
    static std::optional<std::chrono::steady_clock::time_point> firstArrival();
    // `ms` after the first signal's arrival; `ms` from now when none arrived. An end's
    // bound after a signal is counted from it, as the watchdog's is.
    static QDeadlineTimer afterFirstArrival(int ms);
    // The deadline of a signal's end, the one every mode waits for its writes by (the
    // desktop's and the headless modes'): QuitFlush::signalWaitMs() after the first
    // signal's arrival, however late the main thread sees it, so that the whole end, its
    // last steps included, is over QuitFlush::kSignalEndMs after the signal.
    static QDeadlineTimer endDeadline();

Q_SIGNALS:
    // One of the signals arrived (SIGTERM, SIGHUP or SIGINT). Emitted once per arrival.
    void received(int signal);

private:
    void readPipe();
    void startWatchdog(int watchdogMs);

    QSocketNotifier* notifier_ = nullptr;
    std::thread watchdog_;
};

}  // namespace qn
