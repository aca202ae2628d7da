#pragma once

#include <QByteArray>
#include <QObject>

class QSocketNotifier;

namespace qn {
class AppStore;
}

namespace qn::bench {

// The start-up benchmark's side inside startup_app (the desktop application of
// orvex-note with this probe): prints "first-paint" on standard output once the main
// window has painted, and answers the benchmark on standard input, one line per request,
// so it can time when the main thread first answers input and how long it stalls
// afterwards: "ping" is answered "pong"; "activate" does what becoming the active
// application does and answers "pong" once that has run; "cards" answers "cards <n>"
// with the number of cards the list holds.
class StartupProbe : public QObject {
    Q_OBJECT
public:
    StartupProbe(AppStore& store, QObject* parent = nullptr);
    // Prints "first-paint" (the main window's first paint).
    static void firstPaint();

private:
    void readRequests();
    void answer(const QByteArray& request);

    AppStore& store_;
    QSocketNotifier* notifier_;
    QByteArray pending_;
};

}  // namespace qn::bench
