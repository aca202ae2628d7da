#include <gtest/gtest.h>

#include <QAudioFormat>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtEndian>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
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
    awaitTask(recorder.start(), 60000);
    awaitTask(recorder.start(), 60000);  // a second start changes nothing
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
    awaitTask(recorder.start(), 60000);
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
    awaitTask(recorder.start(), 60000);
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

// Samples of a recording's WAV bytes (mono 16-bit after the 44-byte header).
qsizetype samplesIn(const AudioRecording& rec) {
    return (rec.data.size() - 44) / 2;
}

double peakOf(const AudioRecording& rec) {
    double peak = 0;
    for (qsizetype i = 0; i < samplesIn(rec); ++i) {
        peak = std::max(peak, std::abs(double(qFromLittleEndian<qint16>(rec.data.constData() + 44 + 2 * i))));
    }
    return peak;
}

// The sound server goes away (it is killed, as when it crashes or is restarted) while speech
// is recorded: the recorder says so once and stop() hands back what came before, every sample
// the sink saw; the control stops a recording of the same server alive. A server that comes
// back is recorded from again. Each case runs in a process of its own (as ctest runs them),
// so Qt Multimedia connects to this test's own servers.
TEST(MicrophoneLoss, AServerThatGoesAwayLeavesWhatCameBeforeAndOneThatComesBackIsRecorded) {
    QTemporaryDir dir;
    const QString speech = dir.filePath("speech.wav");
    ASSERT_TRUE(SoundServer::writeSpeech({"The cat sat on the mat and it was a sunny day."}, 6.0, speech));
    auto server = std::make_unique<SoundServer>();
    ASSERT_TRUE(server->running());
    server->aimThisProcess();
    for (const bool kill : {false, true}) {
        SCOPED_TRACE(kill ? "the server killed" : "control: the server alive");
        AudioRecorder recorder;
        std::atomic<int> losses{0};
        std::atomic<qint64> received{0};
        recorder.setLossHandler([&] { ++losses; });
        recorder.setSampleSink([&](const QList<float>& mono) { received += mono.size(); });
        awaitTask(recorder.start(), 60000);
        auto player = server->playIntoMicrophone(speech);
        const qint64 twoSeconds = qint64(recorder.sampleRate() * 2);
        ASSERT_TRUE(waitUntil([&] { return received.load() >= twoSeconds; }, 30000));
        if (kill) {
            server->kill();
            ASSERT_TRUE(waitUntil([&] { return losses.load() > 0; }, 30000)) << "the recorder never noticed";
        }
        const AudioRecording rec = awaitTask(recorder.stop());
        EXPECT_EQ(rec.sourceLost, kill);
        EXPECT_EQ(losses.load(), kill ? 1 : 0);
        EXPECT_FALSE(recorder.isRecording());
        EXPECT_GE(samplesIn(rec), twoSeconds) << "what came before is kept";
        EXPECT_EQ(samplesIn(rec), received.load()) << "the sink saw what the recording holds";
        EXPECT_GT(peakOf(rec), 1000) << "the speech was heard";
        if (kill) {
            EXPECT_THROW(awaitTask(recorder.stop()), AudioError) << "the recording was handed back once";
        }
        player->kill();
        player->waitForFinished(5000);
    }

    // A new server where the old one was: once Qt Multimedia has reconnected, a recording
    // starts and hears it.
    SoundServer again;
    ASSERT_TRUE(again.running());
    again.aimThisProcess();
    AudioRecorder recorder;
    std::atomic<qint64> received{0};
    recorder.setSampleSink([&](const QList<float>& mono) { received += mono.size(); });
    const auto started = [&] {
        try {
            awaitTask(recorder.start(), 60000);
            return true;
        } catch (const AudioError&) {
            return false;  // not reconnected yet
        }
    };
    ASSERT_TRUE(waitUntil(started, 60000)) << "the microphone never came back";
    auto player = again.playIntoMicrophone(speech);
    ASSERT_TRUE(waitUntil([&] { return received.load() >= qint64(recorder.sampleRate()); }, 30000));
    const AudioRecording rec = awaitTask(recorder.stop());
    EXPECT_FALSE(rec.sourceLost);
    EXPECT_GT(peakOf(rec), 1000) << "the new server was heard";
    player->kill();
    player->waitForFinished(5000);
}

// The sound server dies during a recording and a new one starts on the same socket (as a
// restarted server does): the next start records it, at once, each time it happens.
TEST(MicrophoneLoss, AServerRestartedInPlaceIsRecordedByTheNextStart) {
    QTemporaryDir dir;
    const QString speech = dir.filePath("speech.wav");
    ASSERT_TRUE(SoundServer::writeSpeech({"The cat sat on the mat and it was a sunny day."}, 6.0, speech));
    SoundServer server;
    ASSERT_TRUE(server.running());
    server.aimThisProcess();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        AudioRecorder recorder;
        std::atomic<int> losses{0};
        std::atomic<qint64> received{0};
        recorder.setLossHandler([&] { ++losses; });
        recorder.setSampleSink([&](const QList<float>& mono) { received += mono.size(); });
        awaitTask(recorder.start(), 60000);
        auto player = server.playIntoMicrophone(speech);
        ASSERT_TRUE(waitUntil([&] { return received.load() >= qint64(recorder.sampleRate()); }, 30000));
        const qint64 heard = received.load();
        if (round < 2) {
            server.kill();
            ASSERT_TRUE(waitUntil([&] { return losses.load() > 0; }, 30000)) << "the recorder never noticed";
        }
        const AudioRecording rec = awaitTask(recorder.stop());
        EXPECT_GE(samplesIn(rec), heard);
        EXPECT_GT(peakOf(rec), 1000) << "the speech was heard";
        player->kill();
        player->waitForFinished(5000);
        if (round < 2) {
            ASSERT_TRUE(server.restart());
        }
    }
}

