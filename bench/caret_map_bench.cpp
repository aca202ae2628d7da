// CaretMap over a text block of 4 M characters (QN_BENCH_CHARS to change) rewritten by
// another writer in three ways: a few words added at both ends and in the middle, a
// character changed every 100 all through (past the comparison's bound), and one long run
// of a single letter with changes at both ends and in the middle. Beside each, a copy of the
// new text (the least a reload of the block costs). The goal: every case within 25 times
// that copy, so a reload of a huge block never stalls the window on the caret.
//
//   caret_map_bench
//   caret_map_bench --benchmark_repetitions=3

#include <benchmark/benchmark.h>

#include <QString>
#include <algorithm>
#include <cstdlib>
#include <random>

#include "app/editor/CaretMap.h"

namespace {

qsizetype chars() {
    const char* set = std::getenv("QN_BENCH_CHARS");
    return set ? std::atoll(set) : 4 * 1024 * 1024;
}

QString prose(qsizetype size) {
    static const char* const words[] = {"alpha", "bravo", "charlie", "delta", "echo", "fox", "golf", "hotel"};
    std::mt19937 random(7);
    QString out;
    out.reserve(size + 16);
    while (out.size() < size) {
        out += QLatin1String(words[random() % std::size(words)]);
        out += random() % 9 == 0 ? QLatin1Char('\n') : QLatin1Char(' ');
    }
    return out;
}

struct Texts {
    QString before;
    QString after;
};

Texts fewWords() {
    Texts t{prose(chars()), {}};
    t.after = t.before;
    t.after.insert(t.after.size() / 2, QStringLiteral("INSERTED "));
    t.after.prepend(QStringLiteral("ZERO "));
    t.after.append(QStringLiteral(" END"));
    return t;
}

Texts scattered() {
    Texts t{prose(chars()), {}};
    t.after = t.before;
    for (qsizetype i = 50; i < t.after.size(); i += 100) t.after[i] = QLatin1Char('#');
    return t;
}

Texts oneLetter() {
    Texts t{QString(chars(), QLatin1Char('a')), {}};
    t.after = t.before;
    t.after[t.after.size() / 2] = QLatin1Char('b');
    t.after.prepend(QLatin1Char('c'));
    t.after.append(QLatin1Char('d'));
    return t;
}

void caretMap(benchmark::State& state, Texts (*make)()) {
    const Texts t = make();
    qsizetype at = 0;
    for (auto _ : state) {
        const qn::CaretMap map(t.before, t.after);
        at = map.map(t.before.size() / 3);
        state.counters["exact"] = map.exact() ? 1 : 0;
    }
    benchmark::DoNotOptimize(at);
}

void copyText(benchmark::State& state, Texts (*make)()) {
    const Texts t = make();
    for (auto _ : state) {
        QString copy(t.after.constData(), t.after.size());
        benchmark::DoNotOptimize(copy.data());
    }
}

BENCHMARK_CAPTURE(caretMap, few_words, fewWords)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(copyText, few_words, fewWords)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(caretMap, scattered, scattered)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(copyText, scattered, scattered)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(caretMap, one_letter, oneLetter)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(copyText, one_letter, oneLetter)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
