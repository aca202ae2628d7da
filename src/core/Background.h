#pragma once

#include <QFuture>
#include <QMetaObject>
#include <QObject>
#include <QPromise>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <exception>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/ProgramPool.h"

namespace qn {

// Hands `work` to `post` (which runs a callable on some other thread, once) and resumes
// the awaiting coroutine from its own thread's event loop once `work` has returned, so
// that thread keeps turning meanwhile. It never resumes inside the call that started it,
// however soon `work` is done: what the caller does after starting the coroutine happens
// before what follows the co_await. What `work` throws is rethrown to the awaiting
// coroutine. `work` must not touch objects of the awaiting thread: give it copies. If
// the awaiting coroutine's objects may go meanwhile, hold a QPointer and check it after
// the co_await. Work that `post` drops without running it (the pool refuses new work as the
// program ends) resumes the awaiting coroutine all the same, from its thread's event loop
// while that still turns, with a std::runtime_error.
template <typename Post, typename Work>
QCoro::Task<std::invoke_result_t<Work>> awaitPosted(Post post, Work work) {
    using Result = std::invoke_result_t<Work>;
    // The outcome crosses threads as a value; a QFuture holding an exception would be
    // rethrown by whichever thread reads it first. It is handed over in a slot of its own
    // and moved out of it: a QFuture's result is read as a copy, and a large result (a
    // whole card list) would be made twice, the second time on the awaiting thread.
    using Outcome = std::variant<std::monostate, std::conditional_t<std::is_void_v<Result>, std::monostate, Result>,
                                 std::exception_ptr>;
    auto outcome = std::make_shared<Outcome>();
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    // The promise is finished on this thread, by an event posted to `home`: a future
    // already finished when it is awaited would resume the coroutine at once, on the
    // caller's stack. `home` lives in this frame, which stays until that event came. The
    // event is posted by the work once it ran, or by the last copy of the work as it goes
    // unrun (the outcome then left empty).
    QObject home;
    struct Handover {
        std::shared_ptr<QPromise<void>> promise;
        QObject* home = nullptr;
        void send() {
            if (!promise) return;
            QMetaObject::invokeMethod(
                home, [promise = std::move(promise)] { promise->finish(); }, Qt::QueuedConnection);
        }
        ~Handover() { send(); }
    };
    // This frame keeps the promise too: the event that would finish it may be dropped
    // with the thread's events when the program ends, and a promise that goes unfinished
    // posts an event of its own (which must not happen while Qt drops events).
    auto handover = std::make_shared<Handover>();
    handover->promise = promise;
    handover->home = &home;
    post([handover = std::move(handover), outcome, work = std::move(work)]() mutable {
        try {
            if constexpr (std::is_void_v<Result>) {
                work();
                outcome->template emplace<1>();
            } else {
                outcome->template emplace<1>(work());
            }
        } catch (...) {
            outcome->template emplace<2>(std::current_exception());
        }
        // Finishing publishes the slot: the awaiting thread reads it only after this.
        handover->send();
    });
    co_await future;
    if (outcome->index() == 0) throw std::runtime_error("the work was dropped: the program is ending");
    if (outcome->index() == 2) std::rethrow_exception(std::get<2>(*outcome));
    if constexpr (!std::is_void_v<Result>) co_return std::move(std::get<1>(*outcome));
}

// Runs the blocking call `work` on a thread of the program's own (backgroundPool(), never
// Qt's global pool; see awaitPosted).
template <typename Work>
QCoro::Task<std::invoke_result_t<Work>> inBackground(Work work) {
    return awaitPosted([](auto job) { backgroundPool().start(std::move(job)); }, std::move(work));
}

}  // namespace qn
