// Two costs of the central state, each beside a baseline measured in the same run:
//
// - appendTranscript: AppStore::appendTranscriptBlock on a card of 1000 blocks (one
//   read-edit-write transaction and the card-list reload) beside the same insertion
//   through AppDatabase::editCard alone; goal: at most 1.3 times the baseline.
// - importAudio: AppStore::importAudioFile of 30 minutes of stereo 48 kHz WAV (decoded,
//   mixed to mono, stored as a blob, appended) beside `sox in.wav -c 1 out.wav`; goal: at
//   most 2 times sox. The peak resident memory of this process and of sox is printed.
//
//   store_media_bench                 (QN_BENCH_AUDIO_SECONDS changes the 1800 s)
//
// Everything lives in a temporary folder: HOME, the configuration and QN_DATA_DIR.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "app/store/AppStore.h"
#include "app/store/AppStoreOptions.h"
#include "app/store/ImportService.h"
#include "blocks/Ulid.h"
#include "core/Clock.h"
#include "support/StoreDatabase.h"

namespace {

using namespace qn;

// Four benchmarks run against one store that is built on first use and kept until the process
// ends. main points the environment at the temporary folder, generates the input audio, opens the
// store and then starts the run, so the store must not be touched before the environment is set.
// The benchmark bodies make their cards outside the timed loop and leave memory figures in a
// shared map. The reporter adds the measured times to that map under the function names, and once
// the run is over it divides the times by their baselines and prints the table.
QTemporaryDir& workDir() {
    static QTemporaryDir dir;
    return dir;
}

// Keys are benchmark function names, holding milliseconds, and the two "rss" names, holding
// kilobytes. Reading a missing key through operator[] gives 0, which the summary relies on.
std::map<std::string, double>& results() {
    static std::map<std::string, double> r;
    return r;
}

// Built once, by the first call. The folder is created earlier, in main, and statics are destroyed
// in reverse order, so the store is gone before the folder is removed.
AppStore& store() {
    static std::unique_ptr<AppStore> s = [] {
        AppStore::Options o;
        o.cardListInBackground = false;  // the list at once, as measured before
        o.loadCreds = [] { return Creds::empty(); };
        o.runner.loadCreds = [] { return Creds::empty(); };
        o.startBackgroundTasks = false;
        return std::make_unique<AppStore>(o);
    }();
    return *s;
}

// A card of `n` text blocks; returns its id.
QString makeCard(int n) {
    QList<Block> list;
    for (int i = 0; i < n; ++i) {
        list.append(Block{ULID::generate(), BlockType::Text,
                          BlockData::text(QStringLiteral("Paragraph %1 of a long card, with some words to index.").arg(i)),
                          std::nullopt, std::nullopt});
    }
    CardRecord c;
    c.id = ULID::generate();
    c.folderID = QStringLiteral("root");
    c.title = QStringLiteral("Long card");
    c.bodyJSON = bodyJSON(list);
    c.bodyText = deriveBodyText(list);
    c.createdAt = Clock::now();
    c.updatedAt = c.createdAt;
    // The card goes straight into the database, past the store, so the list has to be reloaded for
    // the store to show it.
    test::storeDb(store())->insertCard(c);
    store().loadCards();
    return c.id;
}

void appendTranscript(benchmark::State& state) {
    const QString id = makeCard(1000);
    const Block anchor = store().loadBlocks(id).blocks[500];
    // The 200 iterations work on the same card, so it grows as they run; editCardAlone starts from
    // the same size and runs as often, which keeps the two comparable.
    for (auto _ : state) store().appendTranscriptBlock(id, anchor, QStringLiteral("what was said"), QStringLiteral("batch"));
    results()["appendTranscript"] = 0;
}

void editCardAlone(benchmark::State& state) {
    const QString id = makeCard(1000);
    const QString anchor = store().loadBlocks(id).blocks[500].id;
    for (auto _ : state) {
        const Block t{ULID::generate(), BlockType::Transcript, BlockData::text(QStringLiteral("what was said")),
                      std::nullopt,
                      BlockMetadata{{QStringLiteral("source_block_id"), anchor}, {QStringLiteral("source"), QStringLiteral("batch")}}};
        // The new block goes right behind the anchor: at index 501 when the anchor is at 500,
        // pushing earlier insertions down. Returning at once ends the scan after the list has
        // changed; if the anchor is not found, the block goes to the end.
        test::storeDb(store())->editCard(id, [&](QList<Block>& list) {
            for (qsizetype i = 0; i < list.size(); ++i) {
                if (list[i].id == anchor) {
                    list.insert(i + 1, t);
                    return;
                }
            }
            list.append(t);
        });
    }
}

QString audioPath() { return workDir().filePath(QStringLiteral("in.wav")); }

void makeAudio() {
    const int seconds = qEnvironmentVariableIsSet("QN_BENCH_AUDIO_SECONDS") ? qEnvironmentVariableIntValue("QN_BENCH_AUDIO_SECONDS") : 1800;
    QProcess sox;
    // One sine per channel, 440 and 660 Hz, so the mix to mono has two different signals to
    // combine. At 16 bits, 1800 s take 1800 * 48000 * 2 * 2 = 345,600,000 bytes of samples.
    sox.start(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-c"),
                                      QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"), audioPath(),
                                      QStringLiteral("synth"), QString::number(seconds), QStringLiteral("sine"),
                                      QStringLiteral("440"), QStringLiteral("sine"), QStringLiteral("660")});
    // -1 waits without a time limit, since Qt's default of 30 seconds could cut off a long file. A
    // sox that cannot be started also ends here.
    if (!sox.waitForFinished(-1) || sox.exitCode() != 0) {
        std::fprintf(stderr, "sox could not make the test audio\n");
        std::exit(1);
    }
}

