#include "platform/PermissionPreflight.h"

#include <QCoreApplication>
#include <QFuture>
#include <QProcess>
#include <QPromise>
#include <QStandardPaths>
#include <QThreadPool>
#include <QCoro/QCoroFuture>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <pulse/pulseaudio.h>

namespace qn {

namespace {

std::atomic<int> gTimeoutMs{2000};

struct ProbeState {
    bool failed = false;
    bool ready = false;
    bool listed = false;
    int capture = 0;
};

void onState(pa_context* c, void* userdata) {
    auto* s = static_cast<ProbeState*>(userdata);
    switch (pa_context_get_state(c)) {
        case PA_CONTEXT_READY: s->ready = true; break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED: s->failed = true; break;
        default: break;
    }
}

void onSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* s = static_cast<ProbeState*>(userdata);
    if (eol != 0) {
        s->listed = true;
        return;
    }
    if (info && info->monitor_of_sink == PA_INVALID_INDEX) ++s->capture;
}

}  // namespace

QString rawValue(RequiredPermission permission) {
    return permission == RequiredPermission::microphone ? QStringLiteral("microphone")
                                                         : QStringLiteral("screenRecording");
}

int PermissionPreflight::timeoutMs() { return gTimeoutMs.load(); }
void PermissionPreflight::setTimeoutMsForTesting(int ms) { gTimeoutMs.store(ms); }

SoundServerReport PermissionPreflight::querySoundServer() {
    SoundServerReport report;
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop) return report;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "orvex-note permission probe");
    if (!context) {
        pa_mainloop_free(loop);
        return report;
    }
    ProbeState state;
    pa_context_set_state_callback(context, &onState, &state);
    // No autospawn: the probe must not start a sound server of its own.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs());
        pa_operation* listing = nullptr;
        while (!state.failed && !state.listed) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            // Wait at most until the deadline for the next event.
            if (pa_mainloop_prepare(loop, static_cast<int>(std::min<long long>(left.count(), 100000))) < 0) break;
            if (pa_mainloop_poll(loop) < 0) break;
            if (pa_mainloop_dispatch(loop) < 0) break;
            if (state.ready && !listing) {
                report.reachable = true;
                listing = pa_context_get_source_info_list(context, &onSource, &state);
                if (!listing) break;
            }
        }
        if (listing) {
            if (!state.listed) pa_operation_cancel(listing);
            pa_operation_unref(listing);
        }
        if (state.listed) report.captureSources = state.capture;
        pa_context_disconnect(context);
    }
    pa_context_unref(context);
    pa_mainloop_free(loop);
    return report;
}

PermissionState PermissionPreflight::probe(bool needsScreenRecording) {
    const SoundServerReport report = querySoundServer();
    PermissionState state;
    if (report.captureSources == 0) state.missing.append(RequiredPermission::microphone);
    if (needsScreenRecording && !report.reachable) state.missing.append(RequiredPermission::screenRecording);
    return state;
}

QCoro::Task<PermissionState> PermissionPreflight::probeInBackground(bool needsScreenRecording) {
    // The sound server may be slow or hung: the caller's event loop runs on meanwhile.
    auto promise = std::make_shared<QPromise<PermissionState>>();
    QFuture<PermissionState> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, needsScreenRecording] {
        promise->addResult(probe(needsScreenRecording));
        promise->finish();
    });
    co_return co_await future;
}

QCoro::Task<bool> PermissionPreflight::requestMicrophone() {
    const PermissionState state = co_await probeInBackground(false);
    co_return !state.missing.contains(RequiredPermission::microphone);
}

std::optional<QStringList> PermissionPreflight::soundSettingsCommand() {
    // The sound settings of the common desktops, then the stand-alone mixers.
    const QList<QStringList> candidates{
        {QStringLiteral("gnome-control-center"), QStringLiteral("sound")},
        {QStringLiteral("systemsettings"), QStringLiteral("kcm_pulseaudio")},
        {QStringLiteral("pavucontrol")},
        {QStringLiteral("pavucontrol-qt")},
        {QStringLiteral("xfce4-pulseaudio-plugin-settings")},
    };
    for (const QStringList& c : candidates) {
        const QString path = QStandardPaths::findExecutable(c.first());
        if (path.isEmpty()) continue;
        QStringList command = c;
        command[0] = path;
        return command;
    }
    return std::nullopt;
}

void PermissionPreflight::openScreenRecordingSettings() {
    const std::optional<QStringList> command = soundSettingsCommand();
    if (!command) return;
    QProcess::startDetached(command->first(), command->mid(1));
}

}  // namespace qn
