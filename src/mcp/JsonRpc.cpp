/*
 * Builds JSON-RPC 2.0 messages as compact bytes and sorts parsed ones into responses and requests
 * by their members. The encoders fill a QJsonObject and serialise it; the line feed between
 * messages is left to the caller. The two classifiers share the version test and the integer rule
 * of jsonRpcIntegerID, and answer with an empty optional where parseJSONRPCResponse throws. The
 * functions keep no state, so they can be called in any order.
 */
#include "mcp/JsonRpc.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <cmath>

#include "mcp/MCPError.h"

namespace qn {

QByteArray encodeJSONRPC(qint64 id, const QString& method, const std::optional<QJsonObject>& params) {
    QJsonObject request{
        {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
        {QStringLiteral("id"), id},
        {QStringLiteral("method"), method},
    };
    // An empty object is still written, as "params":{}; only an absent optional leaves the member
    // out.
    if (params) request.insert(QStringLiteral("params"), *params);
    return QJsonDocument(request).toJson(QJsonDocument::Compact);
}

QByteArray encodeJSONRPCNotification(const QString& method) {
    const QJsonObject notification{
        {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
        {QStringLiteral("method"), method},
    };
    return QJsonDocument(notification).toJson(QJsonDocument::Compact);
}

QJsonObject parseJSONRPCResponse(const QByteArray& data) {
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &parseError);
    // A top-level array parses without error, so the isObject() test is what turns it away.
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        throw MCPError::malformedResponse(QStringLiteral("not a JSON object"));
    }
    const QJsonObject reply = doc.object();
    const QJsonValue error = reply.value(QStringLiteral("error"));
    // An "error" that is null or text does not count as a failure here: the reply is then judged
    // by its "result".
    if (error.isObject()) {
        const QJsonObject e = error.toObject();
        const QJsonValue code = e.value(QStringLiteral("code"));
        const QJsonValue message = e.value(QStringLiteral("message"));
        qint64 codeValue = 0;
        if (code.isDouble()) {
            const double d = code.toDouble();
            // The range is tested before the cast, since casting a double that qint64 cannot hold
            // is undefined. Below 9.0e15, under 2^53, a double holds every integer exactly:
            // -32601.0 gives -32601, while 1.5 leaves the code at 0.
            if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.0e15) codeValue = static_cast<qint64>(d);
        }
        throw MCPError::rpcError(codeValue,
                                 message.isString() ? message.toString() : QStringLiteral("unknown error"));
    }
    const QJsonValue result = reply.value(QStringLiteral("result"));
    if (!result.isObject()) throw MCPError::malformedResponse(QStringLiteral("missing result field"));
    return result.toObject();
}

namespace {

bool isVersion2(const QJsonObject& message) {
    // The comparison is by type as well as value: a number 2.0 or a missing member does not match.
    return message.value(QStringLiteral("jsonrpc")) == QJsonValue(QStringLiteral("2.0"));
}

}  // namespace

std::optional<qint64> jsonRpcResponseID(const QJsonObject& message) {
    if (!isVersion2(message) || message.contains(QStringLiteral("method"))) return std::nullopt;
    // A log line may carry an "id" of its own: only a result or an error object answers.
    if (!message.contains(QStringLiteral("result")) && !message.value(QStringLiteral("error")).isObject())
        return std::nullopt;
    const QJsonValue id = message.value(QStringLiteral("id"));
    if (!id.isDouble()) return std::nullopt;
    return jsonRpcIntegerID(id.toDouble());
}

std::optional<QJsonValue> jsonRpcRequestID(const QJsonObject& message) {
    if (!isVersion2(message) || !message.value(QStringLiteral("method")).isString()) return std::nullopt;
    const QJsonValue id = message.value(QStringLiteral("id"));
    // The value itself is returned, so a text id "7" stays text in the answer; null and 1.5 are
    // refused.
    if (id.isString() || (id.isDouble() && jsonRpcIntegerID(id.toDouble()))) return id;
    return std::nullopt;
}

QByteArray encodeJSONRPCResult(const QJsonValue& id, const QJsonObject& result) {
    const QJsonObject answer{
        {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
        {QStringLiteral("id"), id},
        {QStringLiteral("result"), result},
    };
    return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}

QByteArray encodeJSONRPCError(const QJsonValue& id, int code, const QString& message) {
    const QJsonObject answer{
        {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
        {QStringLiteral("id"), id},
        {QStringLiteral("error"),
         QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}},
    };
    return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}

std::optional<qint64> jsonRpcIntegerID(double number) {
    // Negative integers pass, so -3.0 gives -3; 9.0e15 itself is already out.
    if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) >= 9.0e15)
        return std::nullopt;
    return static_cast<qint64>(number);
}

}  // namespace qn
