#pragma once

#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QList>

namespace qn {

// The addresses of this machine's own network interfaces and the broadcast addresses of
// its networks, as read from the system.
struct LocalAddresses {
    QList<QHostAddress> own;
    QList<QHostAddress> broadcasts;

    // Reads them now (asks the system: never on the main thread).
    static LocalAddresses read();
    // The latest reading of refresh(); empty before the first.
    static LocalAddresses latest();
    // Reads them again on a worker thread unless the latest reading is younger than
    // kMaxAgeMs; the calling thread's event loop goes on meanwhile.
    static QCoro::Task<void> refresh();
    static constexpr int kMaxAgeMs = 5000;
};

}  // namespace qn
