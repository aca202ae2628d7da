/*
 * Builds the request body of the Responses route from the history and reads the reply back into an
 * AgentTurnResult. In a streamed reply, read() takes one event payload at a time, hands out new
 * text or reasoning, and adds it to the members that result() turns into the finished turn. Tool
 * calls are pieced together under a key, normally the call id, from an event that announces the
 * call and events with argument fragments. readDocument() needs none of that state and reads a
 * whole reply from one JSON document.
 */
#include "agent/providers/OpenAIResponses.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "agent/turns/AgentError.h"
#include "agent/turns/JsonFields.h"
#include "agent/turns/Prompts.h"
#include "agent/turns/ServiceText.h"

namespace qn {
namespace {

QJsonObject item(std::initializer_list<QPair<QString, QJsonValue>> members) { return QJsonObject(members); }

QString failureMessage(const QJsonObject& error) {
    // Falls back step by step, and blank text counts as missing: a message of spaces with the code
    // "rate_limit" gives "rate_limit". With neither, the fixed words keep the error from ending
    // after its dash.
    QString message = jsonString(error.value(QLatin1String("message"))).value_or(QString()).trimmed();
    if (message.isEmpty()) message = jsonString(error.value(QLatin1String("code"))).value_or(QString()).trimmed();
    if (message.isEmpty()) message = QStringLiteral("no details given");
    return message;
}

}  // namespace

QJsonObject buildResponsesAPIRequest(const QList<AgentMessage>& messages, const Spell& spell,
                                     const QList<AgentTool>& tools, const QString& modelName,
                                     const QString& systemPrefix) {
    // Names must go out in the same wire form in the tool list and in earlier calls, so one table
    // serves both loops below.
    const ToolNameTable names(tools);
    QJsonArray input;
    const QString system = composedSystemPrompt(systemPrefix, spell.systemPrompt);
    if (!system.isEmpty()) {
        input.append(item({{QStringLiteral("role"), QStringLiteral("system")}, {QStringLiteral("content"), system}}));
    }
    for (const AgentMessage& message : messages) {
        switch (message.role) {
        case AgentMessage::Role::user:
            input.append(
                item({{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), message.content}}));
            break;
        case AgentMessage::Role::assistant:
            // A turn that only called tools has no text, and then no assistant message is sent.
            // Each call becomes an item of its own in input, after the text: empty content with
            // two calls gives two items.
            if (!message.content.isEmpty()) {
                input.append(item({{QStringLiteral("role"), QStringLiteral("assistant")},
                                   {QStringLiteral("content"), message.content}}));
            }
            if (message.toolCalls) {
                for (const ToolCallRequest& call : *message.toolCalls) {
                    // Arguments are sent as JSON text, not as a nested object. Bytes that are not
                    // valid UTF-8 cannot go into that text and are replaced by an empty object.
                    input.append(item({{QStringLiteral("type"), QStringLiteral("function_call")},
                                       {QStringLiteral("call_id"), call.id},
                                       {QStringLiteral("name"), names.wireName(call.name)},
                                       {QStringLiteral("arguments"), strictUtf8(call.inputJSON).value_or(QStringLiteral("{}"))}}));
                }
            }
            break;
        case AgentMessage::Role::tool:
            input.append(item({{QStringLiteral("type"), QStringLiteral("function_call_output")},
                               {QStringLiteral("call_id"), message.toolUseID.value_or(QString())},
                               {QStringLiteral("output"), message.content}}));
            break;
        }
    }

    QJsonObject body{
        {QStringLiteral("model"), modelName},
        {QStringLiteral("input"), input},
        {QStringLiteral("stream"), true},
        {QStringLiteral("reasoning"), QJsonObject{{QStringLiteral("summary"), QStringLiteral("auto")}}},
    };
    if (!tools.isEmpty()) {
        QJsonArray wireTools;
        for (const AgentTool& tool : tools) {
            const QJsonDocument schema = QJsonDocument::fromJson(tool.inputSchemaJSON);
            // A schema that does not parse as an object becomes an empty one, so the tool stays on
            // offer; the chat-completions body leaves such a tool out.
            wireTools.append(item({{QStringLiteral("type"), QStringLiteral("function")},
                                   {QStringLiteral("name"), names.wireName(tool.name)},
                                   {QStringLiteral("description"), tool.description},
                                   {QStringLiteral("parameters"), schema.isObject() ? schema.object() : QJsonObject()}}));
        }
        body.insert(QStringLiteral("tools"), wireTools);
    }
    return body;
}

