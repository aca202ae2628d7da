#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "app/headless/LineReader.h"
#include "mcp/MCPServer.h"

namespace qn {

class AppStore;
class AgentRunner;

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
// summary of the turns on standard output, as its only line there. A turn whose
// conversation could not be stored says so in its "error" and ends the mode with status 1.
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
    static QCoro::Task<int> runPrompt(QStringList texts, std::optional<QString> model, std::optional<QString> card);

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

    // What runPrompt reads of the store; a seam for tests of the summary.
    struct PromptTiming {
        int deadlineMs = 180000;  // the longest wait for one prompt's run
    };
    // One prompt's turn: its object for the summary, and whether its conversation was
    // stored (when not, the object's "error" says so too).
    struct Turn {
        QJsonObject object;
        bool stored = true;
    };
    static QCoro::Task<std::optional<Turn>> runTurn(QPointer<AgentRunner> runner, QString cardID, QString prompt,
                                                    int number, PromptTiming timing);
    static QCoro::Task<int> runPrompt(AppStore& store, QStringList texts, std::optional<QString> model,
                                      std::optional<QString> card, PromptTiming timing,
                                      const std::function<void(const QByteArray&)>& writeSummary);
};

}  // namespace qn
