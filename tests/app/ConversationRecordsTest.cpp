// The conversations' records on their way to the notebook: their order behind another
// program's lock, and a record the notebook refuses for good.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QScopeGuard>
#include <atomic>
#include <thread>

#include "RunnerTestSupport.h"
#include "app/runner/ConversationRecords.h"
#include "store/ConnectionPool.h"
#include "store/Sqlite.h"
#include "support/AwaitTask.h"
#include "support/NotebookLock.h"
#include "support/TestEnv.h"

namespace qn {
namespace {

TurnRecord turn(const QString& id, const QString& threadID, qint64 ms) {
    return TurnRecord{.id = id, .threadID = threadID, .role = "user", .body = id, .createdAt = test::fixedTime(ms)};
}

ConversationRecords::Record inserting(const TurnRecord& t) {
    return {.threadID = t.threadID,
            .what = "the turn " + t.id,
            .write = [t](AppDatabase& db) { db.insertTurn(t); },
            .turn = t,
            .deletesRun = std::nullopt};
}

QStringList ids(const QList<TurnRecord>& turns) {
    QStringList out;
    for (const TurnRecord& t : turns) out << t.id;
    return out;
}

// Delivers every call queued to this thread so far.
void deliverQueued() {
    for (int round = 0; round < 3; ++round) {
        bool reached = false;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&] { reached = true; }, Qt::QueuedConnection);
        ASSERT_TRUE(test::waitUntil([&] { return reached; }));
    }
}

// A conversation's records in a notebook of their own; `lock` is another program's hold
// on that notebook, taken by the tests that need it.
class ConversationRecordsTest : public ::testing::Test {
protected:
    test::DataDirFixture data;
    const ThreadRecord thread = data.db->fetchOrCreateThread("C1");
    ConversationRecords records{data.db};
    test::NotebookLock lock{data.db->path()};
};

// Records added while another program holds the notebook wait, are shown as waiting,
// and land in the order they were added once it goes; one added after them never
// overtakes them, even when it could be written on its own.
TEST_F(ConversationRecordsTest, RecordsAddedUnderALockLandInOrder) {
    records.add(inserting(turn("T1", thread.id, 1)));
    EXPECT_FALSE(records.hasPending()) << "written at once while the notebook is free";

    ASSERT_TRUE(lock.acquire());
    records.add(inserting(turn("T2", thread.id, 2)));
    records.add(inserting(turn("T3", thread.id, 3)));
    EXPECT_EQ(records.pendingCount(thread.id), 2);
    EXPECT_EQ(ids(records.waiting(thread.id).turns), (QStringList{"T2", "T3"}));
    EXPECT_EQ(ids(data.db->fetchTurns(thread.id)), (QStringList{"T1"}));
    ASSERT_TRUE(lock.release());
    ASSERT_TRUE(test::waitUntil([&] { return !records.hasPending(); }, 20000));
    EXPECT_EQ(ids(data.db->fetchTurns(thread.id)), (QStringList{"T1", "T2", "T3"}));
    EXPECT_EQ(records.failure(), std::nullopt);
}

// A record the notebook refuses for good (a turn id already stored) is dropped and named
// as lost; the records after it are written.
TEST_F(ConversationRecordsTest, ARecordRefusedForGoodIsLostAndHoldsNothingBack) {
    data.db->insertTurn(turn("T1", thread.id, 1));
    records.add(inserting(turn("T1", thread.id, 2)));
    records.add(inserting(turn("T2", thread.id, 3)));
    EXPECT_FALSE(records.hasPending());
    const QStringList lost = records.lost(thread.id);
    ASSERT_EQ(lost.size(), 1);
    EXPECT_TRUE(lost.at(0).startsWith("the turn T1: ")) << lost.at(0).toStdString();
    EXPECT_TRUE(records.lost("other").isEmpty());
    EXPECT_EQ(ids(data.db->fetchTurns(thread.id)), (QStringList{"T1", "T2"}));
}

