// Speed of the card editor's block views on large blocks, each figure beside a baseline
// measured in the same run:
// - AnsiParser::parse on 4 MB of coloured terminal output against one scan of the same
//   text with the parser's own regular expression (goal: at least 0.5 of its MB/s, that
//   is a time ratio of at most 2.0);
// - what a collapsed transcript row does with its block (the 600-character cut, inline
//   Markdown, the label's text and layout) for a 1 MB text against a 600-character one
//   (goal: at most 1.5 times the time).
//
//   block_views_bench
//   block_views_bench --benchmark_repetitions=3

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <QRegularExpression>
#include <cstdio>

#include "BenchFigures.h"
#include "blocks/Block.h"
#include "ui/blocks/AnsiParser.h"
#include "ui/blocks/InlineMarkdown.h"
#include "ui/blocks/MediaRowRules.h"

namespace {

const QString& colouredOutput() {
    static const QString text = [] {
        QString t;
        int i = 0;
        while (t.size() < 4 * 1024 * 1024) {
            t += QStringLiteral("\x1b[1;3%1m[%2]\x1b[0m compiling module \x1b[4mnumber %3\x1b[0m ... ok\n")
                     .arg(i % 8)
                     .arg(i % 100, 3)
                     .arg(i);
            ++i;
        }
        return t;
    }();
    return text;
}

void ansiParse(benchmark::State& state) {
    const QString& text = colouredOutput();
    for (auto _ : state) {
        qn::ui::ansi::AnsiText out = qn::ui::ansi::parse(text);
        benchmark::DoNotOptimize(out.runs.size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size() * 2);
}

void regexScan(benchmark::State& state) {
    const QString& text = colouredOutput();
    const QRegularExpression pattern(QStringLiteral("\\x1b\\[([\\d;]*)m"), QRegularExpression::UseUnicodePropertiesOption);
    for (auto _ : state) {
        qsizetype n = 0;
        auto it = pattern.globalMatch(text);
        while (it.hasNext()) n += it.next().capturedLength(1);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size() * 2);
}

qn::Block transcriptOf(qsizetype size) {
    QString text;
    const QString sentence = QStringLiteral("So the *plan* is to leave **Lisbon** on Friday and take the `train` north. ");
    while (text.size() < size) text += sentence;
    text.truncate(size);
    return qn::Block{"t", qn::BlockType::Transcript, qn::BlockData::text(text), std::nullopt, std::nullopt};
}

void collapsedRow(benchmark::State& state) {
    const qn::Block block = transcriptOf(state.range(0));
    QLabel label;
    label.setWordWrap(true);
    for (auto _ : state) {
        const qn::ui::TranscriptContent content = qn::ui::transcriptContent(block, false);
        label.setText(qn::ui::inlineMarkdownHtml(content.text));
        benchmark::DoNotOptimize(label.heightForWidth(560));
    }
}

BENCHMARK(ansiParse)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(regexScan)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(collapsedRow)->Arg(600)->Arg(1024 * 1024)->Unit(benchmark::kMicrosecond)->Iterations(200);

void printTable(const qn::bench::FigureReporter& figures) {
    const double scan = figures.time("regexScan");
    const double small = figures.time("collapsedRow/600");
    if (scan <= 0 || small <= 0) return;
    const double parse = figures.time("ansiParse");
    const double large = figures.time("collapsedRow/1048576");
    std::printf("\n%-28s %10s %8s %8s\n", "figure", "time", "ratio", "goal");
    std::printf("%-28s %8.1fms %8.2f %8s\n", "ansi parse / regex scan", parse, parse / scan, "<= 2.0");
    std::printf("%-28s %8.1fus %8.2f %8s\n", "row 1 MB / row 600 chars", large, large / small, "<= 1.5");
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return qn::bench::runBenchmarks(argc, argv, printTable);
}
