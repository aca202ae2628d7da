// Decoding speed of a streamed model reply, from memory. The recorded Anthropic
// streams of the test data are repeated into one stream of about 16 MB, handed over in
// 16 KiB chunks as the network would, and read:
//   PlainSplit    memchr for "\n" over the whole buffer (the floor)
//   SseLines      SseLineReader: lines and "data: " payloads, chunk by chunk
//   SseDecode     the same, plus every payload parsed and gathered by the Anthropic reader
// At the end the reader's speed is printed beside the plain split as a ratio.
//
//   sse_bench
//   sse_bench --benchmark_filter=SseLines

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QFile>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "agent/turns/SseLineReader.h"
#include "agent/providers/AnthropicStreamReader.h"

namespace {

constexpr qsizetype kTarget = 16 * 1024 * 1024;
constexpr qsizetype kChunk = 16 * 1024;

const QByteArray& stream() {
    static const QByteArray bytes = [] {
        QByteArray one;
        for (const char* name : {"text_only.sse", "thinking_then_text.sse", "tool_use.sse"}) {
            QFile file(QStringLiteral(QN_SSE_DATA_DIR "/") + QString::fromLatin1(name));
            if (!file.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "sse_bench: cannot read %s\n", name);
                std::exit(1);
            }
            one += file.readAll();
        }
        QByteArray all;
        all.reserve(kTarget + one.size());
        while (all.size() < kTarget) all += one;
        return all;
    }();
    return bytes;
}

void PlainSplit(benchmark::State& state) {
    const QByteArray& bytes = stream();
    for (auto _ : state) {
        const char* at = bytes.constData();
        const char* end = at + bytes.size();
        qsizetype lines = 0;
        qsizetype longest = 0;
        while (at < end) {
            const char* nl = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
            if (!nl) nl = end;
            longest = std::max<qsizetype>(longest, nl - at);
            ++lines;
            at = nl + 1;
        }
        benchmark::DoNotOptimize(lines);
        benchmark::DoNotOptimize(longest);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void SseLines(benchmark::State& state) {
    const QByteArray& bytes = stream();
    for (auto _ : state) {
        qn::SseLineReader reader;
        qsizetype payloads = 0;
        qsizetype payloadBytes = 0;
        for (qsizetype at = 0; at < bytes.size(); at += kChunk) {
            reader.append(QByteArrayView(bytes).sliced(at, std::min(kChunk, bytes.size() - at)));
            while (auto payload = reader.nextDataPayload()) {
                ++payloads;
                payloadBytes += payload->size();
            }
        }
        reader.finish();
        while (auto payload = reader.nextDataPayload()) ++payloads;
        benchmark::DoNotOptimize(payloads);
        benchmark::DoNotOptimize(payloadBytes);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void SseDecode(benchmark::State& state) {
    const QByteArray& bytes = stream();
    for (auto _ : state) {
        qn::SseLineReader reader;
        qn::AnthropicStreamReader events;
        qsizetype pieces = 0;
        for (qsizetype at = 0; at < bytes.size(); at += kChunk) {
            reader.append(QByteArrayView(bytes).sliced(at, std::min(kChunk, bytes.size() - at)));
            while (auto payload = reader.nextDataPayload()) {
                // A repeated recording holds many message_stop events; read past them.
                if (events.read(*payload).kind != qn::AnthropicStreamReader::Step::Kind::none) ++pieces;
            }
        }
        benchmark::DoNotOptimize(pieces);
        benchmark::DoNotOptimize(events.result());
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

BENCHMARK(PlainSplit)->Unit(benchmark::kMillisecond);
BENCHMARK(SseLines)->Unit(benchmark::kMillisecond);
BENCHMARK(SseDecode)->Unit(benchmark::kMillisecond);

// Prints every figure, then the reader beside the plain split.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto found = run.counters.find("bytes_per_second");
            if (found != run.counters.end()) mbPerSecond_[run.benchmark_name()] = found->second.value / 1e6;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto plain = mbPerSecond_.find("PlainSplit");
        if (plain == mbPerSecond_.end()) return;
        std::printf("\nstream: %.1f MB in %lld KiB chunks\n", stream().size() / 1e6,
                    static_cast<long long>(kChunk / 1024));
        for (const char* name : {"SseLines", "SseDecode"}) {
            const auto it = mbPerSecond_.find(name);
            if (it == mbPerSecond_.end()) continue;
            std::printf("%-10s %9.1f MB/s   plain split %9.1f MB/s   plain/%s = %.2fx\n", name, it->second,
                        plain->second, name, plain->second / it->second);
        }
    }

private:
    std::map<std::string, double> mbPerSecond_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
