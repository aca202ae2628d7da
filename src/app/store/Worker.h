#pragma once

#include <QCoro/QCoroTask>
#include <functional>

#include "core/Background.h"
#include "core/ProgramPool.h"

namespace qn {

// The threads that read files, run converters and decode audio for the central state,
// so that the main thread never waits on them.
ProgramPool& storeWorkers();

// Runs `work` on a store worker thread and resumes the awaiting coroutine on its own
// thread with the result; an exception thrown by `work` is rethrown there.
template <typename T>
QCoro::Task<T> onWorker(std::function<T()> work) {
    return awaitPosted([](auto job) { storeWorkers().start(std::move(job)); }, std::move(work));
}

}  // namespace qn
