// The look for other programs' writes, per notebook size.
//
//   counter: AppDatabase::commitCounter(), the look made every second (PRAGMA data_version
//            on the connection the pool keeps for it);
//   moved:   the look after the counter moved: commitCounter() and otherWritersVersion()
//            (the writer's data_version), after a commit of another connection each time;
//   pragma:  the reference: "PRAGMA data_version" through a plain SQLite connection on the
//            same file, prepared once.
//
// Microseconds per look (wall time; medians of QN_BENCH_ROUNDS rounds of QN_BENCH_LOOKS
// looks) for each size of QN_BENCH_SIZES (default "1000,100000").

#include <sqlite3.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "store/AppDatabase.h"
#include "store/StoredDate.h"

namespace {

using namespace qn;

volatile qint64 gSink = 0;

int envInt(const char* name, int fallback) {
    const int n = qEnvironmentVariableIntValue(name);
    return n > 0 ? n : fallback;
}

void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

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

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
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
    return 0;
}
