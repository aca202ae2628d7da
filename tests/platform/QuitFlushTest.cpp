#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>
#include <QStringList>
#include <memory>
#include <stdexcept>

#include "core/WritesEnd.h"
#include "platform/QuitFlush.h"
#include "support/Restore.h"

namespace qn::test {
namespace {

TEST(QuitFlush, RunsEveryLiveFlushInOrderAndForgetsGoneOwners) {
    // The failing flush is counted by every later end of the process: not past this case.
    const Restore failure(QuitFlush::flushFailureForTesting());
    QStringList ran;
    auto a = std::make_unique<QObject>();
    auto b = std::make_unique<QObject>();
    auto c = std::make_unique<QObject>();
    const int before = QuitFlush::count();
    QuitFlush::add(a.get(), [&] { ran << "a"; });
    QuitFlush::add(b.get(), [&] {
        ran << "b";
        throw std::runtime_error("disk full");
    });
    QuitFlush::add(c.get(), [&] { ran << "c"; });
    QuitFlush::add(nullptr, [&] { ran << "no owner"; });
    EXPECT_EQ(QuitFlush::count(), before + 3);

    QuitFlush::flushAll();
    EXPECT_EQ(ran, QStringList({"a", "b", "c"})) << "one failing flush does not stop the others";
    // What the failing view held may be lost: the end says so rather than end as if written.
    EXPECT_EQ(QuitFlush::flushAndWait(0), Unwritten::ofEdits("disk full"));
    ran.clear();

    ran.clear();
    a.reset();
    QuitFlush::flushAll();
    EXPECT_EQ(ran, QStringList({"b", "c"}));
    b.reset();
    c.reset();
    EXPECT_EQ(QuitFlush::count(), before);
}

// Input held back (the keys typed while a paste is read) is typed into its fields before
// any view flushes, whatever the order they registered in: the flushes write it.
TEST(QuitFlush, HeldInputIsPlayedBeforeEveryFlush) {
    QStringList ran;
    QObject view;
    QObject input;
    QuitFlush::add(&view, [&] { ran << "view"; });
    QuitFlush::addHeldInput(&input, [&] { ran << "held input"; });
    QuitFlush::add(&view, [&] { ran << "another view"; });
    QuitFlush::flushAll();
    EXPECT_EQ(ran, QStringList({"held input", "view", "another view"}));
}

TEST(QuitFlush, AFlushMayRegisterAnotherWhileRunning) {
    QStringList ran;
    QObject owner;
    QuitFlush::add(&owner, [&] {
        ran << "first";
        QuitFlush::add(&owner, [&] { ran << "added"; });
    });
    QuitFlush::flushAll();
    EXPECT_EQ(ran, QStringList({"first"}));
    QuitFlush::flushAll();
    EXPECT_EQ(ran, QStringList({"first", "first", "added"}));
}

// A signal's end whose wait found everything written, while an edit comes in after that
// wait (a key taken in the loop's last pass) and is handed on by the quit's own flush:
// the program waits for it within the signal's time, and ends with status 0 only when it
// was written.
TEST(QuitFlush, AnEditHandedOnAfterASignalsWaitIsWaitedForAndCounted) {
    struct Case {
        const char* name;
        bool lands;
        QDeadlineTimer deadline;  // the signal's time: no end while it lands; over when not
        int status;
    };
    const Case cases[] = {
        {"written within the signal's time", true, QDeadlineTimer(QDeadlineTimer::Forever), 0},
        {"never written", false, QDeadlineTimer(0), QuitFlush::kUnwrittenStatus},
    };
    QuitFlush::installOnAboutToQuit();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QObject owner;
        bool late = false;  // the late edit was handed on
        bool written = false;
        int flushes = 0;
        // The first flush is the signal's own; the late edit comes with the second.
        QuitFlush::add(&owner, [&] {
            if (++flushes == 2) late = true;
        });
        QuitFlush::addWriter(&owner, {}, [&]() -> std::optional<Unwritten> {
            if (!late || written) return std::nullopt;
            if (c.lands) QTimer::singleShot(0, &owner, [&] { written = true; });
            return Unwritten::ofEdits(QString());
        });
        QTimer::singleShot(0, &owner, [&] { QuitFlush::endNow(0, c.deadline); });
        const int status = QuitFlush::endStatus(QCoreApplication::exec());
        EXPECT_TRUE(late);
        EXPECT_EQ(written, c.lands);
        EXPECT_EQ(status, c.status);
        WritesEnd::clear();
    }
}

// A try of the writes still running when a signal's time for them is up (another
// program let the notebook go just before, and the write itself takes a while): the end's
// words wait for it, and say what it left: nothing when it landed (status 0), the edits
// with the try's reason when it failed (status 1). From the deadline on the writes' end
// has come (WritesEnd: no new try, no wait for a lock), for good.
TEST(QuitFlush, ASignalsWordsWaitForATryStillRunningAtTheDeadline) {
    struct Case {
        const char* name;
        bool lands;
        int status;
    };
    const Case cases[] = {{"the try lands", true, 0}, {"the try fails", false, QuitFlush::kUnwrittenStatus}};
    QuitFlush::installOnAboutToQuit();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QObject owner;
        bool ended = false;      // the try has ended
        bool endHeld = false;    // the writes' end had come while the try ran past the deadline
        const QDeadlineTimer deadline(100);
        QuitFlush::addWriter(&owner, {}, [&]() -> std::optional<Unwritten> {
            if (ended && c.lands) return std::nullopt;
            Unwritten left = Unwritten::ofEdits(ended ? QStringLiteral("database is locked") : QString());
            left.trying = !ended;
            if (!ended && deadline.hasExpired() && !endHeld) {
                endHeld = WritesEnd::passed();
                // The try ends a while after the deadline, as a write of many megabytes
                // does once it got the notebook.
                QTimer::singleShot(300, &owner, [&] { ended = true; });
            }
            return left;
        });
        QTimer::singleShot(0, &owner, [&] { QuitFlush::endNow(0, deadline); });
        const int status = QuitFlush::endStatus(QCoreApplication::exec());
        EXPECT_TRUE(ended) << "the words waited for the try";
        EXPECT_TRUE(endHeld);
        EXPECT_TRUE(WritesEnd::passed()) << "it stays for the last steps";
        EXPECT_EQ(status, c.status);
        WritesEnd::clear();
    }
}

}  // namespace
}  // namespace qn::test
