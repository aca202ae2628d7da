/*
 * Tracks whether the Google Workspace prerequisites are met and turns that state into texts for
 * the setup wizard. checkPrerequisites() tests the secret file directly, then a coroutine asks for
 * gws and npx in turn, and if all three are there it starts the sign-in check. The coroutines hold
 * a QPointer to the model and a copy of the cancel token, and look at both after each wait before
 * they write any result. Changes to the state are announced through the one signal changed(),
 * after which a view reads the getters again.
 */
#include "app/catalog/GwsWizardModel.h"

#include <QDir>
#include <QFileInfo>

namespace qn {

// The initialisers build on one another: home_ reads options_, and clientSecretPath_ reads home_.
// They run in the order the members are declared in the class, so that order must stay.
GwsWizardModel::GwsWizardModel(Options options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      home_(options_.home.isEmpty() ? QDir::homePath() : options_.home),
      clientSecretPath_(gwsClientSecretPath(home_)),
      authStatusDetail_(QStringLiteral("Not signed in yet")) {}

GwsWizardModel::~GwsWizardModel() { cancel_.cancel(); }

bool GwsWizardModel::credentialsReady() const {
    return gwsFound_ && npxFound_ && clientSecretFound_ && authSucceeded_;
}

QString GwsWizardModel::gwsLabel() const {
    if (!gwsFound_) return QStringLiteral("gws CLI not found");
    QString label = QStringLiteral("gws CLI installed");
    // The version is what "gws --version" printed, so output "1.2.3" gives "gws CLI installed
    // (1.2.3)".
    if (gwsVersion_) label += QStringLiteral(" (") + *gwsVersion_ + QStringLiteral(")");
    return label;
}

QString GwsWizardModel::gwsDetail() const {
    return gwsFound_ ? QString() : QStringLiteral("The MCP server invokes the gws binary at runtime.");
}

QString GwsWizardModel::npxLabel() const {
    return npxFound_ ? QStringLiteral("npx found") : QString::fromUtf8("Not found \u2014 install Node.js");
}

QString GwsWizardModel::clientSecretLabel() const {
    return clientSecretFound_ ? QStringLiteral("client_secret.json found") : QStringLiteral("File not found yet");
}

GwsWizardModel::SignInContent GwsWizardModel::signInContent() const {
    // Being signed in wins even when the secret file is missing; the file only decides which hint
    // an unsigned user gets.
    if (authSucceeded_) return SignInContent::signedIn;
    if (clientSecretFound_) return SignInContent::instructions;
    return SignInContent::completeStepThreeFirst;
}

const QString& GwsWizardModel::commandInstallCli() {
    static const QString text = QStringLiteral("npm install -g @googleworkspace/cli");
    return text;
}

const QString& GwsWizardModel::commandSignIn() {
    static const QString text = QStringLiteral("gws auth login");
    return text;
}

void GwsWizardModel::cancelChecks() {
    cancel_.cancel();
    // Later checks need a fresh token, since spawnProcess() returns at once for a cancelled one.
    // Coroutines already running keep their copy of the old token and so still see the
    // cancellation.
    cancel_ = CancelToken();
    // A cancelled sign-in check returns before it would clear this flag, so it is cleared here.
    // The running count is left alone, because each coroutine lowers it itself when it wakes.
    if (authChecking_) {
        authChecking_ = false;
        Q_EMIT changed();
    }
}

void GwsWizardModel::checkStarted() { ++running_; }

void GwsWizardModel::checkEnded() { --running_; }

void GwsWizardModel::checkPrerequisites() {
    ensureGwsConfigDir(home_);
    clientSecretFound_ = QFileInfo(clientSecretPath_).isFile();
    Q_EMIT changed();
    checkStarted();
    // The returned task is not awaited: a QCoro task starts at once and carries on by itself. Its
    // arguments are taken by value so that they outlive this call.
    runPrerequisites(this, options_.programs, options_.timeLimitMs, cancel_);
}

void GwsWizardModel::checkAuthStatus() { startAuthCheck(); }

void GwsWizardModel::startAuthCheck() {
    authChecking_ = true;
    Q_EMIT changed();
    checkStarted();
    runAuthStatus(this, options_.programs, options_.timeLimitMs, cancel_);
}

QCoro::Task<void> GwsWizardModel::runPrerequisites(QPointer<GwsWizardModel> self, GwsCheckPrograms programs,
                                                   int timeLimitMs, CancelToken cancel) {
    auto versionTask = spawnProcess(programs.env, {QStringLiteral("gws"), QStringLiteral("--version")}, timeLimitMs,
                                    cancel);
    const SpawnResult version = co_await std::move(versionTask);
    // The model may have been destroyed during the wait, so self is tested before any use. If it
    // is only cancelled, the count still has to go down, or runningChecks() would never get back
    // to zero.
    if (!self || cancel.isCancelled()) {
        if (self) self->checkEnded();
        co_return;
    }
    // Output alone proves nothing, since env reports a missing gws on the error channel, which is
    // merged into the same text; the exit status has to agree.
    self->gwsFound_ = version.succeeded && !version.output.isEmpty();
    self->gwsVersion_ = self->gwsFound_ ? std::optional<QString>(version.output) : std::nullopt;
    Q_EMIT self->changed();

    auto whichTask = spawnProcess(programs.which, {QStringLiteral("npx")}, timeLimitMs, cancel);
    const SpawnResult which = co_await std::move(whichTask);
    if (!self || cancel.isCancelled()) {
        if (self) self->checkEnded();
        co_return;
    }
    self->npxFound_ = !which.output.isEmpty();
    Q_EMIT self->changed();
    self->checkEnded();
    // The secret file counts as found or not from the test made before the programs ran. With gws
    // and npx present but no file, the chain stops here.
    if (self->gwsFound_ && self->npxFound_ && self->clientSecretFound_) self->startAuthCheck();
}

QCoro::Task<void> GwsWizardModel::runAuthStatus(QPointer<GwsWizardModel> self, GwsCheckPrograms programs,
                                                int timeLimitMs, CancelToken cancel) {
    auto statusTask = spawnProcess(programs.env, {QStringLiteral("gws"), QStringLiteral("auth"), QStringLiteral("status")},
                                   timeLimitMs, cancel);
    const SpawnResult status = co_await std::move(statusTask);
    if (!self || cancel.isCancelled()) {
        if (self) self->checkEnded();
        co_return;
    }
    // The exit status is not consulted. A check that timed out or failed to start has empty
    // output, which reads as not signed in.
    const GwsAuthStatus reading = readGwsAuthStatus(status.output);
    self->authChecking_ = false;
    self->authSucceeded_ = reading.signedIn;
    self->authStatusDetail_ = reading.detail;
    // Lowered before the signal, so a listener that asks for runningChecks() no longer counts this
    // check.
    self->checkEnded();
    Q_EMIT self->changed();
}

}  // namespace qn
