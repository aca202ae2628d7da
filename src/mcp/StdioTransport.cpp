#include "mcp/StdioTransport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QProcessEnvironment>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <utility>

#include "core/Files.h"
#include "core/LiveChildren.h"
#include "mcp/JsonRpc.h"
#include "mcp/MCPError.h"
#include "mcp/MCPLog.h"
#include "mcp/MCPProcessEnvironment.h"

Q_LOGGING_CATEGORY(lcStdioTransport, "qn.mcp.transport")

namespace qn {
namespace {

std::atomic<int> g_runningChildren{0};

// A server runs in a process group of its own, led by it, and what it starts (a
// grandchild it forked and detached included) stays in that group: the group is asked to
// end, then ended once `grace` has passed, and taken off the list of live children. The
// leader itself is signalled too while it may still be joining its group.
void endGroup(const QPointer<QProcess>& process, qint64 pid, std::chrono::milliseconds grace) {
    if (pid <= 0) return;
    if (::kill(-static_cast<pid_t>(pid), SIGTERM) != 0 && process) process->terminate();
    QTimer::singleShot(grace, [process, pid] {
        if (::kill(-static_cast<pid_t>(pid), SIGKILL) != 0 && process) process->kill();
        LiveChildren::remove(pid);
    });
}

// Set on a server's process once its group is being ended.
constexpr char kEnding[] = "qnGroupEnding";

// Whether anything is left in the group a server led.
bool groupLives(qint64 pid) {
    return pid > 0 && ::kill(-static_cast<pid_t>(pid), 0) == 0;
}

}  // namespace

StdioTransport::StdioTransport(PassKey, Options options)
    : options_(std::move(options)), framer_(options_.maxReplyBytes) {}

StdioTransport::~StdioTransport() { terminate(); }

int StdioTransport::runningChildren() { return g_runningChildren.load(); }

std::optional<QString> StdioTransport::warningForCommand(const QStringList& command) {
    const QString program = command.value(0);
    if (program.startsWith(QLatin1Char('/'))) return std::nullopt;
    return QStringLiteral("QNMCP: command '") + program +
           QStringLiteral("' uses a relative path — consider an absolute path to prevent PATH hijacking via "
                          "/usr/local/bin or /opt/homebrew/bin");
}

QString StdioTransport::buildPATH(const std::optional<QString>& currentPath,
                                  const std::optional<QString>& nodeVersion) {
    return MCPProcessEnvironment::curatedPATH(currentPath, nodeVersion);
}

QCoro::Task<std::shared_ptr<StdioTransport>> StdioTransport::start(QStringList command, QMap<QString, QString> env,
                                                                    Options options, CancelToken cancel) {
    if (command.isEmpty()) throw MCPError::transportError(QStringLiteral("empty command"));
    cancel.throwIfCancelled();

    // The application's environment, the server's variables over it, then the curated
    // search path built from the merged PATH and NODE_VERSION.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto it = env.cbegin(); it != env.cend(); ++it) environment.insert(it.key(), it.value());
    std::optional<QString> currentPath;
    std::optional<QString> nodeVersion;
    if (environment.contains(QStringLiteral("PATH"))) currentPath = environment.value(QStringLiteral("PATH"));
    if (environment.contains(QStringLiteral("NODE_VERSION"))) {
        nodeVersion = environment.value(QStringLiteral("NODE_VERSION"));
    }
    environment.insert(QStringLiteral("PATH"), buildPATH(currentPath, nodeVersion));
    // Set last, so that no server's own variables can take it away.
    environment.insert(QLatin1String(MCPProcessEnvironment::kHostVariable),
                       QString::number(QCoreApplication::applicationPid()));

    auto transport = std::make_shared<StdioTransport>(PassKey{}, std::move(options));
    transport->program_ = command.first();
    transport->env_ = env;
    transport->logGate_ = std::make_unique<MCPLogGate>(transport->options_.logPath, transport->program_,
                                                       transport->options_.logLimits);
    if (const auto warning = warningForCommand(command)) {
        qCWarning(lcStdioTransport).noquote() << *warning;
        transport->log(*warning);
    }

    auto* process = new QProcess(transport.get());
    transport->process_ = process;
    if (command.first().startsWith(QLatin1Char('/'))) {
        process->setProgram(command.first());
        process->setArguments(command.mid(1));
    } else {
        process->setProgram(QStringLiteral("/usr/bin/env"));
        process->setArguments(command);
    }
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->setStandardErrorFile(QProcess::nullDevice());
    // The program keeps its own files private; a server creates files with the user's
    // usual permissions.
    // A group of its own, so that what it starts ends with it.
    process->setChildProcessModifier([mask = userUmask()] {
        ::umask(mask);
        ::setpgid(0, 0);
    });

    // Counted on the process itself so the count stays right after a transport lets go
    // of a child that is still exiting.
    QObject::connect(process, &QProcess::started, process,
                     [process, grace = transport->options_.terminateGrace] {
                         ++g_runningChildren;
                         // Listed with its group until the group is gone, so that the program's end stops a
                         // server still running and whatever it started. A server that exits leaving
                         // processes in its group has them ended too.
                         const qint64 pid = process->processId();
                         LiveChildren::add(pid, true);
                         QObject::connect(process, &QProcess::finished, [process, pid, grace] {
                             if (process->property(kEnding).toBool()) return;  // its group is being ended
                             if (groupLives(pid)) {
                                 endGroup(nullptr, pid, grace);
                             } else {
                                 LiveChildren::remove(pid);
                             }
                         });
                     });
    QObject::connect(process, &QProcess::finished, process, [] { --g_runningChildren; });

    StdioTransport* raw = transport.get();
    QObject::connect(process, &QProcess::readyReadStandardOutput, raw, &StdioTransport::readOutput);
    QObject::connect(process, &QProcess::bytesWritten, raw, &StdioTransport::onBytesWritten);
    QObject::connect(process, &QProcess::finished, raw, &StdioTransport::onFinished);

    Completion<bool> started;
    QObject::connect(process, &QProcess::started, raw, [started]() mutable { started.resolve(true); });
    QObject::connect(process, &QProcess::errorOccurred, raw, [raw, started](QProcess::ProcessError error) mutable {
        if (error == QProcess::FailedToStart) {
            const QString why = raw->process_ ? raw->process_->errorString() : QString();
            raw->log(QStringLiteral("could not start '%1': %2").arg(raw->program_, why));
            started.fail(MCPError::transportError(QStringLiteral("could not start %1: %2").arg(raw->program_, why)));
        } else if (error == QProcess::WriteError) {
            const QString why = raw->process_ ? raw->process_->errorString() : QString();
            raw->logWriteFailure(why);
            raw->failAllPending(std::make_exception_ptr(
                MCPError::transportError(QStringLiteral("could not write to the MCP server: ") + why)));
        }
    });

    process->start(QIODevice::ReadWrite);
    {
        CancelScope scope(cancel, [started]() mutable {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [started]() mutable { started.fail(CancelledError()); },
                Qt::QueuedConnection);
        });
        try {
            co_await started;
        } catch (...) {
            transport->terminate();
            throw;
        }
    }
    transport->pid_ = process->processId();
    co_return transport;
}

