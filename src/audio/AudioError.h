#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>

#include "core/Error.h"

namespace qn {

// What a recorder hands back when it stops: the whole recording as mono 16-bit WAV
// bytes, its wall-clock duration in seconds and its sample rate in hertz.
struct AudioRecording {
    QByteArray data{};
    double duration = 0;
    double sampleRate = 0;
    bool sourceLost = false;  // the input went away before the stop; the recording ends there
};

// Receives every buffer of new mono samples while a recorder records, on the
// recorder's own thread, in the order of capture. It must return quickly.
using SampleSink = std::function<void(const QList<float>&)>;

// Errors of the microphone recorder (and of the application-audio coordinator, which
// reports `notRecording` too).
class AudioError : public Error {
public:
    enum class Kind { notRecording, startFailed };
    AudioError(Kind kind, const QString& message) : Error(message), kind_(kind) {}
    static AudioError notRecording() { return {Kind::notRecording, QStringLiteral("Not currently recording.")}; }
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

}  // namespace qn