OpenAIResponsesStreamReader::OpenAIResponsesStreamReader(QString providerLabel, ToolNameTable names)
    : label_(std::move(providerLabel)), names_(std::move(names)) {}

// Finds the call under key or starts one. order_ gets the key only when the call is new, so it
// holds each key once, in order of first appearance, which is the order result() returns.
ToolAccumulator& OpenAIResponsesStreamReader::accumulator(const QString& key) {
    auto found = calls_.find(key);
    if (found == calls_.end()) {
        order_.append(key);
        found = calls_.insert(key, ToolAccumulator());
    }
    return *found;
}

bool OpenAIResponsesStreamReader::read(QByteArrayView payload, Pieces& out) {
    out = Pieces();
    // Must come before parsing: "[DONE]" is not valid JSON and would otherwise be skipped like any
    // unreadable payload, with true returned. completed_ is not set by it.
    if (payload == "[DONE]") return false;
    const QJsonDocument document = QJsonDocument::fromJson(payload.toByteArray());
    if (!document.isObject()) return true;
    const QJsonObject event = document.object();
    const auto type = jsonString(event.value(QLatin1String("type")));
    if (!type) return true;

    if (*type == QLatin1String("response.reasoning_summary_text.delta")) {
        if (auto delta = jsonString(event.value(QLatin1String("delta"))); delta && !delta->isEmpty()) {
            reasoning_ += *delta;
            out.reasoning = *delta;
        }
    } else if (*type == QLatin1String("response.output_text.delta")) {
        if (auto delta = jsonString(event.value(QLatin1String("delta"))); delta && !delta->isEmpty()) {
            text_ += *delta;
            out.text = *delta;
        }
    } else if (*type == QLatin1String("response.output_item.added")) {
        const auto added = jsonObject(event.value(QLatin1String("item")));
        // Messages and reasoning items are announced by the same event; their content arrives
        // through the delta events above, so only function calls matter here.
        if (!added || jsonString(added->value(QLatin1String("type"))) != QStringLiteral("function_call")) return true;
        const auto callID = jsonString(added->value(QLatin1String("call_id")));
        if (!callID) return true;
        ToolAccumulator& call = accumulator(*callID);
        call.id = *callID;
        if (auto name = jsonString(added->value(QLatin1String("name")))) call.name = names_.realName(*name);
        // Argument deltas may name only the output item; remember whose call it is.
        if (auto itemID = jsonString(added->value(QLatin1String("id"))); itemID && !itemID->isEmpty()) {
            itemToCall_.insert(*itemID, *callID);
        }
    } else if (*type == QLatin1String("response.function_call_arguments.delta")) {
        // call_id wins over item_id. If item "fc_1" was announced with call id "call_9", a delta
        // naming only "fc_1" lands under "call_9"; an item that was not announced serves as its
        // own key.
        QString key;
        if (auto callID = jsonString(event.value(QLatin1String("call_id")))) {
            key = *callID;
        } else if (auto itemID = jsonString(event.value(QLatin1String("item_id")))) {
            key = itemToCall_.value(*itemID, *itemID);
        }
        const auto delta = jsonString(event.value(QLatin1String("delta")));
        if (key.isEmpty() || !delta) return true;
        ToolAccumulator& call = accumulator(key);
        // A fragment can come for a call that was not announced. Without an id, result() would
        // leave the call out.
        if (call.id.isEmpty()) call.id = key;
        call.inputJSON += *delta;
    } else if (*type == QLatin1String("response.completed") || *type == QLatin1String("response.incomplete")) {
        const auto response = jsonObject(event.value(QLatin1String("response")));
        // Without a response object the event does not count as the end, and completed_ stays
        // false.
        if (!response) return true;
        completed_ = true;
        if (const auto usage = jsonObject(response->value(QLatin1String("usage")))) {
            if (auto n = jsonInteger(usage->value(QLatin1String("input_tokens")))) inputTokens_ = *n;
            if (auto n = jsonInteger(usage->value(QLatin1String("output_tokens")))) outputTokens_ = *n;
        }
        // Whether tools were called is judged from the calls gathered so far, not from the event.
        // The incomplete event overrides both: a cut-off answer with a tool call gives
        // "max_tokens", not "tool_use".
        stopReason_ = calls_.isEmpty() ? QStringLiteral("end_turn") : QStringLiteral("tool_use");
        if (*type == QLatin1String("response.incomplete")) stopReason_ = QStringLiteral("max_tokens");
    } else if (*type == QLatin1String("error")) {
        // Here message and code sit in the event itself; response.failed keeps them further down,
        // in the error object of its response.
        throw AgentError::networkError(label_ + QStringLiteral(" stream error \u2014 ") + failureMessage(event));
    } else if (*type == QLatin1String("response.failed")) {
        const QJsonObject response = jsonObject(event.value(QLatin1String("response"))).value_or(QJsonObject());
        const QJsonObject error = jsonObject(response.value(QLatin1String("error"))).value_or(QJsonObject());
        throw AgentError::networkError(label_ + QStringLiteral(" stream error \u2014 ") + failureMessage(error));
    }
    return true;
}

