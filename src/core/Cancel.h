#pragma once

#include <functional>
#include <memory>

#include "core/Error.h"

namespace qn {

// Thrown by an operation that stopped because its CancelToken was cancelled.
class CancelledError : public Error {
public:
    CancelledError() : Error(QStringLiteral("Cancelled.")) {}
};

// Cooperative cancellation shared by a caller and the work it started (QCoro tasks
// cannot be cancelled from outside). Copies share one state. cancel() is thread-safe;
// callbacks run once, on the cancelling thread, in registration order. A callback
// registered after cancellation runs at once. unsubscribe() returns only once the
// callback is not running on another thread, and a callback unsubscribed before its
// turn does not run: its owner may destroy what it uses right after.
class CancelToken {
public:
    CancelToken();

    void cancel();
    bool isCancelled() const;
    // Throws CancelledError when cancelled.
    void throwIfCancelled() const;

    // Registers a callback; returns an id for unsubscribe(). Dropping the id leaves the
    // callback registered until the cancel, with whatever it captured.
    [[nodiscard]] int subscribe(std::function<void()> callback) const;
    void unsubscribe(int id) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Subscription to a CancelToken that unsubscribes when destroyed (waiting for the
// callback if another thread is running it).
class CancelScope {
public:
    CancelScope(const CancelToken& token, std::function<void()> callback);
    ~CancelScope();
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

private:
    CancelToken token_;
    int id_;
};

}  // namespace qn
