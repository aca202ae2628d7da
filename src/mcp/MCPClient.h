#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QCoro/QCoroTask>
#include <chrono>
#include <memory>

#include "config/McpServerList.h"
#include "core/Cancel.h"
#include "mcp/MCPToolDefinition.h"
#include "mcp/MCPToolResult.h"
#include "mcp/StdioTransport.h"

namespace qn {

// Speaks the Model Context Protocol (revision "2024-11-05") to the configured external
// servers: starts a server's child through a StdioTransport, performs the initialize
// handshake, lists and calls its tools, and ends the children on request.
//
// Lives on the application's main thread and is always held by std::shared_ptr; every
// operation keeps the client alive until it returns. Operations wait on their transport
// without blocking anything, so calls on different servers (or the same one) and
// disconnectAll() may overlap; a call whose server is disconnected meanwhile fails at
// once. Every child the client started is either stored under its server's name or
// already told to end.
class MCPClient : public std::enable_shared_from_this<MCPClient> {
public:
    static constexpr const char* kProtocolVersion = "2024-11-05";

    struct Options {
        // Passed on to every transport (the MCP log, the reply size limit).
        StdioTransport::Options transport;
        // How long each request waits for its reply.
        std::chrono::milliseconds requestTimeout{30000};
    };

    explicit MCPClient(QList<MCPServerConfig> servers);
    MCPClient(QList<MCPServerConfig> servers, Options options);
    ~MCPClient();
    MCPClient(const MCPClient&) = delete;
    MCPClient& operator=(const MCPClient&) = delete;

    // Starts the first configured server of that name and performs "initialize" and
    // "notifications/initialized". Throws MCPError::serverNotFound (no such entry),
    // MCPError::transportError ("unsupported transport: ..." for anything but "stdio",
    // "empty command", a program that cannot start), any failure of the initialize
    // request, or CancelledError. A failed connect ends its child and stores nothing; a
    // successful one replaces (and ends) a transport stored under the name before.
    QCoro::Task<void> connect(QString server, CancelToken cancel = {});

    // Ends the server's child and forgets it; does nothing for a name not connected.
    void disconnect(const QString& server);

    // Ends every child (connected ones and those still connecting) and waits until they
    // have exited. The children are told to end before the first suspension, so a caller
    // that cannot wait may drop the task.
    QCoro::Task<void> disconnectAll();

    // The server's tools in its order. Throws MCPError::serverNotFound when not
    // connected, or the failure of the "tools/list" request. A missing or malformed
    // "tools" list reads as no tools.
    QCoro::Task<QList<MCPToolDefinition>> listTools(QString server, CancelToken cancel = {});

    // Calls a tool. Throws MCPError::serverNotFound when not connected, the failure of
    // the "tools/call" request, or MCPError::malformedResponse "missing content array".
    QCoro::Task<MCPToolResult> callTool(QString server, QString tool, QJsonObject args, CancelToken cancel = {});
    // As above with the arguments as JSON text; anything but a JSON object sends {}.
    QCoro::Task<MCPToolResult> callTool(QString server, QString tool, QByteArray argsData,
                                        CancelToken cancel = {});

    // Reads the "result" object of a "tools/call" reply: the "text" items of "content"
    // joined with line feeds, and "isError".
    static MCPToolResult extractToolResult(const QJsonObject& result);

    // The names of the connected servers.
    QStringList connectedServers() const { return transports_.keys(); }
    // The transport stored under a name, if any.
    std::shared_ptr<StdioTransport> transport(const QString& server) const { return transports_.value(server); }

    const QList<MCPServerConfig>& servers() const { return servers_; }

private:
    std::shared_ptr<StdioTransport> connectedTransport(const QString& server) const;
    QCoro::Task<QJsonObject> request(std::shared_ptr<StdioTransport> transport, QString method,
                                     std::optional<QJsonObject> params, CancelToken cancel);

    QList<MCPServerConfig> servers_;
    Options options_;
    QHash<QString, std::shared_ptr<StdioTransport>> transports_;
    // Transports between their start and the end of their handshake.
    QList<std::shared_ptr<StdioTransport>> connecting_;
    // Rises with every disconnectAll(); a connect that started before one gives up.
    quint64 generation_ = 0;
};

}  // namespace qn
