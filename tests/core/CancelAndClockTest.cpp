// Cancellation shared between threads, and the program's one clock.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "core/Cancel.h"
#include "core/Clock.h"

namespace qn {
namespace {

TEST(CancelToken, CallbacksRunOnceInOrderAndLateOnesAtOnce) {
    CancelToken token;
    CancelToken copy = token;  // copies share one state
    QStringList ran;
    const int first = token.subscribe([&] { ran << QStringLiteral("first"); });
    const int dropped = token.subscribe([&] { ran << QStringLiteral("unsubscribed"); });
    const int second = copy.subscribe([&] { ran << QStringLiteral("second"); });
    token.unsubscribe(dropped);
    EXPECT_NE(first, second);
    EXPECT_FALSE(copy.isCancelled());
    EXPECT_NO_THROW(copy.throwIfCancelled());

    copy.cancel();
    token.cancel();  // a second cancel runs nothing again
    EXPECT_EQ(ran, QStringList({QStringLiteral("first"), QStringLiteral("second")}));
    EXPECT_TRUE(token.isCancelled());
    EXPECT_THROW(token.throwIfCancelled(), CancelledError);

    EXPECT_EQ(token.subscribe([&] { ran << QStringLiteral("late"); }), 0);  // ran at once, nothing to keep
    EXPECT_EQ(ran.size(), 3);
    EXPECT_EQ(ran.last(), QStringLiteral("late"));
}

TEST(CancelToken, ACallbackUnsubscribedBeforeItsTurnDoesNotRun) {
    CancelToken token;
    bool secondRan = false;
    std::unique_ptr<CancelScope> second;
    CancelScope first(token, [&] { second.reset(); });  // its owner goes during the cancel
    second = std::make_unique<CancelScope>(token, [&] { secondRan = true; });
    token.cancel();
    EXPECT_FALSE(secondRan);
}

TEST(CancelScope, ACallbackMayEndItsOwnScope) {
    CancelToken token;
    std::unique_ptr<CancelScope> scope;
    scope = std::make_unique<CancelScope>(token, [&] { scope.reset(); });
    token.cancel();  // must not wait for itself
    EXPECT_EQ(scope, nullptr);
}

// The guarantee owners rely on: once their scope is gone, no callback of theirs is
// running on another thread, so they may destroy what it uses.
TEST(CancelScope, EndingTheScopeWaitsForTheCallbackRunningOnAnotherThread) {
    CancelToken token;
    std::promise<void> entered;
    std::atomic<bool> finished = false;
    auto scope = std::make_unique<CancelScope>(token, [&] {
        entered.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));  // a slow callback
        finished = true;
    });
    std::thread canceller([&] { token.cancel(); });
    entered.get_future().wait();
    scope.reset();
    EXPECT_TRUE(finished);
    canceller.join();
}

TEST(Clock, ASourceReplacesTheSystemClockUntilCleared) {
    const QDateTime fixed(QDate(2024, 2, 29), QTime(23, 30, 15, 250), QTimeZone(3600));
    Clock::setSource([fixed] { return fixed; });
    EXPECT_EQ(Clock::now(), fixed);
    EXPECT_EQ(Clock::now().timeSpec(), Qt::UTC);  // always handed out in UTC
    EXPECT_EQ(Clock::now().time(), QTime(22, 30, 15, 250));
    EXPECT_EQ(Clock::nowMs(), fixed.toMSecsSinceEpoch());

    Clock::setSource({});
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const qint64 now = Clock::nowMs();
    EXPECT_GE(now, before);
    EXPECT_LE(now, QDateTime::currentMSecsSinceEpoch());
    EXPECT_EQ(Clock::now().timeSpec(), Qt::UTC);
}

}  // namespace
}  // namespace qn
