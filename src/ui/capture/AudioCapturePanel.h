#pragma once

#include <QDialog>
#include <QList>
#include <QCoro/QCoroTask>
#include <optional>

#include "audio/SystemAudioRecorder.h"
#include "core/TestSeams.h"
#include "platform/PermissionPreflight.h"
#include "ui/capture/CaptureRules.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QRadioButton;
class QToolButton;
class QVBoxLayout;

namespace qn {
class AppStore;
}

namespace qn::ui {

class Spinner;

// The window-modal panel in which a recording of one card is set up: the source
// (microphone, or another application's or the whole system's audio), transcription
// (live or batch, the batch engine), translation and its language. It checks what the
// chosen source needs of the sound server and explains what is missing, and starts the
// capture through CaptureStart. Every showing starts from the defaults. Deletes itself
// when closed.
class AudioCapturePanel : public QDialog {
    Q_OBJECT
public:
    AudioCapturePanel(AppStore& store, QString cardID, QWidget* parent = nullptr);
    ~AudioCapturePanel() override;

    const QString& cardID() const { return cardID_; }
    const CapturePhase& phase() const { return phase_; }
    const CaptureChoices& choices() const { return choices_; }
    const QList<AppAudioSource>& availableApps() const { return availableApps_; }
    bool loadingApps() const { return loadingApps_; }
    const std::optional<PermissionState>& permissionState() const { return permissionState_; }
    bool isStartRunning() const { return starting_; }
    // Whether Deepgram is offered as the batch engine (a Deepgram key is known).
    bool deepgramAvailable() const;
    // The on-device engine a start would run, once looked up (each showing looks it up
    // off the main thread).
    const std::optional<OnDeviceEngine>& onDeviceEngine() const { return onDevice_; }

    // Seams: where the application list and the permission probe come from (default:
    // the sound server), and whether a sound settings program can be opened.
    using AppLister = std::function<QCoro::Task<QList<AppAudioSource>>()>;
    using Prober = std::function<QCoro::Task<PermissionState>(bool needsScreenRecording)>;
    static QN_SEAM(AppLister) appLister();
    static QN_SEAM(Prober) prober();
    static std::function<bool()>& canOpenSoundSettings();

    // The panel's operations, as its controls call them.
    void startRecording();
    void setUpPermissions();
    void cancel();

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildConfigBody();
    void addSourceChoice(QWidget* body, QVBoxLayout* v);
    QWidget* buildSourceSegments(QWidget* body);
    void addTranscriptionChoice(QWidget* body, QVBoxLayout* v);
    QWidget* buildTranscribeOptions(QWidget* body);
    QWidget* buildEngineRow();
    QWidget* buildLiveNotes();
    QWidget* buildTranslationSection(QWidget* body);
    QHBoxLayout* buildConfigButtons(QWidget* body);
    QWidget* buildExplainer();
    QWidget* buildProcessingBody();
    QWidget* buildFailedBody();

    void setPhase(CapturePhase phase);
    void setUseMic(bool useMic);
    void refresh();
    void rebuildExplainerRows();
    void fillEngineMenu();

    QCoro::Task<void> loadApps();
    QCoro::Task<void> probe();
    QCoro::Task<void> loadCreds();
    QCoro::Task<void> findOnDeviceEngine();
    QCoro::Task<void> runSetUp(QList<RequiredPermission> missing);
    QCoro::Task<void> runStart(CapturePlan plan);

    AppStore& store_;
    const QString cardID_;
    CaptureChoices choices_;
    CapturePhase phase_;
    QList<AppAudioSource> availableApps_;
    bool loadingApps_ = false;
    std::optional<PermissionState> permissionState_;
    QList<RequiredPermission> shownMissing_;  // the explainer's rows
    int probeGeneration_ = 0;
    bool starting_ = false;
    bool started_ = false;
    bool shownOnce_ = false;
    std::optional<OnDeviceEngine> onDevice_;
    bool liveDeepgram_ = false;  // "transcription_backend" sends live chunks to Deepgram

    // header
    QLabel* headerIcon_ = nullptr;
    QLabel* headerTitle_ = nullptr;
    QToolButton* closeButton_ = nullptr;
    // bodies
    QWidget* configBody_ = nullptr;
    QWidget* explainer_ = nullptr;
    QWidget* processingBody_ = nullptr;
    QWidget* failedBody_ = nullptr;
    // config body
    QPushButton* sourceMic_ = nullptr;
    QPushButton* sourceApps_ = nullptr;
    QWidget* appsLoading_ = nullptr;
    QComboBox* appMenu_ = nullptr;
    QWidget* appsUnavailable_ = nullptr;
    QCheckBox* transcribe_ = nullptr;
    QLabel* transcribeOffNote_ = nullptr;
    QWidget* transcribeOptions_ = nullptr;
    QRadioButton* modeLive_ = nullptr;
    QRadioButton* modeBatch_ = nullptr;
    QWidget* liveNotes_ = nullptr;
    QLabel* engineTitle_ = nullptr;
    QLabel* engineNote_ = nullptr;
    QLabel* languageLine_ = nullptr;
    QWidget* engineRow_ = nullptr;
    QComboBox* engineMenu_ = nullptr;
    QWidget* translationSection_ = nullptr;
    QCheckBox* translate_ = nullptr;
    QWidget* languageRow_ = nullptr;
    QComboBox* languageMenu_ = nullptr;
    QWidget* noModelWarning_ = nullptr;
    QPushButton* startButton_ = nullptr;
    // explainer
    QVBoxLayout* explainerRows_ = nullptr;
    QLabel* explainerNote_ = nullptr;
    QLabel* explainerTitle_ = nullptr;
    QPushButton* setUpButton_ = nullptr;
    QPushButton* relaunchButton_ = nullptr;
    // processing and failure
    QLabel* processingText_ = nullptr;
    QLabel* failedText_ = nullptr;
};

}  // namespace qn::ui
