// The sidebar's list model (SidebarModel) over a large notebook, beside references that
// do not use the code under test: SQL statements written here by hand returning exactly
// the rows the list shows, run through the SQLite C API with the program's indexes. The
// two sides run in turn, run by run, and the medians are printed.
//
//   sidebar_bench          100,000 cards in 2,000 folders up to 6 deep, 80 words a card,
//                          "river" in half of them and "zephyrine" in 100 (QN_BENCH_CARDS,
//                          QN_BENCH_RUNS runs of each side, 15 by default)
//
// Figures and references:
//   Keystroke  the search query set and the first page of hits shown (the model waits
//              for its worker, then the excerpts of a screenful of rows are read), beside
//              the best of three hand-written statements returning that page with the
//              excerpts (walk cards_live_by_updated testing membership in the set of
//              full-text matches; the same walk probing the index card by card; the
//              full-text matches first, then sorted). Their EXPLAIN QUERY PLAN is printed,
//              and the rows of each are checked equal to the model's: goal <= 2x + 16 ms.
//   Count      from the query set to the header's count, beside the bare count statement.
//   CPU after keystroke  the sidebar itself (its list drawn, 360 x 640, offscreen) with
//              "river" typed and left alone for 3 s: the process's CPU time in that window
//              and the rows read, beside the CPU time of the bare statements of what it
//              shows (the first page and the count): goal <= 2x + 50 ms, rows = one page.
//   Clear      the search cleared and the tree shown again, beside the statements of
//              the tree's top rows (the folders by name, the loose cards in order).
//   Change     one card's change (a save, a favourite, a move to another folder, a new
//              card, a trashed card) from the store's operation to the model's rows,
//              on the main thread, beside the bare statement of that change and the read
//              of that one row (on a copy of the notebook).
#include <sqlite3.h>

#include <QApplication>
#include <QByteArrayList>
#include <QElapsedTimer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <vector>
#include <algorithm>

#include "BenchSqlite.h"
#include "Median.h"
#include "QuietStore.h"
#include "app/store/AppStore.h"
#include "app/store/AppStoreOptions.h"
#include "blocks/Block.h"
#include "store/SearchPattern.h"
#include "store/StoredDate.h"
#include "ui/sidebar/SidebarModel.h"
#include "ui/sidebar/SidebarView.h"

#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>
#include <ctime>
#include "support/StoreDatabase.h"

namespace {

using namespace qn;

volatile int gSink = 0;
void sink(int v) { gSink = gSink + v; }

using qn::bench::bindText;
using qn::bench::check;

// Words of titles and folder names (not the searched words).
const char* const kWords[] = {"harbor", "plan", "budget", "lisbon", "train", "meeting", "garden", "notes",
                              "draft", "review", "travel", "recipe", "music", "design", "market", "letter"};

struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<AppStore> store;
    std::unique_ptr<AppDatabase> db;
};
Fixture* gFixture = nullptr;
int gCards = 100000;  // the notebook's cards (QN_BENCH_CARDS)

