#pragma once

#include <QCoreApplication>
#include <QtGlobal>
#include <QMetaObject>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace qn {

// A one-shot result that one coroutine awaits and a callback (a signal handler, a timer,
// a cancellation) supplies. The first resolve() or fail() wins; later ones do nothing.
// The waiting coroutine is resumed from the event loop of the application's thread,
// never from inside the callback, so a callback may finish its own work (and objects
// may be torn down) before the waiter runs on. Copies share one state.
template <typename T>
class Completion {
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
        bool done = false;
    };

public:
    Completion() : state_(std::make_shared<State>()) {}

    bool isDone() const { return state_->done; }

    void resolve(T value) {
        if (state_->done) return;
        state_->value.emplace(std::move(value));
        finish();
    }

    void fail(std::exception_ptr error) {
        if (state_->done) return;
        state_->error = std::move(error);
        finish();
    }

    template <typename E>
    void fail(const E& error) {
        fail(std::make_exception_ptr(error));
    }

    struct Awaiter {
        std::shared_ptr<State> state;
        std::coroutine_handle<> suspended;
        // A coroutine destroyed while it waits is not resumed by a resolution queued before.
        ~Awaiter() {
            if (suspended && state->waiter == suspended) state->waiter = nullptr;
        }
        bool await_ready() const noexcept { return state->done; }
        void await_suspend(std::coroutine_handle<> handle) noexcept {
            // One waiter per completion: a second would silently replace the first, which
            // would then never resume.
            Q_ASSERT(!state->waiter);
            state->waiter = handle;
            suspended = handle;
        }
        T await_resume() {
            if (state->error) std::rethrow_exception(state->error);
            return std::move(*state->value);
        }
    };

    Awaiter operator co_await() const { return Awaiter{state_, {}}; }

private:
    void finish() {
        state_->done = true;
        if (!state_->waiter) return;
        // The waiter is taken when the call is delivered, through the shared state: one
        // destroyed meanwhile has left it.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak = std::weak_ptr<State>(state_)] {
                const std::shared_ptr<State> state = weak.lock();
                if (!state) return;
                if (const std::coroutine_handle<> waiter = std::exchange(state->waiter, nullptr))
                    waiter.resume();
            },
            Qt::QueuedConnection);
    }

    std::shared_ptr<State> state_;
};

}  // namespace qn