// What the records added between two marks have become, judged when asked: a stretch
// written at once, one lost, one that waits behind another program's lock (and only for
// its own thread) and, once the lock goes, the same stretch written.
TEST_F(ConversationRecordsTest, UnstoredJudgesTheRecordsBetweenTwoMarksNow) {
    data.db->insertTurn(turn("T0", thread.id, 0));
    const quint64 start = records.addedCount();
    records.add(inserting(turn("T1", thread.id, 1)));
    const quint64 afterWritten = records.addedCount();
    records.add(inserting(turn("T0", thread.id, 2)));  // already stored: refused for good
    const quint64 afterLost = records.addedCount();
    ASSERT_TRUE(lock.acquire());
    records.add(inserting(turn("T2", thread.id, 3)));
    const quint64 end = records.addedCount();

    struct Case {
        const char* name;
        QString threadID;
        quint64 from, to;
        std::optional<QString> startsWith;  // nothing: stored; empty: waiting, no reason yet
    };
    for (const Case& c :
         {Case{"written", thread.id, start, afterWritten, std::nullopt},
          Case{"lost", thread.id, afterWritten, afterLost, QString("the notebook refused the turn T0: ")},
          Case{"waiting", thread.id, afterLost, end, QString("")},
          Case{"waiting, another thread", "other", afterLost, end, std::nullopt},
          Case{"none in the stretch", thread.id, end, end, std::nullopt}}) {
        SCOPED_TRACE(c.name);
        const std::optional<QString> why = records.unstored(c.threadID, c.from, c.to);
        ASSERT_EQ(why.has_value(), c.startsWith.has_value()) << why.value_or("").toStdString();
        if (why) {
            EXPECT_TRUE(c.startsWith->isEmpty() ? why->isEmpty() : why->startsWith(*c.startsWith))
                << why->toStdString();
        }
    }
    ASSERT_TRUE(lock.release());
    ASSERT_TRUE(test::waitUntil([&] { return !records.hasPending(); }, 20000));
    EXPECT_EQ(records.unstored(thread.id, afterLost, end), std::nullopt);
}

// Records wait while a write of this process on a worker (a card's save, tried again until
// it lands) waits for the same program's lock and holds the writer meanwhile: why they
// are not stored names that program, not the write in between.
TEST_F(ConversationRecordsTest, AFailureBehindAWorkersWaitNamesTheProgramHoldingTheNotebook) {
    ASSERT_TRUE(lock.acquire());
    std::atomic<bool> landed = false;
    std::thread save([&] {
        while (!landed) {
            try {
                data.db->fetchOrCreateThread("C2");
                landed = true;
            } catch (const DatabaseError&) {
                // Busy: tried again at once, as the save queue does.
            }
        }
    });
    auto endSave = qScopeGuard([&] {
        lock.release();
        save.join();
    });
    records.add(inserting(turn("T1", thread.id, 1)));
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const std::optional<QString> why = records.failure();
            return why && !why->isEmpty();
        },
        30000));
    EXPECT_TRUE(records.failure()->startsWith("the notebook is busy: another program kept it locked"))
        << records.failure()->toStdString();
    endSave.dismiss();
    const bool released = lock.release();
    save.join();
    ASSERT_TRUE(released);
    ASSERT_TRUE(test::waitUntil([&] { return !records.hasPending(); }, 20000));
    EXPECT_EQ(ids(data.db->fetchTurns(thread.id)), (QStringList{"T1"}));
}

