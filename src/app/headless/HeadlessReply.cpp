// The headless MCP server's answer to one request line, and its queue of waiting
// requests: no input or output of its own, so tests and fuzzing drive it directly.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include "app/headless/HeadlessMCPServe.h"
#include "core/Error.h"
#include "core/StrictJson.h"

namespace qn {

namespace {

const QString kProtocolVersion = QStringLiteral("2024-11-05");
const QString kServerName = QStringLiteral("orvex-note");
const QString kServerVersion = QStringLiteral("0.7.0");

QByteArray compact(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

constexpr int kMethodNotFound = -32601;
constexpr int kInvalidRequest = -32600;
constexpr int kParseError = -32700;
constexpr int kInternalError = -32603;

// A reply: "jsonrpc", then the id as its JSON text (as the request wrote it, so that
// no number is rounded), then the members of `body`.
QByteArray envelope(const std::optional<QByteArray>& rawId, const QJsonObject& body) {
    QByteArray out = QByteArrayLiteral("{\"jsonrpc\":\"2.0\"");
    if (rawId) out += QByteArrayLiteral(",\"id\":") + *rawId;
    const QByteArray rest = compact(body);  // "{...}"
    if (rest.size() > 2) out += ',' + rest.mid(1, rest.size() - 2);
    out += '}';
    return out;
}

// The JSON text of a value.
QByteArray jsonText(const QJsonValue& value) {
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

std::optional<QByteArray> rawId(const std::optional<QJsonValue>& id) {
    return id ? std::optional<QByteArray>(jsonText(*id)) : std::nullopt;
}

QByteArray errorEnvelope(const std::optional<QByteArray>& id, int code, const QString& message) {
    return envelope(id, QJsonObject{{QStringLiteral("error"),
                                     QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}}});
}

// The raw "id" of a request line, when it has one that can be read.
std::optional<QByteArray> rawIdOf(QByteArrayView line) {
    const std::optional<QByteArrayView> id = topLevelMember(line, QLatin1StringView("id"));
    return id ? std::optional<QByteArray>(id->toByteArray()) : std::nullopt;
}

// What identifies a request for a cancellation: a string id by its text, any other id
// by its JSON text.
std::optional<QString> idKey(QByteArrayView raw) {
    if (raw.startsWith('"')) {
        const QJsonDocument doc = QJsonDocument::fromJson("[" + raw.toByteArray() + "]");
        if (!doc.isArray() || !doc.array().at(0).isString()) return std::nullopt;
        return QLatin1Char('s') + doc.array().at(0).toString();
    }
    return QLatin1Char('n') + QString::fromUtf8(raw);
}

// The request a "notifications/cancelled" line cancels, as an id key.
std::optional<QString> cancelledRequest(const QByteArray& line) {
    if (!line.contains("notifications/cancelled")) return std::nullopt;
    const QByteArray escaped = withEscapedByteOrderMarks(line);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(escaped, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject() || strictJsonFault(escaped)) return std::nullopt;
    if (doc.object().value(QStringLiteral("method")).toString() != QLatin1String("notifications/cancelled")) {
        return std::nullopt;
    }
    const std::optional<QByteArrayView> params = topLevelMember(escaped, QLatin1StringView("params"));
    if (!params) return std::nullopt;
    const std::optional<QByteArrayView> requestId = topLevelMember(*params, QLatin1StringView("requestId"));
    return requestId ? idKey(*requestId) : std::nullopt;
}

QJsonObject callResult(const QString& text, bool isError) {
    return QJsonObject{
        {QStringLiteral("content"),
         QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}}}},
        {QStringLiteral("isError"), isError},
    };
}

}  // namespace

QByteArray HeadlessMCPServe::resultReply(const std::optional<QJsonValue>& id, const QJsonObject& result) {
    return envelope(rawId(id), QJsonObject{{QStringLiteral("result"), result}});
}

QByteArray HeadlessMCPServe::errorReply(const std::optional<QJsonValue>& id, const QString& message) {
    return errorEnvelope(rawId(id), kMethodNotFound, message);
}

std::optional<QByteArray> HeadlessMCPServe::oversizedReply(QByteArrayView head) {
    const std::optional<QByteArray> id = rawIdOf(head);
    if (!id) return std::nullopt;
    return errorEnvelope(id, kInvalidRequest, QStringLiteral("request too large"));
}

std::optional<QByteArray> HeadlessMCPServe::startFailureReply(const LineReader::Entry& entry, const QString& message) {
    QByteArray line = entry.bytes;
    if (!entry.oversized()) {
        line = withEscapedByteOrderMarks(std::move(line));
        QJsonParseError parseError{};
        const QJsonDocument doc = QJsonDocument::fromJson(line, &parseError);
        // A request nested too deeply for the parser is answered by its id, as reply() does.
        if (parseError.error != QJsonParseError::DeepNesting) {
            if (parseError.error != QJsonParseError::NoError || !doc.isObject() || strictJsonFault(line))
                return std::nullopt;
            const QJsonObject request = doc.object();
            if (!request.contains(QStringLiteral("id"))) return std::nullopt;
            if (request.value(QStringLiteral("method")).toString().startsWith(QLatin1String("notifications/")))
                return std::nullopt;
            const std::optional<QByteArray> id = rawIdOf(line);
            return errorEnvelope(id ? id : jsonText(request.value(QStringLiteral("id"))), kInternalError, message);
        }
    }
    const std::optional<QByteArray> id = rawIdOf(line);
    if (!id) return std::nullopt;
    return errorEnvelope(id, kInternalError, message);
}

