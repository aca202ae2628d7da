// One keystroke's save in the card editor, on a card of 1000 text blocks: how long the
// main thread works for it.
//
//   now:     CardWorkingCopy hands the save to the store's queue; a worker thread merges
//            and writes it in one transaction; the main thread applies the written record
//            (the card's list row and the working copy), reading nothing back.
//   before:  the former path, all on the main thread: the same merge-write, then the card
//            list reload and the read-back and decode of the whole card (AppStore::saveCard
//            followed by CardWorkingCopy::load, as the editor did).
//   update:  the reference: one UPDATE of the card's body (the same JSON text, encoded
//            before the clock starts) through a plain SQLite connection (WAL, synchronous
//            NORMAL, as the notebook's writer) on a second file, one transaction per save.
//
// Each figure is the main thread's CPU time (CLOCK_THREAD_CPUTIME_ID) per save; wall time
// per save is printed beside it. Rounds of QN_BENCH_SAVES saves (default 1000) run in turn
// (now, before, update, now, ...) QN_BENCH_ROUNDS times (default 5); medians and their
// ratios to "update" are printed.

#include <sqlite3.h>
#include <time.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "Median.h"
#include "QuietStore.h"
#include "app/editor/CardWorkingCopy.h"
#include "app/store/AppStore.h"
#include "app/store/AppStoreOptions.h"
#include "blocks/Block.h"
#include "blocks/Ulid.h"

namespace {

using namespace qn;

int envInt(const char* name, int fallback) {
    const int n = qEnvironmentVariableIntValue(name);
    return n > 0 ? n : fallback;
}

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

QString blockText(int i) {
    return QStringLiteral("Paragraph %1: the quick brown fox jumps over the lazy dog while the notes go on and on, "
                          "line after line of ordinary writing.")
        .arg(i);
}

struct Figures {
    double cpuMs = 0;
    double wallMs = 0;
};

using qn::bench::median;

class Bench {
public:
    Bench() {
        qputenv("QN_DATA_DIR", QFile::encodeName(dir_.filePath("data")));
        store_ = std::make_unique<AppStore>(bench::quietStoreOptions());
        QList<Block> blocks;
        for (int i = 0; i < envInt("QN_BENCH_BLOCKS", 1000); ++i)
            blocks.append(Block{ULID::generate(), BlockType::Text, BlockData::text(blockText(i)), std::nullopt,
                                std::nullopt});
        store_->newCard();
        cardID_ = store_->cards().first().id;
        store_->cardWriter().edit(cardID_, [&](CardRecord& card, QList<Block>& stored) {
            card.title = QStringLiteral("Bench");
            stored = blocks;
        });
        CardWorkingCopy::saveDelayMs() = 60'000;  // every save is started by flush()
        copy_ = std::make_unique<CardWorkingCopy>(*store_, cardID_);
        firstID_ = copy_->blocks().first().id;
        openReference();
    }
    ~Bench() {
        copy_.reset();
        if (ref_) sqlite3_close(ref_);
    }

