/*
 * Decodes Anthropic Messages replies into an AgentTurnResult, either event by event or from one
 * whole JSON document. On the streamed path read() takes the payloads in order of arrival, gathers
 * text, tool calls, reasoning and usage in the reader's members and hands back the piece the
 * caller can show at once; result() later joins those members into the turn. readMessage() is
 * static and touches none of that state, but uses the same parsing and error text helpers. On both
 * paths tool names go through the name table, so callers see the real names.
 */
#include "agent/providers/AnthropicStreamReader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "agent/turns/AgentError.h"
#include "agent/turns/JsonFields.h"
#include "agent/turns/ToolNames.h"

namespace qn {

namespace {

// Gives nothing for malformed JSON and for a top-level array, so callers need a single test before
// reading fields.
std::optional<QJsonObject> payloadObject(QByteArrayView payload) {
    // Wraps the caller's bytes without copying them, so the view has to stay valid until the parse
    // below is done.
    const QByteArray bytes = QByteArray::fromRawData(payload.data(), payload.size());
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

// Prefers "message (type)", then whichever of the two is not empty, then a fixed sentence, so the
// text is never empty. For example, message "Overloaded" with type "overloaded_error" gives
// "Overloaded (overloaded_error)".
QString providerErrorText(const QJsonObject& event) {
    const std::optional<QJsonObject> error = jsonObject(event.value(u"error"));
    const std::optional<QString> message = error ? jsonString(error->value(u"message")) : std::nullopt;
    const std::optional<QString> type = error ? jsonString(error->value(u"type")) : std::nullopt;
    const bool hasMessage = message && !message->isEmpty();
    const bool hasType = type && !type->isEmpty();
    if (hasMessage && hasType) return *message + QStringLiteral(" (") + *type + QStringLiteral(")");
    if (hasMessage) return *message;
    if (hasType) return *type;
    return QStringLiteral("the provider reported an error in the middle of its reply");
}

}  // namespace

// Tests the event type branch by branch. Only text, reasoning and stop events return a Step with a
// kind other than none; the others just update the members. The members are not reset between
// calls, so one reader serves one reply.
AnthropicStreamReader::Step AnthropicStreamReader::read(QByteArrayView payload) {
    const std::optional<QJsonObject> parsed = payloadObject(payload);
    if (!parsed) return {};
    const QJsonObject& event = *parsed;
    const std::optional<QString> type = jsonString(event.value(u"type"));
    if (!type) return {};

    if (*type == u"message_start") {
        const std::optional<QJsonObject> message = jsonObject(event.value(u"message"));
        const std::optional<QJsonObject> usage = message ? jsonObject(message->value(u"usage")) : std::nullopt;
        if (!usage) return {};
        // The input count is taken only from this event, while the two cache counts may be
        // replaced later by "message_delta". A count that is absent here becomes 0.
        inputTokens_ = jsonInteger(usage->value(u"input_tokens")).value_or(0);
        cacheCreationTokens_ = jsonInteger(usage->value(u"cache_creation_input_tokens")).value_or(0);
        cacheReadTokens_ = jsonInteger(usage->value(u"cache_read_input_tokens")).value_or(0);
        return {};
    }
    if (*type == u"content_block_start") {
        const qint64 index = jsonInteger(event.value(u"index")).value_or(0);
        const std::optional<QJsonObject> block = jsonObject(event.value(u"content_block"));
        const std::optional<QString> blockType = block ? jsonString(block->value(u"type")) : std::nullopt;
        if (!blockType) return {};
        if (*blockType == u"text") {
            // Starts the block empty, so a second start for the same index would drop the text
            // gathered under it.
            texts_[index] = QString();
        } else if (*blockType == u"tool_use") {
            ToolAccumulator tool;
            tool.id = jsonString(block->value(u"id")).value_or(QString());
            // The real name is looked up once here, because the later argument pieces carry only
            // the block's index.
            tool.name = names_.realName(jsonString(block->value(u"name")).value_or(QString()));
            tools_[index] = tool;
        }
        return {};
    }
    if (*type == u"content_block_delta") {
        const qint64 index = jsonInteger(event.value(u"index")).value_or(0);
        const std::optional<QJsonObject> delta = jsonObject(event.value(u"delta"));
        const std::optional<QString> deltaType = delta ? jsonString(delta->value(u"type")) : std::nullopt;
        if (!deltaType) return {};
        if (*deltaType == u"text_delta") {
            std::optional<QString> text = jsonString(delta->value(u"text"));
            if (!text) return {};
            // The append has to come before the move in the return, which empties the local
            // string. The map creates an entry for an index it has not seen, so text is kept even
            // when no start event came for its block.
            texts_[index].append(*text);
            return {Step::Kind::text, std::move(*text)};
        }
        if (*deltaType == u"thinking_delta") {
            std::optional<QString> thinking = jsonString(delta->value(u"thinking"));
            if (!thinking) return {};
            reasoning_.append(*thinking);
            return {Step::Kind::reasoning, std::move(*thinking)};
        }
        if (*deltaType == u"input_json_delta") {
            const std::optional<QString> piece = jsonString(delta->value(u"partial_json"));
            if (!piece) return {};
            // Looks the call up instead of creating it: without a start event there is no id or
            // name, so such a piece is dropped. Pieces are joined as plain text, and "{\"a\""
            // followed by ":1}" is JSON only once both are in.
            auto tool = tools_.find(index);
            if (tool != tools_.end()) tool->inputJSON.append(*piece);
        }
        return {};
    }
    if (*type == u"message_delta") {
        if (const std::optional<QJsonObject> delta = jsonObject(event.value(u"delta"))) {
            // Without a stop reason in the delta the earlier value stays, at first "end_turn".
            if (std::optional<QString> stop = jsonString(delta->value(u"stop_reason"))) stopReason_ = *stop;
        }
        if (const std::optional<QJsonObject> usage = jsonObject(event.value(u"usage"))) {
            // Counts replace the earlier ones and are not added up: 12 followed by 40 leaves 40. A
            // usage object without "output_tokens" sets the output count to 0, whereas an absent
            // cache count keeps the value from "message_start".
            outputTokens_ = jsonInteger(usage->value(u"output_tokens")).value_or(0);
            if (auto n = jsonInteger(usage->value(u"cache_creation_input_tokens"))) cacheCreationTokens_ = *n;
            if (auto n = jsonInteger(usage->value(u"cache_read_input_tokens"))) cacheReadTokens_ = *n;
        }
        return {};
    }
    if (*type == u"message_stop") {
        stopped_ = true;
        return {Step::Kind::stop, QString()};
    }
    // The exception leaves what was gathered so far in the members, so result() can still be
    // called after it.
    if (*type == u"error") throw AgentError::networkError(providerErrorText(event));
    return {};
}

AgentTurnResult AnthropicStreamReader::readMessage(const QByteArray& document, const ToolNameTable& names) {
    const std::optional<QJsonObject> parsed = payloadObject(document);
    const std::optional<QString> type = parsed ? jsonString(parsed->value(u"type")) : std::nullopt;
    if (type == QStringLiteral("error")) throw AgentError::networkError(providerErrorText(*parsed));
    // An empty optional equals neither string, so a document that did not parse passes the error
    // test above and ends here. Past this point `parsed` surely holds an object.
    if (type != QStringLiteral("message")) {
        throw AgentError::networkError(QStringLiteral("the model's answer is neither events nor a message"));
    }
    const QJsonObject& message = *parsed;
    QString content;
    QString reasoning;
    QList<ToolCallRequest> calls;
    for (const QJsonObject& block : jsonObjectList(message.value(u"content")).value_or(QList<QJsonObject>())) {
        const QString blockType = jsonString(block.value(u"type")).value_or(QString());
        if (blockType == u"text") {
            content += jsonString(block.value(u"text")).value_or(QString());
        } else if (blockType == u"thinking") {
            reasoning += jsonString(block.value(u"thinking")).value_or(QString());
        } else if (blockType == u"tool_use") {
            const QJsonValue input = block.value(u"input");
            QByteArray inputJSON;
            // Writes the input back as compact text, since a ToolCallRequest carries its arguments
            // as JSON bytes: { "a": 1 } becomes {"a":1}. Input that is neither an object nor an
            // array leaves the bytes empty.
            if (input.isObject()) inputJSON = QJsonDocument(input.toObject()).toJson(QJsonDocument::Compact);
            if (input.isArray()) inputJSON = QJsonDocument(input.toArray()).toJson(QJsonDocument::Compact);
            calls.append(ToolCallRequest(jsonString(block.value(u"id")).value_or(QString()),
                                         names.realName(jsonString(block.value(u"name")).value_or(QString())),
                                         inputJSON));
        }
    }
    const QJsonObject usage = jsonObject(message.value(u"usage")).value_or(QJsonObject());
    // A missing stop reason falls back to "end_turn", the same default the streamed path starts
    // from.
    return AgentTurnResult(content, calls, jsonInteger(usage.value(u"input_tokens")).value_or(0),
                           jsonInteger(usage.value(u"output_tokens")).value_or(0),
                           jsonString(message.value(u"stop_reason")).value_or(QStringLiteral("end_turn")),
                           jsonInteger(usage.value(u"cache_creation_input_tokens")).value_or(0),
                           jsonInteger(usage.value(u"cache_read_input_tokens")).value_or(0), reasoning);
}

AgentTurnResult AnthropicStreamReader::result() const {
    QString content;
    // QMap iterates in ascending key order, so the order of arrival does not matter. With text
    // "Hel" at index 0, a tool call at 1 and text "lo" at 2, the content is "Hello" and the call
    // is listed separately.
    for (const QString& text : texts_) content.append(text);
    QList<ToolCallRequest> calls;
    calls.reserve(tools_.size());
    for (const ToolAccumulator& tool : tools_) calls.append(tool.toRequest());
    return AgentTurnResult(content, calls, inputTokens_, outputTokens_, stopReason_, cacheCreationTokens_,
                           cacheReadTokens_, reasoning_);
}

}  // namespace qn