void importAudio(benchmark::State& state) {
    const QString id = makeCard(1);
    for (auto _ : state) {
        auto task = store().imports().importAudioFile(audioPath(), id);
        // Runs an event loop until the coroutine finishes, so the whole import falls inside the
        // timed iteration. This needs the application object made in main.
        const Block b = QCoro::waitFor(std::move(task));
        benchmark::DoNotOptimize(b);
    }
    // The peak covers the process's whole life, including the benchmarks that ran before this one.
    rusage self {};
    getrusage(RUSAGE_SELF, &self);
    results()["rssSelfKB"] = double(self.ru_maxrss);
}

void soxMono(benchmark::State& state) {
    for (auto _ : state) {
        QProcess sox;
        sox.start(QStringLiteral("sox"), {audioPath(), QStringLiteral("-c"), QStringLiteral("1"),
                                          workDir().filePath(QStringLiteral("out.wav"))});
        if (!sox.waitForFinished(-1) || sox.exitCode() != 0) std::abort();
    }
    rusage children {};
    // For children this is the largest single process waited for so far, not a sum.
    getrusage(RUSAGE_CHILDREN, &children);
    results()["rssSoxKB"] = double(children.ru_maxrss);
}

// Benchmarks run in the order registered here. Fixed iteration counts keep the library from
// choosing its own, which would let the two cards grow to different sizes.
BENCHMARK(appendTranscript)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(editCardAlone)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(soxMono)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(importAudio)->Unit(benchmark::kMillisecond)->Iterations(2);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // The time is per iteration in the benchmark's own unit, milliseconds for all four. It
        // replaces the 0 that appendTranscript stored.
        for (const Run& r : runs) results()[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        auto& r = results();
        std::printf("\n%-18s %10s %8s %8s\n", "measure", "ms", "ratio", "goal");
        // A baseline left out by a benchmark filter reads as 0, so its rows are skipped instead of
        // dividing by zero. With 13 ms against 10 ms the ratio prints as 1.30.
        if (r["editCardAlone"] > 0) {
            std::printf("%-18s %10.2f %8.2f %8s\n", "appendTranscript", r["appendTranscript"],
                        r["appendTranscript"] / r["editCardAlone"], "<= 1.3");
            std::printf("%-18s %10.2f\n", "editCard alone", r["editCardAlone"]);
        }
        if (r["soxMono"] > 0) {
            std::printf("%-18s %10.1f %8.2f %8s\n", "importAudio", r["importAudio"], r["importAudio"] / r["soxMono"],
                        "<= 2.0");
            std::printf("%-18s %10.1f\n", "sox -c 1", r["soxMono"]);
            std::printf("peak RSS: this process %.0f MB, sox %.0f MB\n", r["rssSelfKB"] / 1024, r["rssSoxKB"] / 1024);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    const QString home = workDir().path();
    // These must be set before the settings and the store are first used; otherwise the clear()
    // below would work on the user's own configuration.
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home + "/share").toUtf8());
    qputenv("QN_DATA_DIR", (home + "/data").toUtf8());
    QDir().mkpath(home + "/data");
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("orvex-note-bench"));
    QCoreApplication::setApplicationName(QStringLiteral("store-media-bench"));
    QSettings().clear();
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows, so whatever remains is a mistake, and the program
    // stops before spending time on the audio.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    makeAudio();
    store();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
