#pragma once

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <chrono>
#include <coroutine>
#include <memory>

namespace qn {

// The one way a coroutine waits for a signal: one emission of a sender's signal, bounded
// by a time limit when one is given.
//
//     SignalWait changed(records, &ConversationRecords::changed, std::chrono::seconds(1));
//     co_await changed;  // SignalWait::End::signalled, timedOut or senderGone
//
// The rules every such wait keeps:
// - It listens from its construction: an emission between the construction and the
//   co_await counts (construct it before starting what emits, a thread or a process).
//   The time limit runs from the construction too.
// - It ends once, at the first of the signal, the time limit and the sender's destruction,
//   and says which. It then drops its connections and its timer; a second emission, one
//   already queued from another thread, or a time limit that runs out as the signal
//   fires, does nothing.
// - The waiting coroutine is resumed from its thread's event loop, never inside the
//   sender's emission: the sender finishes what it was doing when it emitted, and a
//   coroutine that destroys the sender or starts what emits again does so after the
//   emission is over. By then the sender may have changed again or be gone: the coroutine
//   judges again what it waited for (the signal's arguments are not kept).
// - The connections, the timer and the queued resumption reach only state that the wait
//   shares with them and drops with itself: a coroutine destroyed while it waits, or one
//   that has resumed, is never reached.
//
// Construct, await and destroy it on one thread, which runs an event loop; the sender may
// emit from any thread. Name it before awaiting it (GCC 12 destroys temporaries inside a
// co_await expression twice). One coroutine awaits it; awaiting it after its end resumes
// at once with the same end.
class SignalWait {
public:
    enum class End { signalled, timedOut, senderGone };
    static constexpr std::chrono::milliseconds kNoTimeLimit{-1};

    template <typename Sender, typename Signal>
    SignalWait(const Sender* sender, Signal signal, std::chrono::milliseconds timeLimit = kNoTimeLimit)
        : SignalWait(static_cast<const QObject*>(sender), timeLimit) {
        if (sender)
            listen(QObject::connect(sender, signal, context(), [state = state_.get()] { signalled(state); }));
    }

    SignalWait(const SignalWait&) = delete;
    SignalWait& operator=(const SignalWait&) = delete;
    SignalWait(SignalWait&&) noexcept = default;
    SignalWait& operator=(SignalWait&&) noexcept = default;
    ~SignalWait();

private:
    struct State;

public:
    // What co_await uses: it reaches the wait's state only while the (named) wait lives.
    struct Awaiter {
        State* state;
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> waiting) const noexcept;
        End await_resume() const noexcept;
    };
    Awaiter operator co_await() const noexcept { return Awaiter{state_.get()}; }

private:
    SignalWait(const QObject* sender, std::chrono::milliseconds timeLimit);
    // The object every connection of this wait is made in the context of (on the
    // constructing thread): gone with the wait, and every call queued to it with it.
    QObject* context() const;
    void listen(QMetaObject::Connection connection);
    static void signalled(State* state);

    std::shared_ptr<State> state_;
};

// Waits `duration` on the calling thread's event loop, resumed as a SignalWait resumes:
// from the event loop, never inside the timer's emission.
QCoro::Task<void> sleepFor(std::chrono::milliseconds duration);

}  // namespace qn