bool StdioTransport::isRunning() const {
    return process_ && !exited_ && process_->state() != QProcess::NotRunning;
}

void StdioTransport::log(const QString& text) {
    if (logGate_) {
        logGate_->write(text);
    } else {
        appendToMCPLog(options_.logPath, text);
    }
}

void StdioTransport::logWriteFailure(const QString& why) {
    // Every write to a server gone fails alike: one line and a count.
    if (!logGate_) return;
    logGate_->repeat(
        QStringLiteral("write failed"), QStringLiteral("could not write to '%1': %2").arg(program_, why),
        [program = program_](qint64 count) {
            return QStringLiteral("could not write to '%1' %2 more times").arg(program).arg(count);
        });
}

void StdioTransport::writeLine(const QByteArray& line, WriteKind kind, std::optional<qint64> id) {
    if (exited_) throw MCPError::transportError(exitReason_);
    if (!process_ || terminated_ || process_->state() != QProcess::Running) {
        throw MCPError::transportError(QStringLiteral("MCP server is not running"));
    }
    // An answer goes behind what is being written; a message of ours waits until the
    // one before it is out, so that the answers made meanwhile go first.
    if (kind == WriteKind::ownMessage && (writingOwnMessage() || !held_.empty())) {
        held_.push_back({line, id});
        return;
    }
    handToProcess(line, kind);
}

