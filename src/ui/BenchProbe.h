#pragma once

#include <QByteArray>
#include <QObject>

class QSocketNotifier;

namespace qn {
class AppStore;
}

namespace qn::ui {

// Answers the start-up benchmark on standard input while QN_BENCH_FIRST_PAINT is set,
// one line per request, so it can time when the main thread first answers input and how
// long it stalls afterwards: "ping" is answered "pong"; "activate" does what becoming
// the active application does and answers "pong" once that has run; "cards" answers
// "cards <n>" with the number of cards the list holds.
class BenchProbe : public QObject {
    Q_OBJECT
public:
    BenchProbe(AppStore& store, QObject* parent = nullptr);

private:
    void readRequests();
    void answer(const QByteArray& request);

    AppStore& store_;
    QSocketNotifier* notifier_;
    QByteArray pending_;
};

}  // namespace qn::ui
