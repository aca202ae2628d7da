/*
 * Cuts a stream of mono samples into chunks at pauses in speech. SpeechChunkRules collects samples
 * and decides, buffer by buffer, whether a chunk is complete. VADChunker posts each call to its
 * actor as a lambda sharing State, so the rules and the callback need no lock, and it turns
 * finished chunks into WAV bytes for the callback.
 */
#include "audio/VADChunker.h"

#include <cmath>
#include <limits>

#include "audio/AudioActor.h"
#include "blocks/Block.h"

namespace qn {

SpeechChunkRules::SpeechChunkRules(double sampleRate, VADTuning tuning) : tuning_(tuning), sampleRate_(sampleRate) {}

std::optional<QList<float>> SpeechChunkRules::feed(const float* samples, qsizetype count) {
    const qsizetype start = buffer_.size();
    buffer_.resize(start + count);
    float* out = buffer_.data() + start;
    // Non-finite samples are kept as 0 (the comparison is false for NaN and infinity).
    for (qsizetype i = 0; i < count; ++i) {
        // A NaN left in would make the level NaN, which counts as silence, and an infinity would
        // count as speech.
        const float v = samples[i];
        out[i] = std::fabs(v) <= std::numeric_limits<float>::max() ? v : 0.0f;
    }
    // Eight running sums instead of one let the compiler work on several lanes at once.
    constexpr int lanes = 8;
    double sums[lanes] = {};
    qsizetype i = 0;
    for (; i + lanes <= count; i += lanes) {
        for (int j = 0; j < lanes; ++j) sums[j] += double(out[i + j]) * double(out[i + j]);
    }
    // The samples left over after the groups of eight: of 441 samples, 440 go through the lanes
    // and one is added here.
    for (; i < count; ++i) sums[0] += double(out[i]) * double(out[i]);
    double sumSquares = 0;
    for (double part : sums) sumSquares += part;
    // An empty buffer gets level 0 instead of a division by zero.
    const double level = count > 0 ? std::sqrt(sumSquares / double(count)) : 0.0;
    const double bufferDuration = double(buffer_.size()) / sampleRate_;
    double silenceDuration = 0;
    if (level >= double(tuning_.silenceThreshold)) {
        hasSpeech_ = true;
        silenceSamples_ = 0;
    } else {
        // Silence grows by whole buffers: at 48000 Hz with 4096 samples each, a gap of 0.8 s
        // (38400 samples) is reached with the tenth silent buffer.
        silenceSamples_ += count;
        if (!hasSpeech_) {
            if (bufferDuration >= tuning_.maxChunkDuration) return take();
            return std::nullopt;
        }
        silenceDuration = double(silenceSamples_) / sampleRate_;
    }
    // After 0.5 s of speech, 0.8 s of silence makes only 1.3 s, so the chunk waits until 1.5 s are
    // collected. During speech silenceDuration is 0 and just the maximum length can end it.
    if ((silenceDuration >= tuning_.silenceGap && bufferDuration >= tuning_.minChunkDuration) ||
        bufferDuration >= tuning_.maxChunkDuration) {
        return take();
    }
    return std::nullopt;
}

std::optional<QList<float>> SpeechChunkRules::flush() {
    if (!hasSpeech_ || buffer_.isEmpty()) return std::nullopt;
    return take();
}

// Resets the speech state together with the buffer, so the next chunk is judged afresh.
std::optional<QList<float>> SpeechChunkRules::take() {
    silenceSamples_ = 0;
    hasSpeech_ = false;
    if (buffer_.isEmpty()) return std::nullopt;
    QList<float> out;
    out.swap(buffer_);
    return out;
}

struct VADChunker::State {
    SpeechChunkRules rules;
    ChunkCallback onChunk;
};

VADChunker::VADChunker(double sampleRate, VADTuning tuning)
    : sampleRate_(sampleRate),
      state_(std::make_shared<State>(State{SpeechChunkRules(sampleRate, tuning), {}})),
      actor_(std::make_unique<AudioActor>("qn-chunker")) {}

VADChunker::~VADChunker() { actor_.reset(); }

void VADChunker::setOnChunk(ChunkCallback onChunk) {
    // Queued like the samples: buffers fed earlier still go to the previous callback.
    actor_->post([state = state_, onChunk = std::move(onChunk)]() mutable { state->onChunk = std::move(onChunk); });
}

void VADChunker::feed(QList<float> samples) {
    actor_->post([state = state_, samples = std::move(samples)] {
        if (auto chunk = state->rules.feed(samples.constData(), samples.size())) {
            QByteArray wav = makeWAVData(*chunk, state->rules.sampleRate(), 1);
            if (state->onChunk) state->onChunk(std::move(wav));
        }
    });
}

QCoro::Task<void> VADChunker::flush() {
    auto work = [state = state_] {
        if (auto chunk = state->rules.flush()) {
            QByteArray wav = makeWAVData(*chunk, state->rules.sampleRate(), 1);
            if (state->onChunk) state->onChunk(std::move(wav));
        }
    };
    co_await actor_->call(std::move(work));
}

void VADChunker::sync() {
    actor_->runAndWait([] {});
}

}  // namespace qn
