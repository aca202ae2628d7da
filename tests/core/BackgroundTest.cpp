#include <gtest/gtest.h>

#include <QThread>
#include <QTimer>
#include <atomic>
#include <optional>
#include <semaphore>
#include <stdexcept>
#include <thread>

#include "core/Background.h"
#include "core/Error.h"
#include "support/AwaitTask.h"

namespace qn {
namespace {

using test::awaitTask;

// The work runs on another thread and its value or exception comes back to the caller.
TEST(InBackground, ReturnsTheValueOrRethrowsOnTheAwaitingThread) {
    QThread* const caller = QThread::currentThread();
    QThread* workedOn = nullptr;
    EXPECT_EQ(awaitTask(inBackground([&] {
                  workedOn = QThread::currentThread();
                  return QStringLiteral("done");
              })),
              QStringLiteral("done"));
    EXPECT_NE(workedOn, caller);

    EXPECT_THROW(awaitTask(inBackground([]() -> int { throw Error(QStringLiteral("refused")); })), Error);
    try {
        awaitTask(inBackground([] { throw std::runtime_error("plain"); }));
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "plain");
    }

    bool ran = false;
    awaitTask(inBackground([&] { ran = true; }));
    EXPECT_TRUE(ran);
}

// The value is handed over without a copy (a whole card list comes back this way, and a
// copy of it would be made on the awaiting thread): moved out of the work and into the
// awaiting coroutine, never copied.
TEST(InBackground, HandsTheValueOverWithoutCopyingIt) {
    struct Counted {
        std::atomic<int>* copies = nullptr;
        QByteArray data;
        Counted() = default;
        Counted(std::atomic<int>* c, QByteArray d) : copies(c), data(std::move(d)) {}
        Counted(const Counted& other) : copies(other.copies), data(other.data) {
            if (copies) ++*copies;
        }
        Counted(Counted&&) noexcept = default;
        Counted& operator=(const Counted& other) {
            copies = other.copies;
            data = other.data;
            if (copies) ++*copies;
            return *this;
        }
        Counted& operator=(Counted&&) noexcept = default;
    };
    std::atomic<int> copies = 0;
    const Counted got = awaitTask(inBackground([&] { return Counted(&copies, QByteArray(1 << 20, 'x')); }));
    EXPECT_EQ(got.data.size(), 1 << 20);
    EXPECT_EQ(copies.load(), 0);
}

// While the work blocks, the awaiting thread's event loop keeps turning: here the
// work can only finish once a timer on the awaiting thread has fired three times.
TEST(InBackground, TheAwaitingEventLoopTurnsWhileTheWorkBlocks) {
    std::binary_semaphore release(0);
    int ticks = 0;
    QTimer timer;
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (++ticks == 3) release.release();
    });
    timer.start();
    const bool released = awaitTask(inBackground([&] { return release.try_acquire_for(std::chrono::seconds(5)); }));
    EXPECT_TRUE(released);
    EXPECT_GE(ticks, 3);
}

// Work done before its caller awaits it (here it runs inside `post` itself) still comes
// back through the event loop: what follows the co_await never runs on the stack of the
// call that started the coroutine.
TEST(InBackground, ResumesFromTheEventLoopWhenTheWorkIsDoneBeforeItIsAwaited) {
    const auto keep = [](QCoro::Task<int> task, int* got) -> QCoro::Task<void> { *got = co_await std::move(task); };
    int got = 0;
    keep(awaitPosted([](auto job) { job(); }, [] { return 7; }), &got);
    EXPECT_EQ(got, 0) << "resumed inside the call that started it";
    EXPECT_TRUE(test::waitUntil([&] { return got == 7; }, 5000));
}

// Work that `post` drops without running it (as the pool does once the program ends) still
// resumes the coroutine, from the event loop, with an error: dropped inside the call that
// posts it, and later on another thread.
TEST(InBackground, WorkDroppedUnrunResumesTheCoroutineWithAnError) {
    const auto keep = [](QCoro::Task<int> task, std::optional<QString>* error) -> QCoro::Task<void> {
        try {
            (void)co_await std::move(task);
            *error = QString();
        } catch (const std::runtime_error& e) {
            *error = QString::fromUtf8(e.what());
        }
    };
    std::optional<QString> error;
    keep(awaitPosted([](auto job) { (void)job; }, [] { return 7; }), &error);
    EXPECT_FALSE(error) << "resumed inside the call that started it";
    ASSERT_TRUE(test::waitUntil([&] { return error.has_value(); }, 5000));
    EXPECT_EQ(*error, "the work was dropped: the program is ending");

    std::thread dropper;
    error.reset();
    keep(awaitPosted(
             [&dropper](auto job) {
                 dropper = std::thread([job = std::move(job)]() mutable { auto gone = std::move(job); });
             },
             [] { return 7; }),
         &error);
    ASSERT_TRUE(test::waitUntil([&] { return error.has_value(); }, 5000));
    EXPECT_EQ(*error, "the work was dropped: the program is ending");
    dropper.join();
}

}  // namespace
}  // namespace qn
