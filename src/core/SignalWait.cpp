#include "core/SignalWait.h"

#include <QList>
#include <QTimer>
#include <algorithm>
#include <optional>
#include <utility>

namespace qn {

struct SignalWait::State : std::enable_shared_from_this<State> {
    std::optional<End> end;
    std::coroutine_handle<> waiting;
    QList<QMetaObject::Connection> connections;
    QTimer* timer = nullptr;  // a child of `context`
    // The context of the wait's connections, on the constructing thread: once it is gone,
    // no connection and no call queued to it reaches the rest.
    std::unique_ptr<QObject> context = std::make_unique<QObject>();

    ~State() {
        for (const QMetaObject::Connection& c : std::as_const(connections)) QObject::disconnect(c);
        // Never inside one of its own calls: they only mark the end and queue the
        // resumption, which holds no more than a weak reference to this state.
        context.reset();
    }

    void finish(End why) {
        if (end) return;
        end = why;
        for (const QMetaObject::Connection& c : std::as_const(connections)) QObject::disconnect(c);
        connections.clear();
        if (timer) timer->stop();
        if (waiting) resumeLater();
    }

    void resumeLater() {
        // Not in the context's own event: the resumed coroutine may drop this state.
        QTimer::singleShot(0, [weak = weak_from_this()] {
            std::shared_ptr<State> state = weak.lock();
            if (!state) return;  // the waiting coroutine is gone
            const std::coroutine_handle<> coroutine = std::exchange(state->waiting, nullptr);
            state.reset();
            if (coroutine) coroutine.resume();
        });
    }
};

SignalWait::SignalWait(const QObject* sender, std::chrono::milliseconds timeLimit)
    : state_(std::make_shared<State>()) {
    if (!sender) {
        state_->end = End::senderGone;
        return;
    }
    State* const state = state_.get();
    listen(QObject::connect(sender, &QObject::destroyed, context(),
                            [state] { state->finish(End::senderGone); }));
    if (timeLimit >= std::chrono::milliseconds::zero()) {
        state->timer = new QTimer(context());
        state->timer->setSingleShot(true);
        QObject::connect(state->timer, &QTimer::timeout, context(),
                         [state] { state->finish(End::timedOut); });
        state->timer->start(timeLimit);
    }
}

SignalWait::~SignalWait() = default;

QObject* SignalWait::context() const {
    return state_->context.get();
}

void SignalWait::listen(QMetaObject::Connection connection) {
    if (state_->end) {
        QObject::disconnect(connection);
        return;
    }
    state_->connections.append(std::move(connection));
}

void SignalWait::signalled(State* state) {
    state->finish(End::signalled);
}

bool SignalWait::Awaiter::await_ready() const noexcept {
    return state->end.has_value();
}

void SignalWait::Awaiter::await_suspend(std::coroutine_handle<> waiting) const noexcept {
    state->waiting = waiting;
}

SignalWait::End SignalWait::Awaiter::await_resume() const noexcept {
    return *state->end;
}

QCoro::Task<void> sleepFor(std::chrono::milliseconds duration) {
    QTimer timer;
    timer.setSingleShot(true);
    SignalWait ended(&timer, &QTimer::timeout);
    timer.start(std::max(duration, std::chrono::milliseconds::zero()));
    co_await ended;
}

}  // namespace qn
