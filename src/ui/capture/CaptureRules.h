#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "app/capture/LiveTranscriptionSession.h"
#include "audio/SystemAudioRecorder.h"
#include "platform/PermissionPreflight.h"
#include "speech/StartupPhase.h"
#include "ui/blocks/MediaRowRules.h"  // translationLanguages()

namespace qn::ui {

// The recording controls' rules as plain code: what the capture panel starts from its
// choices, what it says, and the texts and layouts of the recording window and
// indicator.

// "%02d:%02d" of whole minutes and seconds; minutes are never folded into hours
// (3600 reads "60:00", 6000 reads "100:00"). Negative counts read "00:00".
QString elapsedText(int seconds);

// What the capture panel shows.
struct CapturePhase {
    enum class Kind { config, warmingModel, failed };
    Kind kind = Kind::config;
    QString text{};  // the loading line or the failure's description

    static CapturePhase config() { return {}; }
    static CapturePhase warmingModel(QString line) { return {Kind::warmingModel, std::move(line)}; }
    static CapturePhase failed(QString why) { return {Kind::failed, std::move(why)}; }
    bool operator==(const CapturePhase&) const = default;
};

// The panel's header for a phase: its symbol name and title.
struct CaptureHeader {
    QString symbol;
    QString title;
};
CaptureHeader captureHeader(const CapturePhase& phase);

// The user's choices in the capture panel.
struct CaptureChoices {
    bool useMic = true;
    std::optional<AppAudioSource> selectedApp{};
    bool transcribeOn = true;
    bool liveMode = true;
    TranscriptionEngine engine = TranscriptionEngine::whisper(WhisperModel::small);
    bool translateOn = false;
    QString targetLang = QStringLiteral("English");
};

// "Start Recording" is disabled exactly when another application is the source and none
// is listed or chosen.
bool startEnabled(const CaptureChoices& choices, const QList<AppAudioSource>& availableApps);

// What a start makes of the choices.
struct CapturePlan {
    LiveCaptureConfig config;
    RecordingMode mode;
    // The panel's line while the engine loads (live starts only).
    std::optional<QString> warmingLine;
};

// The session a start makes: live with the small model when transcribing live; else a
// batch with the chosen engine (the config's model is the engine's, base for Deepgram),
// or, with transcription off, a batch that only records. Translation only when asked
// and the card's model can be reached. None when another application is the source and
// none is chosen (the start does nothing then).
std::optional<CapturePlan> planCapture(const CaptureChoices& choices, bool modelBackendAvailable);

// The panel's line while a live start prepares its engine and opens the source: what is
// loading, as far as it is known (`engine`: the on-device engine once looked up;
// `liveDeepgram`: the settings send live chunks to Deepgram).
QString liveWarmingLine(std::optional<OnDeviceEngine> engine, bool liveDeepgram);

// What the panel says about on-device transcription before a start: which engine will
// run (or why none can), the batch menu's on-device item and the language line.
struct OnDeviceNote {
    QString title;
    QString note;
    bool warning = false;  // nothing can run: shown in the warning colour
    QString engineItem;    // the batch engine menu's on-device item
    QString languageLine;  // empty: no line
};
OnDeviceNote onDeviceNote(OnDeviceEngine engine);
// The live note when the settings send live chunks to Deepgram.
OnDeviceNote liveDeepgramNote();

// The panel's list of sources after a load: the new list, and the selection kept when one
// was made (even if it is gone from the list), else the first listed source.
struct AppListUpdate {
    QList<AppAudioSource> apps;
    std::optional<AppAudioSource> selected;
};
AppListUpdate applyAppList(const std::optional<AppAudioSource>& selected, QList<AppAudioSource> listed);

// The permission explainer's texts. Rows are "**Name** — why" (the part between double
// asterisks shown bold); `canOpenSoundSettings` says whether a sound settings program is
// there to open.
QString permissionRowText(RequiredPermission permission);
QString permissionNote(const QList<RequiredPermission>& missing, bool canOpenSoundSettings);
// The explainer's heading ("No microphone found" while the microphone is missing) and its
// button that probes again ("Check Again" for the microphone alone).
QString permissionTitle(const QList<RequiredPermission>& missing);
QString setUpButtonText(const QList<RequiredPermission>& missing);
// "**bold** rest" as rich text for a label, the rest escaped.
QString boldMarkupToHtml(const QString& text);
// Shown in place of the application menu when no application can be listed.
QString appAudioUnavailableText();

// How the recording window shows a session's transcript.
enum class TranscriptLayout {
    transcript,  // the live transcript, or "Listening…" while there is none
    startup,     // the speech engine is starting: spinner, status, maybe the hint
    batch,       // a batch recording: the status and the note that the transcript comes later
};
TranscriptLayout transcriptLayout(const RecordingMode& mode, const std::optional<StartupPhase>& phase);
// Whether the start-up layout shows the first-load hint.
bool showsFirstLoadHint(const std::optional<StartupPhase>& phase);
// The source as the window's header names it.
QString sourceName(const LiveAudioSource& source);
// Whether the window shows the translation pane: live sessions that translate.
bool showsTranslationPane(const LiveTranscriptionSession& session);

// The window's close rule: it closes when the store's session goes from present to
// absent; the first value seen never closes it.
class SessionPresenceWatch {
public:
    // Feeds the latest presence; true when the window should close now.
    bool update(bool present);

private:
    std::optional<bool> last_;
};

}  // namespace qn::ui
