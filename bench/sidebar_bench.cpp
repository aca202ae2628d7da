// The sidebar's list model (SidebarModel) over a large notebook, beside the store
// operations it stands on, on the same data in the same run. At the end each figure is
// printed beside its base as a ratio.
//
//   sidebar_bench          100,000 cards in 2,000 folders up to 6 deep (QN_BENCH_CARDS)
//
// Figures and bases:
//   Rebuild    a fresh model built from the store's lists (tree, loose cards, top rows)
//              beside AppStore::reloadAllCards (the whole card list read): goal <= 2x.
//   Keystroke  the search query set, the model rebuilt and the excerpts of the first
//              page of hits read, beside AppDatabase::searchCards: goal <= 1.5x.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <QDateTime>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdio>
#include <map>
#include <memory>
#include <random>

#include "app/store/AppStore.h"
#include "store/StoredDate.h"
#include "ui/sidebar/SidebarModel.h"

namespace {

using namespace qn;

void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

void bindText(sqlite3_stmt* s, int i, const QString& v) {
    const QByteArray utf8 = v.toUtf8();
    sqlite3_bind_text(s, i, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
}

void bindText(sqlite3_stmt* s, int i, const QByteArray& utf8) {
    sqlite3_bind_text(s, i, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
}

const char* const kWords[] = {"river", "plan", "budget", "lisbon", "train", "meeting", "garden", "notes",
                              "draft", "review", "travel", "recipe", "music", "design", "market", "letter"};

struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<AppStore> store;
    std::unique_ptr<AppDatabase> db;
};
Fixture* gFixture = nullptr;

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
    for (int i = 0; i < cards; ++i) {
        QString text;
        for (int w = 0; w < 60; ++w) text += QLatin1String(kWords[rng() % 16]) + QLatin1Char(' ');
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
    const QString data = fx.dir.filePath("data");
    QDir().mkpath(data);
    qputenv("QN_DATA_DIR", QFile::encodeName(data));
    std::fprintf(stderr, "Generating %d cards in %d folders ...\n", cards, folders);
    generate(data + QStringLiteral("/db.sqlite"), cards, folders);
    QSettings settings;
    settings.clear();
    settings.setValue("demo_db_seeded", true);
    for (int v = 2; v <= 14; ++v) settings.setValue(QStringLiteral("demo_db_seeded_v%1").arg(v), true);
    settings.setValue("welcome_card_shown", true);
    AppStore::Options options;
    options.loadCreds = [] { return Creds::empty(); };
    options.runner.loadCreds = [] { return Creds::empty(); };
    options.startBackgroundTasks = false;
    options.loadCredsAtStart = false;
    fx.store = std::make_unique<AppStore>(options);
    fx.db = std::make_unique<AppDatabase>(data + QStringLiteral("/db.sqlite"));
    std::fprintf(stderr, "Ready: %lld cards, %lld folders.\n", qlonglong(fx.store->cards().size()),
                 qlonglong(fx.store->folders().size()));
}

void Rebuild_ours(benchmark::State& state) {
    AppStore& store = *gFixture->store;
    store.setSearchQuery(QString());
    for (auto _ : state) {
        ui::sidebar::SidebarModel model(store);
        model.rebuild();
        benchmark::DoNotOptimize(model.rowCount());
    }
}

void Rebuild_base(benchmark::State& state) {
    AppStore& store = *gFixture->store;
    for (auto _ : state) {
        store.reloadAllCards();
        benchmark::DoNotOptimize(store.cards().size());
    }
}

const char* const kQueries[] = {"river", "lisbon budget"};

void Keystroke_ours(benchmark::State& state) {
    AppStore& store = *gFixture->store;
    const QString query = QString::fromLatin1(kQueries[state.range(0)]);
    ui::sidebar::SidebarModel model(store);
    for (auto _ : state) {
        store.setSearchQuery(QString());
        store.setSearchQuery(query);
        model.rebuild();
        // What the list draws first: a screenful of hits with their excerpts.
        for (int r = 1; r < std::min(model.rowCount(), 40); ++r)
            benchmark::DoNotOptimize(model.index(r, 0).data(ui::sidebar::SidebarModel::ExcerptRole));
    }
    store.setSearchQuery(QString());
}

void Keystroke_base(benchmark::State& state) {
    const QString query = QString::fromLatin1(kQueries[state.range(0)]);
    for (auto _ : state) benchmark::DoNotOptimize(gFixture->db->searchCards(query).size());
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Iteration && r.iterations > 0) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
        }
    }
    void printRatios() const {
        std::printf("\n%-24s %12s %12s %8s\n", "figure", "ours (ms)", "base (ms)", "ratio");
        for (const auto& [name, ours] : times_) {
            const size_t at = name.find("_ours");
            if (at == std::string::npos) continue;
            std::string baseName = name;
            baseName.replace(at, 5, "_base");
            const auto base = times_.find(baseName);
            if (base == times_.end() || base->second <= 0) continue;
            std::printf("%-24s %12.3f %12.3f %8.2f\n", name.c_str(), ours, base->second, ours / base->second);
        }
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("orvex-note-bench"));
    QCoreApplication::setApplicationName(QStringLiteral("sidebar-bench"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Fixture fixture;
    gFixture = &fixture;
    build(fixture);
    benchmark::RegisterBenchmark("Rebuild_ours", Rebuild_ours)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Rebuild_base", Rebuild_base)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Keystroke_ours", Keystroke_ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Keystroke_base", Keystroke_base)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    QSettings().clear();
    fixture.store.reset();
    return 0;
}
