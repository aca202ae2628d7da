#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>
#include <QCoro/QCoroTask>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/Cancel.h"
#include "mcp/Completion.h"

namespace qn {

// One thread of its own that runs jobs one at a time, first in, first out. A job whose
// CancelToken is cancelled while it still waits leaves the queue at once; a running job
// watches its token itself. The destructor lets the running job finish, drops the ones
// still waiting (their `dropped` callbacks run) and joins the thread.
class SerialWorker {
public:
    explicit SerialWorker(const char* name);
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // Queues `job` to run on the worker thread. When `cancel` fires before the job
    // starts, the job is removed and `dropped` runs on the cancelling thread instead.
    void post(std::function<void()> job, const CancelToken& cancel, std::function<void()> dropped);

    // Jobs waiting to run (not counting the running one).
    int queued() const;

    // Runs `fn` on the worker and resumes the awaiting coroutine on the application's
    // main thread with its value or exception; CancelledError when it was dropped.
    template <typename T>
    QCoro::Task<T> run(std::function<T()> fn, CancelToken cancel) {
        Completion<T> done;
        post(
            [done, fn = std::move(fn)]() mutable {
                try {
                    T value = fn();
                    toMainThread([done, value = std::move(value)]() mutable { done.resolve(std::move(value)); });
                } catch (...) {
                    toMainThread([done, error = std::current_exception()]() mutable { done.fail(error); });
                }
            },
            cancel, [done] { toMainThread([done]() mutable { done.fail(CancelledError()); }); });
        co_return co_await done;
    }

private:
    struct Job;
    static void toMainThread(std::function<void()> fn) {
        if (!QCoreApplication::instance()) return;  // the process is ending
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
    }
    void loop();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Job>> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace qn
