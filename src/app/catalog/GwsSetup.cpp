/*
 * Runs short-lived child programs without blocking the event loop and holds the helpers for
 * setting up the gws tool: reading its sign-in status, locating its secret file, preparing its
 * folder and naming the server record to install. spawnProcess() is the core: a single timer wakes
 * the coroutine for each outcome, and the code after the wait works out which one it was. Its text
 * output is what readGwsAuthStatus() takes apart.
 */
#include "app/catalog/GwsSetup.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringDecoder>
#include <QTimer>
#include <memory>

#include "core/LiveChildren.h"
#include "core/SignalWait.h"
#include "mcp/MCPProcessEnvironment.h"

namespace qn {

namespace {

QString strictUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    // The decoding happens when the result is assigned to the QString, so the error flag means
    // something only after that line.
    if (decoder.hasError()) return {};
    return text;
}

}  // namespace

QCoro::Task<SpawnResult> spawnProcess(QString path, QStringList args, int timeLimitMs, CancelToken cancel) {
    // A token cancelled beforehand means that no child is started at all.
    if (cancel.isCancelled()) co_return SpawnResult{};
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Keeps an unset PATH (nullopt) distinct from one that is set but empty.
    const std::optional<QString> currentPath =
        environment.contains(QStringLiteral("PATH")) ? std::optional<QString>(environment.value(QStringLiteral("PATH")))
                                                     : std::nullopt;
    environment.insert(QStringLiteral("PATH"), MCPProcessEnvironment::curatedPATH(currentPath, std::nullopt));

    auto process = std::make_unique<QProcess>();
    QProcess* p = process.get();
    p->setProgram(path);
    p->setArguments(args);
    p->setProcessEnvironment(environment);
    // A child that tries to read input gets end of file at once instead of waiting until the time
    // limit.
    p->setStandardInputFile(QProcess::nullDevice());
    p->setProcessChannelMode(QProcess::MergedChannels);
    auto output = std::make_shared<QByteArray>();
    QObject::connect(p, &QProcess::readyReadStandardOutput, p, [p, output] { output->append(p->readAllStandardOutput()); });

    // One timer wakes the coroutine: at the time limit, or at once when the child has
    // finished or could not be started.
    QTimer wake;
    wake.setSingleShot(true);
    bool failedToStart = false;
    // The timer is the context object of both connections and is declared after the process, so it
    // is destroyed first; a signal from the dying process can then no longer reach the captured
    // locals.
    QObject::connect(p, &QProcess::errorOccurred, &wake, [&wake, &failedToStart](QProcess::ProcessError error) {
        // Other errors, such as a crash, do not need a wake-up here because finished() follows
        // them.
        if (error == QProcess::FailedToStart) {
            failedToStart = true;
            wake.start(0);
        }
    });
    QObject::connect(p, &QProcess::finished, &wake, [&wake] { wake.start(0); });
    // Armed before start(): a failure reported from inside start() sets the timer to 0, and arming
    // it afterwards would overwrite that with the full limit.
    wake.start(timeLimitMs);
    p->start(QIODevice::ReadOnly);
    const LiveChildren::Entry listed(p->processId(), false);  // 0 when it did not start: not listed
    // The kill does not end the wait directly. It makes the process finish, which wakes the
    // coroutine, and the cancel test further down drops the output.
    const CancelScope onCancel(cancel, [p] { p->kill(); });
    SignalWait woken(&wake, &QTimer::timeout);
    co_await woken;
    if (failedToStart) co_return SpawnResult{};
    if (p->state() != QProcess::NotRunning) {  // over the time limit
        p->kill();
        // Gives the killed child up to five seconds to end; finished() restarts the timer at 0, so
        // the wait is normally short.
        wake.start(5'000);
        SignalWait ended(&wake, &QTimer::timeout);
        co_await ended;
        co_return SpawnResult{};
    }
    // Picks up what arrived after the last readyRead signal.
    output->append(p->readAllStandardOutput());
    if (cancel.isCancelled()) co_return SpawnResult{};
    // A child that exits with another status still hands back its text, only with false beside it.
    co_return SpawnResult{strictUtf8(*output).trimmed(), p->exitStatus() == QProcess::NormalExit && p->exitCode() == 0};
}

QString gwsNotSignedInText() {
    return QString::fromUtf8("Not signed in \u2014 complete auth in Terminal first");
}

// For the two lines "Using keyring" and {"auth_method":"oauth2","user":"ann"}, first becomes 1 and
// the detail reads "Signed in as ann". Everything from that line on goes to the parser, so other
// text after the object is a parse error and counts as not signed in.
GwsAuthStatus readGwsAuthStatus(const QString& output) {
    const QStringList lines = output.split(QChar(u'\n'));
    qsizetype first = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines.at(i).startsWith(QChar(u'{'))) {
            first = i;
            break;
        }
    }
    // Without a line starting with a brace the parser gets an empty text, which it rejects, so
    // this case also ends at the last return.
    const QString json = first < 0 ? QString() : lines.mid(first).join(QChar(u'\n'));
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error == QJsonParseError::NoError && document.isObject()) {
        const QJsonObject object = document.object();
        const QJsonValue method = object.value(QStringLiteral("auth_method"));
        if (method.isString() && method.toString() != QStringLiteral("none")) {
            const QJsonValue user = object.value(QStringLiteral("user"));
            const QString who = user.isString() ? user.toString() : QStringLiteral("signed in");
            return {true, QStringLiteral("Signed in as ") + who};
        }
    }
    return {false, gwsNotSignedInText()};
}

QString gwsClientSecretPath(const QString& home) {
    return home + QStringLiteral("/.config/gws/client_secret.json");
}

void ensureGwsConfigDir(const QString& home) {
    const QString dir = home + QStringLiteral("/.config/gws");
    QDir().mkpath(dir);
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Repeats the name and command of the catalog's Google Workspace row; a change to one belongs in
// both.
MCPServerConfig googleWorkspaceServer() {
    return MCPServerConfig{.name = QStringLiteral("Google Workspace"), .transport = QStringLiteral("stdio"),
                           .command = {QStringLiteral("npx"), QStringLiteral("-y"), QStringLiteral("gws-mcp-server")},
                           .env = {}};
}

}  // namespace qn
