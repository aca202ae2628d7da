#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>
#include <optional>

#include "core/TestSeams.h"

namespace qn {

// What audio capture needs of the system. On this desktop both come from the sound
// server (PulseAudio, or PipeWire through its PulseAudio interface): the microphone is
// there when the server has a capture source that is not a monitor of an output, and
// app audio ("screen recording") is there when the server answers at all.
enum class RequiredPermission { microphone, screenRecording };

// "microphone" or "screenRecording".
QString rawValue(RequiredPermission permission);

struct PermissionState {
    // Missing permissions, microphone first; empty when nothing is missing.
    QList<RequiredPermission> missing;
    friend bool operator==(const PermissionState&, const PermissionState&) = default;
};

// The sound server as the probe saw it.
struct SoundServerReport {
    bool reachable = false;        // the server answered within the time limit
    int captureSources = 0;        // sources that are not monitors
    QString unavailable;           // why the server could not be asked at all (its module is missing)
};

class PermissionPreflight {
public:
    // Asks the sound server and reports what is missing; without `needsScreenRecording`
    // app audio is never reported. Never prompts. Bounded in time (timeoutMs()); it
    // waits on the server, so the main thread uses probeInBackground().
    static PermissionState probe(bool needsScreenRecording);
    // probe() on a worker thread; the caller's event loop keeps running.
    static QCoro::Task<PermissionState> probeInBackground(bool needsScreenRecording);
    // Whether a microphone is there. The sound server asks the user nothing, so this
    // is the probe's answer; never waits longer than the probe.
    static QCoro::Task<bool> requestMicrophone();

    // Starts the desktop's sound settings program, where sources and app audio are
    // managed. Does nothing when none is installed.
    static void openScreenRecordingSettings();
    // The sound settings program and its arguments, first found on PATH; none when
    // no known program is installed (callers then hide their link).
    static std::optional<QStringList> soundSettingsCommand();

    // The raw report behind probe().
    static SoundServerReport querySoundServer();

    // The time the probe may take, in milliseconds (2000).
    static int timeoutMs();
#ifdef QN_TEST_SEAMS
    static void setTimeoutMsForTesting(int ms);
#endif
};

}  // namespace qn