AgentTurnResult OpenAIResponsesStreamReader::readDocument(const QByteArray& document, const QString& providerLabel,
                                                          const ToolNameTable& names) {
    // Text that is not a JSON object gives an empty root, which has neither error nor output and
    // so ends in the second throw below.
    const QJsonObject root = QJsonDocument::fromJson(document).object();
    if (const auto error = jsonObject(root.value(QLatin1String("error")))) {
        throw AgentError::networkError(providerLabel + QStringLiteral(" error \u2014 ") + failureMessage(*error));
    }
    const auto output = jsonObjectList(root.value(QLatin1String("output")));
    if (!output) throw AgentError::networkError(QStringLiteral("the model's answer is neither events nor a reply"));
    QString text;
    QString reasoning;
    QList<ToolCallRequest> calls;
    for (const QJsonObject& entry : *output) {
        const QString type = jsonString(entry.value(QLatin1String("type"))).value_or(QString());
        if (type == QLatin1String("message")) {
            // Parts are joined without a separator; a missing content list counts as empty, and
            // parts of other types are passed over.
            for (const QJsonObject& part : jsonObjectList(entry.value(QLatin1String("content"))).value_or(QList<QJsonObject>())) {
                if (jsonString(part.value(QLatin1String("type"))) == QStringLiteral("output_text"))
                    text += jsonString(part.value(QLatin1String("text"))).value_or(QString());
            }
        } else if (type == QLatin1String("reasoning")) {
            for (const QJsonObject& part : jsonObjectList(entry.value(QLatin1String("summary"))).value_or(QList<QJsonObject>()))
                reasoning += jsonString(part.value(QLatin1String("text"))).value_or(QString());
        } else if (type == QLatin1String("function_call")) {
            const QString id = jsonString(entry.value(QLatin1String("call_id"))).value_or(QString());
            // Without a call id the tool's output could not be matched to this call later, so the
            // entry is skipped.
            if (id.isEmpty()) continue;
            const QString arguments = jsonString(entry.value(QLatin1String("arguments"))).value_or(QString());
            calls.append(ToolCallRequest(id, names.realName(jsonString(entry.value(QLatin1String("name"))).value_or(QString())),
                                         arguments.isEmpty() ? QByteArrayLiteral("{}") : arguments.toUtf8()));
        }
    }
    const QJsonObject usage = jsonObject(root.value(QLatin1String("usage"))).value_or(QJsonObject());
    QString stopReason = calls.isEmpty() ? QStringLiteral("end_turn") : QStringLiteral("tool_use");
    if (jsonString(root.value(QLatin1String("status"))) == QStringLiteral("incomplete")) stopReason = QStringLiteral("max_tokens");
    return AgentTurnResult(text, calls, jsonInteger(usage.value(QLatin1String("input_tokens"))).value_or(0),
                           jsonInteger(usage.value(QLatin1String("output_tokens"))).value_or(0), stopReason, 0, 0,
                           reasoning);
}

AgentTurnResult OpenAIResponsesStreamReader::result() const {
    QList<ToolCallRequest> calls;
    for (const QString& key : order_) {
        // calls_ is const here, so the lookup inserts nothing, and result() can be called again
        // while the reply is still coming in.
        const ToolAccumulator& call = calls_[key];
        if (call.id.isEmpty()) continue;
        calls.append(call.toRequest(QByteArrayLiteral("{}")));
    }
    return AgentTurnResult(text_, calls, inputTokens_, outputTokens_, stopReason_, 0, 0, reasoning_);
}

}  // namespace qn
