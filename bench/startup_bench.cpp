// Start-up of the desktop application beside the minimal Qt Widgets program
// startup_baseline (a main window with a splitter, a list and a text editor), the two
// started in turn, run by run, and the medians reported. Each start is timed from launch
// to the first painted window and to the first answered input (a "ping" line on standard
// input answered "pong" by the main thread, sent as soon as the window has painted);
// then pings go on until the card list has filled in, and the longest wait for one is
// the stall of the fill-in. Then "activate" (what becoming the active application does)
// is timed three times, and the resident memory read. The starts on the two notebooks
// alternate as well, and the large notebook's resident memory is given beside the small one's.
//
// Both programs share a private session bus started for the run, as on a desktop: without
// one, the first widget that reports to the accessibility bridge makes Qt launch a bus of
// its own, which a real session never pays for.
//
// The application side is startup_app: orvex-note's desktop mode with the benchmark's
// probe (startup_probe.h), which the program users run does not have.
//
// usage: startup_bench <startup_app> <startup_baseline>   (needs a display: run under xvfb-run)
//        startup_bench --generate <folder> [cards]       (only the notebook, <folder>/db.sqlite)
//   QN_BENCH_CARDS   cards of the large notebook (100000), 80 words each, cards/50 folders
//   QN_BENCH_STARTS  starts of each program per notebook (7)

#include <sqlite3.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "BenchSqlite.h"
#include "Median.h"
#include "store/AppDatabase.h"
#include "store/StoredDate.h"

namespace {

const char* const kWords[] = {"river", "plan", "budget", "lisbon", "train", "meeting", "garden", "notes",
                              "draft", "review", "travel", "recipe", "music", "design", "market", "letter"};

using qn::bench::bindText;
using qn::bench::check;

// A notebook of `cards` cards of 80 words in cards/50 folders nested up to 6 deep.
void generate(const QString& path, int cards) {
    const int folders = std::max(1, cards / 50);
    { qn::AppDatabase schema(path); }
    sqlite3* db = nullptr;
    check(sqlite3_open(path.toUtf8().constData(), &db), db, "open");
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    std::mt19937 rng(42);
    const QByteArray stamp = qn::sql::formatDate(QDateTime::fromMSecsSinceEpoch(1600000000000LL, Qt::UTC));
    sqlite3_stmt* f = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT INTO folders (id, parent_id, name, is_root, created_at, updated_at) "
                                 "VALUES (?, ?, ?, ?, ?, ?)", -1, &f, nullptr), db, "folders");
    std::vector<int> depth(size_t(folders), 0);
    for (int i = -1; i < folders; ++i) {
        QByteArray parent;
        if (i >= 10 && rng() % 4 != 0) {
            const int p = i - 1 - int(rng() % std::min(i, 20));
            if (depth[size_t(p)] < 5) {
                parent = "f" + QByteArray::number(p);
                depth[size_t(i)] = depth[size_t(p)] + 1;
            }
        }
        bindText(f, 1, i < 0 ? QByteArray("root") : "f" + QByteArray::number(i));
        if (parent.isEmpty()) sqlite3_bind_null(f, 2); else bindText(f, 2, parent);
        bindText(f, 3, i < 0 ? QByteArray("All Cards") : QByteArray(kWords[rng() % 16]) + " " + QByteArray::number(i));
        sqlite3_bind_int(f, 4, i < 0 ? 1 : 0);
        bindText(f, 5, stamp);
        bindText(f, 6, stamp);
        check(sqlite3_step(f), db, "folder");
        sqlite3_reset(f);
    }
    sqlite3_finalize(f);
    sqlite3_stmt* c = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT INTO cards (id, folder_id, title, body_json, body_text, created_at, "
                                 "updated_at) VALUES (?, ?, ?, '[]', ?, ?, ?)", -1, &c, nullptr), db, "cards");
    for (int i = 0; i < cards; ++i) {
        QByteArray text;
        for (int w = 0; w < 80; ++w) text += QByteArray(kWords[rng() % 16]) + ' ';
        bindText(c, 1, "card-" + QByteArray::number(i));
        bindText(c, 2, i % 10 == 0 ? QByteArray("root") : "f" + QByteArray::number(int(rng() % unsigned(folders))));
        bindText(c, 3, QByteArray(kWords[rng() % 16]) + " " + kWords[rng() % 16] + " " + QByteArray::number(i));
        bindText(c, 4, text);
        const QByteArray when = qn::sql::formatDate(QDateTime::fromMSecsSinceEpoch(1600000000000LL + qint64(i) * 60000, Qt::UTC));
        bindText(c, 5, when);
        bindText(c, 6, when);
        check(sqlite3_step(c), db, "card");
        sqlite3_reset(c);
    }
    sqlite3_finalize(c);
    check(sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
}