bool StdioTransport::writingOwnMessage() const {
    return unwrittenOwnMessages_ > 0 && process_ && process_->bytesToWrite() > 0;
}

void StdioTransport::handToProcess(const QByteArray& line, WriteKind kind) {
    // Counted before the write, so that the count is right however soon the process
    // reports the bytes written.
    unwritten_.push_back({kind, line.size()});
    if (kind == WriteKind::answer) {
        unwrittenAnswerBytes_ += line.size();
    } else {
        ++unwrittenOwnMessages_;
    }
    if (process_->write(line) != line.size()) {
        forgetWritten(line.size());
        const QString why = process_->errorString();
        logWriteFailure(why);
        throw MCPError::transportError(QStringLiteral("could not write to the MCP server: ") + why);
    }
}

void StdioTransport::forgetWritten(qint64 bytes) {
    // The last entry, taken back after a failed write.
    if (unwritten_.empty()) return;
    const Unwritten last = unwritten_.back();
    unwritten_.pop_back();
    if (last.kind == WriteKind::answer) {
        unwrittenAnswerBytes_ -= std::min(bytes, last.bytes);
    } else {
        --unwrittenOwnMessages_;
    }
}

void StdioTransport::onBytesWritten(qint64 bytes) {
    while (bytes > 0 && !unwritten_.empty()) {
        Unwritten& front = unwritten_.front();
        const qint64 taken = std::min(bytes, front.bytes);
        front.bytes -= taken;
        bytes -= taken;
        if (front.kind == WriteKind::answer) unwrittenAnswerBytes_ -= taken;
        if (front.bytes == 0) {
            if (front.kind == WriteKind::ownMessage) --unwrittenOwnMessages_;
            unwritten_.pop_front();
        }
    }
    if (process_ && process_->bytesToWrite() == 0) {
        // Everything is out, whatever was counted.
        unwritten_.clear();
        unwrittenAnswerBytes_ = 0;
        unwrittenOwnMessages_ = 0;
    }
    releaseHeld();
}

void StdioTransport::releaseHeld() {
    if (held_.empty() || writingOwnMessage()) return;
    if (!process_ || terminated_ || exited_ || process_->state() != QProcess::Running) return;
    const Held next = std::move(held_.front());
    held_.pop_front();
    try {
        handToProcess(next.line, WriteKind::ownMessage);
    } catch (const MCPError&) {
        // The process takes no more: the requests still held fail with this one.
        std::vector<qint64> ids;
        if (next.id) ids.push_back(*next.id);
        for (const Held& h : held_) {
            if (h.id) ids.push_back(*h.id);
        }
        held_.clear();
        for (const qint64 failed : ids) {
            failPending(failed, std::make_exception_ptr(MCPError::transportError(
                                    QStringLiteral("could not write to the MCP server"))));
        }
    }
}

void StdioTransport::sendNotification(const QString& method) {
    QByteArray line = encodeJSONRPCNotification(method);
    line.append('\n');
    writeLine(line);
}

QCoro::Task<QByteArray> StdioTransport::send(QString method, std::optional<QJsonObject> params,
                                            std::chrono::milliseconds timeout, CancelToken cancel) {
    const auto self = shared_from_this();
    const qint64 id = nextID_++;
    cancel.throwIfCancelled();
    QByteArray line = encodeJSONRPC(id, method, params);
    line.append('\n');
    writeLine(line, WriteKind::ownMessage, id);

    Pending pending;
    pending.timer = new QTimer(this);
    pending.timer->setSingleShot(true);
    connect(pending.timer, &QTimer::timeout, this, [this, id, method, timeout] {
        log(QStringLiteral("request %1 (%2) to '%3' timed out after %4 ms")
                .arg(id)
                .arg(method, program_)
                .arg(timeout.count()));
        failPending(id, std::make_exception_ptr(MCPError::timeout()));
    });
    pending.timer->start(timeout);
    const Completion<QByteArray> completion = pending.completion;
    pending_.insert(id, pending);

    const CancelScope scope(cancel, [this, id] {
        auto fail = [this, id] { failPending(id, std::make_exception_ptr(CancelledError())); };
        if (QThread::currentThread() == thread()) {
            fail();
        } else {
            QMetaObject::invokeMethod(this, fail, Qt::QueuedConnection);
        }
    });
    co_return co_await completion;
}

