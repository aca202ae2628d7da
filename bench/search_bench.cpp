// notebook.search through the tool server's dispatch, beside statements written here by
// hand that return the same hits, run through the SQLite C API with the program's
// indexes. Notebooks of 1,000, 10,000 and 100,000 cards (QN_BENCH_SIZES), 80 words a
// card, "river" in half of them, "zephyrine" in 100, 1 folder in 50 private (with the
// folders below it). The model is a cloud one, so effectively private cards are left out.
// The sides run in turn, run by run (QN_BENCH_RUNS, 15 by default); medians printed.
//
// The reference is the best of three statements for the tool's 50 hits with the start of
// their text: walk cards_live_by_updated testing membership in the set of full-text
// matches; the same walk probing the index card by card; the matches first, then sorted.
// Their EXPLAIN QUERY PLAN is printed and their rows checked equal to the tool's.
// Goal: ours <= 3 x reference + 3 ms at every size.
//
// Beside it, the sidebar's first page of a search (100 ids and titles, as the store reads
// it on the sidebar's worker) against the same three plans for those rows: the part of a
// keystroke that grows with the notebook (sidebar_bench times the whole keystroke).
#include <sqlite3.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "BenchSqlite.h"
#include "Median.h"
#include "app/toolserver/AppMCPServer.h"
#include "store/AppDatabase.h"
#include "store/SearchPattern.h"
#include "store/StoredDate.h"

namespace {

using namespace qn;

volatile int gSink = 0;

using qn::bench::bindText;
using qn::bench::check;

void generate(const QString& path, int cards) {
    { AppDatabase schema(path); }
    sqlite3* db = nullptr;
    check(sqlite3_open(path.toUtf8().constData(), &db), db, "open");
    check(sqlite3_exec(db, "PRAGMA journal_mode = WAL; BEGIN", nullptr, nullptr, nullptr), db, "begin");
    std::mt19937 rng(42);
    const QByteArray stamp = sql::formatDate(QDateTime::fromMSecsSinceEpoch(1600000000000LL, Qt::UTC));
    const int folders = std::max(10, cards / 50);
    sqlite3_stmt* f = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO folders (id, parent_id, name, is_root, is_private, created_at, updated_at) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?)",
                             -1, &f, nullptr),
          db, "folders");
    for (int i = -1; i < folders; ++i) {
        const QByteArray id = i < 0 ? QByteArray("root") : "f" + QByteArray::number(i);
        bindText(f, 1, id);
        if (i >= 10 && rng() % 4 != 0) {
            bindText(f, 2, "f" + QByteArray::number(i - 1 - int(rng() % std::min(i, 20))));
        } else {
            sqlite3_bind_null(f, 2);
        }
        bindText(f, 3, "folder " + QByteArray::number(i));
        sqlite3_bind_int(f, 4, i < 0 ? 1 : 0);
        sqlite3_bind_int(f, 5, i >= 0 && i % 50 == 7 ? 1 : 0);
        bindText(f, 6, stamp);
        bindText(f, 7, stamp);
        check(sqlite3_step(f), db, "folder");
        sqlite3_reset(f);
    }
    sqlite3_finalize(f);
    sqlite3_stmt* c = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO cards (id, folder_id, title, body_json, body_text, created_at, updated_at, "
                             "is_favorite, is_private) VALUES (?, ?, ?, '[]', ?, ?, ?, 0, 0)",
                             -1, &c, nullptr),
          db, "cards");
    const int rareEvery = std::max(1, cards / 100);
    for (int i = 0; i < cards; ++i) {
        QByteArray text;
        for (int w = 0; w < 80; ++w) {
            if (w == 5 && i % 2 == 0) {
                text += "river ";
            } else if (w == 9 && i % rareEvery == rareEvery / 2) {
                text += "zephyrine ";
            } else {
                text += "lex" + QByteArray::number(int(rng() % 4000)) + ' ';
            }
        }
        bindText(c, 1, "card-" + QByteArray::number(i).rightJustified(7, '0'));
        bindText(c, 2, i % 10 == 0 ? QByteArray("root") : "f" + QByteArray::number(int(rng() % folders)));
        bindText(c, 3, "Card " + QByteArray::number(i));
        bindText(c, 4, text);
        const QByteArray when =
            sql::formatDate(QDateTime::fromMSecsSinceEpoch(1600000000000LL + qint64(i) * 60000, Qt::UTC));
        bindText(c, 5, when);
        bindText(c, 6, when);
        check(sqlite3_step(c), db, "card");
        sqlite3_reset(c);
    }
    sqlite3_finalize(c);
    check(sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
}

