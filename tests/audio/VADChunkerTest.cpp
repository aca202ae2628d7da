#include <gtest/gtest.h>

#include <QtEndian>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "audio/VADChunker.h"
#include "support/AwaitTask.h"

namespace qn::test {
namespace {

// Audio described as stretches of constant level, fed in buffers of 0.1 s at 1000 Hz.
struct Stretch {
    float level;
    double seconds;
};

struct ChunkCase {
    const char* label;
    std::vector<Stretch> audio;
    std::vector<int> chunkSamples;  // lengths of the chunks feed() emits, in order
    int flushSamples;               // length of the chunk flush() emits afterwards (0: none)
};

constexpr double kRate = 1000;
constexpr int kBuffer = 100;
const float kSpeech = 0.1f;
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInfinity = std::numeric_limits<float>::infinity();

class ChunkRules : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(ChunkRules, CutsWhereTheLevelsSay) {
    const ChunkCase& c = GetParam();
    SpeechChunkRules rules(kRate);
    std::vector<int> emitted;
    for (const Stretch& s : c.audio) {
        const int buffers = int(std::lround(s.seconds * kRate / kBuffer));
        std::vector<float> samples(kBuffer, s.level);
        for (int i = 0; i < buffers; ++i) {
            if (auto chunk = rules.feed(samples.data(), kBuffer)) {
                emitted.push_back(int(chunk->size()));
                for (float v : *chunk) ASSERT_TRUE(std::isfinite(v)) << c.label;
            }
        }
    }
    EXPECT_EQ(emitted, c.chunkSamples) << c.label;
    const auto last = rules.flush();
    EXPECT_EQ(last ? int(last->size()) : 0, c.flushSamples) << c.label;
    EXPECT_FALSE(rules.flush().has_value()) << c.label << ": a second flush emits nothing";
}

const ChunkCase kChunkCases[] = {
    {"one second of speech ends after 0.8 s of silence", {{kSpeech, 1.0}, {0, 2.0}}, {1800}, 0},
    {"a short word waits for the shortest chunk", {{kSpeech, 0.3}, {0, 2.0}}, {1500}, 0},
    {"a level of exactly the threshold is speech", {{0.008f, 1.0}, {0, 1.0}}, {1800}, 0},
    {"just below the threshold is silence", {{0.0079f, 1.0}, {0, 1.0}}, {}, 0},
    {"a pause shorter than the gap does not cut", {{kSpeech, 1.0}, {0, 0.7}, {kSpeech, 1.0}, {0, 0.8}}, {3500}, 0},
    {"uninterrupted speech is cut at 25 s", {{kSpeech, 30.0}}, {25000}, 5000},
    {"silence alone is emitted every 25 s, never flushed", {{0, 40.0}}, {25000}, 0},
    {"flush emits a short stretch of speech", {{0, 0.2}, {kSpeech, 0.5}}, {}, 700},
    {"nothing fed, nothing flushed", {}, {}, 0},
    {"samples that are not numbers count as silence", {{kSpeech, 1.0}, {kNaN, 1.0}}, {1800}, 0},
    {"infinite samples count as silence", {{kSpeech, 1.0}, {kInfinity, 1.0}}, {1800}, 0},
    {"negative infinity too", {{kSpeech, 1.0}, {-kInfinity, 1.0}}, {1800}, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, ChunkRules, ::testing::ValuesIn(kChunkCases),
                         [](const ::testing::TestParamInfo<ChunkCase>& p) { return std::to_string(p.index); });

TEST(ChunkRules, AnEmptyBufferIsSilence) {
    SpeechChunkRules rules(kRate);
    std::vector<float> speech(1000, kSpeech);
    EXPECT_FALSE(rules.feed(speech.data(), 1000));
    EXPECT_FALSE(rules.feed(speech.data(), 0));
    EXPECT_TRUE(rules.hasSpeech());
}

// The chunker on its own thread: chunks come out as WAV files at the chunker's rate, in
// feeding order, and a flush that has been awaited has delivered its chunk.
TEST(VADChunker, HandsOverWavChunksInOrderAndFlushes) {
    VADChunker chunker(48000);
    std::mutex mutex;
    std::vector<QByteArray> chunks;
    chunker.setOnChunk([&](QByteArray wav) {
        std::lock_guard lock(mutex);
        chunks.push_back(std::move(wav));
    });
    auto feedSeconds = [&](float level, double seconds) {
        const int buffers = int(std::lround(seconds * 48000 / 4096));
        for (int i = 0; i < buffers; ++i) chunker.feed(QList<float>(4096, level));
    };
    feedSeconds(0.5f, 1.0);
    feedSeconds(0, 1.0);   // first chunk
    feedSeconds(0.25f, 0.5);  // held until the flush
    awaitTask(chunker.flush());
    std::lock_guard lock(mutex);
    ASSERT_EQ(chunks.size(), 2u);
    for (const QByteArray& wav : chunks) {
        ASSERT_GT(wav.size(), 44);
        EXPECT_EQ(wav.left(4), "RIFF");
        EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 24), 48000u);
        EXPECT_EQ(qFromLittleEndian<quint16>(wav.constData() + 22), 1u);
    }
    // The first chunk starts with the speech at half scale and ends after 10 silent
    // buffers; the 2 silent buffers after it open the second, then the quieter speech.
    EXPECT_EQ(qFromLittleEndian<qint16>(chunks[0].constData() + 44), qint16(0.5f * 32767));
    EXPECT_EQ((chunks[0].size() - 44) / 2, 4096 * 22);
    EXPECT_EQ(qFromLittleEndian<qint16>(chunks[1].constData() + 44), 0);
    EXPECT_EQ(qFromLittleEndian<qint16>(chunks[1].constData() + 44 + 2 * 2 * 4096), qint16(0.25f * 32767));
    EXPECT_EQ((chunks[1].size() - 44) / 2, 4096 * 8);
}

}  // namespace
}  // namespace qn::test
