#pragma once

#include <QAudioFormat>
#include <QCoro/QCoroTask>
#include <atomic>
#include <functional>
#include <memory>

#include "audio/AudioError.h"

namespace qn {

class AudioActor;

// Records the default audio input (the microphone) through Qt Multimedia. Every block
// of 4096 captured frames is mixed down to mono (the mean of the channels) as 32-bit
// floats, kept in memory and passed to the sample sink. The device's preferred format is
// used when it is float or 16-bit integer, otherwise one of those is asked for. All the
// recorder's work runs on a thread of its own, one call at a time; callers await start()
// and stop() from their own thread; every recorder shares that thread. Permissions are not
// checked here.
class AudioRecorder {
public:
    static constexpr int blockFrames = 4096;

    AudioRecorder();
    ~AudioRecorder();  // ends a running recording; its samples are dropped
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    // Sets (or, with an empty function, removes) the sink; it stays set after stop().
    void setSampleSink(SampleSink sink);
    // Sets what runs, on the recorder's thread, when the input goes away during a recording
    // (the sound server died or was restarted): the recording stopped then, and stop() hands
    // back what came before. It stays set after stop().
    void setLossHandler(std::function<void()> handler);
    // The device rate of the current or last recording; 44100 before the first.
    double sampleRate() const { return sampleRate_.load(); }
    bool isRecording() const { return recording_.load(); }

    // Begins a recording of the default input; does nothing while recording. Throws
    // AudioError(startFailed) when there is no input device or it cannot be opened.
    QCoro::Task<void> start();
    // Ends the recording: the samples still on their way are appended first. Returns
    // the WAV bytes, the wall-clock duration (up to the input's loss, when it went away)
    // and the rate. AudioError(notRecording) when not recording.
    QCoro::Task<AudioRecording> stop();

    // `frames` interleaved frames in `format` as mono floats (the mean of the channels;
    // integers scaled to [-1, 1)).
    static QList<float> mixToMono(const char* data, qsizetype frames, const QAudioFormat& format);

private:
    struct State;
    std::shared_ptr<State> state_;  // touched only on the actor's thread
    std::atomic<double> sampleRate_{44100.0};
    std::atomic<bool> recording_{false};
    AudioActor* actor_;  // the recorders' shared thread
};

}  // namespace qn
