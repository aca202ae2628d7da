#pragma once

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>
#include <functional>
#include <optional>

#include "agent/services/ProviderVerification.h"
#include "config/Creds.h"

namespace qn {
class AppStore;
class ProviderVerifier;
}  // namespace qn

namespace qn::ui {

// The state of a system permission as the permissions step knows it.
enum class PermissionStatus { unknown, granted, denied };

// One of the five cloud providers of the first-run flow.
struct OnboardingProvider {
    QString id;              // provider id: "anthropic", "openai", "xai", "google-openai", "openrouter"
    QString cardName;        // "Claude (Anthropic)": verification card and model group title
    QString rowTitle;        // "Claude": the keys step's row
    QString tagline;         // "paid · streams fast · great writing"
    QString keyPlaceholder;  // the vendor's key prefix and "…"
    QString docsURL;         // the vendor's page that issues keys
};
// The providers in the order the flow shows, loads and saves them.
const QList<OnboardingProvider>& onboardingProviders();

// An entered provider: its key field is not empty (spaces count).
struct CloudEntry {
    QString id;
    QString displayName;
    QString key;  // the field as typed when the list was built
    friend bool operator==(const CloudEntry&, const CloudEntry&) = default;
};

struct AllowedModel {
    QString display;    // "Claude Opus 4.7"
    QString qualified;  // "anthropic/claude-opus-4-7"
    friend bool operator==(const AllowedModel&, const AllowedModel&) = default;
};

struct AllowedGroup {
    QString providerID;
    QString title;
    QList<AllowedModel> models;
    friend bool operator==(const AllowedGroup&, const AllowedGroup&) = default;
};
// The flow's own model table: five groups, ten models, in display order.
const QList<AllowedGroup>& onboardingModelTable();

// `text` without spaces and tabs (U+0009 and the Unicode space separators) at both
// ends; line breaks stay.
QString trimSpacesAndTabs(const QString& text);

// Everything the six-step first-run flow holds and does, without widgets: the step,
// the five key fields, the key checks, the allowed models and the default, the
// permission states. The step views read it and call its operations; it alone saves.
//
// Lives on the main thread and never waits there: keychain calls run one at a time on
// a worker thread, key checks and sound-server probes are awaited. Work that outlives
// the object (a check, a save) finishes without touching it.
class OnboardingState : public QObject {
    Q_OBJECT
public:
    static constexpr int totalSteps = 6;
    static constexpr int doneStep = 5;

    // Seams; each default is the program's own.
    struct Options {
        // The key checker; default ProviderVerifier::shared(). Must outlive the checks.
        const ProviderVerifier* verifier = nullptr;
        // The keychain service the default load and save use.
        QString keychainService;
        // Reads the stored credentials (on the keychain worker); default: the
        // keychain itself, past the process-wide cache.
        std::function<Creds()> loadCreds;
        // Stores all ten credentials (on the keychain worker); default Config::saveCreds.
        std::function<void(const Creds&)> saveCreds;
        // The speech recogniser's authorisation; default: granted (it runs on this
        // computer and asks no one).
        std::function<bool()> speechAuthorized;
        // What a Request on the screen-recording row does; default: opens the
        // desktop's sound settings.
        std::function<void()> requestScreenCapture;
        // Starts a new instance and quits this one; default RelaunchHelper.
        std::function<void()> relaunch;
        // How long after a screen-recording Request the sound server is asked again.
        int screenRecheckMs = 500;
    };

    explicit OnboardingState(AppStore& store, QObject* parent = nullptr);
    OnboardingState(AppStore& store, Options options, QObject* parent = nullptr);
    ~OnboardingState() override;

    // ---- fields ----
    int step() const { return step_; }
    // The key field of a provider id; "" for any other id.
    QString currentKey(const QString& providerID) const;
    // Writes the key field of a provider id (ignored for any other id).
    void setKey(const QString& providerID, const QString& text);
    const QSet<QString>& expandedProviders() const { return expanded_; }
    // One click on a row's header: opens or closes that row.
    void toggleExpanded(const QString& providerID);
    const QHash<QString, ProviderVerification>& verificationResults() const { return results_; }
    // The result of a provider, `verifying` when it has none.
    ProviderVerification status(const QString& providerID) const;
    bool verifyingInFlight() const { return runsInFlight_ > 0; }
    const QSet<QString>& allowedSet() const { return allowedSet_; }
    QString pickedDefault() const { return pickedDefault_; }
    PermissionStatus micStatus() const { return micStatus_; }
    PermissionStatus speechStatus() const { return speechStatus_; }
    PermissionStatus screenCaptureStatus() const { return screenCaptureStatus_; }
    bool showRestartPrompt() const { return showRestartPrompt_; }
    // Why the stored keys could not be read or saved; empty when the last try worked.
    QString keyError() const { return keyError_; }
    // Keychain loads and saves started and not yet finished.
    int keychainCallsInFlight() const { return keychainCalls_; }

