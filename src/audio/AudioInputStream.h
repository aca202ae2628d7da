#pragma once

#include <QAudioDevice>
#include <QAudioFormat>
#include <QByteArray>
#include <QMetaObject>
#include <QPointer>
#include <functional>

class QAudioSource;
class QIODevice;
class QObject;

namespace qn {

// One stream of an audio input through Qt Multimedia's QAudioSource, the source handing out
// the device the audio is read from (QAudioSource::start()). Every use of that device goes
// through here, on the thread the stream was made on. Qt 6.4's PulseAudio backend, when the
// sound server goes away (it dies or is restarted), stops the source with a fatal error and
// deletes the device it handed out; a read through it then crashes. So the device is held
// by a QPointer and read only while the source runs, and that end of the stream, the loss,
// is reported once.
class AudioInputStream {
public:
    // Opens `device` in `format`. The source is a child of `context`, on its thread;
    // `onReadyRead` runs there when audio can be read, `onLost` once when the stream ends
    // without stop(). AudioError(startFailed) when the input cannot be opened.
    AudioInputStream(const QAudioDevice& device, const QAudioFormat& format, QObject* context,
                     std::function<void()> onReadyRead, std::function<void()> onLost);
    ~AudioInputStream();  // stop()
    AudioInputStream(const AudioInputStream&) = delete;
    AudioInputStream& operator=(const AudioInputStream&) = delete;

    // What the device holds now; nothing once the stream is lost or stopped.
    QByteArray readAll();
    bool isLost() const { return lost_; }
    // Ends the stream; safe in any state (a lost stream included).
    void stop();

private:
    bool running() const;
    void noticeEnd();

    QPointer<QAudioSource> source_;
    QPointer<QIODevice> device_;
    bool deviceGone_ = false;  // the source deleted its device
    bool lost_ = false;
    std::function<void()> onLost_;
    QList<QMetaObject::Connection> connections_;
};

}  // namespace qn
