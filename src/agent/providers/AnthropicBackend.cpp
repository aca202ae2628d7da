/*
 * Turns a conversation, a spell and a tool list into one streaming request to Anthropic's Messages
 * API, and its reply into an AgentTurnResult. stream() checks the key, builds the JSON body and
 * hands it, with an AnthropicWire, to streamModelTurn, which does the transfer. The wire judges
 * the status and passes payloads to an AnthropicStreamReader, whose state becomes the result. Tool
 * names travel in a wire form, so the request and the wire each hold a ToolNameTable made from the
 * same tools.
 */
#include "agent/providers/AnthropicBackend.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>

#include "agent/turns/AgentError.h"
#include "agent/turns/ModelStream.h"
#include "agent/turns/Network.h"
#include "agent/turns/Prompts.h"
#include "agent/turns/ServiceText.h"
#include "agent/turns/ToolNames.h"
#include "agent/providers/AnthropicStreamReader.h"
#include "spells/ModelID.h"
#include "config/Providers.h"

namespace qn {

namespace {

// The cache_control value that marks the end of a prompt prefix the service may cache. It goes on
// the system prompt and on the last message.
QJsonObject ephemeral() { return QJsonObject{{QStringLiteral("type"), QStringLiteral("ephemeral")}}; }

// JSON text of an object or array as it parsed, or nothing.
std::optional<QJsonValue> parsedJson(const QByteArray& bytes) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) return std::nullopt;
    if (doc.isObject()) return QJsonValue(doc.object());
    if (doc.isArray()) return QJsonValue(doc.array());
    return std::nullopt;
}

// Translates one stored message to its wire form. `names` must come from the tools sent in the
// same request, or the calls in the history would name tools differently from the tool list.
QJsonObject encodeMessage(const AgentMessage& message, const ToolNameTable& names) {
    const QString content = QStringLiteral("content");
    const QString role = QStringLiteral("role");
    switch (message.role) {
    case AgentMessage::Role::user:
        return {{role, QStringLiteral("user")}, {content, message.content}};
    case AgentMessage::Role::assistant: {
        if (!message.toolCalls || message.toolCalls->isEmpty()) {
            return {{role, QStringLiteral("assistant")}, {content, message.content}};
        }
        QJsonArray blocks;
        // The API refuses empty text blocks, so a turn made of tool calls alone gets no text
        // block.
        if (!message.content.isEmpty()) {
            blocks.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                      {QStringLiteral("text"), message.content}});
        }
        for (const ToolCallRequest& call : *message.toolCalls) {
            // Arguments that do not parse as an object or array are sent as {}, so a broken call
            // in the history still yields a well-formed block with its id.
            blocks.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("tool_use")},
                                      {QStringLiteral("id"), call.id},
                                      {QStringLiteral("name"), names.wireName(call.name)},
                                      {QStringLiteral("input"), parsedJson(call.inputJSON).value_or(QJsonObject())}});
        }
        return {{role, QStringLiteral("assistant")}, {content, blocks}};
    }
    case AgentMessage::Role::tool: {
        // The Messages API has no tool role: a result travels as a user message and is tied to its
        // call by tool_use_id. Each result becomes a message of its own.
        const QJsonObject result{{QStringLiteral("type"), QStringLiteral("tool_result")},
                                 {QStringLiteral("tool_use_id"), message.toolUseID.value_or(QString())},
                                 {content, message.content}};
        return {{role, QStringLiteral("user")}, {content, QJsonArray{result}}};
    }
    }
    return {};
}

// Marks the end of the conversation as cacheable. Only a block can carry cache_control, so plain
// text is first wrapped: content "hi" becomes one text block with the text "hi" and the mark. A
// content array gets the mark on its last block, and an empty array is left alone.
void markForCaching(QJsonArray& messages) {
    if (messages.isEmpty()) return;
    QJsonObject last = messages.last().toObject();
    const QJsonValue content = last.value(u"content");
    if (content.isString()) {
        last.insert(QStringLiteral("content"),
                    QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                           {QStringLiteral("text"), content.toString()},
                                           {QStringLiteral("cache_control"), ephemeral()}}});
    } else if (content.isArray() && !content.toArray().isEmpty()) {
        QJsonArray blocks = content.toArray();
        QJsonObject lastBlock = blocks.last().toObject();
        lastBlock.insert(QStringLiteral("cache_control"), ephemeral());
        blocks.replace(blocks.size() - 1, lastBlock);
        last.insert(QStringLiteral("content"), blocks);
    } else {
        return;
    }
    // Qt's JSON values are copies, so the changed message has to be put back into the array.
    messages.replace(messages.size() - 1, last);
}

