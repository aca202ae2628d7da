#include "agent/providers/AnthropicBackend.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <algorithm>

#include "agent/turns/AgentError.h"
#include "agent/turns/Network.h"
#include "agent/turns/Prompts.h"
#include "agent/turns/SseEventStream.h"
#include "agent/turns/StreamBounds.h"
#include "agent/turns/ServiceText.h"
#include "agent/turns/ToolNames.h"
#include "agent/providers/AnthropicStreamReader.h"
#include "spells/ModelID.h"
#include "config/Providers.h"

namespace qn {

namespace {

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
        if (!message.content.isEmpty()) {
            blocks.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                      {QStringLiteral("text"), message.content}});
        }
        for (const ToolCallRequest& call : *message.toolCalls) {
            blocks.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("tool_use")},
                                      {QStringLiteral("id"), call.id},
                                      {QStringLiteral("name"), names.wireName(call.name)},
                                      {QStringLiteral("input"), parsedJson(call.inputJSON).value_or(QJsonObject())}});
        }
        return {{role, QStringLiteral("assistant")}, {content, blocks}};
    }
    case AgentMessage::Role::tool: {
        const QJsonObject result{{QStringLiteral("type"), QStringLiteral("tool_result")},
                                 {QStringLiteral("tool_use_id"), message.toolUseID.value_or(QString())},
                                 {content, message.content}};
        return {{role, QStringLiteral("user")}, {content, QJsonArray{result}}};
    }
    }
    return {};
}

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
    messages.replace(messages.size() - 1, last);
}

QUrl chosenBaseUrl(const std::optional<QUrl>& given) {
    if (given && given->isValid() && !given->isEmpty()) return *given;
    const QString fromEnv = qEnvironmentVariable("ANTHROPIC_BASE_URL").trimmed();
    if (!fromEnv.isEmpty()) {
        const QUrl url(fromEnv);
        if (url.isValid()) return url;
    }
    return AnthropicBackend::defaultBaseUrl();
}

}  // namespace

QUrl AnthropicBackend::defaultBaseUrl() { return Providers::get(provider::anthropic).root.value_or(QUrl()); }

AnthropicBackend::AnthropicBackend(QString apiKey, std::optional<QUrl> baseUrl)
    : apiKey_(std::move(apiKey)), endpoint_(withPathAppended(chosenBaseUrl(baseUrl), QStringLiteral("/v1/messages"))) {}

QJsonObject AnthropicBackend::buildAnthropicRequest(const QList<AgentMessage>& messages, const Spell& spell,
                                                    const QList<AgentTool>& tools, const QString& systemPrefix) {
    const ToolNameTable names(tools);
    QJsonArray apiMessages;
    for (const AgentMessage& message : messages) apiMessages.append(encodeMessage(message, names));
    markForCaching(apiMessages);

    const std::optional<ModelID> model = ModelID::fromQualified(spell.model);
    const QString modelName = model ? model->name : spell.model;

    QJsonObject body{{QStringLiteral("model"), modelName},
                     {QStringLiteral("max_tokens"), 4096},
                     {QStringLiteral("stream"), true},
                     {QStringLiteral("messages"), apiMessages}};

    const QString lowerModel = modelName.toLower();
    if (lowerModel.contains(u"opus-4") || lowerModel.contains(u"sonnet-4")) {
        body.insert(QStringLiteral("thinking"), QJsonObject{{QStringLiteral("type"), QStringLiteral("adaptive")}});
    }

    const QString system = composedSystemPrompt(systemPrefix, spell.systemPrompt);
    if (!system.isEmpty()) {
        body.insert(QStringLiteral("system"), QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                                                     {QStringLiteral("text"), system},
                                                                     {QStringLiteral("cache_control"), ephemeral()}}});
    }

    if (!tools.isEmpty()) {
        QList<const AgentTool*> sorted;
        sorted.reserve(tools.size());
        for (const AgentTool& tool : tools) sorted.append(&tool);
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const AgentTool* a, const AgentTool* b) { return a->name < b->name; });
        QJsonArray apiTools;
        for (const AgentTool* tool : sorted) {
            QJsonParseError error;
            const QJsonDocument schema = QJsonDocument::fromJson(tool->inputSchemaJSON, &error);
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
    ToolNameTable names(tools);
    // A pasted key with a line break would split its header: it is never sent.
    if (hasControlCharacters(key)) {
        throw AgentError::networkError(controlCharacterKeyText(QStringLiteral("Anthropic API key")));
    }

    QNetworkRequest request(endpoint_);
    request.setTransferTimeout(kTransferTimeoutMs);
    request.setRawHeader("x-api-key", key.toUtf8());
    const ProviderInfo& info = Providers::get(provider::anthropic);
    request.setRawHeader(info.versionHeader, info.versionValue);
    request.setRawHeader("content-type", "application/json");

    const QString identity = modelIdentityPrompt(spell.model, QStringLiteral("Anthropic"));
    const QByteArray body =
        QJsonDocument(buildAnthropicRequest(messages, spell, tools, identity)).toJson(QJsonDocument::Compact);

    // The call's own token: the caller's, or the silence bound's when the server sends
    // nothing for too long.
    SilenceBound silence(cancel, streamBounds().silenceMs);
    std::unique_ptr<HttpStream> http;
    try {
        http = co_await HttpStream::send("POST", request, body, silence.token());
    } catch (...) {
        rethrowStreamFailure(silence, cancel);
    }
    if (!http->isHttp()) throw AgentError::networkError(QStringLiteral("non-HTTP response"));
    const int status = http->statusCode();
    if (status < 200 || status > 299) throw AgentError::networkError(QStringLiteral("HTTP ") + QString::number(status));

    SseEventStream events(*http, &silence);
    AnthropicStreamReader reader(names);
    try {
        // A server that ignored "stream" answers with the whole message.
        if (const std::optional<QByteArray> document = co_await events.jsonInsteadOfEvents()) {
            AgentTurnResult whole = AnthropicStreamReader::readMessage(*document, names);
            if (!whole.reasoningText.isEmpty() && onReasoning) co_await onReasoning(whole.reasoningText);
            if (!whole.content.isEmpty() && onDelta) co_await onDelta(whole.content);
            co_return whole;
        }
        while (std::optional<QByteArray> payload = co_await events.next()) {
            const AnthropicStreamReader::Step step = reader.read(*payload);
            if (step.kind == AnthropicStreamReader::Step::Kind::stop) break;
            if (step.kind == AnthropicStreamReader::Step::Kind::text) {
                if (onDelta) co_await onDelta(step.text);
            } else if (step.kind == AnthropicStreamReader::Step::Kind::reasoning) {
                if (onReasoning) co_await onReasoning(step.text);
            }
            if (cancel.isCancelled()) throw CancelledError();
        }
    } catch (const AgentError& error) {
        // The provider's own text is shown; make sure it cannot echo the key.
        throw error.withoutSecret(key);
    } catch (const TransportError&) {
        throw;
    } catch (...) {
        const AgentTurnResult partial = reader.result();
        rethrowStreamFailure(silence, cancel, &partial);
    }
    // The answer ended without "message_stop": what arrived is only part of it.
    if (!reader.stopped()) throw AgentError::cutOff(reader.result());
    co_return reader.result();
}

}  // namespace qn
