#pragma once

#include <QByteArray>
#include <QList>
#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>

namespace qn {

class AudioActor;

// The tuning of the speech chunker. Every chunker runs with these values.
struct VADTuning {
    float silenceThreshold = 0.008f;  // RMS of a fed buffer at or above which it counts as speech
    double silenceGap = 0.8;          // seconds of silence after speech that end a chunk
    double minChunkDuration = 1.5;    // shortest chunk emitted at the end of speech
    double maxChunkDuration = 25.0;   // a chunk is emitted when this much audio is collected
};

// The chunking rules on their own, run by whichever thread calls them: every fed buffer
// is judged speech or silence by its root-mean-square level; a chunk is everything
// collected since the previous one. Samples that are not finite are kept as silence (0).
class SpeechChunkRules {
public:
    explicit SpeechChunkRules(double sampleRate, VADTuning tuning = {});

    // Appends the samples; returns the collected samples when they make a chunk.
    std::optional<QList<float>> feed(const float* samples, qsizetype count);
    // The collected samples when they hold speech; otherwise nothing (they stay).
    std::optional<QList<float>> flush();

    double sampleRate() const { return sampleRate_; }
    const VADTuning& tuning() const { return tuning_; }
    qsizetype bufferedSamples() const { return buffer_.size(); }
    bool hasSpeech() const { return hasSpeech_; }

private:
    std::optional<QList<float>> take();

    VADTuning tuning_;
    double sampleRate_;
    QList<float> buffer_;
    qint64 silenceSamples_ = 0;
    bool hasSpeech_ = false;
};

// The speech chunker: cuts a stream of mono samples into chunks of speech, each handed
// to `onChunk` as a mono 16-bit WAV file in memory at the chunker's rate. Its work runs
// on a thread of its own, one call at a time in the order the calls were made; feed()
// and flush() return at once. `onChunk` runs on the chunker's thread and must return
// quickly. Destroying the chunker runs what was already fed.
class VADChunker {
public:
    using ChunkCallback = std::function<void(QByteArray)>;

    explicit VADChunker(double sampleRate, VADTuning tuning = {});
    ~VADChunker();
    VADChunker(const VADChunker&) = delete;
    VADChunker& operator=(const VADChunker&) = delete;

    double sampleRate() const { return sampleRate_; }

    void setOnChunk(ChunkCallback onChunk);
    void feed(QList<float> samples);
    // Emits the collected samples as a last chunk when they hold speech, even below the
    // shortest chunk length. The task ends once that is done (and `onChunk` has run).
    QCoro::Task<void> flush();
    // Waits until every call made so far has run.
    void sync();

private:
    struct State;

    double sampleRate_;
    std::shared_ptr<State> state_;  // touched only on the actor's thread
    std::unique_ptr<AudioActor> actor_;
};

}  // namespace qn
