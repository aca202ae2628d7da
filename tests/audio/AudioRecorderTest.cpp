#include <gtest/gtest.h>

#include <QAudioFormat>
#include <QTemporaryDir>
#include <QtEndian>
#include <mutex>
#include <vector>

#include "audio/AudioRecorder.h"
#include "audio/VADChunker.h"
#include "support/AwaitTask.h"
#include "support/SoundServer.h"

namespace qn::test {
namespace {

QAudioFormat formatOf(QAudioFormat::SampleFormat sampleFormat, int channels) {
    QAudioFormat f;
    f.setSampleRate(48000);
    f.setChannelCount(channels);
    f.setSampleFormat(sampleFormat);
    return f;
}

TEST(MonoMix, TakesTheMeanOfTheChannels) {
    const qint16 stereo16[] = {16384, -16384, 32767, 32767, -32768, 0};
    EXPECT_EQ(AudioRecorder::mixToMono(reinterpret_cast<const char*>(stereo16), 3, formatOf(QAudioFormat::Int16, 2)),
              QList<float>({0.0f, 32767.0f / 32768.0f, -0.5f}));
    const float stereoF[] = {0.5f, 0.25f, -1.0f, 1.0f};
    EXPECT_EQ(AudioRecorder::mixToMono(reinterpret_cast<const char*>(stereoF), 2, formatOf(QAudioFormat::Float, 2)),
              QList<float>({0.375f, 0.0f}));
    const float monoF[] = {0.125f, -0.75f};
    EXPECT_EQ(AudioRecorder::mixToMono(reinterpret_cast<const char*>(monoF), 2, formatOf(QAudioFormat::Float, 1)),
              QList<float>({0.125f, -0.75f}));
    const quint8 monoU8[] = {128, 255, 0};
    const QList<float> u8 = AudioRecorder::mixToMono(reinterpret_cast<const char*>(monoU8), 3, formatOf(QAudioFormat::UInt8, 1));
    ASSERT_EQ(u8.size(), 3);
    EXPECT_NEAR(u8[0], 0.0f, 0.01f);
    EXPECT_NEAR(u8[1], 1.0f, 0.01f);
    EXPECT_NEAR(u8[2], -1.0f, 0.01f);
}

class MicrophoneTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { SoundServer::shared(); }
    void SetUp() override { ASSERT_TRUE(SoundServer::shared().running()); }
};

TEST_F(MicrophoneTest, StopWithoutARecordingFails) {
    AudioRecorder recorder;
    auto expectNotRecording = [&] {
        try {
            awaitTask(recorder.stop());
            ADD_FAILURE() << "stop without a recording";
        } catch (const AudioError& e) {
            EXPECT_EQ(e.kind(), AudioError::Kind::notRecording);
            EXPECT_EQ(e.message(), "Not currently recording.");
        }
    };
    expectNotRecording();
    awaitTask(recorder.start());
    awaitTask(recorder.start());  // a second start changes nothing
    EXPECT_TRUE(recorder.isRecording());
    awaitTask(recorder.stop());
    expectNotRecording();
}

// A short recording: every captured sample reaches the sink, in order, and the WAV holds
// exactly those samples, the last partial block included.
TEST_F(MicrophoneTest, RecordsWhatThePlayerPlaysAndHandsEverySampleToTheSink) {
    QTemporaryDir dir;
    const QString speech = dir.filePath("speech.wav");
    ASSERT_TRUE(SoundServer::writeSpeech({"Hello there."}, 0.3, speech));
    AudioRecorder recorder;
    std::mutex mutex;
    std::vector<float> sunk;
    std::vector<qsizetype> blocks;
    recorder.setSampleSink([&](const QList<float>& mono) {
        std::lock_guard lock(mutex);
        sunk.insert(sunk.end(), mono.begin(), mono.end());
        blocks.push_back(mono.size());
    });
    awaitTask(recorder.start());
    auto player = SoundServer::shared().playIntoMicrophone(speech);
    ASSERT_TRUE(waitUntil([&] { return player->state() == QProcess::NotRunning; }, 15000));
    const AudioRecording rec = awaitTask(recorder.stop());

    EXPECT_EQ(rec.sampleRate, recorder.sampleRate());
    EXPECT_GE(rec.sampleRate, 8000);
    EXPECT_GT(rec.duration, 0.5);
    EXPECT_LT(rec.duration, 10);
    const qsizetype n = (rec.data.size() - 44) / 2;
    EXPECT_EQ(qFromLittleEndian<quint32>(rec.data.constData() + 40), quint32(2 * n));
    std::lock_guard lock(mutex);
    ASSERT_EQ(qsizetype(sunk.size()), n) << "the sink saw what the recording holds";
    ASSERT_FALSE(blocks.empty());
    for (size_t i = 0; i + 1 < blocks.size(); ++i) EXPECT_EQ(blocks[i], AudioRecorder::blockFrames);
    EXPECT_GT(rec.duration * rec.sampleRate, double(n) * 0.5) << "most of the wall-clock time is in the recording";
    double peak = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const qint16 v = qFromLittleEndian<qint16>(rec.data.constData() + 44 + 2 * i);
        EXPECT_EQ(v, qint16(std::clamp(sunk[size_t(i)], -1.0f, 1.0f) * 32767.0f));
        peak = std::max(peak, std::abs(double(v)));
        if (HasFailure()) break;
    }
    EXPECT_GT(peak, 1000) << "the speech was heard";
}

// Three sentences played into the microphone make three chunks.
TEST_F(MicrophoneTest, SentencesBecomeOneChunkEach) {
    QTemporaryDir dir;
    const QString speech = dir.filePath("speech.wav");
    ASSERT_TRUE(SoundServer::writeSpeech({"The cat sat on the mat.", "It was a sunny day.", "Then it went home."}, 1.5, speech));
    AudioRecorder recorder;
    awaitTask(recorder.start());
    auto chunker = std::make_shared<VADChunker>(recorder.sampleRate());
    std::mutex mutex;
    std::vector<QByteArray> chunks;
    chunker->setOnChunk([&](QByteArray wav) {
        std::lock_guard lock(mutex);
        chunks.push_back(std::move(wav));
    });
    std::weak_ptr<VADChunker> weak = chunker;
    recorder.setSampleSink([weak](const QList<float>& mono) {
        if (auto c = weak.lock()) c->feed(mono);
    });
    auto player = SoundServer::shared().playIntoMicrophone(speech);
    ASSERT_TRUE(waitUntil([&] { return player->state() == QProcess::NotRunning; }, 30000));
    awaitTask(recorder.stop());
    chunker->sync();
    std::lock_guard lock(mutex);
    EXPECT_EQ(chunks.size(), 3u);
}

}  // namespace
}  // namespace qn::test
