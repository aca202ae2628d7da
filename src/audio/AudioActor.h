#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QThread>
#include <QCoro/QCoroTask>
#include <type_traits>
#include <utility>

#include "core/Background.h"

namespace qn {

// A thread of its own with an event loop, on which an audio object runs all of its
// work one call at a time. Calls posted from any thread run in the order they were
// posted. The destructor runs what is still queued, then ends the thread.
class AudioActor {
public:
    explicit AudioActor(const char* name);
    ~AudioActor();
    AudioActor(const AudioActor&) = delete;
    AudioActor& operator=(const AudioActor&) = delete;

    // The object that lives on the actor's thread (parent for its QObjects).
    QObject* context() const { return context_; }
    bool onActorThread() const { return QThread::currentThread() == thread_; }

    // Queues `fn` and returns at once.
    template <typename Fn>
    void post(Fn fn) {
        QMetaObject::invokeMethod(context_, std::move(fn), Qt::QueuedConnection);
    }

    // Runs `fn` on the actor after everything queued before it and waits for it. Never
    // call it from the actor's own thread (it runs `fn` at once there).
    template <typename Fn>
    void runAndWait(Fn fn) {
        if (onActorThread()) {
            fn();
            return;
        }
        QMetaObject::invokeMethod(context_, std::move(fn), Qt::BlockingQueuedConnection);
    }

    // Asks the thread to end once what is queued has run; returns at once.
    void quit();
    // Waits until the thread has ended, or `deadline` passed (a thread still busy then is
    // left to end by itself, or with the process); true once it has ended.
    bool wait(QDeadlineTimer deadline);

    // Runs `fn` on the actor after everything queued before it; the awaiting coroutine
    // resumes on its own thread with the value, or with the exception `fn` threw.
    template <typename Fn>
    QCoro::Task<std::invoke_result_t<Fn>> call(Fn fn) {
        return awaitPosted([this](auto job) { post(std::move(job)); }, std::move(fn));
    }

private:
    QThread* thread_;
    QObject* context_;
};

}  // namespace qn
