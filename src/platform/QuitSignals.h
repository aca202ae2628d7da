#pragma once

#include <QObject>
#include <memory>

class QSocketNotifier;

namespace qn {

// The signals that ask a program to end (SIGTERM from a logout, `kill` or a service
// manager, SIGHUP when its terminal goes, SIGINT from Ctrl+C) as a Qt signal on the main
// thread, so that the program ends its own way: pending saves flushed first.
//
// The handler only writes the signal's number to a pipe (all a signal handler may safely
// do); a notifier on the pipe's other end emits received() from the event loop, nested
// loops (a dialog's) included.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    // Catches the three signals for the life of this object (one at a time per process;
    // the previous dispositions come back when it goes). Main thread only.
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

    // Whether the handlers are in place (a pipe could be made).
    bool isActive() const { return notifier_ != nullptr; }

Q_SIGNALS:
    // One of the signals arrived (SIGTERM, SIGHUP or SIGINT). Emitted once per arrival.
    void received(int signal);

private:
    void readPipe();

    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace qn
