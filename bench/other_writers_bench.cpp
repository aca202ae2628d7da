// Other programs' writes, per notebook size: the look made once a second, and what one
// write of another program costs the application once the look has found it.
//
// Looks (microseconds per look; medians of QN_BENCH_ROUNDS rounds of QN_BENCH_LOOKS looks):
//   counter: AppDatabase::commitCounter(), the look made every second (PRAGMA data_version
//            on the connection the pool keeps for it);
//   moved:   the look after the counter moved: commitCounter() and otherWritersVersion()
//            (the writer's data_version), after a commit of another connection each time;
//   pragma:  the reference: "PRAGMA data_version" through a plain SQLite connection on the
//            same file, prepared once.
//
// Following one write (the central state and the sidebar's model over the notebook;
// medians of QN_BENCH_FOLLOWS rounds, milliseconds):
//   main     the main thread's CPU time from the look to the list and the sidebar's rows
//            holding the other program's change (one card's title), beside the same look
//            when nothing was written ("none");
//   stall    the longest the main thread went without turning its event loop meanwhile
//            (a 1 ms timer's longest gap);
//   typed    a keystroke's save (the editor's request to the save queue, on a worker) from
//            being asked for to being stored and heard back on the main thread, made right
//            after the other program's write is found, beside the same with no write;
//   memory   the resident size after QN_BENCH_FOLLOWS writes followed, beside before.
// for each size of QN_BENCH_SIZES (default "1000,100000"). Run with QT_QPA_PLATFORM=offscreen.

#include <sqlite3.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <unistd.h>
#include <vector>

#include "BenchSqlite.h"
#include "Median.h"
#include "QuietStore.h"
#include "app/store/AppStore.h"
#include "app/store/AppStoreOptions.h"
#include "app/store/CardSaveQueue.h"
#include "store/AppDatabase.h"
#include "store/StoredDate.h"
#include "ui/sidebar/SidebarModel.h"

