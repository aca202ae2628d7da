#pragma once

#include <QString>

#include "core/Error.h"

namespace qn {

// Errors of the MCP layer: the stdio transport, the MCP client and the in-app tool
// handlers. message() is the user-facing description; the in-app handlers raise
// transportError with their own texts ("missing argument: card_id").
class MCPError : public Error {
public:
    enum class Kind {
        ServerNotFound,     // detail(): the server's name
        TransportError,     // detail(): the text, which is also the description
        RpcError,           // code() and detail(): the server's error object
        MalformedResponse,  // detail(): what was wrong
        NotImplemented,
        Timeout,
    };

    static MCPError serverNotFound(const QString& serverName);
    static MCPError transportError(const QString& text);
    static MCPError rpcError(qint64 code, const QString& message);
    static MCPError malformedResponse(const QString& text);
    static MCPError notImplemented();
    static MCPError timeout();

    Kind kind() const noexcept { return kind_; }
    // The case's text value (server name, text or RPC message); empty for the cases
    // without one.
    const QString& detail() const noexcept { return detail_; }
    // The RPC error code; 0 for every other case.
    qint64 code() const noexcept { return code_; }
    const QString& errorDescription() const noexcept { return message(); }

private:
    MCPError(Kind kind, const QString& description, const QString& detail, qint64 code);

    Kind kind_;
    QString detail_;
    qint64 code_;
};

}  // namespace qn
