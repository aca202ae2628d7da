/*
 * Carries out MCP calls over child processes. connect() starts a child, sends the handshake
 * through request() and then moves the transport from connecting_ to transports_; listTools() and
 * callTool() look it up there by name, send through request() and turn the returned object into
 * their result types. generation_ links connect() to disconnectAll(): a connect keeps the value it
 * saw at its start and ends its own child when that has changed. No lock guards this state, so the
 * code relies on one thread and on checking again after a wait.
 */
#include "mcp/MCPClient.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "mcp/JsonRpc.h"
#include "mcp/MCPError.h"

namespace qn {
namespace {

// The arguments a tool call sends for its JSON text: the object it holds, else {}.
QJsonObject toolArguments(const QByteArray& argsData) {
    const QJsonDocument doc = QJsonDocument::fromJson(argsData);
    // Text that fails to parse gives a null document, which is not an object either, so this one
    // test covers broken text as well as arrays.
    if (!doc.isObject()) return QJsonObject();
    return doc.object();
}

}  // namespace

MCPClient::MCPClient(QList<MCPServerConfig> servers) : MCPClient(std::move(servers), Options{}) {}

MCPClient::MCPClient(QList<MCPServerConfig> servers, Options options)
    : servers_(std::move(servers)), options_(std::move(options)) {}

MCPClient::~MCPClient() {
    // A destructor cannot co_await, so the children are told to end but their exit is not waited
    // for.
    for (const auto& transport : std::as_const(transports_)) transport->terminate();
    for (const auto& transport : std::as_const(connecting_)) transport->terminate();
}

QCoro::Task<void> MCPClient::connect(QString server, CancelToken cancel) {
    // Held in the coroutine frame, this keeps the client alive across the waits below. It needs a
    // client already owned by a std::shared_ptr.
    const auto self = shared_from_this();
    const auto entry = std::find_if(servers_.cbegin(), servers_.cend(),
                                    [&](const MCPServerConfig& s) { return s.name == server; });
    if (entry == servers_.cend()) throw MCPError::serverNotFound(server);
    if (entry->transport != QStringLiteral("stdio")) {
        throw MCPError::transportError(QStringLiteral("unsupported transport: ") + entry->transport);
    }
    const MCPServerConfig config = *entry;
    // Must be read before the first co_await. If it is 0 here and disconnectAll() raises the
    // member to 1 during the start, the comparison below fails and the child is ended; until it is
    // in connecting_, disconnectAll() cannot find it.
    const quint64 generation = generation_;

    const std::shared_ptr<StdioTransport> transport =
        co_await StdioTransport::start(config.command, config.env, options_.transport, cancel);
    if (generation != generation_) {
        // disconnectAll() ran while the child was starting.
        transport->terminate();
        throw MCPError::transportError(QStringLiteral("MCP server stopped"));
    }
    connecting_.append(transport);
    try {
        const QJsonObject params{
            {QStringLiteral("protocolVersion"), QString::fromLatin1(kProtocolVersion)},
            {QStringLiteral("capabilities"), QJsonObject()},
            {QStringLiteral("clientInfo"),
             QJsonObject{{QStringLiteral("name"), QStringLiteral("voziruridada")},
                         {QStringLiteral("version"), QStringLiteral("1")}}},
        };
        auto initializing = request(transport, QStringLiteral("initialize"), params, cancel);
        co_await std::move(initializing);
        // A cancel may arrive although the reply came through; throwing here sends it down the
        // same cleanup path as a failed request.
        cancel.throwIfCancelled();
        transport->sendNotification(QStringLiteral("notifications/initialized"));
    } catch (...) {
        // disconnectAll() may have emptied the list already; removeOne() then finds nothing and
        // changes nothing.
        connecting_.removeOne(transport);
        transport->terminate();
        throw;
    }
    connecting_.removeOne(transport);
    // Second check, for a disconnectAll() during the handshake: without it a transport already
    // told to end would be stored as connected.
    if (generation != generation_) {
        transport->terminate();
        throw MCPError::transportError(QStringLiteral("MCP server stopped"));
    }
    // The old transport stays in use until the new handshake has succeeded, so a failed reconnect
    // leaves it in place.
    const auto previous = transports_.value(config.name);
    if (previous && previous != transport) previous->terminate();
    transports_.insert(config.name, transport);
}

void MCPClient::disconnect(const QString& server) {
    const auto transport = transports_.take(server);
    if (transport) transport->terminate();
}

QCoro::Task<void> MCPClient::disconnectAll() {
    const auto self = shared_from_this();
    // Raised before anything else, as this is the only sign that reaches a connect still waiting
    // for its child to start.
    ++generation_;
    // The waits below work on this copy, so a connect that begins meanwhile can fill the emptied
    // members without being ended here.
    QList<std::shared_ptr<StdioTransport>> ending = transports_.values();
    ending.append(connecting_);
    transports_.clear();
    connecting_.clear();
    // All are told to end before the first wait, so the children shut down side by side, not one
    // after another.
    for (const auto& transport : std::as_const(ending)) transport->terminate();
    for (const auto& transport : std::as_const(ending)) co_await transport->waitForExit();
}

std::shared_ptr<StdioTransport> MCPClient::connectedTransport(const QString& server) const {
    // The shared pointer keeps the transport alive for the caller even if disconnect() removes it
    // from the map during the call.
    auto transport = transports_.value(server);
    if (!transport) throw MCPError::serverNotFound(server);
    return transport;
}

QCoro::Task<QJsonObject> MCPClient::request(std::shared_ptr<StdioTransport> transport, QString method,
                                            std::optional<QJsonObject> params, CancelToken cancel) {
    // Takes no hold on the client itself: connect(), listTools() and callTool() each keep one
    // while they wait for this.
    auto sending = transport->send(method, std::move(params), options_.requestTimeout, cancel);
    const QByteArray reply = co_await std::move(sending);
    co_return parseJSONRPCResponse(reply);
}

QCoro::Task<QList<MCPToolDefinition>> MCPClient::listTools(QString server, CancelToken cancel) {
    const auto self = shared_from_this();
    const auto transport = connectedTransport(server);
    auto listing = request(transport, QStringLiteral("tools/list"), std::nullopt, cancel);
    const QJsonObject result = co_await std::move(listing);

    QList<MCPToolDefinition> tools;
    const QJsonValue list = result.value(QStringLiteral("tools"));
    if (!list.isArray()) co_return tools;
    const QJsonArray items = list.toArray();
    // One entry that is not an object voids the whole list, while an object without a string name
    // is only skipped below: [{"name":"a"}, 5] gives no tools, [{"name":"a"}, {}] gives "a".
    for (const QJsonValue& item : items) {
        if (!item.isObject()) co_return QList<MCPToolDefinition>{};
    }
    for (const QJsonValue& item : items) {
        const QJsonObject tool = item.toObject();
        const QJsonValue name = tool.value(QStringLiteral("name"));
        if (!name.isString()) continue;
        const QJsonValue description = tool.value(QStringLiteral("description"));
        MCPToolDefinition definition;
        definition.name = name.toString();
        definition.description = description.isString() ? description.toString() : QString();
        // Tests for the key, not the value, so an explicit null is kept as "null" and only a
        // missing schema becomes "{}".
        if (!tool.contains(QStringLiteral("inputSchema"))) {
            definition.inputSchema = QByteArrayLiteral("{}");
        } else {
            // Any JSON value, written back compactly.
            const QJsonValue schema = tool.value(QStringLiteral("inputSchema"));
            // QJsonDocument takes only an object or array at its top, so the value is wrapped and
            // the brackets are cut off again: "[true]" has 6 bytes, and mid(1, 4) leaves "true".
            const QJsonArray wrapper{schema};
            const QByteArray text = QJsonDocument(wrapper).toJson(QJsonDocument::Compact);
            definition.inputSchema = text.mid(1, text.size() - 2);
        }
        tools.append(definition);
    }
    co_return tools;
}

QCoro::Task<MCPToolResult> MCPClient::callTool(QString server, QString tool, QJsonObject args, CancelToken cancel) {
    const auto self = shared_from_this();
    const auto transport = connectedTransport(server);
    const QJsonObject params{{QStringLiteral("name"), tool}, {QStringLiteral("arguments"), args}};
    auto calling = request(transport, QStringLiteral("tools/call"), params, cancel);
    const QJsonObject result = co_await std::move(calling);
    co_return extractToolResult(result);
}

// Not a coroutine: the arguments are read into an object of their own here and handed
// over whole, so no frame of this call holds a temporary while the call is on its way.
// (GCC 12 destroys a conditional expression's temporary twice when that expression is
// part of a co_await: the object's data was then freed under the frames still using it.)
QCoro::Task<MCPToolResult> MCPClient::callTool(QString server, QString tool, QByteArray argsData,
                                               CancelToken cancel) {
    QJsonObject args = toolArguments(argsData);
    return callTool(std::move(server), std::move(tool), std::move(args), std::move(cancel));
}

MCPToolResult MCPClient::extractToolResult(const QJsonObject& result) {
    const QJsonValue isError = result.value(QStringLiteral("isError"));
    const QJsonValue content = result.value(QStringLiteral("content"));
    bool contentOk = content.isArray();
    if (contentOk) {
        // Checked in full before any text is read, so a bad item late in the array rejects the
        // reply instead of yielding part of it.
        for (const QJsonValue& item : content.toArray()) {
            if (!item.isObject()) {
                contentOk = false;
                break;
            }
        }
    }
    if (!contentOk) throw MCPError::malformedResponse(QStringLiteral("missing content array"));
    QStringList texts;
    for (const QJsonValue& item : content.toArray()) {
        const QJsonObject object = item.toObject();
        if (object.value(QStringLiteral("type")) != QJsonValue(QStringLiteral("text"))) continue;
        const QJsonValue text = object.value(QStringLiteral("text"));
        if (text.isString()) texts.append(text.toString());
    }
    // Only a JSON boolean true marks an error; 1 or "true" reads as false. Without text items the
    // text is empty, which is not a failure.
    return MCPToolResult{texts.join(QLatin1Char('\n')), isError.isBool() && isError.toBool()};
}

}  // namespace qn
