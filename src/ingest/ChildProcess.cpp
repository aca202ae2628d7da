#include "ingest/ChildProcess.h"

#include <QCoro/QCoroProcess>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <optional>
#include <QTimer>
#include <csignal>
#include <memory>
#include <sys/types.h>
#include <unistd.h>

#include "core/ChildEnvironment.h"
#include "core/LiveChildren.h"

namespace qn {

namespace {

void append(QByteArray& into, const QByteArray& bytes) {
    const qsizetype room = kMaxCapture - into.size();
    if (room > 0) into.append(bytes.left(room));
}

// Kills the whole process group of a child that leads its own group.
void killGroup(qint64 pid) {
    if (pid > 0) ::kill(-static_cast<pid_t>(pid), SIGKILL);
}

}  // namespace

QCoro::Task<ChildResult> runChild(QString program, QStringList arguments, int timeLimitMs, CancelToken cancel,
                                  ChildSetup setup) {
    cancel.throwIfCancelled();
    std::optional<QTemporaryDir> ownFolder;
    if (setup.workingDirectory.isEmpty()) {
        ownFolder.emplace(QDir(QDir::tempPath()).filePath(QStringLiteral("qn-child-XXXXXX")));
        if (!ownFolder->isValid())
            throw Error(QStringLiteral("%1 could not be started: no working folder: %2")
                            .arg(program, ownFolder->errorString()));
        setup.workingDirectory = ownFolder->path();
    }
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments(arguments);
    process->setWorkingDirectory(setup.workingDirectory);
    QProcessEnvironment environment = childEnvironment(setup.passOn);
    for (const auto& [name, value] : setup.variables) environment.insert(name, value);
    process->setProcessEnvironment(environment);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->setChildProcessModifier([] { ::setpgid(0, 0); });

    auto result = std::make_shared<ChildResult>();
    QProcess* p = process.get();
    QObject::connect(p, &QProcess::readyReadStandardOutput, p, [p, result] { append(result->out, p->readAllStandardOutput()); });
    QObject::connect(p, &QProcess::readyReadStandardError, p, [p, result] { append(result->err, p->readAllStandardError()); });

    process->start(QIODevice::ReadOnly);
    if (!co_await qCoro(*p).waitForStarted(30'000)) {
        const QString why = p->errorString();
        killGroup(p->processId());
        throw Error(QStringLiteral("%1 could not be started: %2").arg(program, why));
    }
    const qint64 pid = p->processId();
    const LiveChildren::Entry listed(pid, true);
    const CancelScope onCancel(cancel, [pid] { killGroup(pid); });

    const bool finished = co_await qCoro(*p).waitForFinished(timeLimitMs);
    if (!finished) {
        killGroup(pid);
        co_await qCoro(*p).waitForFinished(10'000);
    } else {
        killGroup(pid);  // anything the child left running in its group
    }
    append(result->out, p->readAllStandardOutput());
    append(result->err, p->readAllStandardError());
    if (cancel.isCancelled()) throw CancelledError();
    if (!finished)
        throw ChildTimeoutError(QStringLiteral("%1 did not finish within %2 s").arg(program).arg(timeLimitMs / 1000.0));
    result->crashed = p->exitStatus() == QProcess::CrashExit;
    result->exitCode = p->exitCode();
    co_return *result;
}

}  // namespace qn