struct Start {
    double firstPaint = 0;     // ms from launch
    double firstAnswer = 0;    // ms from launch to the first pong
    double fillStall = 0;      // the longest wait for a pong until the list was in
    double focusStall = 0;     // the median wait for "activate"
    double rssMB = 0;
};

class Probe {
public:
    explicit Probe(QProcess& p) : p_(p) {}
    // Waits for a line starting with `prefix`; the line, or nothing after the time-out.
    std::optional<QByteArray> waitFor(const QByteArray& prefix, int timeoutMs = 60000) {
        QElapsedTimer t;
        t.start();
        for (;;) {
            while (p_.canReadLine()) {
                const QByteArray line = p_.readLine().trimmed();
                if (line.startsWith(prefix)) return line;
            }
            const int left = timeoutMs - int(t.elapsed());
            if (left <= 0 || !p_.waitForReadyRead(left)) return std::nullopt;
        }
    }
    // Milliseconds from sending `request` to its answer.
    std::optional<double> time(const QByteArray& request, const QByteArray& answer) {
        QElapsedTimer t;
        t.start();
        p_.write(request + '\n');
        p_.waitForBytesWritten(1000);
        if (!waitFor(answer)) return std::nullopt;
        return double(t.nsecsElapsed()) / 1e6;
    }

private:
    QProcess& p_;
};

double residentMB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

using qn::bench::median;

std::optional<Start> timeStart(const QString& program, const QProcessEnvironment& env, int cards) {
    QProcess p;
    p.setProcessEnvironment(env);
    QElapsedTimer t;
    t.start();
    p.start(program, {});
    if (!p.waitForStarted(10000)) return std::nullopt;
    Probe probe(p);
    Start s;
    if (!probe.waitFor("first-paint")) return std::nullopt;
    s.firstPaint = double(t.nsecsElapsed()) / 1e6;
    p.write("ping\n");
    if (!probe.waitFor("pong")) return std::nullopt;
    s.firstAnswer = double(t.nsecsElapsed()) / 1e6;
    // Pings until the list holds every card (the baseline has none to load).
    for (int round = 0; round < 2000; ++round) {
        const std::optional<double> ping = probe.time("ping", "pong");
        if (!ping) return std::nullopt;
        s.fillStall = std::max(s.fillStall, *ping);
        p.write("cards\n");
        const std::optional<QByteArray> count = probe.waitFor("cards ");
        if (!count) return std::nullopt;
        if (count->mid(6).toInt() >= cards || program.endsWith(QLatin1String("startup_baseline"))) break;
        QThread::msleep(5);
    }
    QList<double> focus;
    for (int i = 0; i < 3; ++i) {
        if (const auto ms = probe.time("activate", "pong")) focus.append(*ms);
    }
    s.focusStall = median(focus);
    s.rssMB = residentMB(p.processId());
    p.kill();
    p.waitForFinished(5000);
    return s;
}

// A session bus of the run's own; its address, or nothing when dbus-daemon is missing.
std::optional<QByteArray> startSessionBus(QProcess& daemon) {
    daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                 QStringLiteral("--print-address=1")});
    if (!daemon.waitForStarted(5000)) return std::nullopt;
    Probe probe(daemon);
    const std::optional<QByteArray> address = probe.waitFor("unix:", 5000);
    if (!address) daemon.kill();
    return address;
}

