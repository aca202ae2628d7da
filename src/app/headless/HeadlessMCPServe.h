#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "app/headless/LineReader.h"
#include "core/Cancel.h"
#include "mcp/MCPServer.h"

namespace qn {

class AppStore;
class AgentRunner;
class ConversationRecords;

// A request to end a prompt run early (a signal that asks the program to end). Copies
// share one state; the first request counts. Main thread only.
class PromptRunEnd {
public:
    // `why` says what asked ("SIGTERM"); what the run stored meanwhile is waited for
    // until `deadline`.
    void request(const QString& why, const QDeadlineTimer& deadline);
    bool requested() const { return state_->token.isCancelled(); }
    const QString& why() const { return state_->why; }
    const QDeadlineTimer& deadline() const { return state_->deadline; }
    // Cancelled by the request: its callbacks run inside request().
    const CancelToken& token() const { return state_->token; }

private:
    struct State {
        QString why;
        QDeadlineTimer deadline;
        CancelToken token;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The two windowless modes.
//
// run(): an MCP server (newline-delimited JSON-RPC 2.0, protocol version "2024-11-05",
// tools only) on the process's standard input and output, serving the in-app tools of the
// central state's current runner; the user's own MCP servers are never started. Requests
// are taken in order and each is answered as soon as it can be: a tool call that waits (a
// network lookup, the location request) is answered when done while the requests after it
// are answered meanwhile; every other request is answered before the next is read. A
// tool's database changes are committed before its reply is written. Neither mode has a
// window, so a write on the main thread waits for another program's lock on the notebook
// as long as any write does; only a lock held past that wait fails it, with a text that
// says the notebook is busy. Standard input is read on a thread of its own, so the event
// loop keeps running between requests. The card list is read in the background, so the
// first replies never wait for anything that grows with the notebook.
//
// runPrompt(): sends prompts through the central state's agent runner and prints a JSON
// summary of the turns on standard output, as its only line there. The summary says what
// the notebook holds when it is written: the records still waiting for the notebook (held
// by another program) are waited for first, up to kRecordsWaitMs after the last turn,
// then each turn whose records are not all stored says so in its "error" (and on standard
// error), and the mode ends with status 1. After an end request (a signal) no prompt and
// no tool round starts: the run under way is stopped (its record ends as a failed run's),
// the prompts after it are not sent (each turn's "error" says so), what was stored is
// waited for until the request's deadline, the summary is written and the status is 1.
// A request while the user's servers list their tools sends no prompt either. The waits
// of its records and tools for another program's lock are made of short tries with the
// event loop turning between them, so a signal is seen at once whoever holds the notebook.
//
// The server also answers "ping" with an empty result. Ids are echoed as
// the request wrote them. A line that is too long or nested too deeply for the parser
// gets an error reply (-32600, -32700) when its id can be read; a line that is not
// strict JSON is skipped.
//
// Progress lines go to standard error, each "[mcp-serve] " followed by the text.
// Both return the process's exit status: 0 when done, 1 after a fatal start-up failure.
// A server that cannot open its notebook answers every request it has read, and every
// one already written to its input, with an error that says why before it ends.
class HeadlessMCPServe {
public:
    HeadlessMCPServe() = delete;

    static QCoro::Task<int> run();
    static QCoro::Task<int> runPrompt(QStringList texts, std::optional<QString> model,
                                      std::optional<QString> card, PromptRunEnd end = {});

    // One request line's reply (compact JSON, no line feed), or nothing when the line
    // is skipped (empty, not JSON, not an object) or needs no reply (a notification, an
    // unknown method without id).
    static QCoro::Task<std::optional<QByteArray>> reply(const MCPServer& registry, QByteArray line);

    // The result and error replies; `id` is present when the request had one (a JSON
    // null included).
    static QByteArray resultReply(const std::optional<QJsonValue>& id, const QJsonObject& result);
    static QByteArray errorReply(const std::optional<QJsonValue>& id, const QString& message);

    // Writes a reply and a line feed to standard output in one write.
    static void respond(const std::optional<QJsonValue>& id, const QJsonObject& result);
    static void respondError(const std::optional<QJsonValue>& id, const QString& message);

    // The error reply to a line that was too long to read, when its start shows an id.
    static std::optional<QByteArray> oversizedReply(QByteArrayView head);
    // The error reply (-32603, `message`) to a request read when the server could not
    // start, for every line that would get a reply (one with an id, not a notification).
    static std::optional<QByteArray> startFailureReply(const LineReader::Entry& entry, const QString& message);

    // The requests read but not yet answered, in order. A "notifications/cancelled"
    // that arrives while the request it names still waits here drops that request.
    class RequestQueue {
    public:
        void add(LineReader::Entry entry);
        LineReader::Entry take();
        bool isEmpty() const { return waiting_.empty(); }
        // Whether more may be read ahead of the request being answered.
        bool hasRoom() const { return bytes_ < kMaxBytes; }
        qsizetype size() const { return qsizetype(waiting_.size()); }

    private:
        static constexpr qsizetype kMaxBytes = qsizetype(64) << 20;
        struct Waiting {
            LineReader::Entry entry;
            std::optional<QString> key;  // the id, once looked at
            bool keyRead = false;
        };
        std::deque<Waiting> waiting_;
        qsizetype bytes_ = 0;
    };

    // Writes "[mcp-serve] <text>" and a line feed to standard error in one write.
    static void progress(const QString& text);

    // The "tools/list" result of a registry.
    static QJsonObject toolList(const MCPServer& registry);

    // How long the summary waits for the conversation's records still waiting for the
    // notebook after the last turn (another program holding it).
    static constexpr int kRecordsWaitMs = 30000;

    // What runPrompt reads of the store; a seam for tests of the summary.
    struct PromptTiming {
        int deadlineMs = 180000;  // the longest wait for one prompt's run
        int recordsWaitMs = kRecordsWaitMs;
    };
    // One prompt's turn: its object for the summary, the mark of the first record it
    // added (ConversationRecords::addedCount) and why its conversation cannot be stored
    // when that is known at its end (the card's conversation could not be read).
    struct Turn {
        QJsonObject object;
        quint64 firstRecord = 0;
        QString threadID;  // the conversation its records went to
        std::optional<QString> unstored;
        bool sent = true;      // false when an end request kept it from being sent
        bool complete = true;  // false when it was not sent or was stopped
    };
    static QCoro::Task<std::optional<Turn>> runTurn(QPointer<AgentRunner> runner, QString cardID,
                                                    QString prompt, int number, PromptTiming timing,
                                                    PromptRunEnd end);
    static QCoro::Task<int> runPrompt(AppStore& store, QStringList texts, std::optional<QString> model,
                                      std::optional<QString> card, PromptTiming timing, PromptRunEnd end,
                                      const std::function<void(const QByteArray&)>& writeSummary);
};

}  // namespace qn
