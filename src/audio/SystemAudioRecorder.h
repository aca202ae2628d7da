#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "audio/AudioError.h"
#include "core/Cancel.h"

namespace qn {

// What application audio can be captured: one application (by its program, e.g.
// "firefox-esr") or the whole system ("system", "All Apps").
struct AppAudioSource {
    QString id{};
    QString name{};
    bool isSpecificApp = false;
    bool operator==(const AppAudioSource&) const = default;

    static AppAudioSource allApps() { return {QStringLiteral("system"), QStringLiteral("All Apps"), false}; }
};

// One playback stream the sound server reports, as listApps() reads it.
struct PlaybackStreamInfo {
    QString processID{};  // "application.process.id"
    QString name{};       // "application.name"
    QString binary{};     // "application.process.binary"
};

class SystemAudioError : public Error {
public:
    enum class Kind { notRecording, permissionDenied };
    SystemAudioError(Kind kind, const QString& message) : Error(message), kind_(kind) {}
    static SystemAudioError notRecording() { return {Kind::notRecording, QStringLiteral("Not currently recording.")}; }
    static SystemAudioError permissionDenied() {
        return {Kind::permissionDenied,
                QStringLiteral("Cannot reach the sound server. Application audio is recorded through PulseAudio (or "
                               "PipeWire's PulseAudio service): make sure it is running, then relaunch the app.")};
    }
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// Records what other applications play, through the PulseAudio sound server: one
// application's playback stream, or the default output's monitor for all of them, as
// mono 32-bit floats at 48000 Hz (the server converts). The stream is served by
// libpulse's own thread; samples are appended there and handed to the sample sink in
// the order they arrive. A chosen application that plays nothing yet is recorded from
// its first stream on (never the whole system). Destroying a recorder ends its stream.
class SystemAudioRecorder {
public:
    static constexpr double sampleRate = 48000.0;

    SystemAudioRecorder();
    ~SystemAudioRecorder();
    SystemAudioRecorder(const SystemAudioRecorder&) = delete;
    SystemAudioRecorder& operator=(const SystemAudioRecorder&) = delete;

    // "All Apps" first, then one entry per process that has a playback stream, ordered
    // by name. SystemAudioError(permissionDenied) when the server cannot be reached.
    static QCoro::Task<QList<AppAudioSource>> listApps();
    // The choices made from the server's playback streams (one per process id, nameless
    // ones left out, stable locale-aware order by name).
    static QList<AppAudioSource> choicesFrom(const QList<PlaybackStreamInfo>& streams);

    // Starts capturing (none or "All Apps": the whole system); does nothing while
    // capturing. SystemAudioError(permissionDenied) without a server; the server's
    // error when the stream cannot be set up.
    QCoro::Task<void> start(std::optional<AppAudioSource> source);
    // Ends the stream, whatever state the server is in, and returns everything captured
    // (WAV, wall-clock duration up to the server's loss when it went away, 48000).
    // SystemAudioError(notRecording) when idle.
    QCoro::Task<AudioRecording> stop();
    void setSampleSink(SampleSink sink);
    // Sets what runs, on libpulse's thread, when the sound server goes away during a
    // recording: the recording stopped then, and stop() hands back what came before.
    void setLossHandler(std::function<void()> handler);
    bool isCapturing() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

// The process's one current application-audio recorder.
class SystemAudioCoordinator {
public:
    static SystemAudioCoordinator& shared();

    // Starts a new recorder, with `onLost` as its loss handler; on success it replaces (and
    // ends) the one held before, unless `stillWanted` (asked once it has started) says the
    // start was given up meanwhile: the new recorder's stream is ended then, and the start
    // throws CancelledError.
    QCoro::Task<void> start(AppAudioSource source, std::function<void()> onLost = {},
                            std::function<bool()> stillWanted = {});
    void setSampleSink(SampleSink sink);
    // Stops the held recorder and forgets it. AudioError(notRecording) when none is held.
    QCoro::Task<AudioRecording> stop();
    bool holdsRecorder() const { return recorder_ != nullptr; }

private:
    std::unique_ptr<SystemAudioRecorder> recorder_;
};

}  // namespace qn
