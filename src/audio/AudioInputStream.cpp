#include "audio/AudioInputStream.h"

#include <QAudioSource>
#include <QIODevice>

#include "audio/AudioError.h"

namespace qn {

AudioInputStream::AudioInputStream(const QAudioDevice& device, const QAudioFormat& format, QObject* context,
                                   std::function<void()> onReadyRead, std::function<void()> onLost)
    : onLost_(std::move(onLost)) {
    auto* source = new QAudioSource(device, format, context);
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
    source_ = source;
    device_ = input;
    connections_ << QObject::connect(input, &QIODevice::readyRead, source,
                                     [this, onReadyRead = std::move(onReadyRead)] {
                                         if (running()) onReadyRead();
                                     });
    connections_ << QObject::connect(input, &QObject::destroyed, source, [this] {
        deviceGone_ = true;
        noticeEnd();
    });
    connections_ << QObject::connect(source, &QAudioSource::stateChanged, source, [this] { noticeEnd(); });
}

AudioInputStream::~AudioInputStream() {
    stop();
}

bool AudioInputStream::running() const {
    return source_ && device_ && !deviceGone_ && !lost_ && source_->state() != QAudio::StoppedState;
}

void AudioInputStream::noticeEnd() {
    if (lost_ || !source_) return;  // lost already, or stop() under way
    if (!deviceGone_ && source_->state() != QAudio::StoppedState) return;
    lost_ = true;
    if (onLost_) onLost_();
}

QByteArray AudioInputStream::readAll() {
    if (!running()) return {};
    return device_->readAll();
}

void AudioInputStream::stop() {
    for (const QMetaObject::Connection& c : connections_) QObject::disconnect(c);
    connections_.clear();
    QAudioSource* source = source_.data();
    source_.clear();
    device_.clear();
    if (!source) return;
    source->stop();  // a stopped (lost) source does nothing here
    source->deleteLater();
}

}  // namespace qn
