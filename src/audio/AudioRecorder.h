#pragma once

#include <QAudioFormat>
#include <QCoro/QCoroTask>
#include <functional>
#include <memory>

#include "audio/AudioError.h"
#include "core/Cancel.h"

namespace qn {

// Records the default audio input (the microphone) through Qt Multimedia. Every block
// of 4096 captured frames is mixed down to mono (the mean of the channels) as 32-bit
// floats, kept in memory and passed to the sample sink. The device's preferred format is
// used when it is float or 16-bit integer, otherwise one of those is asked for. All the
// recorder's work runs on a recording thread, one call at a time; callers await start()
// and stop() from their own thread (one with an event loop). Work queued there reaches only
// state it shares with the recorder, never the recorder itself, so a recorder may be
// destroyed at any time, a start or a stop under way included. Permissions are not checked
// here.
class AudioRecorder {
public:
    static constexpr int blockFrames = 4096;
    // The longest a start waits for the microphone, in milliseconds. A sound server that
    // hangs keeps Qt's backend waiting as long as it hangs: the start is given up then,
    // and whatever that call opens later is closed at once.
    static constexpr int startTimeoutMs = 10000;

    AudioRecorder();
    ~AudioRecorder();  // ends a running recording, or a start under way; its samples are dropped
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    // Sets (or, with an empty function, removes) the sink; it stays set after stop().
    void setSampleSink(SampleSink sink);
    // Sets what runs, on the recording thread, when the input goes away during a recording
    // (the sound server died or was restarted): the recording stopped then, and stop() hands
    // back what came before. It stays set after stop().
    void setLossHandler(std::function<void()> handler);
    // The device rate of the current or last recording; 44100 before the first.
    double sampleRate() const;
    bool isRecording() const;

    // Begins a recording of the default input; does nothing while recording. Throws
    // AudioError(startFailed) when there is no input device, it cannot be opened, or the
    // sound server does not let it open within startTimeoutMs (a server that has just come
    // back is waited for within that time, until Qt's backend has reconnected to it);
    // CancelledError once `cancel` fires.
    QCoro::Task<void> start(CancelToken cancel = {});
    // Ends the recording: the samples still on their way are appended first. Returns
    // the WAV bytes, the wall-clock duration (up to the input's loss, when it went away)
    // and the rate. AudioError(notRecording) when not recording.
    QCoro::Task<AudioRecording> stop();

    // `frames` interleaved frames in `format` as mono floats (the mean of the channels;
    // integers scaled to [-1, 1)).
    static QList<float> mixToMono(const char* data, qsizetype frames, const QAudioFormat& format);

    // The text of a start the sound server did not answer in time.
    static QString serverSilentText();

private:
    struct State;
    // Everything of the current recording, shared with the work queued on its thread; a
    // start given up leaves its state to that work and takes a new one on a new thread.
    std::shared_ptr<State> state_;
    SampleSink sink_;  // kept to hand to a new state
    std::function<void()> onLost_;
    std::function<void()> giveUpStart_;                           // ends the wait of the latest start
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // false once destroyed
};

}  // namespace qn
