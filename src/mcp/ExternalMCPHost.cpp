/*
 * Connects the configured servers in groups, one coroutine per server name, and publishes their
 * tools in one step once every group has finished. A load works on a LoadRun of its own, with its
 * own client and cancel token; client_, tools_ and toolServerMap_ change only if that run is still
 * runningLoad_ at the end. reload() empties these fields first and then goes through load().
 * callTool() looks up the server in toolServerMap_ and calls it through client_. Coroutines that
 * go on using the host after a wait hold a QPointer to it, because it may be destroyed while they
 * are suspended.
 */
#include "mcp/ExternalMCPHost.h"

#include <QPointer>
#include <algorithm>
#include <utility>
#include <vector>

#include "config/Config.h"
#include "config/McpServerList.h"
#include "core/Error.h"
#include "mcp/Completion.h"
#include "mcp/MCPError.h"
#include "mcp/MCPLog.h"
#include "mcp/MCPProcessEnvironment.h"

namespace qn {
namespace {

// The result for one configuration entry. A server that failed or was skipped keeps loaded false,
// which tells it from one that connected and offers no tools.
struct ServerOutcome {
    bool loaded = false;
    QList<MCPToolDefinition> tools;
};

// Puts text in quotes and escapes quotes, backslashes, line breaks, tabs and NUL, so a message of
// two lines, a and b, becomes "a\nb" on one line.
QString quoted(const QString& text) {
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"': out += QStringLiteral("\\\""); break;
        case '\\': out += QStringLiteral("\\\\"); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        case 0: out += QStringLiteral("\\0"); break;
        default: out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

// Connects and lists the servers of one name, one after another (a later entry of the
// same name replaces the earlier one's connection, as connect() does).
QCoro::Task<QList<ServerOutcome>> loadServers(std::shared_ptr<MCPClient> client, QList<MCPServerConfig> servers,
                                              CancelToken cancel, QString logPath) {
    QList<ServerOutcome> outcomes;
    for (const MCPServerConfig& server : servers) {
        ServerOutcome outcome;
        // A cancelled load still adds an empty outcome for each server left, because load()
        // matches outcomes to servers by their position in the group.
        if (cancel.isCancelled()) {
            outcomes.append(outcome);
            continue;
        }
        const auto log = [&](const QString& text) { mcpLog(logPath, withoutEnvValues(text, server.env)); };
        // What the server wrote (its tools' names, its error messages), its own values
        // hidden before it is escaped and cut.
        const auto serverText = [&](const QString& text, qsizetype maxChars) {
            return logSafeText(withoutEnvValues(text, server.env), maxChars);
        };
        log(QStringLiteral("connecting to ") + server.name + QStringLiteral(": ") + server.command.join(QLatin1Char(' ')));
        std::exception_ptr failure;
        // Any exception, cancellation included, ends only this server's turn; the loop goes on, so
        // one failing entry does not cost the later ones of its name their turn.
        try {
            co_await client->connect(server.name, cancel);
            outcome.tools = co_await client->listTools(server.name, cancel);
            outcome.loaded = true;
        } catch (...) {
            failure = std::current_exception();
        }
        if (outcome.loaded) {
            QStringList names;
            for (const MCPToolDefinition& tool : std::as_const(outcome.tools)) names.append(tool.name);
            // Only half of a line's limit goes to the tool names, however many there are.
            log(QStringLiteral("✓ ") + server.name + QStringLiteral(" — ") +
                QString::number(outcome.tools.size()) + QStringLiteral(" tools: ") +
                serverText(names.join(QStringLiteral(", ")), kMaxLogLineChars / 2));
        } else if (!cancel.isCancelled()) {
            log(QStringLiteral("✗ ") + server.name + QStringLiteral(" — ") +
                serverText(ExternalMCPHost::debugDescription(failure), kMaxServerTextChars));
        }
        outcomes.append(outcome);
    }
    co_return outcomes;
}

}  // namespace

ExternalMCPHost::ExternalMCPHost(QObject* parent) : ExternalMCPHost(Options{}, parent) {}

ExternalMCPHost::ExternalMCPHost(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {}

// Ends both the load still connecting and the published client, which are separate clients with
// separate children. A suspended load() later finds its guard null and leaves without touching the
// host.
ExternalMCPHost::~ExternalMCPHost() {
    cancelRunningLoad();
    if (client_) client_->disconnectAll();  // the children are told to end at once
}

QString ExternalMCPHost::configDir() const { return options_.configDir ? *options_.configDir : Config::configDir(); }

// The default path is worked out once and kept, so every later line and every client of this host
// uses the same log.
QString ExternalMCPHost::logPath() {
    if (options_.logPath) return *options_.logPath;
    if (!logPath_) logPath_ = defaultMCPLogPath();
    return *logPath_;
}

void ExternalMCPHost::log(const QString& text) { mcpLog(logPath(), text); }

MCPClient::Options ExternalMCPHost::clientOptions() {
    MCPClient::Options options;
    options.requestTimeout = options_.requestTimeout;
    options.transport.logPath = logPath();
    options.transport.maxReplyBytes = options_.maxReplyBytes;
    options.transport.terminateGrace = options_.terminateGrace;
    return options;
}

// Signals only a real change, so a load that supersedes another leaves the flag true without a
// second signal.
void ExternalMCPHost::setLoading(bool loading) {
    if (isLoading_ == loading) return;
    isLoading_ = loading;
    Q_EMIT isLoadingChanged(loading);
}

void ExternalMCPHost::cancelRunningLoad() {
    // runningLoad_ is cleared first: the superseded load() compares it with its own run when it
    // wakes, and a second call here finds nothing to do.
    const auto run = std::exchange(runningLoad_, nullptr);
    if (!run) return;
    log(QStringLiteral("load() cancelled — its servers are stopped"));
    // The token is cancelled before the disconnect, so the connection errors that follow are not
    // logged as failures of the servers.
    run->cancel.cancel();
    run->client->disconnectAll();  // ends the children it started, without waiting here
}

QCoro::Task<void> ExternalMCPHost::load() {
    const QPointer<ExternalMCPHost> guard(this);
    if (MCPProcessEnvironment::startedByHost()) {
        // This program is itself one of the user's servers (of another copy): its own
        // copies would follow without end.
        log(QStringLiteral(
            "load() — started as an MCP server of another program: none of the servers in config "
            "is started"));
        co_return;
    }
    const QList<MCPServerConfig> servers = loadMCPServers(configDir());
    log(QStringLiteral("load() — ") + QString::number(servers.size()) + QStringLiteral(" server(s) in config"));
    // Returning before cancelRunningLoad() is what makes an empty list change nothing: a running
    // load goes on and the current tools stay.
    if (servers.isEmpty()) co_return;

    cancelRunningLoad();
    const auto run = std::make_shared<LoadRun>();
    run->client = std::make_shared<MCPClient>(servers, clientOptions());
    runningLoad_ = run;
    setLoading(true);

    // Servers of one name go in one group, in order; groups connect side by side.
    QList<QString> groupNames;
    // Holds indexes into servers, parallel to groupNames. Entries named a, b, a give the groups
    // [0, 2] and [1].
    QList<QList<int>> groupMembers;
    for (int i = 0; i < servers.size(); ++i) {
        const qsizetype g = groupNames.indexOf(servers[i].name);
        if (g < 0) {
            groupNames.append(servers[i].name);
            groupMembers.append(QList<int>{i});
        } else {
            groupMembers[g].append(i);
        }
    }
    // The tasks get the path, the client and the token by value, so they never reach back to the
    // host, which may go before they end.
    const QString path = logPath();
    std::vector<QCoro::Task<QList<ServerOutcome>>> tasks;
    tasks.reserve(groupMembers.size());
    for (const QList<int>& members : std::as_const(groupMembers)) {
        QList<MCPServerConfig> group;
        for (const int i : members) group.append(servers[i]);
        // A QCoro task starts running when it is called, so all groups are already connecting
        // before the first one is awaited below.
        tasks.push_back(loadServers(run->client, group, run->cancel, path));
    }
    QList<ServerOutcome> outcomes(servers.size());
    // Awaiting in group order costs no extra time, as the groups run on meanwhile. The indexes put
    // each outcome back at its configuration place: for groups [0, 2] and [1], the second outcome
    // of the first group goes to slot 2.
    for (qsizetype g = 0; g < qsizetype(tasks.size()); ++g) {
        const QList<ServerOutcome> groupOutcomes = co_await std::move(tasks[g]);
        for (qsizetype k = 0; k < groupOutcomes.size(); ++k) outcomes[groupMembers[g][k]] = groupOutcomes[k];
    }

    // This test must come before the next one, which reads a member of the host.
    if (!guard) co_return;                // the host is gone; it ended the children
    if (runningLoad_ != run) co_return;  // superseded; the newer load ended the children

    QList<MCPToolDefinition> tools;
    QHash<QString, QString> toolServerMap;
    for (int i = 0; i < servers.size(); ++i) {
        if (!outcomes[i].loaded) continue;
        for (const MCPToolDefinition& tool : std::as_const(outcomes[i].tools)) {
            // insert() replaces an earlier entry, so the last server offering a name gets its
            // calls, while the tool list keeps both.
            toolServerMap.insert(tool.name, servers[i].name);
        }
        tools.append(outcomes[i].tools);
    }
    // All fields are set before the first signal goes out, so a slot sees the new client, tools
    // and map together and no load running.
    runningLoad_.reset();
    const std::shared_ptr<MCPClient> previous = std::exchange(client_, run->client);
    tools_ = tools;
    toolServerMap_ = toolServerMap;
    setLoading(false);
    Q_EMIT toolsChanged();
    // A client that is no longer reachable would keep its children running for nothing.
    if (previous && previous != client_) previous->disconnectAll();
    log(QStringLiteral("load() done — total external tools: ") + QString::number(tools_.size()));
}

// Waits until the old client has disconnected before load() starts new servers. The loading flag
// stays as it was after cancelRunningLoad(), so waiters in loadSettled() stay until the fresh load
// ends.
QCoro::Task<void> ExternalMCPHost::reload() {
    const QPointer<ExternalMCPHost> guard(this);
    cancelRunningLoad();
    const std::shared_ptr<MCPClient> previous = std::exchange(client_, nullptr);
    // A client without tools counts too, because toolsChanged() also announces a change of
    // client().
    const bool hadTools = !tools_.isEmpty() || !toolServerMap_.isEmpty() || previous;
    tools_.clear();
    toolServerMap_.clear();
    if (hadTools) Q_EMIT toolsChanged();
    if (previous) co_await previous->disconnectAll();
    if (!guard) co_return;
    co_await load();
    if (!guard) co_return;
    // After a load that ran to its end this does nothing; if a newer load is connecting,
    // runningLoad_ is set and the flag is left to it.
    if (!runningLoad_) setLoading(false);  // an emptied configuration after a cancelled load
}

QCoro::Task<void> ExternalMCPHost::loadSettled() {
    const QPointer<ExternalMCPHost> guard(this);
    // The waiter resumes from the event loop, some time after the signal, and another load may
    // have begun by then, so the flag is read again. Each turn needs a new Completion, which can
    // be resolved only once.
    while (guard && guard->isLoading_) {
        Completion<bool> changed;
        const QMetaObject::Connection watch = connect(this, &ExternalMCPHost::isLoadingChanged, this,
                                                      [changed]() mutable { changed.resolve(true); });
        // Without this connection a waiter would hang if the host went during a load. By the time
        // it resumes, the guard is null and ends the loop.
        const QMetaObject::Connection gone =
            connect(this, &QObject::destroyed, [changed]() mutable { changed.resolve(false); });
        co_await changed;
        QObject::disconnect(watch);
        QObject::disconnect(gone);
    }
}

QCoro::Task<MCPToolResult> ExternalMCPHost::callTool(QString name, QByteArray argsJSON, CancelToken cancel) {
    const auto it = toolServerMap_.constFind(name);
    if (it == toolServerMap_.cend()) co_return MCPToolResult{QStringLiteral("unknown external tool: ") + name, true};
    if (!client_) co_return MCPToolResult{QStringLiteral("MCP client not loaded"), true};
    // The server name and the client are copied before the wait: a reload meanwhile clears the
    // map, which would invalidate the iterator, and drops client_.
    const QString server = it.value();
    const std::shared_ptr<MCPClient> client = client_;
    MCPToolResult result;
    try {
        auto calling = client->callTool(server, name, argsJSON, cancel);
        result = co_await std::move(calling);
    } catch (const CancelledError&) {
        // Caught ahead of the general handler, which would turn a cancellation into an ordinary
        // error result.
        throw;
    } catch (...) {
        result = MCPToolResult{QStringLiteral("tool error: ") + debugDescription(std::current_exception()), true};
    }
    co_return result;
}

// Rethrows the stored exception to learn its type, the only way to look into an exception_ptr.
QString ExternalMCPHost::debugDescription(std::exception_ptr error) {
    if (!error) return QStringLiteral("unknown error");
    try {
        std::rethrow_exception(error);
    } catch (const MCPError& e) {
        switch (e.kind()) {
        case MCPError::Kind::ServerNotFound: return QStringLiteral("serverNotFound(") + quoted(e.detail()) + ')';
        case MCPError::Kind::TransportError: return QStringLiteral("transportError(") + quoted(e.detail()) + ')';
        case MCPError::Kind::RpcError:
            return QStringLiteral("rpcError(code: ") + QString::number(e.code()) + QStringLiteral(", message: ") +
                   quoted(e.detail()) + ')';
        case MCPError::Kind::MalformedResponse:
            return QStringLiteral("malformedResponse(") + quoted(e.detail()) + ')';
        case MCPError::Kind::NotImplemented: return QStringLiteral("notImplemented");
        case MCPError::Kind::Timeout: return QStringLiteral("timeout");
        }
        return e.message();
    } catch (...) {
        return errorText(std::current_exception(), QStringLiteral("unknown error"));
    }
}

}  // namespace qn
