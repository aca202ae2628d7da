#include "audio/AudioRecorder.h"

#include <QAudioDevice>
#include <QCoreApplication>
#include <QDateTime>
#include <QMediaDevices>
#include <cstring>
#include <optional>

#include "audio/AudioActor.h"
#include "audio/AudioInputStream.h"
#include "blocks/Block.h"
#include "core/Clock.h"

namespace qn {

namespace {

// The one thread every microphone recording runs on, made on first use. Qt Multimedia's
// PulseAudio backend tells the sources of a sound server's failure from the thread its
// connection to the server was made on (the first recording's, when no sound was played
// before) and reconnects from there, so that thread stays while the program runs; it is
// ended when the application object goes.
AudioActor& inputThread() {
    static AudioActor* const actor = [] {
        auto* made = new AudioActor("qn-microphone");
        qAddPostRoutine([] { inputThread().end(2000); });
        return made;
    }();
    return *actor;
}

}  // namespace

struct AudioRecorder::State {
    std::unique_ptr<AudioInputStream> input;  // while recording (lost or not)
    QAudioFormat format;
    QByteArray pending;  // bytes read but not yet a whole block
    QList<float> samples;
    double rate = 44100.0;
    std::optional<QDateTime> startTime;
    std::optional<QDateTime> lostAt;  // when the input went away during the recording
    SampleSink sink;
    std::function<void()> onLost;

    // Turns the pending bytes into blocks of mono samples; with `all`, the last partial
    // block too.
    void drain(bool all) {
        const int frameBytes = format.bytesPerFrame();
        if (frameBytes <= 0) return;
        const qsizetype blockBytes = qsizetype(blockFrames) * frameBytes;
        qsizetype at = 0;
        while (pending.size() - at >= blockBytes || (all && pending.size() - at >= frameBytes)) {
            const qsizetype frames = std::min<qsizetype>(blockFrames, (pending.size() - at) / frameBytes);
            deliver(mixToMono(pending.constData() + at, frames, format));
            at += frames * frameBytes;
        }
        pending.remove(0, at);
        if (all) pending.clear();
    }
    void deliver(const QList<float>& mono) {
        samples.append(mono);
        if (sink) sink(mono);
    }
    void readAvailable() {
        if (!input) return;
        pending.append(input->readAll());
        drain(false);
    }
    void lost() {
        if (!startTime || lostAt) return;
        lostAt = Clock::now();
        if (onLost) onLost();
    }
    void close() { input.reset(); }
};

AudioRecorder::AudioRecorder() : state_(std::make_shared<State>()), actor_(&inputThread()) {}

AudioRecorder::~AudioRecorder() {
    // Not waited for: the thread may be reconnecting to a sound server that does not answer.
    actor_->post([state = state_] {
        state->close();
        state->sink = nullptr;
        state->onLost = nullptr;
    });
}

void AudioRecorder::setSampleSink(SampleSink sink) {
    actor_->post([state = state_, sink = std::move(sink)]() mutable { state->sink = std::move(sink); });
}

void AudioRecorder::setLossHandler(std::function<void()> handler) {
    actor_->post(
        [state = state_, handler = std::move(handler)]() mutable { state->onLost = std::move(handler); });
}

QList<float> AudioRecorder::mixToMono(const char* data, qsizetype frames, const QAudioFormat& format) {
    const int channels = std::max(1, format.channelCount());
    const int sampleBytes = format.bytesPerSample();
    QList<float> mono(frames, 0.0f);
    float* out = mono.data();
    if (format.sampleFormat() == QAudioFormat::Float) {
        for (qsizetype f = 0; f < frames; ++f) {
            float sum = 0;
            for (int c = 0; c < channels; ++c) {
                float v;
                std::memcpy(&v, data + (f * channels + c) * 4, 4);
                sum += v;
            }
            out[f] = sum;
        }
    } else if (format.sampleFormat() == QAudioFormat::Int16) {
        for (qsizetype f = 0; f < frames; ++f) {
            float sum = 0;
            for (int c = 0; c < channels; ++c) {
                qint16 v;
                std::memcpy(&v, data + (f * channels + c) * 2, 2);
                sum += float(v) / 32768.0f;
            }
            out[f] = sum;
        }
    } else {
        for (qsizetype f = 0; f < frames; ++f) {
            float sum = 0;
            for (int c = 0; c < channels; ++c) sum += format.normalizedSampleValue(data + (f * channels + c) * sampleBytes);
            out[f] = sum;
        }
    }
    if (channels != 1) {
        for (qsizetype f = 0; f < frames; ++f) out[f] /= float(channels);
    }
    return mono;
}

QCoro::Task<void> AudioRecorder::start() {
    auto work = [this, state = state_] {
        if (state->input) return;
        const QAudioDevice device = QMediaDevices::defaultAudioInput();
        if (device.isNull()) {
            throw AudioError(AudioError::Kind::startFailed,
                             QStringLiteral("No microphone found. Check that the sound server is running and an input "
                                            "device is connected."));
        }
        QAudioFormat format = device.preferredFormat();
        if (format.sampleFormat() != QAudioFormat::Float && format.sampleFormat() != QAudioFormat::Int16) {
            format.setSampleFormat(QAudioFormat::Float);
            if (!device.isFormatSupported(format)) format.setSampleFormat(QAudioFormat::Int16);
        }
        state->format = format;
        state->rate = format.sampleRate();
        sampleRate_.store(state->rate);
        state->samples.clear();
        state->pending.clear();
        state->lostAt.reset();
        State* const st = state.get();  // outlives its input
        state->input = std::make_unique<AudioInputStream>(
            device, format, actor_->context(), [st] { st->readAvailable(); }, [st] { st->lost(); });
        state->startTime = Clock::now();
        recording_.store(true);
    };
    co_await actor_->call(std::move(work));
}

QCoro::Task<AudioRecording> AudioRecorder::stop() {
    auto work = [this, state = state_] {
        if (!state->input || !state->startTime) throw AudioError::notRecording();
        // Whatever the device delivered up to now belongs to the recording (nothing more
        // comes once the input went away).
        state->readAvailable();
        state->drain(true);
        state->close();
        recording_.store(false);
        AudioRecording out;
        out.duration = double(state->startTime->msecsTo(state->lostAt.value_or(Clock::now()))) / 1000.0;
        out.sourceLost = state->lostAt.has_value();
        state->lostAt.reset();
        out.sampleRate = state->rate;
        QList<float> taken;
        taken.swap(state->samples);
        state->startTime.reset();
        out.data = makeWAVData(taken, out.sampleRate, 1);
        return out;
    };
    co_return co_await actor_->call(std::move(work));
}

}  // namespace qn