// Two records waiting behind another program's lock land one right after the other, in
// one turn of the event loop, while settled() waits: it resumes once, with nothing to
// report, and nothing reaches its wait after that.
TEST_F(ConversationRecordsTest, SettledWaitsThroughRecordsLandingTogether) {
    ASSERT_TRUE(lock.acquire());
    EXPECT_EQ(records.add(inserting(turn("T1", thread.id, 1))), ConversationRecords::Added::waiting);
    EXPECT_EQ(records.add(inserting(turn("T2", thread.id, 2))), ConversationRecords::Added::waiting);
    std::optional<std::optional<QString>> settled;
    auto waiting = [](ConversationRecords& r,
                      std::optional<std::optional<QString>>& out) -> QCoro::Task<void> {
        auto settling = r.settled();
        out = co_await std::move(settling);
    }(records, settled);
    ASSERT_FALSE(settled);
    ASSERT_TRUE(lock.release());
    ASSERT_TRUE(test::waitUntil([&] { return settled.has_value(); }, 20000));
    EXPECT_EQ(*settled, std::nullopt);
    deliverQueued();
    EXPECT_EQ(ids(data.db->fetchTurns(thread.id)), (QStringList{"T1", "T2"}));
    EXPECT_EQ(records.add(inserting(turn("T3", thread.id, 3))), ConversationRecords::Added::written);
}

// Quitting hurries the pause before the next try of a record that outlived a whole wait,
// and may do so twice in one turn of the event loop: the pump goes on once, and the record
// lands when the lock goes.
TEST_F(ConversationRecordsTest, RetryNowTwiceDuringThePauseResumesThePumpOnce) {
    ASSERT_TRUE(lock.acquire());
    records.add(inserting(turn("T1", thread.id, 1)));
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const std::optional<QString> why = records.failure();
            return why && !why->isEmpty();
        },
        20000));
    records.retryNow();
    records.retryNow();
    deliverQueued();
    EXPECT_TRUE(records.hasPending());
    ASSERT_TRUE(lock.release());
    ASSERT_TRUE(test::waitUntil([&] { return !records.hasPending(); }, 20000));
    deliverQueued();
    EXPECT_EQ(ids(data.db->fetchTurns(thread.id)), (QStringList{"T1"}));
}

// A program without windows: a record that meets another program's lock on the main
// thread of the prompt run, which keeps its tries short, leaves the event loop turning (a
// signal is seen at once): add() comes back with the record waiting and its first whole
// wait still going on, and a call queued before it runs meanwhile. The main thread of the
// MCP server waits as a worker does: add() comes back only once that whole wait is over.
// Either way the record lands once the lock goes.
TEST_F(ConversationRecordsTest, OnTheMainThreadOfAProgramWithoutWindowsARecordWaitsAsItsProgramSays) {
    struct Case {
        const char* name;
        bool keepsTriesShort;
        bool turnsDuringTheWait;
    };
    int n = 0;
    for (const Case& c : {Case{"the prompt run", true, true}, Case{"the MCP server", false, false}}) {
        SCOPED_TRACE(c.name);
        sql::ConnectionPool::setMainThreadDrawsWindows(false);
        sql::ConnectionPool::setMainThreadKeepsTriesShort(c.keepsTriesShort);
        const auto restore = qScopeGuard([] {
            sql::ConnectionPool::setMainThreadDrawsWindows(true);
            sql::ConnectionPool::setMainThreadKeepsTriesShort(false);
        });
        ASSERT_TRUE(lock.acquire());
        bool delivered = false;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&] { delivered = true; }, Qt::QueuedConnection);
        const QString id = QStringLiteral("T%1").arg(++n);
        EXPECT_EQ(records.add(inserting(turn(id, thread.id, n))), ConversationRecords::Added::waiting);
        ASSERT_TRUE(records.failure());
        EXPECT_EQ(records.failure()->isEmpty(), c.turnsDuringTheWait) << records.failure()->toStdString();
        ASSERT_TRUE(test::waitUntil([&] { return delivered; }));
        if (c.turnsDuringTheWait) {
            EXPECT_EQ(records.failure(), QString()) << "the queued call ran while the first wait went on";
        }
        ASSERT_TRUE(lock.release());
        ASSERT_TRUE(test::waitUntil([&] { return !records.hasPending(); }, 20000));
    }
    EXPECT_EQ(ids(data.db->fetchTurns(thread.id)), (QStringList{"T1", "T2"}));
}

}  // namespace
}  // namespace qn