// Picks the first usable address: the one given, then the environment variable, then the default.
// An invalid or blank candidate falls through to the next instead of failing.
QUrl chosenBaseUrl(const std::optional<QUrl>& given) {
    if (given && given->isValid() && !given->isEmpty()) return *given;
    const QString fromEnv = qEnvironmentVariable("ANTHROPIC_BASE_URL").trimmed();
    if (!fromEnv.isEmpty()) {
        const QUrl url(fromEnv);
        if (url.isValid()) return url;
    }
    return AnthropicBackend::defaultBaseUrl();
}

// The Messages wire: "HTTP <status>" without its body, events until "message_stop".
class AnthropicWire final : public StreamWire {
public:
    explicit AnthropicWire(ToolNameTable names) : names_(names), reader_(std::move(names)) {}

    QCoro::Task<void> checkHead(HttpStream& http, CancelDeadline&) override {
        if (!http.isHttp()) throw AgentError::networkError(QStringLiteral("non-HTTP response"));
        const int status = http.statusCode();
        if (status < 200 || status > 299) throw AgentError::networkError(QStringLiteral("HTTP ") + QString::number(status));
        // Nothing is awaited here, but co_return makes this a coroutine, so the errors above reach
        // the caller when it awaits the task.
        co_return;
    }
    // False tells the caller that the stop event came. An event with nothing to show returns true
    // and leaves `out` untouched, so reading goes on.
    bool read(QByteArrayView payload, StreamPieces& out) override {
        const AnthropicStreamReader::Step step = reader_.read(payload);
        switch (step.kind) {
        case AnthropicStreamReader::Step::Kind::stop:
            return false;
        case AnthropicStreamReader::Step::Kind::text:
            out.text = step.text;
            break;
        case AnthropicStreamReader::Step::Kind::reasoning:
            out.reasoning = step.text;
            break;
        case AnthropicStreamReader::Step::Kind::none:
            break;
        }
        return true;
    }
    bool ended() const override { return reader_.stopped(); }
    AgentTurnResult result() const override { return reader_.result(); }
    // Reads a reply that came as one whole document. It does not touch reader_, which is why the
    // wire keeps its own copy of the names.
    AgentTurnResult readDocument(const QByteArray& document) const override {
        return AnthropicStreamReader::readMessage(document, names_);
    }

private:
    // Must stay declared before reader_: members are initialised in this order, and the
    // constructor copies the table here before moving it into the reader.
    ToolNameTable names_;
    AnthropicStreamReader reader_;
};

}  // namespace

QUrl AnthropicBackend::defaultBaseUrl() { return Providers::get(provider::anthropic).root.value_or(QUrl()); }

// The address is settled once, here, so a later change of ANTHROPIC_BASE_URL does not affect an
// existing backend.
AnthropicBackend::AnthropicBackend(QString apiKey, std::optional<QUrl> baseUrl)
    : apiKey_(std::move(apiKey)), endpoint_(withPathAppended(chosenBaseUrl(baseUrl), QStringLiteral("/v1/messages"))) {}

