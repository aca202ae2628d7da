#include "audio/AudioRecorder.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QDateTime>
#include <QIODevice>
#include <QMediaDevices>
#include <cstring>
#include <optional>

#include "audio/AudioActor.h"
#include "blocks/Block.h"
#include "core/Clock.h"

namespace qn {

struct AudioRecorder::State {
    QAudioSource* source = nullptr;  // a child of the actor's context while recording
    QIODevice* input = nullptr;
    QAudioFormat format;
    QByteArray pending;  // bytes read but not yet a whole block
    QList<float> samples;
    double rate = 44100.0;
    std::optional<QDateTime> startTime;
    SampleSink sink;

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
    void close() {
        if (source) {
            source->stop();
            source->deleteLater();
        }
        source = nullptr;
        input = nullptr;
    }
};

AudioRecorder::AudioRecorder()
    : state_(std::make_shared<State>()), actor_(std::make_unique<AudioActor>("qn-microphone")) {}

AudioRecorder::~AudioRecorder() {
    actor_->runAndWait([state = state_] { state->close(); });
    actor_.reset();
}

void AudioRecorder::setSampleSink(SampleSink sink) {
    actor_->post([state = state_, sink = std::move(sink)]() mutable { state->sink = std::move(sink); });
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
        if (state->source) return;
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
        auto* source = new QAudioSource(device, format, actor_->context());
        // The source keeps Qt's short default period: asking for a buffer of one block
        // makes the sound server hand the audio over a block at a time, up to a block after
        // it was heard, and the speech chunker would see the end of speech that much later.
        QIODevice* input = source->start();
        if (!input || source->error() != QAudio::NoError) {
            const int code = int(source->error());
            source->stop();
            delete source;
            throw AudioError(AudioError::Kind::startFailed,
                             QStringLiteral("Could not open the microphone (error %1).").arg(code));
        }
        QObject::connect(input, &QIODevice::readyRead, source, [state] { state->readAvailable(); });
        state->source = source;
        state->input = input;
        state->startTime = Clock::now();
        recording_.store(true);
    };
    co_await actor_->call(std::move(work));
}

QCoro::Task<AudioRecording> AudioRecorder::stop() {
    auto work = [this, state = state_] {
        if (!state->source || !state->startTime) throw AudioError::notRecording();
        // Whatever the device delivered up to now belongs to the recording.
        state->readAvailable();
        state->drain(true);
        state->close();
        recording_.store(false);
        AudioRecording out;
        out.duration = double(state->startTime->msecsTo(Clock::now())) / 1000.0;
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
