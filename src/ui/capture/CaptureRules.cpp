/*
 * Turns the capture panel's choices and the session's state into decisions and texts, without
 * touching a widget or starting anything. The panel's choices go through startEnabled() and then
 * planCapture(), whose result is what a start runs with. The remaining functions map permissions,
 * engines and start-up phases to wording or to a layout. SessionPresenceWatch alone keeps state
 * between calls; the free functions depend on their arguments and on helpers such as label().
 */
#include "ui/capture/CaptureRules.h"

#include <QRegularExpression>

namespace qn::ui {

QString elapsedText(int seconds) {
    const int s = std::max(0, seconds);
    // Two is a minimum width, so 75 reads "01:15" while a three-digit minute count is not cut.
    return QStringLiteral("%1:%2").arg(s / 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
}

CaptureHeader captureHeader(const CapturePhase& phase) {
    switch (phase.kind) {
    case CapturePhase::Kind::config: return {QStringLiteral("mic.badge.plus"), QStringLiteral("Capture Audio")};
    case CapturePhase::Kind::warmingModel: return {QStringLiteral("gearshape"), phase.text};
    case CapturePhase::Kind::failed: return {QStringLiteral("exclamationmark.triangle"), QStringLiteral("Error")};
    }
    // Reached only by a value outside the enumerators; the header is then empty.
    return {};
}

bool startEnabled(const CaptureChoices& choices, const QList<AppAudioSource>& availableApps) {
    if (choices.useMic) return true;
    // Both tests are needed: applyAppList() keeps an earlier selection even when the new list is
    // empty, and such a selection alone must not enable the start.
    return !availableApps.isEmpty() && choices.selectedApp.has_value();
}

std::optional<CapturePlan> planCapture(const CaptureChoices& choices, bool modelBackendAvailable) {
    CapturePlan plan;
    // The microphone wins over a selected application, which may still be set from an earlier
    // choice.
    if (choices.useMic) {
        plan.config.source = LiveAudioSource::microphone();
    } else if (choices.selectedApp) {
        plan.config.source = LiveAudioSource::appAudio(*choices.selectedApp);
    } else {
        return std::nullopt;
    }
    // A missing backend turns translation off silently; it does not stop the recording.
    plan.config.translateEnabled = choices.translateOn && modelBackendAvailable;
    plan.config.targetLanguage = choices.targetLang;
    plan.config.translationBatchSize = 3;
    // A live start ignores choices.engine: the model is fixed to small here, whatever the batch
    // menu holds.
    if (choices.transcribeOn && choices.liveMode) {
        plan.config.model = WhisperModel::small;
        plan.mode = RecordingMode::live();
        plan.warmingLine = liveWarmingLine(OnDeviceEngine::whisper, false);
        return plan;
    }
    if (!choices.transcribeOn) {
        // Transcription off records only, as the panel says: no engine runs afterwards.
        plan.config.model = WhisperModel::base;
        // Overrides the flag set above, as a recording without a transcript has nothing to
        // translate. Live mode does not matter here, because the live branch also needs
        // transcribeOn.
        plan.config.translateEnabled = false;
        plan.mode = RecordingMode::batch(std::nullopt);
        return plan;
    }
    const TranscriptionEngine engine = choices.engine;
    plan.config.model = engine.kind == TranscriptionEngine::Kind::deepgram ? WhisperModel::base : engine.model;
    plan.mode = RecordingMode::batch(engine);
    return plan;
}

QString liveWarmingLine(std::optional<OnDeviceEngine> engine, bool liveDeepgram) {
    // Tested first, so Deepgram's line wins even when an on-device engine is also passed.
    if (liveDeepgram) return QString::fromUtf8("Starting live transcription with Deepgram…");
    if (engine == OnDeviceEngine::whisper) {
        return QStringLiteral("Loading ") + label(WhisperModel::small) + QString::fromUtf8("…");
    }
    if (engine == OnDeviceEngine::systemSpeech)
        return QString::fromUtf8("Starting the system speech recogniser…");
    return QString::fromUtf8("Starting transcription…");  // not known yet, or none (the start says why)
}

AppListUpdate applyAppList(const std::optional<AppAudioSource>& selected, QList<AppAudioSource> listed) {
    AppListUpdate update;
    update.selected = selected;
    // Fills in only a missing selection. With an empty list and no earlier choice it stays empty,
    // which keeps startEnabled() false for application audio.
    if (!update.selected && !listed.isEmpty()) update.selected = listed.first();
    // Moved last, since the line above still reads the list.
    update.apps = std::move(listed);
    return update;
}

QString permissionRowText(RequiredPermission permission) {
    switch (permission) {
    case RequiredPermission::microphone:
        return QString::fromUtf8("**Microphone** — none was found; one is needed to record any audio.");
    case RequiredPermission::screenRecording:
        return QString::fromUtf8(
            "**App audio** — required to capture audio from other apps. It comes from the sound server "
            "(PulseAudio or PipeWire), which Orvex Razi cannot reach; once it runs, Orvex Razi may need a restart "
            "to use it.");
    }
    return {};
}

QString permissionNote(const QList<RequiredPermission>& missing, bool canOpenSoundSettings) {
    // Checked before the microphone: when both are missing, this wording covers both.
    if (missing.contains(RequiredPermission::screenRecording)) {
        if (canOpenSoundSettings) {
            return QString::fromUtf8(
                "Set Up Permissions checks for a microphone again and opens the sound settings — make sure the "
                "sound server is running there, then Restart Orvex Razi to use it.");
        }
        return QString::fromUtf8(
            "Set Up Permissions checks for a microphone and the sound server again — start the sound server "
            "(PulseAudio or PipeWire), then Restart Orvex Razi to use it.");
    }
    if (canOpenSoundSettings) {
        return QString::fromUtf8(
            "Check Again looks for a microphone again — connect one or turn it on in the sound settings first.");
    }
    return QString::fromUtf8(
        "Check Again looks for a microphone again — connect one, and make sure the sound server (PulseAudio or "
        "PipeWire) is running, first.");
}

// Linux asks no permission for a microphone: what is missing is a device (or the sound
// server that reaches it).
QString permissionTitle(const QList<RequiredPermission>& missing) {
    return missing.contains(RequiredPermission::microphone) ? QStringLiteral("No microphone found")
                                                            : QStringLiteral("Permission needed");
}

QString setUpButtonText(const QList<RequiredPermission>& missing) {
    // Decided by the sound server, while the title is decided by the microphone. With both missing
    // the panel reads "No microphone found" above "Set Up Permissions".
    return missing.contains(RequiredPermission::screenRecording) ? QStringLiteral("Set Up Permissions")
                                                                 : QStringLiteral("Check Again");
}

QString boldMarkupToHtml(const QString& text) {
    QString html;
    // "**App** — why" splits into "", "App" and " — why", so the piece at index 1 is the bold one.
    // Each piece is escaped on its own, which leaves the tags added below intact.
    const QStringList parts = text.split(QStringLiteral("**"));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString escaped = parts[i].toHtmlEscaped();
        // Odd pieces sit between a pair of markers; a lone trailing marker stays text.
        const bool bold = i % 2 == 1 && i + 1 < parts.size();
        if (bold) {
            html += QStringLiteral("<b>") + escaped + QStringLiteral("</b>");
        } else {
            // Puts back a marker that has no partner: "a**b" splits into "a" and "b", and comes
            // out as "a**b" again.
            if (i % 2 == 1) html += QStringLiteral("**");
            html += escaped;
        }
    }
    return html;
}

QString appAudioUnavailableText() {
    return QString::fromUtf8("Sound server not reachable — no app audio to capture");
}

TranscriptLayout transcriptLayout(const RecordingMode& mode, const std::optional<StartupPhase>& phase) {
    if (!mode.isLive()) return TranscriptLayout::batch;
    // Any phase that is set selects the start-up layout, ready included; the transcript shows once
    // the phase is cleared.
    return phase ? TranscriptLayout::startup : TranscriptLayout::transcript;
}

bool showsFirstLoadHint(const std::optional<StartupPhase>& phase) { return phase && *phase != StartupPhase::ready; }

QString sourceName(const LiveAudioSource& source) {
    return source.kind == LiveAudioSource::Kind::microphone ? QStringLiteral("Microphone") : source.app.name;
}

bool showsTranslationPane(const LiveTranscriptionSession& session) {
    return session.mode().isLive() && session.config().translateEnabled;
}

bool SessionPresenceWatch::update(bool present) {
    // Only a step from true to false closes: feeding false, true, false returns false, false,
    // true. The old value must be read before the next line replaces it.
    const bool closes = last_ && *last_ && !present;
    last_ = present;
    return closes;
}

OnDeviceNote onDeviceNote(OnDeviceEngine engine) {
    switch (engine) {
    case OnDeviceEngine::whisper:
        return {QStringLiteral("On-device multilingual model"),
                QStringLiteral("Transcription runs locally and auto-detects language. Nothing to install."), false,
                QStringLiteral("On-device (multilingual)"),
                QString::fromUtf8("Language auto-detected — works for multilingual audio")};
    case OnDeviceEngine::systemSpeech:
        return {QStringLiteral("System speech recogniser (English)"),
                QStringLiteral("No Whisper model is installed, so this computer's speech recogniser transcribes, "
                               "locally and in English only. For other languages put a whisper.cpp model file at %1.")
                    .arg(whisperModelPlacement()),
                false, QStringLiteral("On-device (system speech, English)"),
                QString::fromUtf8("English only — the system speech recogniser")};
    // Leaves the switch for the warning note below, which also serves any value outside the
    // enumerators.
    case OnDeviceEngine::none: break;
    }
    return {QStringLiteral("No on-device speech engine"), noOnDeviceEngineText(), true,
            QStringLiteral("On-device (not installed)"), QString()};
}

OnDeviceNote liveDeepgramNote() {
    return {QStringLiteral("Deepgram (cloud)"),
            QString::fromUtf8("Live chunks are sent to Deepgram, as chosen in Settings → Transcription."), false,
            QString(), QString::fromUtf8("Language auto-detected — works for multilingual audio")};
}

}  // namespace qn::ui
