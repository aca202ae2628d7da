// How long orvex-note's desktop program (end_app: the program's desktop mode with the
// benchmark's controls) takes from SIGTERM to its exit while a photo's write waits for
// another program's lock (a sqlite3 shell inside BEGIN IMMEDIATE), its window's thread
// free, busy from half a second before the signal (5 s, 15 s) or stuck for good, beside
// an end with nothing to write. Each end must be over within its bound: 25 s after the
// signal, or the watchdog's 35 s for a thread stuck for good. Exit status 1 otherwise.
#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <vector>

#include "Median.h"

namespace {

struct Case {
    const char* name;
    bool photo;        // a photo's write held back by another program's lock
    QByteArray stall;  // the line that keeps the window's thread busy, when any
    int boundMs;
    const char* status;
};

bool readLine(QProcess& p, const QByteArray& want) {
    for (;;) {
        while (!p.canReadLine()) {
            if (p.state() == QProcess::NotRunning || !p.waitForReadyRead(60000)) return false;
        }
        if (p.readLine().trimmed() == want) return true;
    }
}

// One end: milliseconds from the signal to the exit, and the exit status; -1 when the run
// could not be set up.
std::pair<qint64, int> oneEnd(const QString& app, const Case& c, const QString& photo) {
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.filePath(".config"));
    env.insert("XDG_DATA_HOME", home.filePath(".local/share"));
    env.insert("QN_DATA_DIR", home.filePath("data"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(app, {});
    if (!readLine(program, "ready")) return {-1, -1};
    QProcess lock;
    if (c.photo) {
        lock.start(QStandardPaths::findExecutable("sqlite3"), {home.filePath("data/db.sqlite")});
        lock.write(".timeout 10000\nBEGIN IMMEDIATE;\n.print locked\n");
        if (!readLine(lock, "locked")) return {-1, -1};
        program.write("photo " + photo.toUtf8() + "\n");
        if (!readLine(program, "kept")) return {-1, -1};
    }
    if (!c.stall.isEmpty()) {
        program.write(c.stall + "\n");
        if (!readLine(program, "stalling")) return {-1, -1};
        QThread::msleep(500);  // the signal comes while the thread is busy
    }
    QElapsedTimer sinceSignal;
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    sinceSignal.start();
    program.waitForFinished(90000);
    const qint64 ms = sinceSignal.elapsed();
    if (c.photo) {
        lock.write("ROLLBACK;\n");
        lock.closeWriteChannel();
        lock.waitForFinished(10000);
    }
    return {ms, program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1};
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication qapp(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: end_bench <end_app>\n");
        return 2;
    }
    const QString app = QString::fromLocal8Bit(argv[1]);
    bool ok = false;
    int runs = qEnvironmentVariableIntValue("QN_BENCH_RUNS", &ok);
    if (!ok || runs < 1) runs = 1;
    QTemporaryDir files;
    const QString photo = files.filePath("beach.jpg");
    {
        QFile f(photo);
        if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray(256 << 10, 'j')) <= 0) return 2;
    }
    const Case cases[] = {
        {"nothing to write (baseline)", false, {}, 25000, "0"},
        {"a photo held back, the window's thread free", true, {}, 25000, "1"},
        {"a photo held back, the thread busy 5 s from 0.5 s before", true, "stall 5000", 25000, "1"},
        {"a photo held back, the thread busy 15 s from 0.5 s before", true, "stall 15000", 25000, "1"},
        {"a photo held back, the thread stuck for good (watchdog)", true, "block", 35000, "3"},
    };
    bool within = true;
    std::printf("%-62s %10s %8s %8s\n", "end after SIGTERM", "median s", "bound s", "status");
    for (const Case& c : cases) {
        std::vector<double> seconds;
        QStringList statuses;
        for (int i = 0; i < runs; ++i) {
            const auto [ms, status] = oneEnd(app, c, photo);
            if (ms < 0) {
                std::fprintf(stderr, "%s: the run could not be set up\n", c.name);
                return 2;
            }
            seconds.push_back(double(ms) / 1000.0);
            statuses << QString::number(status);
            within = within && ms <= c.boundMs;
        }
        std::printf("%-62s %10.2f %8d %8s  (want %s)\n", c.name, qn::bench::median(seconds), c.boundMs / 1000,
                    qUtf8Printable(statuses.join(',')), c.status);
    }
    std::printf("%s\n", within ? "every end within its bound" : "an end past its bound");
    return within ? 0 : 1;
}