void StdioTransport::readOutput() {
    if (!process_) return;
    const QByteArray data = process_->readAllStandardOutput();
    if (data.isEmpty()) return;
    framer_.append(data);
    for (;;) {
        const std::optional<QByteArray> object = framer_.takeObject();
        // A text given up before the object came first: its request fails first.
        failDroppedReplies();
        if (!object) break;
        routeObject(*object);
    }
}

void StdioTransport::failDroppedReplies() {
    using Reason = JsonObjectFramer::Reason;
    const std::vector<JsonObjectFramer::Dropped> dropped = framer_.takeDropped();
    const auto why = [this](Reason reason) {
        return reason == Reason::tooDeep
                   ? QStringLiteral("nested deeper than %1 levels").arg(JsonObjectCheck::kMaxDepth)
                   : QStringLiteral("larger than %1 bytes").arg(framer_.maxObjectBytes());
    };
    const auto any = [&dropped](Reason reason) {
        return std::any_of(dropped.begin(), dropped.end(),
                           [reason](const auto& d) { return d.reason == reason && !d.idAtEnd; });
    };
    const auto logDropped = [this](const QString& key, const QString& text) {
        if (!logGate_) return;
        logGate_->repeat(key, text, [program = program_](qint64 count) {
            return QStringLiteral("'%1' wrote %2 more such texts; they were dropped").arg(program).arg(count);
        });
    };
    if (any(Reason::tooLarge))
        logDropped(QStringLiteral("too large"),
                   QStringLiteral("'%1' wrote text %2 that did not close; it was dropped")
                       .arg(program_, why(Reason::tooLarge)));
    if (any(Reason::tooDeep))
        logDropped(QStringLiteral("too deep"),
                   QStringLiteral("'%1' wrote text %2; it was dropped").arg(program_, why(Reason::tooDeep)));
    // Only the request whose own reply it was fails (named when it was given up, or by
    // the members read by its end); the others wait for theirs.
    for (const JsonObjectFramer::Dropped& d : dropped) {
        if (!d.id) continue;
        failPending(*d.id, std::make_exception_ptr(
                               MCPError::malformedResponse(QStringLiteral("reply ") + why(d.reason))));
    }
}

void StdioTransport::routeObject(const QByteArray& object) {
    const QJsonDocument doc = QJsonDocument::fromJson(object);
    if (!doc.isObject()) return;  // JSON text that Qt's reader refuses (too deep, bad UTF-8)
    const QJsonObject message = doc.object();
    if (const auto id = jsonRpcResponseID(message)) {
        resolvePending(*id, object);
    } else if (const auto requestID = jsonRpcRequestID(message)) {
        answerRequest(*requestID, message.value(QStringLiteral("method")).toString());
    }
    // Anything else (a notification, a log line, a response that is no JSON-RPC) is dropped.
}

void StdioTransport::answerRequest(const QJsonValue& id, const QString& method) {
    // A server that sends requests without reading its input gets no more answers once
    // this many bytes of answers wait for it, so that what waits to be written stays
    // bounded. A request of ours still being written does not count: the answers go out
    // behind it, and a server that reads it reads them too.
    constexpr qint64 kMaxUnwrittenAnswers = 1024 * 1024;
    // Ids are short; a longer one is no request a server waits on.
    constexpr qsizetype kMaxRequestIDLength = 1024;
    if (!process_ || terminated_ || exited_ || process_->state() != QProcess::Running) return;
    if (id.isString() && id.toString().size() > kMaxRequestIDLength) return;
    // Once it stops, it starts again only after the server has read half of them, so
    // that a server reading now and then does not fill the log with stops and starts.
    const qint64 limit = refusingAnswers_ ? kMaxUnwrittenAnswers / 2 : kMaxUnwrittenAnswers;
    if (unwrittenAnswerBytes_ > limit) {
        refusingAnswers_ = true;
        // The method as the server wrote it, escaped and cut; a run of requests with the
        // same method is one line and a count.
        const QString shown = logSafeText(withoutEnvValues(method, env_));
        if (logGate_) {
            logGate_->repeat(
                QStringLiteral("unanswered ") + shown,
                QStringLiteral("'%1' does not read its input; its request '%2' was not answered")
                    .arg(program_, shown),
                [program = program_, shown](qint64 count) {
                    return QStringLiteral(
                               "'%1' does not read its input; %2 more of its requests '%3' were not answered")
                        .arg(program)
                        .arg(count)
                        .arg(shown);
                });
        }
        return;
    }
    if (std::exchange(refusingAnswers_, false) && logGate_) logGate_->endRun();
    // Only ping is served: the client offers the server nothing else (no roots, no sampling).
    QByteArray line = method == QLatin1String("ping")
                          ? encodeJSONRPCResult(id, QJsonObject())
                          : encodeJSONRPCError(id, kJsonRpcMethodNotFound, QStringLiteral("Method not found"));
    line.append('\n');
    try {
        writeLine(line, WriteKind::answer);
    } catch (const MCPError&) {
        // Logged by writeLine; the requests waiting on the server learn of it themselves.
    }
}

