// A large Markdown import into a card: the longest time the main thread keeps the event
// loop from running (a zero-interval heartbeat measures the gaps between its turns) from
// the call until the block is written and for the formatting step it sets going, with the
// card open in the card editor, beside the same heartbeat while a plain thread
// reads and decodes the same file (the reference: what the event loop shows when the
// work is off its thread), and for a 200 MB file, past the text files' bound, until it is
// refused. Medians of five runs; the peak resident memory over the file's size is printed.
// Goal: no stall over 100 ms; memory a small multiple of the file. Runs on the offscreen
// platform.

#include <sys/resource.h>

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>

#include "Median.h"
#include "QuietStore.h"
#include "app/store/AppStore.h"
#include "app/store/ImportService.h"
#include "app/store/SidebarSelection.h"
#include "blocks/Ulid.h"
#include "core/Clock.h"
#include "support/StoreDatabase.h"
#include "ui/editor/CardEditorView.h"

namespace {

using namespace qn;

struct Stall {
    double longestMs = 0;
    double totalMs = 0;
};

// Starts `work` and runs the event loop until `done` holds, then `tailMs` longer (what the
// work set going once it was done: the formatting of an imported document, say); the
// longest gap between two turns of the loop in all that time is the stall.
Stall measure(const std::function<void()>& work, const std::function<bool()>& done, int tailMs = 0) {
    Stall s;
    QElapsedTimer clock;
    qint64 last = 0;
    std::optional<qint64> doneAt;
    QEventLoop loop;
    QTimer beat;
    beat.setInterval(0);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        s.longestMs = std::max(s.longestMs, double(now - last) / 1e6);
        last = now;
        if (!doneAt && done()) {
            doneAt = now;
            s.totalMs = double(now) / 1e6;
        }
        if (doneAt && now - *doneAt >= qint64(tailMs) * 1000000) loop.quit();
    });
    clock.start();
    work();
    s.longestMs = std::max(s.longestMs, double(clock.nsecsElapsed()) / 1e6);
    last = clock.nsecsElapsed();
    beat.start();
    loop.exec();
    return s;
}

// How long the heartbeat goes on after an import's toast: its formatting step (the model,
// the card's place, the status written back) runs then.
constexpr int kAfterImportMs = 1500;

// Cards to import into, made before any import writes.
QStringList makeCards(AppStore& store, int n) {
    QStringList ids;
    for (int i = 0; i < n; ++i) {
        CardRecord c;
        c.id = ULID::generate();
        c.folderID = QStringLiteral("root");
        c.title = QStringLiteral("Imports");
        c.bodyJSON = QStringLiteral("[]");
        c.createdAt = Clock::now();
        c.updatedAt = c.createdAt;
        test::storeDb(store)->insertCard(c);
        ids << c.id;
    }
    return ids;
}

// Markdown of `bytes` bytes: headings and paragraphs of words.
void writeMarkdown(const QString& path, qint64 bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) std::abort();
    const QByteArray section =
        "## A section\n\nSome words of a paragraph that goes on for a while, with **bold** and a "
        "[link](x).\n\n";
    QByteArray chunk;
    while (chunk.size() < (1 << 20)) chunk += section;
    for (qint64 left = bytes; left > 0; left -= chunk.size())
        f.write(chunk.left(qsizetype(std::min<qint64>(left, chunk.size()))));
}

// Imports into the card `cardID`, selected as the user selects it and open in the card
// editor, shown (which follows the card as it is written).
Stall importOnce(AppStore& store, const QString& cardID, const QString& path, const QString& toast) {
    store.setSelection(SidebarSelection::card(cardID));
    store.setToastMessage(std::nullopt);
    ui::CardEditorView editor(store, cardID);
    editor.resize(900, 700);
    editor.show();
    std::optional<QCoro::Task<void>> task;
    return measure(
        [&] { task.emplace(store.imports().importFile(path)); },
        [&] { return task->isReady() && store.toastMessage().value_or(QString()).contains(toast); },
        kAfterImportMs);
}

Stall referenceOnce(const QString& path) {
    std::atomic<bool> done{false};
    std::thread reader;
    Stall s = measure(
        [&] {
            reader = std::thread([&] {
                QFile f(path);
                if (f.open(QIODevice::ReadOnly)) {
                    const QString text = QString::fromUtf8(f.readAll()).trimmed();
                    if (text.isEmpty()) std::abort();
                }
                done = true;
            });
        },
        [&] { return done.load(); });
    reader.join();
    return s;
}

void report(const char* what, const QList<Stall>& runs) {
    QList<double> longest, total;
    for (const Stall& s : runs) {
        longest << s.longestMs;
        total << s.totalMs;
    }
    std::printf("%-40s longest stall %8.1f ms   done after %9.1f ms\n", what, bench::median(longest),
                bench::median(total));
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir work;
    const QString home = work.path();
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home + "/share").toUtf8());
    qputenv("QN_DATA_DIR", (home + "/data").toUtf8());
    QDir().mkpath(home + "/data");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("orvex-note-bench"));
    QCoreApplication::setApplicationName(QStringLiteral("import-stall-bench"));
    QSettings().clear();

    const qint64 mb = qEnvironmentVariableIsSet("QN_BENCH_IMPORT_MB")
                          ? qEnvironmentVariableIntValue("QN_BENCH_IMPORT_MB")
                          : 30;
    const QString markdown = work.filePath(QStringLiteral("notes.md"));
    const QString huge = work.filePath(QStringLiteral("huge.md"));
    writeMarkdown(markdown, mb << 20);
    writeMarkdown(huge, qint64(200) << 20);

    AppStore::Options options = bench::quietStoreOptions();
    options.cardListInBackground = true;  // as the program runs
    AppStore store(options);

    const QStringList cards = makeCards(store, 10);
    QList<Stall> ours, reference, refused;
    for (int i = 0; i < 5; ++i) {
        ours << importOnce(store, cards[2 * i], markdown, QStringLiteral("imported"));
        reference << referenceOnce(markdown);
        refused << importOnce(store, cards[2 * i + 1], huge, QStringLiteral("too large"));
    }
    std::printf("\nA %lld MB Markdown file (goal: no stall over 100 ms)\n", mb);
    report("import into a card", ours);
    report("reference: a thread reads and decodes it", reference);
    report("a 200 MB file, refused", refused);
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    std::printf("peak RSS %.0f MB: %.1f times the file\n", double(self.ru_maxrss) / 1024,
                double(self.ru_maxrss) / 1024 / double(mb));
    return 0;
}
