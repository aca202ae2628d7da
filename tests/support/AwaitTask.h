#pragma once

#include <QCoro/QCoroTask>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

#include "support/TestEnv.h"

namespace qn::test {

namespace detail {
template <typename T>
struct AwaitState {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};
template <typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, std::shared_ptr<AwaitState<T>> state) {
    try {
        state->value.emplace(co_await std::move(task));
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
}
inline QCoro::Task<void> driveVoid(QCoro::Task<void> task, std::shared_ptr<AwaitState<bool>> state) {
    try {
        co_await std::move(task);
        state->value = true;
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
}
}  // namespace detail

// Runs the event loop until `task` ends; returns its value or rethrows its exception
// (unlike QCoro::waitFor, which never returns when the task throws). Throws
// std::runtime_error when it takes longer than `timeoutMs`. The default bound only
// catches a task that never ends: the wait ends as soon as the task does, and a task of
// a few steps (a tool call that meets a lock and retries) can take well over ten seconds
// on a machine whose cores are busy with other tests.
template <typename T>
T awaitTask(QCoro::Task<T> task, int timeoutMs = 60000) {
    auto state = std::make_shared<detail::AwaitState<T>>();
    detail::drive<T>(std::move(task), state);
    if (!waitUntil([&] { return state->done; }, timeoutMs)) throw std::runtime_error("awaitTask: timed out");
    if (state->error) std::rethrow_exception(state->error);
    return std::move(*state->value);
}

inline void awaitTask(QCoro::Task<void> task, int timeoutMs = 60000) {
    auto state = std::make_shared<detail::AwaitState<bool>>();
    detail::driveVoid(std::move(task), state);
    if (!waitUntil([&] { return state->done; }, timeoutMs)) throw std::runtime_error("awaitTask: timed out");
    if (state->error) std::rethrow_exception(state->error);
}

}  // namespace qn::test
