/*
 * Works out which permissions a recording lacks by asking the sound server, and opens the
 * desktop's sound settings. One query, made through a loadable module, yields a report that
 * probe() turns into a list of missing permissions. The coroutines run that probe on a worker
 * thread, so the query does not hold up the caller's event loop.
 */
#include "platform/PermissionPreflight.h"

#include <QCoreApplication>
#include <QFuture>
#include <QDir>
#include <QProcess>
#include <QPromise>
#include <QStandardPaths>
#include <QCoro/QCoroFuture>
#include <atomic>

#include "core/Background.h"
#include "core/ChildEnvironment.h"
#include "core/LoadableModule.h"
#include "modules/pulse/PulseModule.h"

namespace qn {

namespace {

// Atomic because a probe reads it on a worker thread while another thread may set it.
std::atomic<int> gTimeoutMs{2000};

}  // namespace

QString rawValue(RequiredPermission permission) {
    return permission == RequiredPermission::microphone ? QStringLiteral("microphone")
                                                         : QStringLiteral("screenRecording");
}

int PermissionPreflight::timeoutMs() { return gTimeoutMs.load(); }
#ifdef QN_TEST_SEAMS
void PermissionPreflight::setTimeoutMsForTesting(int ms) { gTimeoutMs.store(ms); }
#endif

SoundServerReport PermissionPreflight::querySoundServer() {
    // The sound server is reached through the module qn-pulse, loaded on the first probe.
    // Without the module the server reads as unreachable.
    SoundServerReport report;
    try {
        const auto query = modules::function<pulsemodule::QueryFunction>(
            QString::fromLatin1(pulsemodule::kName), pulsemodule::kQuerySymbol, QStringLiteral("The sound server check"));
        // Both results come back through the pointers, so the report must outlive the call.
        query(timeoutMs(), &report.reachable, &report.captureSources);
    } catch (const ModuleUnavailableError& e) {
        // Caught here so that a missing module becomes part of the report instead of an exception
        // in probe(); the other fields keep their defaults.
        report.unavailable = e.message();
    }
    return report;
}

PermissionState PermissionPreflight::probe(bool needsScreenRecording) {
    const SoundServerReport report = querySoundServer();
    PermissionState state;
    // The microphone depends on the number of capture sources, screen recording on the server
    // being reachable. With no sources and an unreachable server, probe(true) lists microphone,
    // then screenRecording; probe(false) lists the microphone alone.
    if (report.captureSources == 0) state.missing.append(RequiredPermission::microphone);
    if (needsScreenRecording && !report.reachable) state.missing.append(RequiredPermission::screenRecording);
    return state;
}

QCoro::Task<PermissionState> PermissionPreflight::probeInBackground(bool needsScreenRecording) {
    // The sound server may be slow or hung: the caller's event loop runs on meanwhile.
    auto probing = inBackground([needsScreenRecording] { return probe(needsScreenRecording); });
    co_return co_await std::move(probing);
}

// Shows no prompt: the answer is whether a fresh probe finds the microphone missing. Passing false
// leaves screen recording out of the check.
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
    // The first candidate found on the PATH wins, so order is preference. Its name is replaced by
    // the full path and its arguments stay: with only pavucontrol installed, the result is a
    // single element, that program's path.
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
    // With none of the candidates installed, nothing is opened.
    if (!command) return;
    // A desktop program: the session's display and bus besides the few variables every
    // helper gets, started in the home folder.
    QProcess settings;
    settings.setProgram(command->first());
    // Everything after the program; empty for a one-element command.
    settings.setArguments(command->mid(1));
    settings.setWorkingDirectory(QDir::homePath());
    settings.setProcessEnvironment(childEnvironment(
        {QStringLiteral("DISPLAY"), QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("XAUTHORITY"),
         QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
         QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("XDG_DATA_DIRS"),
         QStringLiteral("XDG_CONFIG_DIRS")}));
    // The detached program outlives the local QProcess, which would otherwise kill its child on
    // destruction.
    settings.startDetached();
}

}  // namespace qn
