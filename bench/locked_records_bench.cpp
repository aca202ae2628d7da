// A conversation's record that meets another program's lock on the main thread of a
// program without windows, for each way that thread may wait (milliseconds, medians of
// QN_BENCH_ROUNDS rounds, each round one record's whole first wait):
//   stall   the longest the event loop went without turning while the record waited
//           (a 1 ms timer's longest gap), from the record's add() to its wait's end;
//   queued  how long after add() a call queued just before it (what a signal's wake-up
//           is) ran;
//   wait    the record's whole wait, from add() to its failure.
// "prompt run": the tries are kept short (the event loop turns between them); "MCP
// server": each try waits as a worker's does. The target for the prompt run: no stall and
// no queued call later than a tenth of a second, the whole wait unchanged.

#include <sqlite3.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "BenchSqlite.h"
#include "Median.h"
#include "app/runner/ConversationRecords.h"
#include "store/AppDatabase.h"
#include "store/ConnectionPool.h"

namespace {

using namespace qn;
using qn::bench::check;

struct Round {
    double stallMs = 0;
    double queuedMs = 0;
    double waitMs = 0;
};

// One record's first whole wait behind `other`'s lock.
Round oneRound(const std::shared_ptr<AppDatabase>& db, const QString& threadID, int n) {
    ConversationRecords records(db);
    const TurnRecord turn{.id = QStringLiteral("T%1").arg(n),
                          .threadID = threadID,
                          .role = QStringLiteral("user"),
                          .body = QStringLiteral("hello"),
                          .createdAt = QDateTime::currentDateTimeUtc()};
    Round round;
    QElapsedTimer clock;
    qint64 lastTick = 0;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        round.stallMs = std::max(round.stallMs, double(now - lastTick));
        lastTick = now;
    });
    bool ran = false;
    clock.start();
    ticks.start(1);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            ran = true;
            round.queuedMs = double(clock.elapsed());
        },
        Qt::QueuedConnection);
    records.add({.threadID = threadID,
                 .what = QStringLiteral("the turn"),
                 .write = [turn](AppDatabase& d) { d.insertTurn(turn); },
                 .turn = turn,
                 .deletesRun = std::nullopt});
    // The stall of the add() itself counts from its start.
    round.stallMs = std::max(round.stallMs, double(clock.elapsed() - lastTick));
    while (!ran || !records.failure() || records.failure()->isEmpty())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    round.waitMs = double(clock.elapsed());
    return round;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = std::max(1, qEnvironmentVariableIntValue("QN_BENCH_ROUNDS") > 0
                                       ? qEnvironmentVariableIntValue("QN_BENCH_ROUNDS")
                                       : 3);
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    const QString path = dir.filePath("db.sqlite");
    const auto db = std::make_shared<AppDatabase>(path);
    const QString threadID = db->fetchOrCreateThread(QStringLiteral("C1")).id;

    // Another program holds the notebook's write lock for the whole run.
    sqlite3* other = nullptr;
    check(sqlite3_open(path.toUtf8().constData(), &other), other, "open");
    check(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), other, "lock");

    sql::ConnectionPool::setMainThreadDrawsWindows(false);
    std::printf("%-12s %10s %10s %10s   (ms, medians of %d)\n", "main thread", "stall", "queued", "wait",
                rounds);
    int n = 0;
    for (const bool keepsTriesShort : {true, false}) {
        sql::ConnectionPool::setMainThreadKeepsTriesShort(keepsTriesShort);
        std::vector<double> stall, queued, wait;
        for (int r = 0; r < rounds; ++r) {
            const Round round = oneRound(db, threadID, ++n);
            stall.push_back(round.stallMs);
            queued.push_back(round.queuedMs);
            wait.push_back(round.waitMs);
        }
        std::printf("%-12s %10.0f %10.0f %10.0f\n", keepsTriesShort ? "prompt run" : "MCP server",
                    bench::median(stall), bench::median(queued), bench::median(wait));
    }
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    return 0;
}
