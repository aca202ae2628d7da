/*
 * Runs a helper program as a process of its own, because what is tested starts another instance
 * and quits the current one. The instances write events to a shared log, which run() returns as
 * parsed lines once the helper has ended. The tests tell the instances apart by process id, take
 * the order of events from their positions in the log, and durations from the logged times.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "support/TestEnv.h"

namespace qn::test {
namespace {

struct Line {
    QString what;
    qint64 pid = 0;
    qint64 ms = 0;
};

// Reads lines such as "flush 4120 1500" as event, process id and milliseconds. A file not there
// yet gives an empty list, and a line without exactly three parts, such as one caught half
// written, is skipped, so the log can be polled while it grows.
QList<Line> readLog(const QString& path) {
    QList<Line> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return out;
    while (!f.atEnd()) {
        const QStringList parts = QString::fromUtf8(f.readLine()).trimmed().split(' ');
        if (parts.size() == 3) out.append({parts[0], parts[1].toLongLong(), parts[2].toLongLong()});
    }
    return out;
}

// The process id is part of the search because both instances log a "start". Returns -1 when there
// is no such line.
qsizetype indexOf(const QList<Line>& log, const QString& what, qint64 pid) {
    for (qsizetype i = 0; i < log.size(); ++i) {
        if (log[i].what == what && log[i].pid == pid) return i;
    }
    return -1;
}

class RelaunchHelperTest : public ::testing::Test {
protected:
    // Runs the helper to its end; returns its log once the relaunched instance (if any)
    // has written its lines.
    QList<Line> run(const QStringList& args, bool expectSecond, QByteArray* errors = nullptr) {
        QProcess helper;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The log's path travels in the environment, so the arguments stay free for the case under
        // test.
        env.insert("QN_RELAUNCH_LOG", log());
        helper.setProcessEnvironment(env);
        helper.start(QStringLiteral(QN_RELAUNCH_HELPER), args);
        EXPECT_TRUE(helper.waitForFinished(10000));
        EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(helper.exitCode(), 0);
        if (errors) *errors = helper.readAllStandardError();
        // The wait above covers only the first process. The relaunched one is not a child of this
        // test, so its line in the log is the sign that it ran.
        if (expectSecond) {
            EXPECT_TRUE(waitUntil([&] {
                for (const Line& l : readLog(log())) {
                    if (l.what == "second") return true;
                }
                return false;
            }));
        }
        return readLog(log());
    }
    QString log() const { return dir_.filePath("relaunch.log"); }

    QTemporaryDir dir_;
};

TEST_F(RelaunchHelperTest, StartsASecondInstanceAndEndsTheFirstHalfASecondLater) {
    const QList<Line> log = run({}, true);
    // Also guards first() below, which must not be called on an empty list.
    ASSERT_GE(log.size(), 6);
    const qint64 first = log.first().pid;
    qint64 second = 0;
    for (const Line& l : log) {
        if (l.what == "second") second = l.pid;
    }
    ASSERT_NE(second, 0);
    EXPECT_NE(second, first) << "a new process, not the same one";

    const qsizetype relaunching = indexOf(log, "relaunching", first);
    const qsizetype flushed = indexOf(log, "flush", first);
    const qsizetype returned = indexOf(log, "returned", first);
    const qsizetype exited = indexOf(log, "exit", first);
    const qsizetype secondStart = indexOf(log, "start", second);
    // A missing event is -1, which would pass some of the order checks below and is no valid index
    // into the log.
    ASSERT_GE(relaunching, 0);
    ASSERT_GE(flushed, 0);
    ASSERT_GE(returned, 0);
    ASSERT_GE(exited, 0);
    EXPECT_LT(flushed, secondStart) << "pending edits are stored before the new instance starts";
    EXPECT_LT(flushed, returned);
    EXPECT_LT(returned, exited) << "returns at once, quits later";
    // The quit's half second runs from inside the call: measured from before the call, as
    // the line written after it returns may itself be late on a busy machine.
    EXPECT_GE(log[exited].ms - log[relaunching].ms, 450);
    EXPECT_LE(log[secondStart].ms, log[exited].ms) << "the second starts while the first still runs";
}

TEST_F(RelaunchHelperTest, AFailedStartIsLoggedAndTheApplicationStillQuits) {
    QByteArray errors;
    const QList<Line> log = run({QStringLiteral("--bad-program")}, false, &errors);
    EXPECT_TRUE(errors.contains("RelaunchHelper: failed to spawn")) << errors.constData();
    const qint64 first = log.first().pid;
    EXPECT_GE(indexOf(log, "exit", first), 0);
    // This looks only at the first process; the count of "start" lines below, taken over all
    // process ids, shows that no other instance ran.
    EXPECT_EQ(indexOf(log, "second", first), -1);
    int starts = 0;
    for (const Line& l : log) starts += l.what == "start" ? 1 : 0;
    EXPECT_EQ(starts, 1);
}

}  // namespace
}  // namespace qn::test
