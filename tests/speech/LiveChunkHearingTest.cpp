// A live recording's chunks, cut by the speech chunker, are heard by the system recogniser
// as the same stretches of the stored recording are.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <cmath>
#include <mutex>

#include "audio/AudioRecorder.h"
#include "audio/VADChunker.h"
#include "audio/WavFile.h"
#include "blocks/Block.h"
#include "speech/SpeechTranscriber.h"
#include "support/AwaitTask.h"
#include "support/SoundServer.h"
#include "support/TestEnv.h"

namespace qn {
namespace {

using test::awaitTask;
using test::SoundServer;
using test::waitUntil;

constexpr double kDeviceRate = 44100;
const QString kSentence = QStringLiteral("The quick brown fox jumps over the lazy dog near the river bank.");
const QString kLeadIn = QStringLiteral("quick brown fox");

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The index of the first sample at or above `level`, or -1.
qsizetype onset(const std::vector<float>& samples, float level) {
    for (size_t i = 0; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) >= level) return qsizetype(i);
    }
    return -1;
}

struct Chunk {
    qsizetype start = 0;  // in the recording, in samples
    QList<float> samples;
};

class LiveChunkHearing : public ::testing::Test {
protected:
    // The sentence four times, 1.5 s apart, through a dull microphone (nothing above
    // 4 kHz) at the device's rate: the channel the recogniser's model does not expect,
    // so that it hears well only once it has adapted to it.
    void SetUp() override {
        const QString spoken = dir_.filePath("spoken.wav");
        ASSERT_TRUE(
            test::SoundServer::writeSpeech({kSentence, kSentence, kSentence, kSentence}, 1.5, spoken));
        const QString dull = dir_.filePath("dull.wav");
        ASSERT_EQ(QProcess::execute("sox", {"-q", spoken, "-r", QString::number(kDeviceRate), "-b", "32",
                                            "-e", "floating-point", dull, "lowpass", "4000"}),
                  0);
        const std::vector<float> read = WavFile::open(dull).readMono(kDeviceRate);
        recording_ = QList<float>(read.begin(), read.end());
        // The chunker fed the microphone's blocks, as the live session feeds it.
        SpeechChunkRules rules(kDeviceRate);
        qsizetype cut = 0;
        for (qsizetype at = 0; at < recording_.size(); at += 4096) {
            const qsizetype n = std::min<qsizetype>(4096, recording_.size() - at);
            if (auto chunk = rules.feed(recording_.constData() + at, n)) {
                chunks_.push_back({cut, *chunk});
                cut += chunk->size();
            }
        }
        if (auto last = rules.flush()) chunks_.push_back({cut, *last});
        ASSERT_TRUE(writeFile(storedPath(), makeWAVData(recording_, kDeviceRate, 1)));
        for (size_t i = 0; i < chunks_.size(); ++i) {
            ASSERT_TRUE(writeFile(chunkPath(i), makeWAVData(chunks_[i].samples, kDeviceRate, 1)));
        }
    }

    QString storedPath() const { return dir_.filePath("stored.wav"); }
    QString chunkPath(size_t i) const { return dir_.filePath(QStringLiteral("chunk%1.wav").arg(i)); }

    QTemporaryDir dir_;
    QList<float> recording_;
    std::vector<Chunk> chunks_;
};

// What the recogniser is handed of a chunk is the recording's stretch, its lead-in
// included: the chunk's file holds the stretch's samples, and the 16 kHz samples read
// from it start the speech where those of the stored recording do.
TEST_F(LiveChunkHearing, EachChunkHandsTheRecogniserItsWholeStretch) {
    ASSERT_EQ(chunks_.size(), 4u) << "one chunk per sentence";
    const QByteArray stored = makeWAVData(recording_, kDeviceRate, 1);
    const std::vector<float> stored16 = WavFile::open(storedPath()).readMono(16000);
    for (size_t i = 0; i < chunks_.size(); ++i) {
        SCOPED_TRACE(i);
        const QByteArray wav = makeWAVData(chunks_[i].samples, kDeviceRate, 1);
        EXPECT_EQ(wav.mid(44), stored.mid(44 + 2 * chunks_[i].start, wav.size() - 44));
        if (i > 0) {
            EXPECT_GT(onset(std::vector<float>(chunks_[i].samples.begin(), chunks_[i].samples.end()), 0.05f),
                      4096)
                << "the silence before the speech is in the chunk";
        }
        // Where the speech starts, at the recogniser's rate, in the chunk and in the
        // stored recording's same stretch.
        const std::vector<float> chunk16 = WavFile::open(chunkPath(i)).readMono(16000);
        const auto from = qsizetype(std::llround(double(chunks_[i].start) * 16000 / kDeviceRate));
        const std::vector<float> stretch(
            stored16.begin() + std::min<qsizetype>(from, qsizetype(stored16.size())), stored16.end());
        const qsizetype inChunk = onset(chunk16, 0.05f);
        ASSERT_GE(inChunk, 0);
        EXPECT_NEAR(double(inChunk), double(onset(stretch, 0.05f)), 2.0);
        EXPECT_NEAR(double(chunk16.size()), double(chunks_[i].samples.size()) * 16000 / kDeviceRate, 2.0);
    }
}

