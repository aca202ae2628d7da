#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

namespace qn {

// JSON-RPC 2.0 as the MCP client writes and reads it over a child's standard streams.

// A request: {"jsonrpc":"2.0","id":<id>,"method":<method>[,"params":{...}]} as compact
// JSON on one line (line breaks inside strings escaped), without the trailing line feed.
QByteArray encodeJSONRPC(qint64 id, const QString& method, const std::optional<QJsonObject>& params);

// A notification: {"jsonrpc":"2.0","method":<method>}, without the trailing line feed.
QByteArray encodeJSONRPCNotification(const QString& method);

// The "result" object of a reply. Throws MCPError: malformedResponse "not a JSON object"
// for bytes that are not a JSON object; rpcError with the error object's integer "code"
// (else 0) and text "message" (else "unknown error") when "error" is an object (it wins
// over "result"); malformedResponse "missing result field" when "result" is not an
// object. The reply's "id" is not looked at: the transport matched it already.
QJsonObject parseJSONRPCResponse(const QByteArray& data);

// The id of a JSON-RPC response (an object with "jsonrpc": "2.0", without "method", with
// a "result" member or an object "error", whose "id" is an integral number); nothing for
// notifications, requests from the server, log lines that carry an "id" (with a text
// "error", say), and anything else.
std::optional<qint64> jsonRpcResponseID(const QJsonObject& message);

// The id of a JSON-RPC request from the peer (an object with "jsonrpc": "2.0", a text
// "method" and an "id" that is text or an integral number), as it came; nothing for
// notifications, responses and anything else.
std::optional<QJsonValue> jsonRpcRequestID(const QJsonObject& message);

// The answer to a request: {"jsonrpc":"2.0","id":<id>,"result":<result>}, and
// {"jsonrpc":"2.0","id":<id>,"error":{"code":<code>,"message":<message>}}, compact on
// one line without the trailing line feed. The id is written as it came.
QByteArray encodeJSONRPCResult(const QJsonValue& id, const QJsonObject& result);
QByteArray encodeJSONRPCError(const QJsonValue& id, int code, const QString& message);

// The error code of a method the receiver does not serve.
inline constexpr int kJsonRpcMethodNotFound = -32601;

// A number read as a request id: the integer it is, when it is one a request could have
// been sent with (finite, integral, below 9e15 in size).
std::optional<qint64> jsonRpcIntegerID(double number);

}  // namespace qn
