#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>

#include "core/Cancel.h"
#include "mcp/Completion.h"
#include "mcp/JsonObjectFramer.h"
#include "mcp/MCPLogGate.h"

namespace qn {

// One external MCP server running as a child process, spoken to with newline-delimited
// JSON-RPC 2.0 over its standard input and output.
//
// The child gets the application's environment with the server's own variables set over
// it and PATH replaced by MCPProcessEnvironment::curatedPATH(); a program given by a
// relative name is started through /usr/bin/env. Its standard error goes to the null
// device, so it can never fill a pipe and block the child. Its standard output is read
// as it arrives (nothing ever blocks on it), cut into JSON objects (JsonObjectFramer:
// log text and braces no JSON object could continue are dropped), and each reply (a
// JSON-RPC 2.0 response: "jsonrpc": "2.0", an integer "id", a "result" or an object
// "error") is handed to the request waiting for its id. A request from the server is
// answered on its standard input: "ping" with an empty result, every other method with
// error -32601 "Method not found"; the requests waiting go on waiting. Every message
// goes out whole: an answer made while a request of ours is being written follows it,
// and the requests and notifications made meanwhile wait for it too, behind the answers
// (a request that gives up while it waits is not written). A server that sends requests
// without reading its input gets no more answers while more than 1 MiB of answers waits
// unwritten (only answers count, not the bytes of a request of ours it is still reading),
// and again once it has read half of them; those requests are logged, one line for a run
// of them with the same method and a count of the rest. Everything else (notifications,
// log lines that carry an "id", replies nobody waits for any more, non-JSON text) is
// dropped. Several requests may be in flight at once.
//
// Lives on the thread that creates it (the application's main thread) and is used only
// from there; it is always held by std::shared_ptr. Diagnostics go to the MCP log
// (dated lines, see appendToMCPLog) through an MCPLogGate, so that one server cannot
// grow the log without bound; text the server wrote is put there through logSafeText();
// server environment values are never logged.
class StdioTransport : public QObject, public std::enable_shared_from_this<StdioTransport> {
    Q_OBJECT

public:
    struct Options {
        // The MCP log; empty: no diagnostics.
        QString logPath;
        // Largest reply held while it is still open; a larger unfinished text is dropped
        // (as is one nested deeper than JsonObjectCheck::kMaxDepth levels), and when it
        // was the reply of a waiting request (its top-level members, before the point it
        // was dropped at or after it, up to its end, make it that request's response),
        // that request fails with MCPError::malformedResponse at once.
        qsizetype maxReplyBytes = JsonObjectFramer::kDefaultMaxObjectBytes;
        // After terminate() the child has this long to exit on SIGTERM before it is
        // killed.
        std::chrono::milliseconds terminateGrace{2000};
        // How many lines this server may cause in the MCP log, and how repeats are counted.
        MCPLogGate::Limits logLimits;
    };

    // Starts the child and waits until it runs. Throws MCPError::transportError
    // "empty command" (nothing started), MCPError::transportError "could not start ..."
    // when the program cannot be run, or CancelledError (the child is ended).
    static QCoro::Task<std::shared_ptr<StdioTransport>> start(QStringList command, QMap<QString, QString> env,
                                                               Options options, CancelToken cancel = {});

    ~StdioTransport() override;

    // Sends one request and waits for its reply; returns the reply object's bytes. The
    // request's id is used up even when sending fails. Throws:
    // MCPError::transportError when the child is not running, cannot be written to,
    // exits before replying or is terminated; MCPError::timeout after `timeout`
    // (counted from the write); MCPError::malformedResponse, as soon as the text is given
    // up or has ended, when its reply outgrows the size limit or nests too deep, whatever
    // the order of its members; CancelledError when `cancel` fires. A reply that comes
    // after its request gave up is dropped.
    QCoro::Task<QByteArray> send(QString method, std::optional<QJsonObject> params,
                                 std::chrono::milliseconds timeout, CancelToken cancel = {});

    // Writes a notification (no id, no reply awaited). Throws MCPError::transportError
    // when the child is not running or cannot be written to.
    void sendNotification(const QString& method);

    // Ends the child: every waiting request fails at once, standard input is closed and
    // SIGTERM is sent; a child still running after the grace period is killed. Returns
    // without waiting. Calling it again does nothing.
    void terminate();

    // Waits until the child has exited (at once when it is not running). Does not end it.
    QCoro::Task<void> waitForExit();

    bool isRunning() const;
    qint64 processId() const { return pid_; }
    // The id the next request will take (starts at 1).
    qint64 nextID() const { return nextID_; }

    // The warning logged for a program given by a relative name; nothing for a program
    // given by an absolute path.
    static std::optional<QString> warningForCommand(const QStringList& command);

    // The search path a child is started with; the same as
    // MCPProcessEnvironment::curatedPATH().
    static QString buildPATH(const std::optional<QString>& currentPath, const std::optional<QString>& nodeVersion);

    // Children started by any transport of this process that have not exited yet.
    static int runningChildren();

private:
    struct PassKey {};

public:
    StdioTransport(PassKey, Options options);

private:
    struct Pending {
        Completion<QByteArray> completion;
        QTimer* timer = nullptr;  // the request's timeout
    };

    void readOutput();
    void failDroppedReplies();
    void routeObject(const QByteArray& object);
    void answerRequest(const QJsonValue& id, const QString& method);
    enum class WriteKind { ownMessage, answer };
    void writeLine(const QByteArray& line, WriteKind kind = WriteKind::ownMessage,
                   std::optional<qint64> id = std::nullopt);
    bool writingOwnMessage() const;
    void handToProcess(const QByteArray& line, WriteKind kind);
    void forgetWritten(qint64 bytes);
    void onBytesWritten(qint64 bytes);
    void releaseHeld();
    void resolvePending(qint64 id, const QByteArray& reply);
    void failPending(qint64 id, std::exception_ptr error);
    void failAllPending(const std::exception_ptr& error);
    void onFinished(int exitCode, QProcess::ExitStatus status);
    void releaseProcess();
    void log(const QString& text);
    void logWriteFailure(const QString& why);

    Options options_;
    QString program_;
    QMap<QString, QString> env_;  // the server's own variables, hidden from the log
    QPointer<QProcess> process_;
    qint64 pid_ = 0;
    qint64 nextID_ = 1;
    JsonObjectFramer framer_;
    QHash<qint64, Pending> pending_;
    // What was handed to the process and has not reached the pipe yet, in order: how
    // much of each write is left and whether it is an answer to the server.
    struct Unwritten {
        WriteKind kind;
        qint64 bytes;
    };
    std::deque<Unwritten> unwritten_;
    qint64 unwrittenAnswerBytes_ = 0;
    int unwrittenOwnMessages_ = 0;
    // Messages of ours (and the ids of requests) waiting for the one being written.
    struct Held {
        QByteArray line;
        std::optional<qint64> id;
    };
    std::deque<Held> held_;
    bool refusingAnswers_ = false;
    std::unique_ptr<MCPLogGate> logGate_;
    bool terminated_ = false;
    bool exited_ = false;
    QString exitReason_;
};

}  // namespace qn