void generate(const QString& path, int cards, int folders) {
    { AppDatabase schema(path); }
    sqlite3* db = nullptr;
    check(sqlite3_open(path.toUtf8().constData(), &db), db, "open");
    check(sqlite3_exec(db, "PRAGMA journal_mode = WAL; BEGIN", nullptr, nullptr, nullptr), db, "begin");
    std::mt19937 rng(42);
    const QByteArray stamp = sql::formatDate(QDateTime::fromMSecsSinceEpoch(1600000000000LL, Qt::UTC));
    sqlite3_stmt* f = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO folders (id, parent_id, name, is_root, created_at, updated_at) "
                             "VALUES (?, ?, ?, ?, ?, ?)",
                             -1, &f, nullptr),
          db, "folders");
    const auto folder = [&](const QString& id, const QString& parent, const QString& name, bool root) {
        bindText(f, 1, id);
        if (parent.isEmpty()) {
            sqlite3_bind_null(f, 2);
        } else {
            bindText(f, 2, parent);
        }
        bindText(f, 3, name);
        sqlite3_bind_int(f, 4, root ? 1 : 0);
        bindText(f, 5, stamp);
        bindText(f, 6, stamp);
        check(sqlite3_step(f), db, "folder");
        sqlite3_reset(f);
    };
    folder(QStringLiteral("root"), {}, QStringLiteral("All Cards"), true);
    // Folders up to 6 deep: each one's parent is one of the 20 made just before it, one
    // level up, so the tree fans out and deepens.
    std::vector<int> depth(folders, 0);
    for (int i = 0; i < folders; ++i) {
        QString parent;
        if (i >= 10 && rng() % 4 != 0) {
            const int p = i - 1 - int(rng() % std::min(i, 20));
            if (depth[p] < 5) {
                parent = QStringLiteral("f%1").arg(p);
                depth[i] = depth[p] + 1;
            }
        }
        folder(QStringLiteral("f%1").arg(i), parent,
               QStringLiteral("%1 %2").arg(QLatin1String(kWords[rng() % 16])).arg(i), false);
    }
    sqlite3_finalize(f);

    sqlite3_stmt* c = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO cards (id, folder_id, title, body_json, body_text, created_at, updated_at, "
                             "is_favorite, is_private) VALUES (?, ?, ?, '[]', ?, ?, ?, ?, 0)",
                             -1, &c, nullptr),
          db, "cards");
    // 80 words a card from 4,000 others; "river" in every second card, "zephyrine" in 100
    // cards spread over the notebook.
    const int rareEvery = std::max(1, cards / 100);
    for (int i = 0; i < cards; ++i) {
        QString text;
        for (int w = 0; w < 80; ++w) {
            if (w == 5 && i % 2 == 0) {
                text += QStringLiteral("river ");
            } else if (w == 9 && i % rareEvery == rareEvery / 2) {
                text += QStringLiteral("zephyrine ");
            } else {
                text += QStringLiteral("lex%1 ").arg(rng() % 4000);
            }
        }
        bindText(c, 1, QStringLiteral("card-%1").arg(i, 7, 10, QLatin1Char('0')));
        bindText(c, 2, i % 10 == 0 ? QStringLiteral("root") : QStringLiteral("f%1").arg(rng() % folders));
        bindText(c, 3, QStringLiteral("%1 %2 %3").arg(QLatin1String(kWords[rng() % 16]), QLatin1String(kWords[rng() % 16])).arg(i));
        bindText(c, 4, text);
        bindText(c, 5, sql::formatDate(QDateTime::fromMSecsSinceEpoch(1600000000000LL + qint64((i * 7919) % cards) * 60000, Qt::UTC)));
        bindText(c, 6, sql::formatDate(QDateTime::fromMSecsSinceEpoch(1600000000000LL + qint64(i) * 60000, Qt::UTC)));
        sqlite3_bind_int(c, 7, i % 9 == 0 ? 1 : 0);
        check(sqlite3_step(c), db, "card");
        sqlite3_reset(c);
    }
    sqlite3_finalize(c);
    check(sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
}

void build(Fixture& fx) {
    const char* env = std::getenv("QN_BENCH_CARDS");
    const int cards = env ? std::max(100, std::atoi(env)) : 100000;
    const int folders = std::max(10, cards / 50);
    gCards = cards;
    const QString data = fx.dir.filePath("data");
    QDir().mkpath(data);
    qputenv("QN_DATA_DIR", QFile::encodeName(data));
    std::fprintf(stderr, "Generating %d cards in %d folders ...\n", cards, folders);
    generate(data + QStringLiteral("/db.sqlite"), cards, folders);
    QSettings().clear();
    fx.store = std::make_unique<AppStore>(bench::quietStoreOptions());
    fx.db = std::make_unique<AppDatabase>(data + QStringLiteral("/db.sqlite"));
    std::fprintf(stderr, "Ready: %lld cards, %lld folders.\n", qlonglong(fx.store->cards().size()),
                 qlonglong(fx.store->folders().size()));
}

const char* const kQueries[] = {"river", "zephyrine"};

