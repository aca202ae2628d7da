#pragma once

#include <QList>
#include <QString>
#include <cstddef>
#include <functional>

// The interface of the module "qn-pulse" (loaded with core/LoadableModule.h): the
// PulseAudio sound server (or PipeWire's PulseAudio service) through libpulse.
namespace qn::pulsemodule {

inline constexpr char kName[] = "qn-pulse";

// "qn_pulse_query_server": connects without starting a server, waits at most
// `timeoutMs` and reports whether the server answered and how many of its sources are
// capture sources (not monitors of an output).
inline constexpr char kQuerySymbol[] = "qn_pulse_query_server";
using QueryFunction = void (*)(int timeoutMs, bool* reachable, int* captureSources);

// One playback stream of the server.
struct PlaybackStream {
    QString processID{};  // "application.process.id"
    QString name{};       // "application.name"
    QString binary{};     // "application.process.binary"
};

// Mono 32-bit float samples as they arrive, on libpulse's thread.
using SampleCallback = std::function<void(const float* samples, size_t count)>;

// One connection to the server, served by libpulse's threaded main loop. Calls come one
// at a time from one thread; destroying it ends its stream and connection.
class Capture {
public:
    virtual ~Capture() = default;
    // Connects a fresh context; false when no server answers within `timeoutMs`.
    virtual bool connect(int timeoutMs) = 0;
    // The server's playback streams.
    virtual QList<PlaybackStream> playbackStreams() = 0;
    // Records, at `sampleRate`, the playback of the program `binary` (from its next
    // stream on when it plays nothing yet), or the default output's monitor when
    // `binary` is empty. `onLost` runs once, on libpulse's thread, when the connection to
    // the server fails while recording (the server died or was restarted). The server's
    // error text when the stream cannot be set up, else empty.
    virtual QString startRecording(const QString& binary, double sampleRate, SampleCallback onSamples,
                                   std::function<void()> onLost) = 0;
    // Ends the stream and the connection; safe in any state.
    virtual void teardown() = 0;
};

// "qn_pulse_new_capture": a capture not yet connected.
inline constexpr char kNewCaptureSymbol[] = "qn_pulse_new_capture";
using NewCaptureFunction = Capture* (*)();

}  // namespace qn::pulsemodule