QJsonObject AnthropicBackend::buildAnthropicRequest(const QList<AgentMessage>& messages, const Spell& spell,
                                                    const QList<AgentTool>& tools, const QString& systemPrefix) {
    const ToolNameTable names(tools);
    QJsonArray apiMessages;
    for (const AgentMessage& message : messages) apiMessages.append(encodeMessage(message, names));
    // Runs after all messages are encoded, since the mark belongs on the last one.
    markForCaching(apiMessages);

    const std::optional<ModelID> model = ModelID::fromQualified(spell.model);
    // A model text that does not parse as a qualified ID is sent as it stands.
    const QString modelName = model ? model->name : spell.model;

    // max_tokens caps the output of one turn; stream must be true for the reply to come as the
    // events AnthropicWire reads.
    QJsonObject body{{QStringLiteral("model"), modelName},
                     {QStringLiteral("max_tokens"), 4096},
                     {QStringLiteral("stream"), true},
                     {QStringLiteral("messages"), apiMessages}};

    const QString lowerModel = modelName.toLower();
    // A match anywhere in the lower-cased name: "claude-opus-4-6" gets thinking, "claude-3-opus"
    // does not.
    if (lowerModel.contains(u"opus-4") || lowerModel.contains(u"sonnet-4")) {
        body.insert(QStringLiteral("thinking"), QJsonObject{{QStringLiteral("type"), QStringLiteral("adaptive")}});
    }

    const QString system = composedSystemPrompt(systemPrefix, spell.systemPrompt);
    if (!system.isEmpty()) {
        // Sent as a block array, not as plain text, so that it can carry the cache mark.
        body.insert(QStringLiteral("system"), QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                                                     {QStringLiteral("text"), system},
                                                                     {QStringLiteral("cache_control"), ephemeral()}}});
    }

    if (!tools.isEmpty()) {
        // Sorting by name makes the tool list the same whatever order the caller gives. Tools
        // stand at the front of the cached prefix, so a changed order would miss the cache. The
        // pointers refer into `tools`, which is not copied.
        QList<const AgentTool*> sorted;
        sorted.reserve(tools.size());
        for (const AgentTool& tool : tools) sorted.append(&tool);
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const AgentTool* a, const AgentTool* b) { return a->name < b->name; });
        QJsonArray apiTools;
        for (const AgentTool* tool : sorted) {
            QJsonParseError error;
            const QJsonDocument schema = QJsonDocument::fromJson(tool->inputSchemaJSON, &error);
            // A tool whose schema is not a JSON object is left out, and the request still goes
            // ahead with the others.
            if (error.error != QJsonParseError::NoError || !schema.isObject()) continue;
            apiTools.append(QJsonObject{{QStringLiteral("name"), names.wireName(tool->name)},
                                        {QStringLiteral("description"), tool->description},
                                        {QStringLiteral("input_schema"), schema.object()}});
        }
        body.insert(QStringLiteral("tools"), apiTools);
    }
    return body;
}

QCoro::Task<AgentTurnResult> AnthropicBackend::stream(const QList<AgentMessage>& messages, const Spell& spell,
                                                      const QList<AgentTool>& tools, OnDelta onDelta,
                                                      OnReasoning onReasoning, CancelToken cancel) {
    // Everything taken from the arguments is read before the first suspension.
    if (apiKey_.isEmpty()) throw AgentError::missingAPIKey();
    const QString key = apiKey_;
    // A pasted key with a line break would split its header: it is never sent.
    if (hasControlCharacters(key)) {
        throw AgentError::networkError(controlCharacterKeyText(QStringLiteral("Anthropic API key")));
    }

    ModelCall call;
    call.http.verb = "POST";
    call.http.url = endpoint_;
    call.http.noProgressMs = kTransferTimeoutMs;
    const ProviderInfo& info = Providers::get(provider::anthropic);
    call.http.headers = {{"x-api-key", key.toUtf8()},
                         {info.versionHeader, info.versionValue},
                         {"content-type", "application/json"}};
    // Takes the model as the spell spells it, while the body's "model" field holds the name
    // without its qualifier when the ID parses.
    const QString identity = modelIdentityPrompt(spell.model, QStringLiteral("Anthropic"));
    call.http.body =
        QJsonDocument(buildAnthropicRequest(messages, spell, tools, identity)).toJson(QJsonDocument::Compact);
    // Made from the same list as the table in buildAnthropicRequest, so names in the reply map
    // back to the tools that were offered.
    call.wire = std::make_unique<AnthropicWire>(ToolNameTable(tools));
    call.secret = key;
    co_return co_await streamModelTurn(std::move(call), std::move(onDelta), std::move(onReasoning),
                                       std::move(cancel));
}

}  // namespace qn