    // ---- derived ----
    // True while the primary button must be disabled.
    bool continueGate() const;
    // Whether any key field holds something besides spaces and tabs.
    bool hasAtLeastOneProvider() const;
    QList<CloudEntry> enteredCloudProviders() const;
    // The groups of the model table whose provider is verified, in table order.
    QList<AllowedGroup> allowedModelGroups() const;
    // "<group> — <model>" for a model of a shown group; else the id unchanged.
    QString displayName(const QString& qualified) const;
    // The default picker's items: the ticked ids by code point.
    QStringList defaultPickerItems() const;
    // "Continue", or "Get Started" on the last step.
    QString primaryTitle() const;

    // ---- operations ----
    // The frame appeared: fills the key fields from the stored keys.
    void begin();
    void back();
    // The primary button (does nothing while the gate is shut).
    void continuePressed();
    // Stores the five key fields trimmed, keeping the other five credentials as a
    // fresh load finds them; a failed load saves nothing. Both failures set keyError.
    void saveAPIKey();
    void loadExistingKey();
    void kickoffVerifyIfNeeded();
    // Checks one provider again with its key as typed now.
    void reVerify(const QString& providerID);
    // The verification card's "Verify": saves the keys, then reVerify.
    void verifyCorrectedKey(const QString& providerID);
    void primeAllowedSetFromVerified();
    // The tick of one model, with the rule that moves the default.
    bool isTicked(const QString& qualified) const { return allowedSet_.contains(qualified); }
    void setTicked(const QString& qualified, bool ticked);
    void setPickedDefault(const QString& qualified);
    void saveAllowedAndDefault();
    void checkPermissions();
    void requestMic();
    void requestSpeech();
    void requestScreenCapture();
    // The restart alert's buttons.
    void restartNow();
    void dismissRestartPrompt();

Q_SIGNALS:
    void stepChanged();
    void keysChanged();          // a key field or the expanded rows
    void verificationChanged();  // results or the run flag
    void allowedChanged();       // allowedSet or pickedDefault
    void permissionsChanged();   // statuses or the restart prompt
    void keyErrorChanged();
    void keychainCallsChanged();
    // "Get Started": onboarding is complete.
    void completed();

private:
    struct InFlightCheck {
        quint64 serial = 0;
        QString key;
        QFuture<ProviderVerification> answer;
    };

    void setStep(int step);
    void enterStep(int step);
    void startRun();
    QFuture<ProviderVerification> startCheck(const QString& providerID, const QString& key);
    void storeAnswer(const QString& providerID, quint64 serial, const ProviderVerification& answer);
    void runEnded();
    void setKeyError(const QString& text);
    void keychainCallStarted();
    void keychainCallEnded();
    void setPermissions(std::optional<PermissionStatus> mic, std::optional<PermissionStatus> speech,
                        std::optional<PermissionStatus> screen, std::optional<bool> restart = std::nullopt);
    QString* keyField(const QString& providerID);
    const QString* keyField(const QString& providerID) const;

    static QCoro::Task<void> runChecks(QPointer<OnboardingState> self, QList<CloudEntry> entries, quint64 generation);
    static QCoro::Task<void> saveKeys(QPointer<OnboardingState> self, Creds typed);
    static QCoro::Task<void> loadKeys(QPointer<OnboardingState> self);
    static QCoro::Task<void> probePermissions(QPointer<OnboardingState> self);
    static QCoro::Task<void> askMicrophone(QPointer<OnboardingState> self);
    static QCoro::Task<void> recheckScreenCapture(QPointer<OnboardingState> self);

    AppStore& store_;
    Options options_;

    int step_ = 0;
    QString anthropicKey_;
    QString openaiKey_;
    QString googleKey_;
    QString xaiKey_;
    QString openrouterKey_;
    QSet<QString> expanded_;
    QHash<QString, ProviderVerification> results_;
    int runsInFlight_ = 0;
    QSet<QString> allowedSet_;
    QString pickedDefault_;
    PermissionStatus micStatus_ = PermissionStatus::unknown;
    PermissionStatus speechStatus_ = PermissionStatus::unknown;
    PermissionStatus screenCaptureStatus_ = PermissionStatus::unknown;
    bool showRestartPrompt_ = false;
    QString keyError_;
    int keychainCalls_ = 0;

    // The newest check started per provider; only its answer is stored.
    QHash<QString, InFlightCheck> checks_;
    quint64 nextSerial_ = 0;
    // Raised by each Continue from the keys step: runs of an older generation stop.
    quint64 generation_ = 0;
    bool begun_ = false;
};

}  // namespace qn::ui