void report(const char* name, const QList<Start>& runs) {
    QList<double> paint, answer, fill, focus, rss;
    for (const Start& s : runs) {
        paint << s.firstPaint;
        answer << s.firstAnswer;
        fill << s.fillStall;
        focus << s.focusStall;
        rss << s.rssMB;
    }
    std::printf("%-28s %10.1f %12.1f %10.1f %10.1f %9.1f\n", name, median(paint), median(answer), median(fill),
                median(focus), median(rss));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: startup_bench <startup_app> <startup_baseline>\n");
        return 2;
    }
    if (QByteArray(argv[1]) == "--generate") {
        // startup_bench --generate <folder> <cards>: only the notebook (db.sqlite), to profile a start by hand.
        const QString folder = QString::fromLocal8Bit(argv[2]);
        QDir().mkpath(folder);
        generate(QDir(folder).filePath(QStringLiteral("db.sqlite")), argc > 3 ? std::atoi(argv[3]) : 100000);
        return 0;
    }
    const QString program = QString::fromLocal8Bit(argv[1]);
    const QString baseline = QString::fromLocal8Bit(argv[2]);
    const int large = qEnvironmentVariableIntValue("QN_BENCH_CARDS") > 0 ? qEnvironmentVariableIntValue("QN_BENCH_CARDS") : 100000;
    const int starts = qEnvironmentVariableIntValue("QN_BENCH_STARTS") > 0 ? qEnvironmentVariableIntValue("QN_BENCH_STARTS") : 7;

    QProcess bus;
    const std::optional<QByteArray> busAddress = startSessionBus(bus);
    if (!busAddress) std::fprintf(stderr, "startup_bench: no dbus-daemon; the programs run without a session bus\n");

    // Both notebooks first, then their starts in turn (10 cards, the large one, each beside
    // the minimal window), so that a busy moment of the machine falls on every side.
    struct Notebook {
        int cards = 0;
        std::unique_ptr<QTemporaryDir> home;
        QProcessEnvironment env;
        QList<Start> ours, base;
    };
    std::vector<Notebook> notebooks;
    for (const int cards : {10, large}) {
        Notebook n;
        n.cards = cards;
        n.home = std::make_unique<QTemporaryDir>();
        const QTemporaryDir& home = *n.home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.filePath(".config"));
        env.insert("XDG_DATA_HOME", home.filePath(".local/share"));
        env.insert("QN_DATA_DIR", home.filePath("data"));
        env.remove("QN_UPDATE_BASE_URL");
        if (busAddress) env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromUtf8(*busAddress));
        n.env = env;
        QDir().mkpath(home.filePath("data"));
        std::fprintf(stderr, "Generating %d cards ...\n", cards);
        generate(home.filePath("data/db.sqlite"), cards);
        // One start seeds the guide content (not counted); the notebook then holds it too.
        if (!timeStart(program, env, cards)) {
            std::fprintf(stderr, "startup_bench: orvex-note did not paint its window (is there a display?)\n");
            return 1;
        }
        notebooks.push_back(std::move(n));
    }
    for (int i = 0; i < starts; ++i) {
        for (Notebook& n : notebooks) {
            if (const auto s = timeStart(program, n.env, n.cards)) n.ours << *s;
            if (const auto s = timeStart(baseline, n.env, 0)) n.base << *s;
        }
    }

    std::printf("%-28s %10s %12s %10s %10s %9s\n", "median of starts (ms, MB)", "paint", "first input",
                "fill stall", "focus-in", "RSS");
    for (const Notebook& n : notebooks) {
        const QByteArray label = "orvex-note, " + QByteArray::number(n.cards) + " cards";
        report(label.constData(), n.ours);
        report("minimal Qt window", n.base);
        if (!n.ours.isEmpty() && !n.base.isEmpty()) {
            QList<double> o, b;
            for (const Start& s : n.ours) o << s.firstAnswer;
            for (const Start& s : n.base) b << s.firstAnswer;
            std::printf("  first answered input: ratio %.2f (goal <= 2.00 at %d cards)\n", median(o) / median(b), large);
        }
    }
    QList<double> small, big;
    for (const Start& s : notebooks.front().ours) small << s.rssMB;
    for (const Start& s : notebooks.back().ours) big << s.rssMB;
    if (!small.isEmpty() && !big.isEmpty()) {
        std::printf("resident memory: %d cards %.1f MB / 10 cards %.1f MB = %.2f (goal <= 1.30)\n", large,
                    median(big), median(small), median(big) / median(small));
    }
    bus.kill();
    bus.waitForFinished(5000);
    return 0;
}
