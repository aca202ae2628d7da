/*
 * Builds the errors of the MCP layer through one function per kind, each passing the full wording
 * to the base class and keeping the bare value apart for callers that need it.
 */
#include "mcp/MCPError.h"

namespace qn {

MCPError::MCPError(Kind kind, const QString& description, const QString& detail, qint64 code)
    : Error(description), kind_(kind), detail_(detail), code_(code) {}

MCPError MCPError::serverNotFound(const QString& serverName) {
    return MCPError(Kind::ServerNotFound, QStringLiteral("MCP server not found: ") + serverName,
                    serverName, 0);
}

MCPError MCPError::transportError(const QString& text) {
    return MCPError(Kind::TransportError, text, text, 0);
}

// rpcError(-5, "busy") reads "RPC error -5: busy", while detail() stays "busy" and code() -5, so
// callers need not take the wording apart.
MCPError MCPError::rpcError(qint64 code, const QString& message) {
    return MCPError(Kind::RpcError,
                    QStringLiteral("RPC error ") + QString::number(code) + QStringLiteral(": ") + message,
                    message, code);
}

MCPError MCPError::malformedResponse(const QString& text) {
    return MCPError(Kind::MalformedResponse, QStringLiteral("Malformed response: ") + text, text, 0);
}

MCPError MCPError::notImplemented() {
    return MCPError(Kind::NotImplemented, QStringLiteral("Not implemented"), QString(), 0);
}

MCPError MCPError::timeout() {
    return MCPError(Kind::Timeout, QStringLiteral("MCP request timed out"), QString(), 0);
}

}  // namespace qn
