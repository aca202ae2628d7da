/*
 * Runs one external program as a coroutine: it prepares a folder, an environment and a process
 * group, starts the program, gathers its output while it runs and turns the way it ended into a
 * result or an exception. Two waits on the process state, out of Starting and then out of Running,
 * carry the sequence. The readers of both pipes write into one shared result, which is topped up
 * once more after the end.
 */
#include "ingest/ChildProcess.h"

#include <sys/types.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>
#include <memory>
#include <optional>

#include "core/ChildEnvironment.h"
#include "core/LiveChildren.h"
#include "core/SignalWait.h"

namespace qn {

namespace {

// With room for 10 bytes, a chunk of 25 adds its first 10; later chunks add nothing, though they
// have been taken from the pipe.
void append(QByteArray& into, const QByteArray& bytes) {
    const qsizetype room = kMaxCapture - into.size();
    if (room > 0) into.append(bytes.left(room));
}

// Waits while the child's state is `from`, at most `limitMs`; says whether it left it.
QCoro::Task<bool> leaveState(QProcess* p, QProcess::ProcessState from, int limitMs) {
    // One deadline spans all rounds, so waking with the state unchanged waits again only for the
    // time left.
    const QDeadlineTimer deadline(limitMs);
    while (p->state() == from) {
        if (deadline.hasExpired()) co_return false;
        SignalWait changed(p, &QProcess::stateChanged, std::chrono::milliseconds(deadline.remainingTime()));
        co_await changed;
    }
    co_return true;
}

// Kills the whole process group of a child that leads its own group.
void killGroup(qint64 pid) {
    // A negative number addresses the process group; 0 must stay out, as it would mean the
    // application's own group.
    if (pid > 0) ::kill(-static_cast<pid_t>(pid), SIGKILL);
}

}  // namespace

QCoro::Task<ChildResult> runChild(QString program, QStringList arguments, int timeLimitMs, CancelToken cancel,
                                  ChildSetup setup) {
    cancel.throwIfCancelled();
    std::optional<QTemporaryDir> ownFolder;
    if (setup.workingDirectory.isEmpty()) {
        // Declared before the process, so the folder is removed only after the process object is
        // gone.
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
    // Inserted last, so a value given here replaces one of the same name passed on.
    for (const auto& [name, value] : setup.variables) environment.insert(name, value);
    process->setProcessEnvironment(environment);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::SeparateChannels);
    setChildSetup(*process, ChildSession::group);

    auto result = std::make_shared<ChildResult>();
    QProcess* p = process.get();
    QObject::connect(p, &QProcess::readyReadStandardOutput, p, [p, result] { append(result->out, p->readAllStandardOutput()); });
    QObject::connect(p, &QProcess::readyReadStandardError, p, [p, result] { append(result->err, p->readAllStandardError()); });

    process->start(QIODevice::ReadOnly);
    // Past its start (it may have ended already), unless it could not be started.
    auto starting = leaveState(p, QProcess::Starting, 30'000);
    // A failed start leaves Starting as well, so the error has to be looked at besides the wait's
    // answer.
    if (!co_await std::move(starting) || p->error() == QProcess::FailedToStart) {
        const QString why = p->errorString();
        killGroup(p->processId());
        throw Error(QStringLiteral("%1 could not be started: %2").arg(program, why));
    }
    // Kept as a number, because processId() gives 0 once the child has ended while its group may
    // still need killing.
    const qint64 pid = p->processId();
    const LiveChildren::Entry listed(pid, true);
    // The callback only kills; the wait below then sees the child end, and the coroutine throws
    // further down.
    const CancelScope onCancel(cancel, [pid] { killGroup(pid); });

    auto running = leaveState(p, QProcess::Running, timeLimitMs);
    const bool finished = co_await std::move(running);
    if (!finished) {
        killGroup(pid);
        // The killed child is still to be collected by the event loop, which gets up to 10 s for
        // it.
        auto killed = leaveState(p, QProcess::Running, 10'000);
        co_await std::move(killed);
    } else {
        killGroup(pid);  // anything the child left running in its group
    }
    append(result->out, p->readAllStandardOutput());
    append(result->err, p->readAllStandardError());
    // Comes before the other outcomes: a child killed by the cancel would otherwise count as
    // crashed or late.
    if (cancel.isCancelled()) throw CancelledError();
    if (!finished)
        throw ChildTimeoutError(QStringLiteral("%1 did not finish within %2 s").arg(program).arg(timeLimitMs / 1000.0));
    result->crashed = p->exitStatus() == QProcess::CrashExit;
    result->exitCode = p->exitCode();
    co_return *result;
}

}  // namespace qn
