// The signals that ask the program to end: the bound of the end they start counts from
// their arrival, and the watchdog leaves a program that is taking its last steps its own
// status.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <chrono>
#include <csignal>

#include "platform/QuitSignals.h"
#include "support/TestEnv.h"

namespace qn {
namespace {

// The end's bound counts from the signal's arrival, the first signal's, however late the
// main thread sees it. A new catcher starts without one.
TEST(QuitSignals, TheEndsBoundCountsFromTheFirstSignalsArrival) {
    using Clock = std::chrono::steady_clock;
    std::optional<QuitSignals> quitSignals(std::in_place);
    ASSERT_TRUE(quitSignals->isActive());
    EXPECT_EQ(QuitSignals::firstArrival(), std::nullopt);
    int seen = 0;
    QObject::connect(&*quitSignals, &QuitSignals::received, [&](int) { ++seen; });

    const Clock::time_point before = Clock::now();
    ASSERT_EQ(::raise(SIGTERM), 0);
    const Clock::time_point after = Clock::now();
    const std::optional<Clock::time_point> arrival = QuitSignals::firstArrival();
    ASSERT_TRUE(arrival);
    EXPECT_LE(before, *arrival);
    EXPECT_LE(*arrival, after);

    // A second signal, seen with the first: the first one's time stays, and the bound
    // counts from it.
    ASSERT_EQ(::raise(SIGINT), 0);
    ASSERT_TRUE(test::waitUntil([&] { return seen == 2; }));
    EXPECT_EQ(QuitSignals::firstArrival(), arrival);
    EXPECT_EQ(QuitSignals::afterFirstArrival(1000).deadline<Clock>(),
              *arrival + std::chrono::milliseconds(1000));

    quitSignals.reset();
    quitSignals.emplace();
    EXPECT_EQ(QuitSignals::firstArrival(), std::nullopt);
    EXPECT_GT(QuitSignals::afterFirstArrival(1000).remainingTime(), 800) << "none arrived: from now";
}

// The watchdog fires while the program is already in its last steps (ProgramEnd::exit
// giving a child that ignores SIGTERM its grace): everything was written by then, so the
// program ends with its own status and no line saying that something was lost, and the
// child is ended all the same.
TEST(QuitSignals, TheWatchdogLeavesAProgramInItsLastStepsItsOwnStatus) {
    QProcess helper;
    helper.start(QStringLiteral(QN_QUIT_SIGNALS_HELPER), {});
    ASSERT_TRUE(helper.waitForStarted(10000));
    QByteArray err;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            err += helper.readAllStandardError();
            return err.contains("asked\n") || helper.state() == QProcess::NotRunning;
        },
        30000));
    ASSERT_TRUE(err.contains("asked\n")) << err.constData();
    ::kill(static_cast<pid_t>(helper.processId()), SIGTERM);
    ASSERT_TRUE(helper.waitForFinished(30000));
    err += helper.readAllStandardError();
    EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(helper.exitCode(), 1) << err.constData();
    EXPECT_FALSE(err.contains("still running after a signal")) << err.constData();
}

}  // namespace
}  // namespace qn
