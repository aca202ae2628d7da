#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QCoro/QCoroTask>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include "core/Cancel.h"
#include "mcp/MCPClient.h"
#include "mcp/MCPToolDefinition.h"
#include "mcp/MCPToolResult.h"

namespace qn {

// Brings the tools of the user's external MCP servers (the "server" tables of
// "mcp.toml") to the agent: starts every server through one MCPClient, gathers their
// tools, remembers which server offers which tool and routes calls to it.
//
// Lives on the main thread; waits on the client without blocking it. The servers of one
// load connect side by side, so a slow or silent server delays the load by its own
// timeout only, and the result is assembled in configuration order. Diagnostics are
// "[ExternalMCP] " lines in the MCP log; a server's own environment values (six
// characters or more) are written there as "[redacted]", even when the server repeats
// one in an error.
//
// Loads supersede each other: a load of a non-empty configuration (and every reload)
// cancels a load still connecting and ends the children it started; the newest load
// alone sets the fields. When a load replaces a client, the replaced client's children
// are ended. Destroying the host ends every child it started.
class ExternalMCPHost : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)

public:
    struct Options {
        // Where "mcp.toml" is read; default: Config::configDir() at each load.
        std::optional<QString> configDir;
        // The MCP log; default: "<data dir>/logs/mcp.log", worked out on first use.
        std::optional<QString> logPath;
        // How long each request to a server waits for its reply.
        std::chrono::milliseconds requestTimeout{30000};
        // Passed on to every transport (reply size limit, grace period before a kill).
        qsizetype maxReplyBytes = JsonObjectFramer::kDefaultMaxObjectBytes;
        std::chrono::milliseconds terminateGrace{2000};
    };

    explicit ExternalMCPHost(QObject* parent = nullptr);
    explicit ExternalMCPHost(Options options, QObject* parent = nullptr);
    ~ExternalMCPHost() override;

    // Every loaded server's tools, server by server in configuration order; a name
    // offered by two servers appears twice.
    const QList<MCPToolDefinition>& tools() const { return tools_; }
    // True while a load of a non-empty configuration is connecting.
    bool isLoading() const { return isLoading_; }
    // The client of the last completed load.
    std::shared_ptr<MCPClient> client() const { return client_; }
    // Tool name -> server name; for a name offered by several servers, the last of them
    // in configuration order.
    const QHash<QString, QString>& toolServerMap() const { return toolServerMap_; }

    // Reads the server list, connects every server and lists its tools. An empty list
    // changes nothing. Never throws.
    QCoro::Task<void> load();

    // Ends the children of the current client (and of a load still connecting), clears
    // the tools, then loads afresh. Never throws.
    QCoro::Task<void> reload();

    // Resumes once no load is connecting: every server of the newest load has listed its
    // tools or failed, each within its own time-outs. At once when no load runs; also
    // when the host goes meanwhile.
    QCoro::Task<void> loadSettled();

    // Calls an external tool by name. Every failure is an error result: "unknown external
    // tool: <name>", "MCP client not loaded", or "tool error: <debug form>"; a server's
    // own error result passes through unchanged. Only cancellation through `cancel`
    // throws (CancelledError).
    QCoro::Task<MCPToolResult> callTool(QString name, QByteArray argsJSON, CancelToken cancel = {});

    // The form in which errors appear in the log and in "tool error: " results: for an
    // MCPError its case with its values (timeout, transportError("..."),
    // rpcError(code: -32601, message: "...")), for any other error its message.
    static QString debugDescription(std::exception_ptr error);

    // The MCP log this host writes to.
    QString logPath();

Q_SIGNALS:
    void isLoadingChanged(bool isLoading);
    // tools(), client() or toolServerMap() changed.
    void toolsChanged();

private:
    struct LoadRun {
        CancelToken cancel;
        std::shared_ptr<MCPClient> client;
    };

    QString configDir() const;
    MCPClient::Options clientOptions();
    void log(const QString& text);
    void setLoading(bool loading);
    void cancelRunningLoad();

    Options options_;
    std::optional<QString> logPath_;
    QList<MCPToolDefinition> tools_;
    bool isLoading_ = false;
    std::shared_ptr<MCPClient> client_;
    QHash<QString, QString> toolServerMap_;
    std::shared_ptr<LoadRun> runningLoad_;
};

}  // namespace qn