namespace {

using namespace qn;

volatile qint64 gSink = 0;

int envInt(const char* name, int fallback) {
    const int n = qEnvironmentVariableIntValue(name);
    return n > 0 ? n : fallback;
}

using qn::bench::check;

void generate(const QString& path, int cards) {
    { AppDatabase schema(path); }
    sqlite3* db = nullptr;
    check(sqlite3_open(path.toUtf8().constData(), &db), db, "open");
    check(sqlite3_exec(db, "PRAGMA journal_mode = WAL; BEGIN", nullptr, nullptr, nullptr), db, "begin");
    const QByteArray stamp = sql::formatDate(QDateTime::fromMSecsSinceEpoch(1600000000000LL, Qt::UTC));
    const QByteArray root = "INSERT OR IGNORE INTO folders (id, parent_id, name, is_root, is_private, created_at, "
                            "updated_at) VALUES ('root', NULL, 'root', 1, 0, '" + stamp + "', '" + stamp + "')";
    check(sqlite3_exec(db, root.constData(), nullptr, nullptr, nullptr), db, "root");
    sqlite3_stmt* c = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO cards (id, folder_id, title, body_json, body_text, created_at, updated_at, "
                             "is_favorite, is_private) VALUES (?, 'root', ?, '[]', 'some text', ?, ?, 0, 0)",
                             -1, &c, nullptr),
          db, "cards");
    for (int i = 0; i < cards; ++i) {
        const QByteArray id = "card-" + QByteArray::number(i).rightJustified(7, '0');
        const QByteArray title = "Card " + QByteArray::number(i);
        sqlite3_bind_text(c, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(c, 2, title.constData(), int(title.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(c, 3, stamp.constData(), int(stamp.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(c, 4, stamp.constData(), int(stamp.size()), SQLITE_TRANSIENT);
        check(sqlite3_step(c), db, "card");
        sqlite3_reset(c);
    }
    sqlite3_finalize(c);
    check(sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
}

using qn::bench::median;

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double residentMB() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? double(fields[1].toLongLong()) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

// Turns the event loop until `done()` holds (checked on every turn), at most 60 s. The
// longest gap between two ticks of a 1 ms timer meanwhile goes to `stall`.
void runUntil(const std::function<bool()>& done, double* stall = nullptr) {
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(1);
    QElapsedTimer since;
    since.start();
    double longest = 0;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        longest = std::max(longest, double(since.nsecsElapsed()) / 1e6);
        since.restart();
        if (done()) loop.quit();
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    tick.start();
    if (!done()) loop.exec();
    if (stall) *stall = longest;
}

struct Follow {
    double mainNone = 0, mainWrite = 0, stallNone = 0, stallWrite = 0, typedNone = 0, typedWrite = 0, memBefore = 0,
           memAfter = 0;
};

// The central state and the sidebar's model over a notebook of `cards` cards, another
// connection writing one card's title at a time.
Follow follow(int cards, int rounds) {
    QTemporaryDir dir;
    const QString data = dir.filePath("data");
    QDir().mkpath(data);
    qputenv("QN_DATA_DIR", QFile::encodeName(data));
    const QString path = data + QStringLiteral("/db.sqlite");
    generate(path, cards);
    QSettings().clear();
    AppStore::Options options = bench::quietStoreOptions();
    options.watchesOtherWriters = false;  // looked for here, one look at a time
    Follow out;
    {
        AppStore store(options);
        ui::sidebar::SidebarModel model(store);
        model.rebuild();
        QObject::connect(&model, &ui::sidebar::SidebarModel::rebuildNeeded, &model, [&] { model.rebuild(); });
        sqlite3* other = nullptr;
        check(sqlite3_open(path.toUtf8().constData(), &other), other, "open");
        sqlite3_busy_timeout(other, 10000);
        int followed = 0;
        QObject::connect(&store, &AppStore::notebookChangedElsewhere, [&] { ++followed; });
        const QString typedCard = QStringLiteral("card-0000001");
        quint64 stored = 0;
        QObject::connect(&store.cardSaves(), &CardSaveQueue::saved, [&](const CardSaveQueue::Written& w) {
            stored = std::max<quint64>(stored, w.serial);
        });
        const auto look = [&](bool write, int round, double& mainMs, double& stallMs) {
            const int before = followed;
            if (write) {
                const QByteArray sqlText = "UPDATE cards SET title = 'Written elsewhere " + QByteArray::number(round) +
                                           "' WHERE id = 'card-0000500'";
                check(sqlite3_exec(other, sqlText.constData(), nullptr, nullptr, nullptr), other, "write");
            }
            const double cpu = threadCpuMs();
            store.checkOtherWriters();
            runUntil([&] { return write ? followed > before : !store.lookingForOtherWriters(); }, &stallMs);
            mainMs = threadCpuMs() - cpu;
        };
        const auto typed = [&](bool write, int round) {
            const int before = followed;
            if (write) {
                const QByteArray sqlText = "UPDATE cards SET title = 'Typed beside " + QByteArray::number(round) +
                                           "' WHERE id = 'card-0000700'";
                check(sqlite3_exec(other, sqlText.constData(), nullptr, nullptr, nullptr), other, "write");
                store.checkOtherWriters();
            }
            QElapsedTimer t;
            t.start();
            CardSaveQueue::Request request;
            request.key = typedCard;
            request.cardID = typedCard;
            request.title = QStringLiteral("typed %1").arg(round);
            request.merge = [](QList<Block>&) {};
            const quint64 serial = store.cardSaves().submit(std::move(request));
            runUntil([&] { return stored >= serial; });
            const double ms = double(t.nsecsElapsed()) / 1e6;
            runUntil([&] { return !write || followed > before; });
            return ms;
        };
        look(true, -1, out.mainWrite, out.stallWrite);  // the first of each warms up
        look(false, -1, out.mainNone, out.stallNone);
        out.memBefore = residentMB();
        std::vector<double> mainNone, mainWrite, stallNone, stallWrite, typedNone, typedWrite;
        for (int r = 0; r < rounds; ++r) {
            double m = 0, st = 0;
            look(true, r, m, st);
            mainWrite.push_back(m);
            stallWrite.push_back(st);
            look(false, r, m, st);
            mainNone.push_back(m);
            stallNone.push_back(st);
            typedNone.push_back(typed(false, r));
            typedWrite.push_back(typed(true, r));
        }
        out.memAfter = residentMB();
        out.mainNone = median(mainNone);
        out.mainWrite = median(mainWrite);
        out.stallNone = median(stallNone);
        out.stallWrite = *std::max_element(stallWrite.begin(), stallWrite.end());
        out.typedNone = median(typedNone);
        out.typedWrite = median(typedWrite);
        sqlite3_close(other);
    }
    qunsetenv("QN_DATA_DIR");
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // The central state's settings go to a folder of the run's own, not the user's.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QApplication app(argc, argv);
    const int looks = envInt("QN_BENCH_LOOKS", 2000);
    const int rounds = envInt("QN_BENCH_ROUNDS", 5);
    QStringList sizes = qEnvironmentVariable("QN_BENCH_SIZES").split(',', Qt::SkipEmptyParts);
    if (sizes.isEmpty()) sizes = {QStringLiteral("1000"), QStringLiteral("100000")};
    std::printf("%10s %12s %12s %12s   (microseconds per look)\n", "cards", "counter", "moved", "pragma");
    for (const QString& size : sizes) {
        QTemporaryDir dir;
        const QString path = dir.filePath("db.sqlite");
        generate(path, size.toInt());
        AppDatabase db(path);
        sqlite3* plain = nullptr;
        check(sqlite3_open(path.toUtf8().constData(), &plain), plain, "open");
        sqlite3_stmt* pragma = nullptr;
        check(sqlite3_prepare_v2(plain, "PRAGMA data_version", -1, &pragma, nullptr), plain, "pragma");
        sqlite3_stmt* touch = nullptr;
        check(sqlite3_prepare_v2(plain, "UPDATE cards SET title = title WHERE id = 'card-0000000'", -1, &touch, nullptr),
              plain, "touch");
        std::vector<double> counter, moved, reference;
        for (int r = 0; r < rounds; ++r) {
            QElapsedTimer t;
            t.start();
            for (int i = 0; i < looks; ++i) gSink = gSink + db.commitCounter();
            counter.push_back(double(t.nsecsElapsed()) / 1e3 / looks);

            // Another connection's commit before each look; only the looks are timed.
            qint64 spent = 0;
            for (int i = 0; i < looks / 10; ++i) {
                check(sqlite3_step(touch), plain, "touch");
                sqlite3_reset(touch);
                t.restart();
                gSink = gSink + db.commitCounter() + db.otherWritersVersion();
                spent += t.nsecsElapsed();
            }
            moved.push_back(double(spent) / 1e3 / (looks / 10));

            t.restart();
            for (int i = 0; i < looks; ++i) {
                check(sqlite3_step(pragma), plain, "pragma");
                gSink = gSink + sqlite3_column_int64(pragma, 0);
                sqlite3_reset(pragma);
            }
            reference.push_back(double(t.nsecsElapsed()) / 1e3 / looks);
        }
        sqlite3_finalize(pragma);
        sqlite3_finalize(touch);
        sqlite3_close(plain);
        std::printf("%10s %12.2f %12.2f %12.2f\n", qPrintable(size), median(counter), median(moved), median(reference));
    }

    const int follows = envInt("QN_BENCH_FOLLOWS", 10);
    std::printf("\n%10s %16s %16s %16s %16s   (ms; memory MB)\n", "cards", "main none/write", "stall none/max",
                "typed none/write", "memory before/after");
    for (const QString& size : sizes) {
        const Follow f = follow(size.toInt(), follows);
        std::printf("%10s %7.2f / %6.2f %7.2f / %6.2f %7.2f / %6.2f %7.1f / %6.1f\n", qPrintable(size), f.mainNone,
                    f.mainWrite, f.stallNone, f.stallWrite, f.typedNone, f.typedWrite, f.memBefore, f.memAfter);
    }
    return 0;
}