    // The save path as it is now.
    Figures now(int saves) {
        return measure(saves, [&](const QString& text) {
            copy_->setBlockText(firstID_, text);
            copy_->flush();
            while (copy_->pendingEdit()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        });
    }
    // The former path: write, card-list reload and read-back, all here.
    Figures before(int saves) {
        return measure(saves, [&](const QString& text) {
            copy_->setBlockText(firstID_, text);
            const QList<Block> working = copy_->blocks();
            // The former merge: every block of the working copy in its working version.
            QSet<QString> all;
            for (const Block& b : working) all.insert(b.id);
            store_->cardWriter().edit(cardID_, [&](CardRecord& card, QList<Block>& stored) {
                card.title = copy_->title();
                stored = CardWorkingCopy::mergeIntoStored(stored, working, {}, all);
            });
            copy_->load();
        });
    }
    // One UPDATE of the body per save (the bodies are encoded before the clock starts).
    Figures update(int saves) {
        std::vector<QByteArray> bodies;
        bodies.reserve(static_cast<size_t>(saves));
        QList<Block> blocks = copy_->blocks();
        for (int i = 0; i < saves; ++i) {
            blocks.first().data = BlockData::text(QStringLiteral("keystroke %1 ").arg(keystroke_ + i + 1) + blockText(0));
            bodies.push_back(bodyJSON(blocks).toUtf8());
        }
        size_t next = 0;
        return measure(saves, [&](const QString&) {
            const QByteArray& body = bodies[next++];
            sqlite3_exec(ref_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            sqlite3_bind_text(update_, 1, body.constData(), static_cast<int>(body.size()), SQLITE_STATIC);
            sqlite3_step(update_);
            sqlite3_reset(update_);
            sqlite3_exec(ref_, "COMMIT", nullptr, nullptr, nullptr);
        });
    }

private:
    template <typename F>
    Figures measure(int saves, F&& save) {
        // A pending timer-driven save of an earlier round must not land inside this one.
        copy_->flush();
        while (copy_->pendingEdit()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double cpu0 = threadCpuMs();
        QElapsedTimer wall;
        wall.start();
        for (int i = 0; i < saves; ++i) save(QStringLiteral("keystroke %1 ").arg(++keystroke_) + blockText(0));
        return Figures{(threadCpuMs() - cpu0) / saves, static_cast<double>(wall.nsecsElapsed()) / 1e6 / saves};
    }

    void openReference() {
        const QByteArray path = QFile::encodeName(dir_.filePath("reference.sqlite"));
        sqlite3_open(path.constData(), &ref_);
        sqlite3_exec(ref_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                           "CREATE TABLE cards (id TEXT NOT NULL PRIMARY KEY, body_json TEXT NOT NULL)",
                     nullptr, nullptr, nullptr);
        const QByteArray body = bodyJSON(copy_->blocks()).toUtf8();
        const QByteArray id = cardID_.toUtf8();
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(ref_, "INSERT INTO cards VALUES (?, ?)", -1, &insert, nullptr);
        sqlite3_bind_text(insert, 1, id.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, body.constData(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_finalize(insert);
        sqlite3_prepare_v3(ref_, "UPDATE cards SET body_json = ?1 WHERE id = ?2", -1, SQLITE_PREPARE_PERSISTENT,
                           &update_, nullptr);
        idBytes_ = id;
        sqlite3_bind_text(update_, 2, idBytes_.constData(), -1, SQLITE_STATIC);
    }

    QTemporaryDir dir_;
    std::unique_ptr<AppStore> store_;
    std::unique_ptr<CardWorkingCopy> copy_;
    QString cardID_;
    QString firstID_;
    sqlite3* ref_ = nullptr;
    sqlite3_stmt* update_ = nullptr;
    QByteArray idBytes_;
    int keystroke_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(".config")));
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("orvex-note-bench");
    QCoreApplication::setApplicationName("orvex-note-bench");
    const int saves = envInt("QN_BENCH_SAVES", 1000);
    const int rounds = envInt("QN_BENCH_ROUNDS", 5);
    std::vector<double> nowCpu, nowWall, beforeCpu, beforeWall, updateCpu, updateWall;
    {
        Bench bench;
        for (int r = 0; r < rounds; ++r) {
            const Figures n = bench.now(saves);
            const Figures b = bench.before(saves);
            const Figures u = bench.update(saves);
            nowCpu.push_back(n.cpuMs), nowWall.push_back(n.wallMs);
            beforeCpu.push_back(b.cpuMs), beforeWall.push_back(b.wallMs);
            updateCpu.push_back(u.cpuMs), updateWall.push_back(u.wallMs);
            std::printf("round %d: main-thread CPU ms/save now %.3f, before %.3f, update %.3f\n", r + 1, n.cpuMs,
                        b.cpuMs, u.cpuMs);
        }
    }
    const double ref = median(updateCpu);
    std::printf("\nmedians over %d rounds of %d saves (main-thread CPU ms per save; wall ms per save)\n", rounds,
                saves);
    std::printf("  update (reference)  %8.3f   wall %8.3f\n", ref, median(updateWall));
    std::printf("  now                 %8.3f   wall %8.3f   ratio %.2f\n", median(nowCpu), median(nowWall),
                median(nowCpu) / ref);
    std::printf("  before              %8.3f   wall %8.3f   ratio %.2f\n", median(beforeCpu), median(beforeWall),
                median(beforeCpu) / ref);
    return 0;
}