void StdioTransport::resolvePending(qint64 id, const QByteArray& reply) {
    const auto it = pending_.find(id);
    if (it == pending_.end()) return;  // nobody waits for it any more
    Pending pending = it.value();
    pending_.erase(it);
    pending.timer->stop();
    pending.timer->deleteLater();
    pending.completion.resolve(reply);
}

void StdioTransport::failPending(qint64 id, std::exception_ptr error) {
    // A request that gave up before it was written is not written.
    std::erase_if(held_, [id](const Held& h) { return h.id == id; });
    const auto it = pending_.find(id);
    if (it == pending_.end()) return;
    Pending pending = it.value();
    pending_.erase(it);
    pending.timer->stop();
    pending.timer->deleteLater();
    pending.completion.fail(std::move(error));
}

void StdioTransport::failAllPending(const std::exception_ptr& error) {
    const QList<qint64> ids = pending_.keys();
    for (const qint64 id : ids) failPending(id, error);
}

void StdioTransport::onFinished(int exitCode, QProcess::ExitStatus status) {
    readOutput();  // replies written just before the exit still count
    exited_ = true;
    exitReason_ = status == QProcess::CrashExit ? QStringLiteral("MCP server crashed")
                                                : QStringLiteral("MCP server exited with code %1").arg(exitCode);
    unwritten_.clear();
    unwrittenAnswerBytes_ = 0;
    unwrittenOwnMessages_ = 0;
    held_.clear();
    if (terminated_) return;
    log(QStringLiteral("'%1': %2").arg(program_, exitReason_));
    if (logGate_) logGate_->close();
    failAllPending(std::make_exception_ptr(MCPError::transportError(exitReason_)));
}

void StdioTransport::terminate() {
    if (terminated_) return;
    terminated_ = true;
    held_.clear();
    failAllPending(std::make_exception_ptr(MCPError::transportError(QStringLiteral("MCP server stopped"))));
    releaseProcess();
    if (logGate_) logGate_->close();
}

void StdioTransport::releaseProcess() {
    QProcess* process = process_;
    if (!process) return;
    QObject::disconnect(process, nullptr, this, nullptr);
    if (process->state() == QProcess::NotRunning) return;  // deleted with the transport
    // The child may take a moment to exit: the process object outlives the transport
    // until it has, and a child that ignores SIGTERM is killed after the grace period.
    process->setParent(nullptr);
    QObject::connect(process, &QProcess::readyReadStandardOutput, process,
                     [process] { process->readAllStandardOutput(); });
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    // A child ended while it was still starting may fail to start instead of finishing.
    QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) process->deleteLater();
    });
    process->closeWriteChannel();
    process->setProperty(kEnding, true);
    endGroup(process, pid_ > 0 ? pid_ : process->processId(), options_.terminateGrace);
}

QCoro::Task<void> StdioTransport::waitForExit() {
    const auto self = shared_from_this();
    const QPointer<QProcess> process = process_;
    if (!process || process->state() == QProcess::NotRunning) co_return;
    Completion<bool> exited;
    const auto onFinished = QObject::connect(process, &QProcess::finished, process,
                                             [exited]() mutable { exited.resolve(true); });
    const auto onDestroyed =
        QObject::connect(process, &QObject::destroyed, [exited]() mutable { exited.resolve(true); });
    co_await exited;
    QObject::disconnect(onFinished);
    QObject::disconnect(onDestroyed);
}

}  // namespace qn
