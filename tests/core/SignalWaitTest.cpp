#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "core/SignalWait.h"
#include "support/TestEnv.h"

namespace qn {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

class Sender : public QObject {
    Q_OBJECT
public:
    void fire() { Q_EMIT ping(); }
Q_SIGNALS:
    void ping();
};

// Delivers every call queued to this thread so far (a stray resumption among them).
void deliverQueued() {
    for (int round = 0; round < 3; ++round) {
        bool reached = false;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&] { reached = true; }, Qt::QueuedConnection);
        ASSERT_TRUE(waitUntil([&] { return reached; }));
    }
}

// What one waiting coroutine saw.
struct Seen {
    int resumptions = 0;
    std::optional<SignalWait::End> end;
};

// A coroutine whose frame the test may destroy while it is suspended.
struct Detached {
    struct promise_type {
        Detached get_return_object() { return {std::coroutine_handle<promise_type>::from_promise(*this)}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }
    };
    std::coroutine_handle<promise_type> handle;
};

Detached waitFor(Sender* sender, std::chrono::milliseconds limit, std::shared_ptr<Seen> seen,
                 std::function<void()> onResume = {}) {
    SignalWait pinged(sender, &Sender::ping, limit);
    const SignalWait::End end = co_await pinged;
    ++seen->resumptions;
    seen->end = end;
    if (onResume) onResume();
}

struct WaitCase {
    const char* name;
    std::chrono::milliseconds limit;
    // Done while the coroutine waits, in one turn of the event loop.
    std::function<void(std::unique_ptr<Sender>&)> meanwhile;
    std::optional<SignalWait::End> expected;  // nothing: either end may win
};

// Whatever fires, and however often, the waiting coroutine resumes once, from the event
// loop, and nothing reaches the wait after the coroutine has gone on past it.
TEST(SignalWait, ResumesOnceWhateverFiresAndHowOften) {
    const WaitCase cases[] = {
        {"the signal twice in one turn", SignalWait::kNoTimeLimit,
         [](auto& s) {
             s->fire();
             s->fire();
         },
         SignalWait::End::signalled},
        {"the signal twice from another thread", 10s,
         [](auto& s) {
             std::unique_ptr<QThread> other(QThread::create([&s] {
                 s->fire();
                 s->fire();
             }));
             other->start();
             other->wait();
         },
         SignalWait::End::signalled},
        {"the time limit running out as the signal fires", 1ms,
         [](auto& s) {
             QThread::msleep(20);  // the time limit is over before the loop turns
             std::unique_ptr<QThread> other(QThread::create([&s] { s->fire(); }));
             other->start();
             other->wait();
             s->fire();
         },
         std::nullopt},
        {"the time limit alone", 1ms, [](auto&) {}, SignalWait::End::timedOut},
        {"the sender destroyed", 10s, [](auto& s) { s.reset(); }, SignalWait::End::senderGone},
        {"the signal, then the sender destroyed", 10s,
         [](auto& s) {
             s->fire();
             s.reset();
         },
         SignalWait::End::signalled},
    };
    for (const WaitCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto sender = std::make_unique<Sender>();
        auto seen = std::make_shared<Seen>();
        Detached waiting = waitFor(sender.get(), c.limit, seen);
        c.meanwhile(sender);
        EXPECT_EQ(seen->resumptions, 0) << "resumed inside the emission";
        ASSERT_TRUE(waitUntil([&] { return seen->resumptions > 0; }));
        ASSERT_TRUE(waiting.handle.done());
        waiting.handle.destroy();
        deliverQueued();
        // Longer than any time limit above.
        QTimer later;
        later.setSingleShot(true);
        later.start(30);
        ASSERT_TRUE(waitUntil([&] { return !later.isActive(); }));
        if (sender) sender->fire();
        deliverQueued();
        EXPECT_EQ(seen->resumptions, 1);
        if (c.expected) {
            EXPECT_EQ(seen->end, c.expected);
        }
    }
}

// A coroutine destroyed while it waits is never resumed: not by a signal or a time limit
// that comes later, nor by a resumption already queued when it went.
TEST(SignalWait, NeverResumesACoroutineDestroyedWhileItWaits) {
    for (const bool firedFirst : {false, true}) {
        SCOPED_TRACE(firedFirst ? "the signal fired before it went" : "nothing fired before it went");
        Sender sender;
        auto seen = std::make_shared<Seen>();
        Detached waiting = waitFor(&sender, 5ms, seen);
        if (firedFirst) sender.fire();
        waiting.handle.destroy();
        sender.fire();
        QTimer later;
        later.setSingleShot(true);
        later.start(30);
        ASSERT_TRUE(waitUntil([&] { return !later.isActive(); }));
        deliverQueued();
        EXPECT_EQ(seen->resumptions, 0);
    }
}

// The wait listens from its construction, and a coroutine resumed by it may destroy the
// sender: the emission it came from is long over.
TEST(SignalWait, CountsAnEarlyEmissionAndLetsTheResumedCoroutineDestroyTheSender) {
    {
        Sender sender;
        SignalWait pinged(&sender, &Sender::ping);
        sender.fire();
        EXPECT_TRUE(pinged.operator co_await().await_ready());
        EXPECT_EQ(pinged.operator co_await().await_resume(), SignalWait::End::signalled);
    }
    {
        SignalWait nobody(static_cast<Sender*>(nullptr), &Sender::ping);
        EXPECT_TRUE(nobody.operator co_await().await_ready());
        EXPECT_EQ(nobody.operator co_await().await_resume(), SignalWait::End::senderGone);
    }
    auto sender = std::make_unique<Sender>();
    auto seen = std::make_shared<Seen>();
    // Emitted by a member of the sender that goes on using it after the emission.
    QObject::connect(sender.get(), &Sender::ping, sender.get(), [] {});
    Detached waiting = waitFor(sender.get(), SignalWait::kNoTimeLimit, seen, [&sender] { sender.reset(); });
    sender->fire();
    sender->fire();
    ASSERT_TRUE(waitUntil([&] { return seen->resumptions > 0; }));
    EXPECT_FALSE(sender);
    waiting.handle.destroy();
    deliverQueued();
    EXPECT_EQ(seen->resumptions, 1);
}

// The program's pause resumes after its time, from the event loop.
TEST(SignalWait, SleepForResumesAfterItsTime) {
    bool done = false;
    QElapsedTimer clock;
    clock.start();
    auto pause = [](bool& flag) -> QCoro::Task<void> {
        co_await sleepFor(30ms);
        flag = true;
    };
    auto task = pause(done);
    EXPECT_FALSE(done);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_GE(clock.elapsed(), 25);
}

}  // namespace
}  // namespace qn

#include "SignalWaitTest.moc"
