// Speed of the inline action tag parser on hostile model text: the shapes the tests
// check (unclosed tags, stray quotes, nested CDATA, ... about a megabyte each at 1x),
// each at 1x and 4x its size, beside one scan of the same text with a regular expression
// that finds every tag start (QRegularExpression, a linear pass). Figures are CPU time
// (the parser works on one thread). At the end, for each shape: the time at 4x over the
// time at 1x (goal: at most 8, half-way between the 4 of linear work and the 16 of a
// rescan per tag), and the parser's time over the scan's at 1x for scale (no goal: the
// scan skips the text between tag starts, which on some shapes is nearly all of it).
//
//   inline_dsl_bench
//   inline_dsl_bench --benchmark_repetitions=3

#include <benchmark/benchmark.h>

#include <QRegularExpression>
#include <cstdio>
#include <map>
#include <string>

#include "BenchFigures.h"
#include "agent/DslHostileTexts.h"
#include "agent/tags/InlineDSLParser.h"

namespace {

constexpr int kOneX = 100000;

// The hostile texts at `scale` times the tests' size, made once.
const QList<qn::test::HostileText>& texts(int scale) {
    static std::map<int, QList<qn::test::HostileText>> made;
    auto it = made.find(scale);
    if (it == made.end()) it = made.emplace(scale, qn::test::hostileTexts(kOneX * scale)).first;
    return it->second;
}

int shapeCount() { return int(texts(1).size()); }

void parse(benchmark::State& state) {
    const int scale = int(state.range(1));
    const qn::test::HostileText& h = texts(scale).at(state.range(0));
    qsizetype found = 0;
    for (auto _ : state) {
        found = qn::InlineDSLParser::parse(h.text).size();
        benchmark::DoNotOptimize(found);
    }
    if (found != h.actions) state.SkipWithError("the parser found another number of actions");
    state.SetLabel(h.label);
    state.SetBytesProcessed(int64_t(state.iterations()) * h.text.size() * 2);
}

void regexScan(benchmark::State& state) {
    const qn::test::HostileText& h = texts(int(state.range(1))).at(state.range(0));
    const QRegularExpression tagStart(QStringLiteral("<(/?)qn:([^<>]*)"));
    for (auto _ : state) {
        qsizetype n = 0;
        auto it = tagStart.globalMatch(h.text);
        while (it.hasNext()) n += it.next().capturedLength(2);
        benchmark::DoNotOptimize(n);
    }
    state.SetLabel(h.label);
    state.SetBytesProcessed(int64_t(state.iterations()) * h.text.size() * 2);
}

void registerAll() {
    for (const char* name : {"parse", "regexScan"}) {
        auto* b = benchmark::RegisterBenchmark(name, std::string(name) == "parse" ? parse : regexScan);
        for (int shape = 0; shape < shapeCount(); ++shape) {
            b->Args({shape, 1});
            b->Args({shape, 4});
        }
        b->Unit(benchmark::kMillisecond);
    }
}

void printTable(const qn::bench::FigureReporter& figures) {
    std::printf("\n%-32s %10s %10s %8s %8s %10s\n", "shape", "1x (ms)", "4x (ms)", "4x/1x", "goal", "/ scan");
    for (int shape = 0; shape < shapeCount(); ++shape) {
        const std::string args = "/" + std::to_string(shape) + "/";
        const double one = figures.time("parse" + args + "1");
        const double four = figures.time("parse" + args + "4");
        const double scan = figures.time("regexScan" + args + "1");
        if (one <= 0 || four <= 0 || scan <= 0) continue;
        std::printf("%-32s %10.2f %10.2f %8.2f %8s %10.2f\n", texts(1).at(shape).label, one, four, four / one,
                    "<= 8.0", one / scan);
    }
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    return qn::bench::runBenchmarks(argc, argv, printTable, qn::bench::FigureReporter::Clock::cpu);
}