// A start while the sound server hangs (stopped) ends within the recorder's bound, or at
// once when cancelled, or when its recorder is deleted; once the server goes on, the stream
// that start asked for is closed, and the next recording (on a thread of its own) is the
// only stream. Run in a process of its own, as ctest runs it. The server is known to have
// hung throughout the start: a start that succeeds on it is the recorder's fault. A server
// that ran meanwhile was woken by something outside the test (a SIGCONT from another
// process): that round says nothing of the recorder and is run again, a few times at most.
TEST(MicrophoneLoss, AStartWhileTheServerHangsEndsAndLeavesNothingOpen) {
    enum class End { timeOut, cancel, deleteRecorder };
    for (const End end : {End::timeOut, End::cancel, End::deleteRecorder}) {
        SCOPED_TRACE(int(end));
        bool hungThroughout = false;
        for (int attempt = 0; attempt < 3 && !hungThroughout; ++attempt) {
            SCOPED_TRACE(testing::Message() << "attempt " << attempt);
            SoundServer server;
            ASSERT_TRUE(server.running());
            server.aimThisProcess();
            {
                AudioRecorder first;  // Qt's backend is connected, as after an earlier recording
                awaitTask(first.start(), 60000);
                awaitTask(first.stop());
            }
            ASSERT_TRUE(server.stall(true)) << "the server did not stop";
            const qint64 stalledRuns = server.runCount();
            auto recorder = std::make_unique<AudioRecorder>();
            CancelToken cancel;
            QElapsedTimer waited;
            waited.start();
            auto starting = recorder->start(cancel);
            if (end == End::cancel) cancel.cancel();
            if (end == End::deleteRecorder) recorder.reset();
            std::optional<QString> outcome;  // what the start ended with, but success
            try {
                awaitTask(std::move(starting), 60000);
            } catch (const CancelledError&) {
                outcome = QStringLiteral("cancelled");
            } catch (const AudioError& e) {
                outcome = e.message();
            }
            const qint64 elapsed = waited.elapsed();
            hungThroughout = server.runCount() == stalledRuns;
            if (!hungThroughout)
                std::fprintf(stderr, "the stopped server ran meanwhile (woken from outside): run again\n");
            if (hungThroughout) {
                if (!outcome) {
                    ADD_FAILURE() << "a start on a hung server succeeded";
                } else if (end == End::timeOut) {
                    EXPECT_EQ(*outcome, AudioRecorder::serverSilentText());
                } else {
                    EXPECT_EQ(*outcome, QStringLiteral("cancelled"));
                }
                EXPECT_LT(elapsed, end == End::timeOut ? AudioRecorder::startTimeoutMs + 5000 : 5000);
            }
            recorder.reset();
            ASSERT_TRUE(server.stall(false)) << "the server did not go on";

            AudioRecorder next;
            awaitTask(next.start(), 60000);
            EXPECT_TRUE(waitUntil([&] { return server.captureStreams() == 1; }, 30000))
                << server.pactl({"list", "short", "source-outputs"}).toStdString();
            awaitTask(next.stop());
            EXPECT_TRUE(waitUntil([&] { return server.captureStreams() == 0; }, 30000))
                << server.pactl({"list", "short", "source-outputs"}).toStdString();
        }
        EXPECT_TRUE(hungThroughout) << "the server was woken by something else in every attempt";
    }
}

// A recorder deleted right after start() or stop() was called, with the call's work still
// queued on the recording thread: that work finishes on what it shares with the recorder (an
// ASan build reports any use of the deleted one), and nothing stays open.
TEST_F(MicrophoneTest, ARecorderDeletedDuringItsStartOrStopLeavesNothingBehind) {
    for (const bool duringStop : {false, true}) {
        SCOPED_TRACE(duringStop ? "during stop" : "during start");
        auto recorder = std::make_unique<AudioRecorder>();
        std::atomic<qint64> received{0};
        recorder->setSampleSink([&](const QList<float>& mono) { received += mono.size(); });
        recorder->setLossHandler([] {});
        std::optional<QCoro::Task<AudioRecording>> stopping;
        std::optional<QCoro::Task<void>> starting;
        if (duringStop) {
            awaitTask(recorder->start(), 60000);
            stopping.emplace(recorder->stop());
        } else {
            starting.emplace(recorder->start());
        }
        recorder.reset();
        if (stopping) {
            const AudioRecording rec = awaitTask(std::move(*stopping));
            EXPECT_GE(rec.data.size(), 44);
        } else {
            EXPECT_THROW(awaitTask(std::move(*starting), 60000), CancelledError);
        }
        // Work queued after the deleted recorder's has run once another recorder's start and
        // stop on the same thread are over.
        AudioRecorder other;
        awaitTask(other.start(), 60000);
        awaitTask(other.stop());
        EXPECT_TRUE(waitUntil([&] { return SoundServer::shared().captureStreams() == 0; }, 30000));
    }
}

}  // namespace
}  // namespace qn::test
