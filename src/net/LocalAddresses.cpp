/*
 * Keeps one process-wide reading of the machine's interface addresses behind a mutex. A refresh
 * asks the system on a worker thread and then swaps the result in, while latest() only copies what
 * is stored and never queries the system. A caller that needs current addresses therefore awaits
 * refresh() before latest().
 */
#include "net/LocalAddresses.h"

#include <QCoro/QCoroFuture>
#include <QNetworkInterface>
#include <chrono>
#include <mutex>
#include <optional>

#include "core/Background.h"

namespace qn {

namespace {

// The latest reading of the machine's addresses.
struct LocalReading {
    std::mutex mutex;
    LocalAddresses addresses;
    std::optional<std::chrono::steady_clock::time_point> readAt;

    bool fresh() {
        const std::lock_guard lock(mutex);
        // An empty readAt counts as stale, so the first refresh reads. With a limit of 5000 ms, a
        // reading stored 4999 ms ago is fresh and one stored 5000 ms ago is not.
        return readAt && std::chrono::steady_clock::now() - *readAt < std::chrono::milliseconds(LocalAddresses::kMaxAgeMs);
    }
};

LocalReading& localReading() {
    static LocalReading reading;
    return reading;
}

}  // namespace
LocalAddresses LocalAddresses::read() {
    LocalAddresses out;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            if (!entry.ip().isNull()) out.own << entry.ip();
            // IPv6 entries have no broadcast address, so they add to own alone.
            if (!entry.broadcast().isNull()) out.broadcasts << entry.broadcast();
        }
    }
    return out;
}

LocalAddresses LocalAddresses::latest() {
    LocalReading& reading = localReading();
    const std::lock_guard lock(reading.mutex);
    return reading.addresses;
}

QCoro::Task<void> LocalAddresses::refresh() {
    if (localReading().fresh()) co_return;
    auto reading = inBackground(&LocalAddresses::read);
    LocalAddresses addresses = co_await std::move(reading);
    LocalReading& latest = localReading();
    // Locked only after the co_await, so the mutex is never held across a suspension; addresses
    // and time change together under it.
    const std::lock_guard lock(latest.mutex);
    latest.addresses = std::move(addresses);
    latest.readAt = std::chrono::steady_clock::now();
}

}  // namespace qn
