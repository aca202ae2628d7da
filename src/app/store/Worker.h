#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace qn {

// The threads that read files, run converters and decode audio for the central state,
// so that the main thread never waits on them.
QThreadPool& storeWorkers();

// Runs `work` on a store worker thread and resumes the awaiting coroutine on its own
// thread with the result; an exception thrown by `work` is rethrown there.
template <typename T>
QCoro::Task<T> onWorker(std::function<T()> work) {
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
    };
    auto promise = std::make_shared<QPromise<std::shared_ptr<Outcome>>>();
    QFuture<std::shared_ptr<Outcome>> future = promise->future();
    promise->start();
    storeWorkers().start([promise, work = std::move(work)] {
        auto outcome = std::make_shared<Outcome>();
        try {
            outcome->value.emplace(work());
        } catch (...) {
            outcome->error = std::current_exception();
        }
        promise->addResult(outcome);
        promise->finish();
    });
    const std::shared_ptr<Outcome> outcome = co_await future;
    if (outcome->error) std::rethrow_exception(outcome->error);
    co_return std::move(*outcome->value);
}

}  // namespace qn