double msSince(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

using qn::bench::median;

double ours(const MCPServer& server, const QByteArray& args, QByteArrayList* ids = nullptr) {
    QElapsedTimer t;
    t.start();
    auto call = server.dispatch(QStringLiteral("notebook.search"), args);
    const MCPToolResult result = QCoro::waitFor(call);
    const double ms = msSince(t);
    if (ids) {
        for (const QJsonValue& hit : QJsonDocument::fromJson(result.content.toUtf8()).array())
            ids->append(hit.toObject().value(QStringLiteral("id")).toString().toUtf8());
    }
    return ms;
}

// The tool's 50 hits with the first 1,920 characters of their text (what the tool reads
// for a snippet of 240), leaving out the cards of private folders and of the folders below
// them down to 32 levels, and private cards.
#define QN_HIDDEN                                                                                           \
    "WITH RECURSIVE hidden(id, depth) AS (\n"                                                               \
    "  SELECT id, 1 FROM folders WHERE is_private <> 0\n"                                                   \
    "  UNION SELECT folders.id, hidden.depth + 1 FROM folders JOIN hidden ON folders.parent_id = hidden.id\n" \
    "  WHERE hidden.depth < 32)\n"                                                                          \
    "SELECT cards.id, cards.title, substr(cards.body_text, 1, 1920), length(cards.body_text) > 1920\n"
#define QN_VISIBLE                                                 \
    "AND cards.is_private = 0\n"                                   \
    "AND cards.folder_id NOT IN (SELECT id FROM hidden)\n"         \
    "ORDER BY cards.updated_at DESC, cards.rowid DESC LIMIT 50"
struct Reference {
    const char* name;
    const char* sql;
};
const Reference kReferences[] = {
    {"walk + set of matches",
     QN_HIDDEN "FROM cards INDEXED BY cards_live_by_updated\n"
               "WHERE cards.deleted_at IS NULL\n"
               "AND cards.rowid IN (SELECT rowid FROM cards_fts WHERE cards_fts MATCH ?1)\n" QN_VISIBLE},
    {"walk + probe per card",
     QN_HIDDEN "FROM cards INDEXED BY cards_live_by_updated\n"
               "WHERE cards.deleted_at IS NULL\n"
               "AND EXISTS (SELECT 1 FROM cards_fts WHERE cards_fts MATCH ?1 AND cards_fts.rowid = cards.rowid)\n" QN_VISIBLE},
    {"matches first, sorted",
     QN_HIDDEN "FROM cards_fts CROSS JOIN cards ON cards.rowid = cards_fts.rowid\n"
               "WHERE cards_fts MATCH ?1 AND cards.deleted_at IS NULL\n" QN_VISIBLE},
};
constexpr int kReferenceCount = int(sizeof(kReferences) / sizeof(kReferences[0]));

// The sidebar's first page (100 ids and titles) as the store reads it on the sidebar's
// worker, beside the same three plans for those rows, by the index's privacy rules.
#define QN_PAGE_SELECT "SELECT cards.id, cards.title, cards.is_favorite\n"
#define QN_PAGE_PRIVACY                                                                     \
    "AND cards.is_private = 0\n"                                                            \
    "AND COALESCE((SELECT is_private FROM folders WHERE folders.id = cards.folder_id), 0) = 0\n" \
    "ORDER BY cards.updated_at DESC, cards.rowid DESC LIMIT 100"
const Reference kPageReferences[] = {
    {"walk + set of matches",
     QN_PAGE_SELECT "FROM cards INDEXED BY cards_live_by_updated\n"
                    "WHERE cards.deleted_at IS NULL\n"
                    "AND cards.rowid IN (SELECT rowid FROM cards_fts WHERE cards_fts MATCH ?1)\n" QN_PAGE_PRIVACY},
    {"walk + probe per card",
     QN_PAGE_SELECT "FROM cards INDEXED BY cards_live_by_updated\n"
                    "WHERE cards.deleted_at IS NULL\n"
                    "AND EXISTS (SELECT 1 FROM cards_fts WHERE cards_fts MATCH ?1 AND cards_fts.rowid = cards.rowid)\n"
                    QN_PAGE_PRIVACY},
    {"matches first, sorted",
     QN_PAGE_SELECT "FROM cards_fts CROSS JOIN cards ON cards.rowid = cards_fts.rowid\n"
                    "WHERE cards_fts MATCH ?1 AND cards.deleted_at IS NULL\n" QN_PAGE_PRIVACY},
};

double page(const AppDatabase& db, const QString& word, QByteArrayList* ids = nullptr) {
    QElapsedTimer t;
    t.start();
    const QList<CardTitle> titles = db.searchCardTitles(word, 0, 100);
    const double ms = msSince(t);
    if (ids) {
        for (const CardTitle& title : titles) ids->append(title.id.toUtf8());
    }
    return ms;
}

double base(sqlite3* db, const Reference& ref, const QByteArray& pattern, QByteArrayList* ids = nullptr) {
    QElapsedTimer t;
    t.start();
    sqlite3_stmt* s = nullptr;
    check(sqlite3_prepare_v2(db, ref.sql, -1, &s, nullptr), db, "search");
    bindText(s, 1, pattern);
    int bytes = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
        bytes += sqlite3_column_bytes(s, 2);
        if (ids) ids->append(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    }
    sqlite3_finalize(s);
    gSink = gSink + bytes;
    return msSince(t);
}

void printPlan(sqlite3* db, const Reference& ref, const QByteArray& pattern) {
    sqlite3_stmt* s = nullptr;
    check(sqlite3_prepare_v2(db, (QByteArray("EXPLAIN QUERY PLAN ") + ref.sql).constData(), -1, &s, nullptr), db,
          "plan");
    bindText(s, 1, pattern);
    std::printf("  plan of \"%s\":\n", ref.name);
    while (sqlite3_step(s) == SQLITE_ROW)
        std::printf("    %s\n", reinterpret_cast<const char*>(sqlite3_column_text(s, 3)));
    sqlite3_finalize(s);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = qEnvironmentVariableIntValue("QN_BENCH_RUNS") > 0 ? qEnvironmentVariableIntValue("QN_BENCH_RUNS") : 15;
    const QByteArray sizesText = qEnvironmentVariableIsSet("QN_BENCH_SIZES") ? qgetenv("QN_BENCH_SIZES")
                                                                              : QByteArray("1000,10000,100000");
    std::printf("%-30s %10s %10s %8s %10s   (medians of %d runs, each side in turn)\n", "figure", "ours (ms)",
                "base (ms)", "ratio", "goal (ms)", runs);
    for (const QByteArray& sizeText : sizesText.split(',')) {
        const int cards = std::max(100, sizeText.toInt());
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("db.sqlite"));
        std::fprintf(stderr, "Generating %d cards ...\n", cards);
        generate(path, cards);
        auto db = std::make_shared<AppDatabase>(path);
        QDir().mkpath(dir.filePath(QStringLiteral("spells")));
        AppMCPCallbacks callbacks;
        callbacks.onMutation = [] {};
        callbacks.activeCardID = [] { return std::optional<QString>(); };
        callbacks.activeFolderID = [] { return std::optional<QString>(); };
        callbacks.selectCard = [](const QString&) {};
        callbacks.notify = [](const QString&) {};
        callbacks.currentBackendIsLocal = [] { return false; };
        const MCPServer server =
            AppMCPServer::build(db, SpellTierStore(dir.filePath(QStringLiteral("spells"))), std::move(callbacks));
        sqlite3* raw = nullptr;
        check(sqlite3_open(QFile::encodeName(path).constData(), &raw), raw, "open");
        // The figures: the tool (kind 0) and the sidebar's first page (kind 1).
        for (int kind = 0; kind < 2; ++kind)
        for (const char* word : {"river", "zephyrine"}) {
            const Reference* references = kind == 0 ? kReferences : kPageReferences;
            const auto run = [&](QByteArrayList* ids) {
                return kind == 0 ? ours(server, QByteArray(R"({"query":")") + word + R"("})", ids)
                                 : page(*db, QString::fromLatin1(word), ids);
            };
            const QByteArray pattern = searchPattern(QString::fromLatin1(word)).toUtf8();
            QByteArrayList shown;
            (void)run(&shown);
            std::printf("%s \"%s\" at %d cards: %lld hits\n", kind == 0 ? "notebook.search" : "sidebar page", word,
                        cards, qlonglong(shown.size()));
            bool candidate[kReferenceCount];
            for (int k = 0; k < kReferenceCount; ++k) {
                QByteArrayList rows;
                const double once = base(raw, references[k], pattern, &rows);
                candidate[k] = once < 1000;
                printPlan(raw, references[k], pattern);
                std::printf("    rows equal to ours: %s; once %.1f ms%s\n", rows == shown ? "yes" : "NO", once,
                            candidate[k] ? "" : " (left out of the runs)");
                if (rows != shown) return 1;
            }
            std::vector<double> mine, theirs[kReferenceCount];
            for (int r = 0; r < runs; ++r) {
                mine.push_back(run(nullptr));
                for (int k = 0; k < kReferenceCount; ++k) {
                    if (candidate[k]) theirs[k].push_back(base(raw, references[k], pattern));
                }
            }
            int best = -1;
            for (int k = 0; k < kReferenceCount; ++k) {
                if (!candidate[k]) continue;
                std::printf("  %-24s %10.2f ms (median)\n", references[k].name, median(theirs[k]));
                if (best < 0 || median(theirs[k]) < median(theirs[best])) best = k;
            }
            const double o = median(mine), b = median(theirs[best]);
            const QByteArray name = (kind == 0 ? "notebook.search \"" : "sidebar page \"") + QByteArray(word) + "\" " +
                                    QByteArray::number(cards);
            // The tool's goal is 3x + 3 ms; the sidebar's keystroke (this page, then the
            // worker's hop and the rows' reset) 2x + 16 ms.
            std::printf("%-30s %10.2f %10.2f %8.2f %10.2f   reference: %s\n", name.constData(), o, b, o / b,
                        kind == 0 ? 3 * b + 3 : 2 * b + 16, references[best].name);
        }
        sqlite3_close(raw);
    }
    return 0;
}
