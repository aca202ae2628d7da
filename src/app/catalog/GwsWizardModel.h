#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

#include "app/catalog/GwsSetup.h"
#include "core/Cancel.h"

namespace qn {

// The state of the Google Workspace setup: four prerequisites (the "gws" tool, "npx",
// the OAuth client secret file, a signed-in user) checked by running small programs.
// Every check runs its children through spawnProcess() on this object's event loop and
// never blocks it; results land in completion order. Destroying the model (or
// cancelChecks()) kills the children still running; their results are dropped.
class GwsWizardModel : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString home;              // the home directory; empty: QDir::homePath()
        GwsCheckPrograms programs;
        int timeLimitMs = kSpawnTimeLimitMs;  // per check command
    };

    enum class SignInContent { signedIn, instructions, completeStepThreeFirst };

    explicit GwsWizardModel(Options options, QObject* parent = nullptr);
    ~GwsWizardModel() override;

    bool gwsFound() const { return gwsFound_; }
    const std::optional<QString>& gwsVersion() const { return gwsVersion_; }
    bool npxFound() const { return npxFound_; }
    bool clientSecretFound() const { return clientSecretFound_; }
    bool authSucceeded() const { return authSucceeded_; }
    bool authChecking() const { return authChecking_; }
    const QString& authStatusDetail() const { return authStatusDetail_; }
    // All four met: the only thing that enables Install.
    bool credentialsReady() const;
    const QString& clientSecretPath() const { return clientSecretPath_; }

    // Texts of the status rows.
    QString gwsLabel() const;    // "gws CLI installed (<version>)" / "gws CLI not found"
    QString gwsDetail() const;   // empty when found
    QString npxLabel() const;    // "npx found" / "Not found — install Node.js"
    QString clientSecretLabel() const;  // "client_secret.json found" / "File not found yet"
    SignInContent signInContent() const;

    // Creates the secret's folder (0700) and tests the file at once, then runs the
    // program checks; when the first three pass, the sign-in check follows.
    void checkPrerequisites();
    // Runs "gws auth status" and reads it.
    void checkAuthStatus();
    // Kills every running check; nothing they find is applied any more.
    void cancelChecks();
    // How many checks are still running (tests wait for zero).
    int runningChecks() const { return running_; }

    static MCPServerConfig installRecord() { return googleWorkspaceServer(); }

    static const QString& commandInstallCli();  // "npm install -g @googleworkspace/cli"
    static const QString& commandSignIn();      // "gws auth login"

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<void> runPrerequisites(QPointer<GwsWizardModel> self, GwsCheckPrograms programs,
                                              int timeLimitMs, CancelToken cancel);
    static QCoro::Task<void> runAuthStatus(QPointer<GwsWizardModel> self, GwsCheckPrograms programs,
                                           int timeLimitMs, CancelToken cancel);
    void startAuthCheck();
    void checkStarted();
    void checkEnded();

    Options options_;
    QString home_;
    QString clientSecretPath_;
    CancelToken cancel_;
    int running_ = 0;
    bool gwsFound_ = false;
    std::optional<QString> gwsVersion_;
    bool npxFound_ = false;
    bool clientSecretFound_ = false;
    bool authSucceeded_ = false;
    bool authChecking_ = false;
    QString authStatusDetail_;
};

}  // namespace qn