QJsonObject HeadlessMCPServe::toolList(const MCPServer& registry) {
    QJsonArray tools;
    for (const MCPServerTool& tool : registry.registeredTools()) {
        QJsonParseError error{};
        const QJsonDocument schema = QJsonDocument::fromJson(tool.inputSchemaJSON, &error);
        QJsonValue inputSchema;
        if (error.error == QJsonParseError::NoError && !schema.isNull()) {
            inputSchema = schema.isObject() ? QJsonValue(schema.object()) : QJsonValue(schema.array());
        } else {
            inputSchema = QJsonObject{{QStringLiteral("type"), QStringLiteral("object")},
                                      {QStringLiteral("properties"), QJsonObject()}};
        }
        tools.append(QJsonObject{{QStringLiteral("name"), tool.name},
                                 {QStringLiteral("description"), tool.description},
                                 {QStringLiteral("inputSchema"), inputSchema}});
    }
    return QJsonObject{{QStringLiteral("tools"), tools}};
}

QCoro::Task<std::optional<QByteArray>> HeadlessMCPServe::reply(const MCPServer& registry, QByteArray line) {
    if (line.isEmpty()) co_return std::nullopt;
    // A raw U+FEFF that starts a text would be dropped by the parser.
    line = withEscapedByteOrderMarks(std::move(line));
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(line, &parseError);
    if (parseError.error == QJsonParseError::DeepNesting) {
        // Valid JSON, perhaps, but deeper than the parser goes: the client still waits
        // for an answer to its id.
        const std::optional<QByteArray> id = rawIdOf(line);
        if (id) co_return errorEnvelope(id, kParseError, QStringLiteral("request nested too deeply"));
        co_return std::nullopt;
    }
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) co_return std::nullopt;
    // What the parser would quietly repair is not JSON: such a line is skipped too.
    if (strictJsonFault(line)) co_return std::nullopt;
    const QJsonObject request = doc.object();

    std::optional<QByteArray> id;
    if (request.contains(QStringLiteral("id"))) {
        id = rawIdOf(line);
        if (!id) id = jsonText(request.value(QStringLiteral("id")));
    }
    line = QByteArray();  // a large request is not kept twice while the tool runs
    const QJsonValue methodValue = request.value(QStringLiteral("method"));
    const QString method = methodValue.isString() ? methodValue.toString() : QString();
    auto resultFor = [&id](const QJsonObject& result) {
        return envelope(id, QJsonObject{{QStringLiteral("result"), result}});
    };

    if (method == QLatin1String("initialize")) {
        co_return resultFor(QJsonObject{
                    {QStringLiteral("protocolVersion"), kProtocolVersion},
                    {QStringLiteral("capabilities"), QJsonObject{{QStringLiteral("tools"), QJsonObject()}}},
                    {QStringLiteral("serverInfo"),
                     QJsonObject{{QStringLiteral("name"), kServerName}, {QStringLiteral("version"), kServerVersion}}},
                });
    }
    if (method == QLatin1String("notifications/initialized")) co_return std::nullopt;
    // Every peer answers a ping, with an empty result.
    if (method == QLatin1String("ping")) co_return id ? std::optional(resultFor(QJsonObject())) : std::nullopt;
    if (method == QLatin1String("tools/list")) co_return resultFor(toolList(registry));
    if (method == QLatin1String("tools/call")) {
        const QJsonValue paramsValue = request.value(QStringLiteral("params"));
        const QJsonObject params = paramsValue.isObject() ? paramsValue.toObject() : QJsonObject();
        const QJsonValue nameValue = params.value(QStringLiteral("name"));
        const QString name = nameValue.isString() ? nameValue.toString() : QString();
        const QJsonValue argsValue = params.value(QStringLiteral("arguments"));
        const QJsonObject args = argsValue.isObject() ? argsValue.toObject() : QJsonObject();
        QByteArray argsJSON = QJsonDocument(args).toJson(QJsonDocument::Compact);
        if (argsJSON.isEmpty()) argsJSON = QByteArrayLiteral("{}");
        QJsonObject result;
        try {
            const MCPToolResult outcome = co_await registry.dispatch(name, argsJSON);
            result = callResult(outcome.content, outcome.isError);
        } catch (const std::exception& e) {
            result = callResult(QStringLiteral("ERROR: ") + errorText(e), true);
        } catch (...) {
            result = callResult(QStringLiteral("ERROR: unknown failure"), true);
        }
        co_return resultFor(result);
    }
    if (id) co_return errorEnvelope(id, kMethodNotFound, QStringLiteral("unknown method"));
    co_return std::nullopt;
}

// ---- the queue of requests that wait --------------------------------------------------

void HeadlessMCPServe::RequestQueue::add(LineReader::Entry entry) {
    bytes_ += entry.bytes.size();
    std::optional<QString> cancels = entry.oversized() ? std::nullopt : cancelledRequest(entry.bytes);
    waiting_.push_back(Waiting{std::move(entry), std::nullopt, false});
    if (!cancels) return;
    // A cancellation drops the request it names when that is still waiting: it does not
    // run and gets no reply. The notification itself needs no reply either.
    for (auto it = waiting_.begin(); it + 1 != waiting_.end(); ++it) {
        if (!it->keyRead) {
            it->keyRead = true;
            if (const std::optional<QByteArray> id = rawIdOf(it->entry.bytes)) it->key = idKey(*id);
        }
        if (it->key == cancels) {
            bytes_ -= it->entry.bytes.size();
            waiting_.erase(it);
            break;
        }
    }
}

LineReader::Entry HeadlessMCPServe::RequestQueue::take() {
    LineReader::Entry entry = std::move(waiting_.front().entry);
    waiting_.pop_front();
    bytes_ -= entry.bytes.size();
    return entry;
}

}  // namespace qn
