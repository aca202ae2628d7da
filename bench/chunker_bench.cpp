// Speed of the speech chunker's rules. Ten minutes of a speech-like 48 kHz signal (a
// tone whose loudness rises and falls in syllables, with pauses between phrases) is fed
// in buffers of 4096 frames, as the microphone delivers it:
//   CopyOnly      memcpy of every buffer into one growing array (the floor)
//   ChunkRules    SpeechChunkRules: level per buffer, chunk cuts, the samples kept
// Each runs five times, the two interleaved at random so that a busy machine slows both
// alike; at the end the median rates are printed as a ratio (goal: at least 0.3).
//
//   chunker_bench [benchmark flags]

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Median.h"
#include "audio/VADChunker.h"

namespace {

constexpr double kRate = 48000;
constexpr int kBuffer = 4096;

const std::vector<float>& signal() {
    static const std::vector<float> samples = [] {
        const size_t n = size_t(kRate * 600);
        std::vector<float> s(n);
        for (size_t i = 0; i < n; ++i) {
            const double t = double(i) / kRate;
            const double phrase = std::fmod(t, 6.0) < 4.5 ? 1.0 : 0.0;  // 4.5 s of talk, 1.5 s pause
            const double syllable = 0.5 + 0.5 * std::sin(2 * M_PI * 4 * t);
            s[i] = float(0.2 * phrase * syllable * std::sin(2 * M_PI * 180 * t));
        }
        return s;
    }();
    return samples;
}

std::map<std::string, std::vector<double>> rates;  // bytes per second of each repetition

void CopyOnly(benchmark::State& state) {
    const std::vector<float>& s = signal();
    std::vector<float> kept;
    kept.reserve(size_t(kRate * 26));
    for (auto _ : state) {
        for (size_t at = 0; at + kBuffer <= s.size(); at += kBuffer) {
            if (kept.size() + kBuffer > kept.capacity()) kept.clear();
            const size_t old = kept.size();
            kept.resize(old + kBuffer);
            std::memcpy(kept.data() + old, s.data() + at, kBuffer * sizeof(float));
        }
        benchmark::DoNotOptimize(kept.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.size() * sizeof(float)));
}

void ChunkRules(benchmark::State& state) {
    const std::vector<float>& s = signal();
    int64_t chunks = 0;
    for (auto _ : state) {
        qn::SpeechChunkRules rules(kRate);
        for (size_t at = 0; at + kBuffer <= s.size(); at += kBuffer) {
            if (auto c = rules.feed(s.data() + at, kBuffer)) ++chunks;
        }
        benchmark::DoNotOptimize(chunks);
    }
    state.counters["chunks"] = double(chunks) / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.size() * sizeof(float)));
}

using qn::bench::median;

class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration) continue;
            const auto it = r.counters.find("bytes_per_second");
            if (it != r.counters.end()) rates[r.run_name.function_name].push_back(it->second);
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

BENCHMARK(CopyOnly)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(ChunkRules)->Unit(benchmark::kMillisecond)->Repetitions(5);

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());  // flags given later win
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double copy = median(rates["CopyOnly"]);
    const double rules = median(rates["ChunkRules"]);
    if (copy > 0 && rules > 0) {
        std::printf("chunk rules / memcpy, medians of %zu and %zu runs: %.2fx (goal >= 0.3)\n", rates["ChunkRules"].size(),
                    rates["CopyOnly"].size(), rules / copy);
    }
    benchmark::Shutdown();
    return 0;
}