double msSince(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

using qn::bench::median;

// The sidebar's search for `query` from the tree to the first screenful drawn; with
// `ids`, the ids of the rows shown; with `countMs`, the time until the count is shown.
double keystrokeOurs(ui::sidebar::SidebarModel& model, AppStore& store, const QString& query,
                     QByteArrayList* ids = nullptr, double* countMs = nullptr) {
    QElapsedTimer t;
    t.start();
    store.setSearchQuery(query);
    model.rebuild();
    while (model.searchPending()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    for (int r = 1; r < std::min(model.rowCount(), 40); ++r)
        (void)model.index(r, 0).data(ui::sidebar::SidebarModel::ExcerptRole);
    const double ms = msSince(t);
    if (ids) {
        for (int r = 1; r < model.rowCount(); ++r) {
            const QString id = model.index(r, 0).data(ui::sidebar::SidebarModel::CardIDRole).toString();
            if (!id.isEmpty()) ids->append(id.toUtf8());
        }
    }
    if (countMs) {
        while (!model.resultCount()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        *countMs = msSince(t);
    }
    store.setSearchQuery(QString());
    model.rebuild();
    return ms;
}

// The first page of hits with their excerpts, by statements written here. Every one
// returns the live matches that are not private by their own flag or their folder's,
// newest update first (the later inserted first among equal times), as the list shows.
struct Reference {
    const char* name;
    const char* sql;
};
const Reference kReferences[] = {
    {"walk + set of matches",
     "SELECT cards.id, cards.title, cards.is_favorite, substr(cards.body_text, 1, 300)\n"
     "FROM cards INDEXED BY cards_live_by_updated\n"
     "WHERE cards.deleted_at IS NULL\n"
     "AND cards.rowid IN (SELECT rowid FROM cards_fts WHERE cards_fts MATCH ?1)\n"
     "AND cards.is_private = 0\n"
     "AND COALESCE((SELECT is_private FROM folders WHERE folders.id = cards.folder_id), 0) = 0\n"
     "ORDER BY cards.updated_at DESC, cards.rowid DESC LIMIT ?2"},
    {"walk + probe per card",
     "SELECT cards.id, cards.title, cards.is_favorite, substr(cards.body_text, 1, 300)\n"
     "FROM cards INDEXED BY cards_live_by_updated\n"
     "WHERE cards.deleted_at IS NULL\n"
     "AND EXISTS (SELECT 1 FROM cards_fts WHERE cards_fts MATCH ?1 AND cards_fts.rowid = cards.rowid)\n"
     "AND cards.is_private = 0\n"
     "AND COALESCE((SELECT is_private FROM folders WHERE folders.id = cards.folder_id), 0) = 0\n"
     "ORDER BY cards.updated_at DESC, cards.rowid DESC LIMIT ?2"},
    {"matches first, sorted",
     "SELECT cards.id, cards.title, cards.is_favorite, substr(cards.body_text, 1, 300)\n"
     "FROM cards_fts CROSS JOIN cards ON cards.rowid = cards_fts.rowid\n"
     "WHERE cards_fts MATCH ?1 AND cards.deleted_at IS NULL\n"
     "AND cards.is_private = 0\n"
     "AND COALESCE((SELECT is_private FROM folders WHERE folders.id = cards.folder_id), 0) = 0\n"
     "ORDER BY cards.updated_at DESC, cards.rowid DESC LIMIT ?2"},
};
constexpr int kReferenceCount = int(sizeof(kReferences) / sizeof(kReferences[0]));

double keystrokeBase(sqlite3* db, const Reference& ref, const QByteArray& pattern, QByteArrayList* ids = nullptr) {
    QElapsedTimer t;
    t.start();
    sqlite3_stmt* s = nullptr;
    check(sqlite3_prepare_v2(db, ref.sql, -1, &s, nullptr), db, "search");
    bindText(s, 1, pattern);
    sqlite3_bind_int(s, 2, ui::sidebar::SidebarModel::kSearchPage);
    int rows = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
        rows += sqlite3_column_bytes(s, 3) > 0 ? 1 : 0;
        if (ids) ids->append(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    }
    sqlite3_finalize(s);
    sink(rows);
    return msSince(t);
}

void printPlan(sqlite3* db, const Reference& ref, const QByteArray& pattern) {
    sqlite3_stmt* s = nullptr;
    check(sqlite3_prepare_v2(db, (QByteArray("EXPLAIN QUERY PLAN ") + ref.sql).constData(), -1, &s, nullptr), db, "plan");
    bindText(s, 1, pattern);
    sqlite3_bind_int(s, 2, ui::sidebar::SidebarModel::kSearchPage);
    std::printf("  plan of \"%s\":\n", ref.name);
    while (sqlite3_step(s) == SQLITE_ROW)
        std::printf("    %s\n", reinterpret_cast<const char*>(sqlite3_column_text(s, 3)));
    sqlite3_finalize(s);
}

double countBase(sqlite3* db, const QByteArray& pattern) {
    static const char* sqlText =
        "SELECT count(*) FROM cards_fts CROSS JOIN cards ON cards.rowid = cards_fts.rowid\n"
        "WHERE cards_fts MATCH ?1 AND cards.deleted_at IS NULL AND cards.is_private = 0\n"
        "AND COALESCE((SELECT is_private FROM folders WHERE folders.id = cards.folder_id), 0) = 0";
    QElapsedTimer t;
    t.start();
    sqlite3_stmt* s = nullptr;
    check(sqlite3_prepare_v2(db, sqlText, -1, &s, nullptr), db, "count");
    bindText(s, 1, pattern);
    check(sqlite3_step(s), db, "count");
    sink(sqlite3_column_int(s, 0));
    sqlite3_finalize(s);
    return msSince(t);
}

double clearOurs(ui::sidebar::SidebarModel& model, AppStore& store) {
    store.setSearchQuery(QStringLiteral("river"));
    model.rebuild();
    while (model.searchPending()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    QElapsedTimer t;
    t.start();
    store.setSearchQuery(QString());
    model.rebuild();
    (void)model.rowCount();
    return msSince(t);
}

double clearBase(sqlite3* db) {
    QElapsedTimer t;
    t.start();
    for (const char* sqlText : {"SELECT id, parent_id, name FROM folders WHERE deleted_at IS NULL ORDER BY name",
                                "SELECT id, title, is_favorite FROM cards WHERE folder_id = 'root' AND "
                                "deleted_at IS NULL ORDER BY updated_at DESC"}) {
        sqlite3_stmt* s = nullptr;
        check(sqlite3_prepare_v2(db, sqlText, -1, &s, nullptr), db, "tree");
        int rows = 0;
        while (sqlite3_step(s) == SQLITE_ROW) ++rows;
        sqlite3_finalize(s);
        sink(rows);
    }
    return msSince(t);
}

// One card's change as the main thread meets it, through the store and the model:
//   save      a committed save of the open card (its new title and update time) as the
//             save queue reports it; the write itself ran on the queue's worker
//   favourite the star clicked; move  the card filed in another folder;
//   create    a new card; delete  that card trashed.
// The card changed is a different one each run, picked from the middle of the list.
enum class Change { save, favourite, move, create, remove };
const char* const kChangeNames[] = {"Change: save", "Change: favourite", "Change: move", "Change: create",
                                    "Change: delete"};

QString gCreated;  // the card the last create made (the next delete trashes it)

QString cardPicked(int round) {
    // From the middle of the list (card 40,000 of 100,000), within a smaller notebook too.
    return QStringLiteral("card-%1").arg((gCards * 2 / 5 + round * 37) % gCards, 7, 10, QLatin1Char('0'));
}

double changeOurs(AppStore& store, Change kind, int round) {
    const QString id = cardPicked(round);
    std::optional<CardSaveQueue::Written> written;
    if (kind == Change::save) {
        // Written beforehand, as the queue's worker does; only what the main thread does is timed.
        written.emplace();
        written->key = id;
        written->card = *test::storeDb(store)->editCardRecord(id, [&](CardRecord& card, QList<Block>&) {
            card.title = QStringLiteral("saved %1").arg(round);
            card.updatedAt = QDateTime::currentDateTimeUtc();
        });
    }
    QElapsedTimer t;
    t.start();
    switch (kind) {
        case Change::save: Q_EMIT store.cardSaves().saved(*written); break;
        case Change::favourite: store.toggleFavorite(id); break;
        case Change::move: store.moveCard(id, QStringLiteral("f%1").arg(round % 100)); break;
        case Change::create:
            store.newCard();
            gCreated = store.selection() ? store.selection()->id : QString();
            break;
        case Change::remove: store.deleteCard(gCreated); break;
    }
    return msSince(t);
}

// The bare statements of the same change on a copy of the notebook: the write, then the
// read of the row the list shows.
double changeBase(sqlite3* db, Change kind, int round) {
    const QByteArray id = cardPicked(round).toUtf8();
    const QByteArray now = sql::formatDate(QDateTime::currentDateTimeUtc());
    const QByteArray created = "base-" + QByteArray::number(round);
    static const char* const writes[] = {
        "UPDATE cards SET title = 'saved', updated_at = ?2 WHERE id = ?1",
        "UPDATE cards SET is_favorite = 1 - is_favorite WHERE id = ?1",
        "UPDATE cards SET folder_id = 'f7', updated_at = ?2 WHERE id = ?1",
        "INSERT INTO cards (id, folder_id, title, body_json, body_text, created_at, updated_at, is_favorite, "
        "is_private) VALUES (?1, 'root', 'Untitled', '[]', '', ?2, ?2, 0, 0)",
        "UPDATE cards SET deleted_at = ?2 WHERE id = ?1"};
    const bool made = kind == Change::create || kind == Change::remove;
    QElapsedTimer t;
    t.start();
    sqlite3_stmt* w = nullptr;
    check(sqlite3_prepare_v2(db, writes[int(kind)], -1, &w, nullptr), db, "write");
    bindText(w, 1, made ? created : id);
    bindText(w, 2, now);
    check(sqlite3_step(w), db, "write");
    sqlite3_finalize(w);
    sqlite3_stmt* s = nullptr;
    check(sqlite3_prepare_v2(db, "SELECT rowid, id, folder_id, title, created_at, updated_at, is_favorite FROM cards "
                                 "WHERE id = ?", -1, &s, nullptr), db, "row");
    bindText(s, 1, made ? created : id);
    check(sqlite3_step(s), db, "row");
    sqlite3_finalize(s);
    return msSince(t);
}

double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The sidebar left alone after the keystroke: CPU time of the whole process over the
// window (the list's layout and paints, the worker's reads), and the rows read.
double afterKeystrokeOurs(ui::SidebarView& view, int windowMs, qlonglong* rowsRead) {
    view.searchField()->clear();
    view.flushRebuild();
    QCoreApplication::processEvents();
    const double start = cpuMs();
    // An event loop of its own that sleeps while nothing happens, as the program's does.
    QEventLoop window;
    QTimer::singleShot(windowMs, &window, &QEventLoop::quit);
    view.searchField()->setText(QStringLiteral("river"));
    window.exec();
    const double spent = cpuMs() - start;
    *rowsRead = view.model()->hitsRead();
    return spent;
}

// The bare statements of what the sidebar shows after the keystroke: its first page of
// hits with their excerpts and the count, by CPU time.
double afterKeystrokeBase(sqlite3* db, const QByteArray& pattern) {
    const double start = cpuMs();
    (void)keystrokeBase(db, kReferences[0], pattern);
    (void)countBase(db, pattern);
    return cpuMs() - start;
}

void print(const char* figure, const std::vector<double>& ours, const std::vector<double>& base) {
    const double o = median(ours), b = median(base);
    std::printf("%-26s %10.2f %10.2f %8.2f\n", figure, o, b, b > 0 ? o / b : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("orvex-note-bench"));
    QCoreApplication::setApplicationName(QStringLiteral("sidebar-bench"));
    const int runs = qEnvironmentVariableIntValue("QN_BENCH_RUNS") > 0 ? qEnvironmentVariableIntValue("QN_BENCH_RUNS") : 15;
    Fixture fixture;
    gFixture = &fixture;
    build(fixture);
    AppStore& store = *fixture.store;
    ui::sidebar::SidebarModel model(store);
    model.rebuild();
    // As the sidebar does (there in a later turn of the event loop; here at once, so that
    // a rebuild a change falls back to is timed with it).
    QObject::connect(&model, &ui::sidebar::SidebarModel::rebuildNeeded, &model, [&] { model.rebuild(); });
    QObject::connect(&store, &AppStore::cardListReplaced, &model, [&] {
        model.markListsChanged();
        model.rebuild();
    });
    sqlite3* raw = nullptr;
    const QByteArray path = QFile::encodeName(fixture.dir.filePath("data/db.sqlite"));
    check(sqlite3_open(path.constData(), &raw), raw, "open");

    std::printf("%-26s %10s %10s %8s   (medians of %d runs, each side in turn)\n", "figure", "ours (ms)", "base (ms)",
                "ratio", runs);
    for (int q = 0; q < 2; ++q) {
        const QString query = QString::fromLatin1(kQueries[q]);
        const QByteArray pattern = searchPattern(query).toUtf8();
        // The rows: the model's page and every reference's, checked equal. A reference
        // that takes over a second once (the probe for a rare word walks every card) is
        // left out of the runs.
        QByteArrayList shown;
        (void)keystrokeOurs(model, store, query, &shown);
        std::printf("Search \"%s\": %lld rows shown\n", kQueries[q], qlonglong(shown.size()));
        bool candidate[kReferenceCount];
        for (int k = 0; k < kReferenceCount; ++k) {
            QByteArrayList rows;
            const double once = keystrokeBase(raw, kReferences[k], pattern, &rows);
            candidate[k] = once < 1000;
            printPlan(raw, kReferences[k], pattern);
            std::printf("    rows equal to the model's: %s; once %.1f ms%s\n", rows == shown ? "yes" : "NO", once,
                        candidate[k] ? "" : " (left out of the runs)");
            if (rows != shown) return 1;
        }
        std::vector<double> ours, count, bareCount, base[kReferenceCount];
        for (int r = 0; r < runs; ++r) {
            double countMs = 0;
            ours.push_back(keystrokeOurs(model, store, query, nullptr, &countMs));
            count.push_back(countMs);
            for (int k = 0; k < kReferenceCount; ++k) {
                if (candidate[k]) base[k].push_back(keystrokeBase(raw, kReferences[k], pattern));
            }
            bareCount.push_back(countBase(raw, pattern));
        }
        int best = -1;
        for (int k = 0; k < kReferenceCount; ++k) {
            if (!candidate[k]) continue;
            std::printf("  %-24s %10.2f ms (median)\n", kReferences[k].name, median(base[k]));
            if (best < 0 || median(base[k]) < median(base[best])) best = k;
        }
        const QByteArray name = "Keystroke \"" + query.toUtf8() + "\"";
        print(name.constData(), ours, base[best]);
        std::printf("%-26s reference: %s; goal: ours <= 2 x base + 16 ms = %.2f ms\n", "", kReferences[best].name,
                    2 * median(base[best]) + 16);
        const QByteArray countName = "Count \"" + query.toUtf8() + "\"";
        print(countName.constData(), count, bareCount);
    }
    {
        // Fewer runs: each one is a 3 s window.
        ui::SidebarView view(store);
        view.resize(360, 640);
        view.show();
        const QByteArray pattern = searchPattern(QStringLiteral("river")).toUtf8();
        std::vector<double> ours, base;
        qlonglong rows = 0;
        for (int r = 0; r < std::min(runs, 5); ++r) {
            ours.push_back(afterKeystrokeOurs(view, 3000, &rows));
            base.push_back(afterKeystrokeBase(raw, pattern));
        }
        view.searchField()->clear();
        view.flushRebuild();
        print("CPU after keystroke", ours, base);
        std::printf("%-26s rows read in the window: %lld (one page: %d); goal: ours <= 2 x base + 50 ms = %.2f ms\n",
                    "", rows, ui::sidebar::SidebarModel::kSearchPage, 2 * median(base) + 50);
    }
    {
        std::vector<double> ours, base;
        for (int r = 0; r < runs; ++r) {
            ours.push_back(clearOurs(model, store));
            base.push_back(clearBase(raw));
        }
        print("Clear", ours, base);
    }
    {
        // The reference writes to its own copy, so the program's list sees only its own writes.
        const QString copyPath = fixture.dir.filePath("base.sqlite");
        QFile::copy(fixture.dir.filePath("data/db.sqlite"), copyPath);
        sqlite3* copy = nullptr;
        check(sqlite3_open(QFile::encodeName(copyPath).constData(), &copy), copy, "open copy");
        const Change kinds[] = {Change::save, Change::favourite, Change::move, Change::create, Change::remove};
        std::vector<double> ours[5], base[5];
        for (int r = 0; r < runs; ++r) {
            for (Change kind : kinds) {
                ours[int(kind)].push_back(changeOurs(store, kind, r));
                base[int(kind)].push_back(changeBase(copy, kind, r));
                QCoreApplication::processEvents();  // what the changes queued (none of it timed)
            }
        }
        for (Change kind : kinds) print(kChangeNames[int(kind)], ours[int(kind)], base[int(kind)]);
        sqlite3_close(copy);
    }
    sqlite3_close(raw);
    QSettings().clear();
    fixture.store.reset();
    return 0;
}