// The chunks, transcribed one after the other as the live session does, hear every
// sentence that the stored recording's transcription hears from its first words: the
// recogniser's adaptation to the voice and the channel carries from chunk to chunk, as it
// does through the whole recording.
TEST_F(LiveChunkHearing, ChunksAreHeardAsTheStoredRecordingIs) {
    ASSERT_EQ(chunks_.size(), 4u);
    SpeechTranscriber whole{QLocale::c()};
    const QString stored = awaitTask(whole.transcribe(storedPath()), 120000);
    const int storedLeadIns = int(stored.count(kLeadIn));
    ASSERT_GE(storedLeadIns, 2) << "the stored recording's transcript: " << stored.toStdString();

    SpeechTranscriber::Options pieces;
    pieces.piecesOfOneRecording = true;
    SpeechTranscriber live(QLocale::c(), pieces);
    QStringList texts;
    for (size_t i = 0; i < chunks_.size(); ++i) texts << awaitTask(live.transcribe(chunkPath(i)), 120000);
    int heard = 0;
    for (const QString& text : texts) heard += text.startsWith(QStringLiteral("the ") + kLeadIn) ? 1 : 0;
    EXPECT_GE(heard, storedLeadIns) << "chunks: " << texts.join(" | ").toStdString()
                                    << "\nstored: " << stored.toStdString();

    // Another transcription between the chunks (the same recogniser serves the process)
    // starts afresh, and the recording's chunks go on as before.
    SpeechTranscriber again(QLocale::c(), pieces);
    SpeechTranscriber other{QLocale::c()};
    QStringList between;
    for (size_t i = 0; i < chunks_.size(); ++i) {
        EXPECT_EQ(awaitTask(other.transcribe(chunkPath(0)), 120000), texts[0]);
        between << awaitTask(again.transcribe(chunkPath(i)), 120000);
    }
    EXPECT_EQ(between, texts);
}

// The same through the microphone of a sound server of the test's own, wired as a live
// session wires it (the sink set once the recorder started): the chunks, one per sentence,
// are the recording's samples one after the other, and what follows the last chunk holds
// no speech.
TEST(LiveChunkCapture, ChunksCutFromTheMicrophoneAreTheRecordingsOwnSamples) {
    SoundServer::shared();
    QTemporaryDir dir;
    const QString speech = dir.filePath("fox.wav");
    ASSERT_TRUE(SoundServer::writeSpeech({kSentence, kSentence, kSentence, kSentence}, 1.5, speech));
    AudioRecorder recorder;
    awaitTask(recorder.start());
    auto chunker = std::make_shared<VADChunker>(recorder.sampleRate());
    std::mutex mutex;
    QList<QByteArray> chunks;
    chunker->setOnChunk([&](QByteArray wav) {
        std::lock_guard lock(mutex);
        chunks << wav;
    });
    std::weak_ptr<VADChunker> weak = chunker;
    recorder.setSampleSink([weak](const QList<float>& mono) {
        if (auto c = weak.lock()) c->feed(mono);
    });
    auto player = SoundServer::shared().playIntoMicrophone(speech);
    ASSERT_TRUE(waitUntil([&] { return player->state() == QProcess::NotRunning; }, 60000));
    const AudioRecording rec = awaitTask(recorder.stop());
    chunker->sync();
    std::lock_guard lock(mutex);
    ASSERT_EQ(chunks.size(), 4) << "one chunk per sentence";
    const QByteArray stored = rec.data.mid(44);
    // The samples that came before the sink was set are in the recording only.
    qsizetype at = stored.indexOf(chunks[0].mid(44));
    ASSERT_GE(at, 0);
    EXPECT_EQ(at % 2, 0);
    EXPECT_LT(at, qsizetype(rec.sampleRate) * 2) << "the chunks start when the sink was set";
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        const QByteArray pcm = chunks[i].mid(44);
        EXPECT_EQ(pcm, stored.mid(at, pcm.size())) << "chunk " << i;
        EXPECT_EQ(qFromLittleEndian<quint32>(chunks[i].constData() + 24), quint32(rec.sampleRate));
        at += pcm.size();
    }
    int peak = 0;
    for (qsizetype b = at; b + 2 <= stored.size(); b += 2) {
        peak = std::max(peak, std::abs(int(qFromLittleEndian<qint16>(stored.constData() + b))));
    }
    EXPECT_LT(peak, 300) << "speech after the last chunk";
}

}  // namespace
}  // namespace qn
