// LogDeduplicator on one million generated log lines (the six stamp forms, 30 % of the
// lines repeats of earlier messages, half of them with a fresh stamp) in both modes, beside awk '!seen[$0]++' (mawk) on
// the same file in the same run. Each figure reads the file, de-duplicates and writes
// the result to /dev/null, as awk does. At the end each mode is printed as a ratio of
// the awk time: the goal is exact mode at most 1.0 and normalized mode at most 5.0.
//
//   log_dedup_bench                     1,000,000 lines (QN_BENCH_LINES to change)
//   log_dedup_bench --benchmark_repetitions=3

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "BenchFigures.h"
#include "blocks/LogDeduplicator.h"

namespace {

QTemporaryDir& workDir() {
    static QTemporaryDir dir;
    return dir;
}

QString logPath() { return workDir().filePath(QStringLiteral("app.log")); }

// One line in one of the six stamp forms (plus plain lines), message `m`.
std::string line(std::mt19937& rng, int m) {
    char stamp[96];
    const int h = static_cast<int>(rng() % 24), mi = static_cast<int>(rng() % 60), s = static_cast<int>(rng() % 60);
    switch (rng() % 7) {
    case 0:
        std::snprintf(stamp, sizeof stamp, "2024-03-%02dT%02d:%02d:%02dZ", 1 + static_cast<int>(rng() % 28), h, mi, s);
        break;
    case 1:
        std::snprintf(stamp, sizeof stamp, "Mar %2d %02d:%02d:%02d host app[%d]:", 1 + static_cast<int>(rng() % 28), h,
                      mi, s, 100 + m % 50);
        break;
    case 2:
        std::snprintf(stamp, sizeof stamp, "[2024-03-01 %02d:%02d:%02d,%03d]", h, mi, s, static_cast<int>(rng() % 1000));
        break;
    case 3:
        std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d", h, mi, s, static_cast<int>(rng() % 1000));
        break;
    case 4:
        std::snprintf(stamp, sizeof stamp, "%u.%03u", 1700000000u + static_cast<unsigned>(rng() % 9999999),
                      static_cast<unsigned>(rng() % 1000));
        break;
    case 5:
        std::snprintf(stamp, sizeof stamp, "[%u]", static_cast<unsigned>(rng() % 100000));
        break;
    default:
        std::snprintf(stamp, sizeof stamp, "INFO");
        break;
    }
    return std::string(stamp) + " worker " + std::to_string(m % 97) + " handled request " + std::to_string(m) +
           " status=ok bytes=" + std::to_string(m * 13 % 65536);
}

void makeLog() {
    const long lines = std::getenv("QN_BENCH_LINES") ? std::atol(std::getenv("QN_BENCH_LINES")) : 1000000;
    std::mt19937 rng(42);
    std::string out;
    out.reserve(static_cast<size_t>(lines) * 80);
    std::vector<int> earlier;
    earlier.reserve(static_cast<size_t>(lines));
    for (long i = 0; i < lines; ++i) {
        // 30 % repeat an earlier message: half of them word for word, half with a fresh
        // stamp (the same line for the normalized mode only).
        std::string l;
        if (!earlier.empty() && rng() % 10 < 3) {
            const int m = earlier[rng() % earlier.size()];
            std::mt19937 again(static_cast<unsigned>(m));
            l = line(rng() % 2 ? again : rng, m);
        } else {
            std::mt19937 first(static_cast<unsigned>(i));
            l = line(first, static_cast<int>(i));
            earlier.push_back(static_cast<int>(i));
        }
        out += l;
        out += '\n';
    }
    QFile f(logPath());
    if (!f.open(QIODevice::WriteOnly) || f.write(out.data(), static_cast<qint64>(out.size())) != static_cast<qint64>(out.size()))
        std::abort();
}

void dedup(benchmark::State& state, qn::LogDeduplicator::Mode mode) {
    qint64 kept = 0;
    for (auto _ : state) {
        QFile in(logPath());
        if (!in.open(QIODevice::ReadOnly)) std::abort();
        const QString text = QString::fromUtf8(in.readAll());
        const auto result = qn::LogDeduplicator::deduplicate(text, mode);
        QFile out(QStringLiteral("/dev/null"));
        if (!out.open(QIODevice::WriteOnly)) std::abort();
        out.write(result.text.toUtf8());
        kept = result.keptCount;
    }
    state.counters["kept"] = static_cast<double>(kept);
}

void awk(benchmark::State& state) {
    const QString mawk = QStandardPaths::findExecutable(QStringLiteral("mawk"));
    if (mawk.isEmpty()) {
        state.SkipWithError("mawk is not installed");
        return;
    }
    for (auto _ : state) {
        QProcess p;
        p.setStandardOutputFile(QStringLiteral("/dev/null"));
        p.start(mawk, {QStringLiteral("!seen[$0]++"), logPath()});
        if (!p.waitForFinished(-1) || p.exitCode() != 0) std::abort();
    }
}

BENCHMARK_CAPTURE(dedup, exact, qn::LogDeduplicator::Mode::exact)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(dedup, normalized, qn::LogDeduplicator::Mode::normalized)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(awk)->Unit(benchmark::kMillisecond)->Iterations(3);

void printTable(const qn::bench::FigureReporter& figures) {
    const double base = figures.time("awk");
    const double exact = figures.time("dedup/exact");
    const double normalized = figures.time("dedup/normalized");
    if (base <= 0) return;
    std::printf("\n%-12s %12s %8s %8s\n", "mode", "ms", "ratio", "goal");
    std::printf("%-12s %12.1f %8.2f %8s\n", "exact", exact, exact / base, "<= 1.0");
    std::printf("%-12s %12.1f %8.2f %8s\n", "normalized", normalized, normalized / base, "<= 5.0");
    std::printf("%-12s %12.1f\n", "awk", base);
}

}  // namespace

int main(int argc, char** argv) {
    makeLog();
    return qn::bench::runBenchmarks(argc, argv, printTable);
}
