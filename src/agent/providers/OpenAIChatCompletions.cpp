/*
 * Translates between the program's agent turns and the OpenAI chat completions format, in both
 * directions. Outgoing, buildOpenAIRequest() puts the system prompt, the message history and the
 * tool definitions into one body, with a single name table for all tool names. Incoming,
 * OpenAIChatStreamReader::read() gathers streamed payloads until the reply ends and result() makes
 * the turn from them, while the two parse functions handle a reply that came as one document. Stop
 * reasons are mapped to one common set on each incoming path.
 */
#include "agent/providers/OpenAIChatCompletions.h"

#include <QJsonDocument>
#include <algorithm>

#include "agent/turns/AgentError.h"
#include "agent/turns/JsonFields.h"
#include "agent/turns/Prompts.h"
#include "agent/turns/ServiceText.h"
#include "agent/turns/ToolNames.h"

namespace qn {
namespace {

// Parses as the platform's JSON reader does by default: a top-level object or array.
bool parsesAsJson(const QString& text) {
    QJsonParseError error;
    QJsonDocument::fromJson(text.toUtf8(), &error);
    return error.error == QJsonParseError::NoError;
}

// The arguments go out as a string holding JSON, not as a nested object. They are cleaned up here
// because a call from the history may hold whatever text the model once produced; bytes that
// strictUtf8 gives no text for are sent as "{}".
QJsonObject toolCallDict(const ToolCallRequest& call, const ToolNameTable& names) {
    const QString arguments = sanitizedToolArguments(strictUtf8(call.inputJSON).value_or(QStringLiteral("{}")));
    return QJsonObject{
        {QStringLiteral("id"), call.id},
        {QStringLiteral("type"), QStringLiteral("function")},
        {QStringLiteral("function"),
         QJsonObject{{QStringLiteral("name"), names.wireName(call.name)}, {QStringLiteral("arguments"), arguments}}},
    };
}

}  // namespace

// Turns one history message into its wire form. The same `names` must be used for the tool
// definitions of the request, or a past call would name a tool the request does not define.
QJsonObject openAIMessageDict(const AgentMessage& message, const ToolNameTable& names) {
    switch (message.role) {
    case AgentMessage::Role::user:
        return {{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), message.content}};
    case AgentMessage::Role::assistant: {
        QJsonObject dict{{QStringLiteral("role"), QStringLiteral("assistant")}};
        const bool hasCalls = message.toolCalls && !message.toolCalls->isEmpty();
        // With tool calls and no text, "content" is left out altogether. Only a message with
        // neither gets an empty "content" further down, so that it still carries one of the two
        // fields.
        if (!message.content.isEmpty()) dict.insert(QStringLiteral("content"), message.content);
        if (hasCalls) {
            QJsonArray calls;
            for (const ToolCallRequest& call : *message.toolCalls) calls.append(toolCallDict(call, names));
            dict.insert(QStringLiteral("tool_calls"), calls);
        }
        if (message.content.isEmpty() && !hasCalls) dict.insert(QStringLiteral("content"), QString());
        return dict;
    }
    case AgentMessage::Role::tool:
        return {{QStringLiteral("role"), QStringLiteral("tool")},
                {QStringLiteral("tool_call_id"), message.toolUseID.value_or(QString())},
                {QStringLiteral("content"), message.content}};
    }
    return {};
}

QJsonObject buildOpenAIRequest(const QList<AgentMessage>& messages, const Spell& spell,
                               const QList<AgentTool>& tools, const QString& modelName, bool stream,
                               bool useMaxCompletionTokens, const QString& systemPrefix) {
    QJsonArray wireMessages;
    // The system prompt travels as the first message of the list, and an empty one adds no
    // message.
    const QString system = composedSystemPrompt(systemPrefix, spell.systemPrompt);
    if (!system.isEmpty()) {
        wireMessages.append(QJsonObject{{QStringLiteral("role"), QStringLiteral("system")},
                                        {QStringLiteral("content"), system}});
    }
    // Built from the full tool list before any message is converted, so that past calls and
    // definitions get the same wire names.
    const ToolNameTable names(tools);
    for (const AgentMessage& message : messages) wireMessages.append(openAIMessageDict(message, names));

    // The limit of 4096 is the same under either key; the flag only decides which of the two names
    // is sent.
    QJsonObject body{
        {QStringLiteral("model"), modelName},
        {QStringLiteral("messages"), wireMessages},
        {useMaxCompletionTokens ? QStringLiteral("max_completion_tokens") : QStringLiteral("max_tokens"), 4096},
    };
    if (stream) body.insert(QStringLiteral("stream"), true);

    if (!tools.isEmpty()) {
        // Sorts pointers into `tools`, which avoids copying the tools and leaves the caller's list
        // as it was. The order follows the real names, not the wire names, so the same tools in a
        // different order give the same list; tools with equal names keep their given order.
        QList<const AgentTool*> sorted;
        for (const AgentTool& tool : tools) sorted.append(&tool);
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const AgentTool* a, const AgentTool* b) { return a->name < b->name; });
        QJsonArray wireTools;
        for (const AgentTool* tool : sorted) {
            const QJsonDocument schema = QJsonDocument::fromJson(tool->inputSchemaJSON);
            // A tool whose schema is not a JSON object is left out of the request, and the others
            // are still sent.
            if (!schema.isObject()) continue;
            wireTools.append(QJsonObject{
                {QStringLiteral("type"), QStringLiteral("function")},
                {QStringLiteral("function"),
                 QJsonObject{{QStringLiteral("name"), names.wireName(tool->name)},
                             {QStringLiteral("description"), tool->description},
                             {QStringLiteral("parameters"), schema.object()}}},
            });
        }
        body.insert(QStringLiteral("tools"), wireTools);
    }
    return body;
}

// Returns text that parses as JSON, whatever comes in. Blank input gives "{}", text that parses is
// returned trimmed, and otherwise the first brace-delimited part that parses is taken. A bare
// value such as 42 is neither an object nor an array and holds no braces, so it ends as "{}".
QString sanitizedToolArguments(const QString& arguments) {
    const QString trimmed = arguments.trimmed();
    if (trimmed.isEmpty()) return QStringLiteral("{}");
    if (parsesAsJson(trimmed)) return trimmed;

    // Finds an object inside surrounding text by counting braces. In Sure: {"a":1} done, the
    // opening brace is at 6 and the closing one at 12, so sliced(6, 7) gives {"a":1}.
    int depth = 0;
    qsizetype start = -1;
    for (qsizetype i = 0; i < trimmed.size(); ++i) {
        const QChar c = trimmed.at(i);
        if (c == QLatin1Char('{')) {
            if (depth == 0) start = i;
            ++depth;
        } else if (c == QLatin1Char('}')) {
            // Depth 1 means this brace closes the outermost object; a nested one closes at depth 2
            // or more and only lowers the count.
            if (depth == 1 && start >= 0) {
                const QString candidate = trimmed.sliced(start, i - start + 1);
                if (parsesAsJson(candidate)) return candidate;
                // The candidate did not parse, so the search starts afresh after it: in {x}
                // {"a":1} the first part fails and the second is returned.
                depth = 0;
            } else {
                --depth;
            }
        }
    }
    return QStringLiteral("{}");
}

// Maps to the stop reasons that the Anthropic reader passes on, so later code can treat both kinds
// of provider alike: "length" becomes "max_tokens". A value not listed here is returned unchanged.
QString openAIFinishReasonToStopReason(const QString& finishReason) {
    if (finishReason == QLatin1String("stop")) return QStringLiteral("end_turn");
    if (finishReason == QLatin1String("tool_calls")) return QStringLiteral("tool_use");
    if (finishReason == QLatin1String("length")) return QStringLiteral("max_tokens");
    if (finishReason == QLatin1String("content_filter")) return QStringLiteral("stop_sequence");
    return finishReason;
}

// Gives one call for each entry, in the same order, with empty strings for a missing id or name.
// The arguments are kept as the model wrote them; they are cleaned up only when the call is sent
// back in a later request.
QList<ToolCallRequest> decodeOpenAIToolCalls(const QList<QJsonObject>& entries, const ToolNameTable& names) {
    QList<ToolCallRequest> calls;
    calls.reserve(entries.size());
    for (const QJsonObject& entry : entries) {
        const QString id = jsonString(entry.value(QLatin1String("id"))).value_or(QString());
        const QJsonObject function = jsonObject(entry.value(QLatin1String("function"))).value_or(QJsonObject());
        const QString name = names.realName(jsonString(function.value(QLatin1String("name"))).value_or(QString()));
        // Only absent arguments become "{}"; an empty string stays empty.
        const QString arguments =
            jsonString(function.value(QLatin1String("arguments"))).value_or(QStringLiteral("{}"));
        calls.append(ToolCallRequest(id, name, arguments.toUtf8()));
    }
    return calls;
}

// ---- streamed reply

OpenAIChatStreamReader::OpenAIChatStreamReader(QString providerLabel, ToolNameTable names)
    : label_(std::move(providerLabel)), names_(std::move(names)) {}

// Returns false only for the closing "[DONE]" marker. A finish reason also marks the reply as
// ended but returns true, because a payload with the token usage may still follow it. Payloads
// that are not JSON objects are skipped.
bool OpenAIChatStreamReader::read(QByteArrayView payload, Pieces& out) {
    // Cleared first, so that a payload without text or reasoning does not hand the caller the
    // previous pieces again.
    out = Pieces();
    if (payload == "[DONE]") {
        ended_ = true;
        return false;
    }
    const QJsonDocument document = QJsonDocument::fromJson(payload.toByteArray());
    if (!document.isObject()) return true;
    const QJsonObject event = document.object();

    // Tested before anything else in the event is read, so an error payload adds nothing to the
    // turn. A message of blanks only is trimmed to nothing and replaced by the fixed text.
    if (const auto error = jsonObject(event.value(QLatin1String("error")))) {
        QString message = jsonString(error->value(QLatin1String("message"))).value_or(QString()).trimmed();
        if (message.isEmpty()) message = QStringLiteral("no details given");
        throw AgentError::networkError(label_ + QStringLiteral(" stream error \u2014 ") + message);
    }

    // Read before the choices, because the payload that carries the usage may have an empty
    // "choices" list and would return just below. The counts replace earlier ones, and an absent
    // count leaves the earlier one in place.
    if (const auto usage = jsonObject(event.value(QLatin1String("usage")))) {
        if (auto n = jsonInteger(usage->value(QLatin1String("prompt_tokens")))) inputTokens_ = *n;
        if (auto n = jsonInteger(usage->value(QLatin1String("completion_tokens")))) outputTokens_ = *n;
    }

    const auto choices = jsonObjectList(event.value(QLatin1String("choices")));
    if (!choices || choices->isEmpty()) return true;
    const QJsonObject& choice = choices->first();
    // Has to come before the delta test, since a closing choice without a delta would otherwise
    // leave the finish reason unread.
    if (auto reason = jsonString(choice.value(QLatin1String("finish_reason")))) {
        finishReason_ = *reason;
        ended_ = true;
    }

    const auto delta = jsonObject(choice.value(QLatin1String("delta")));
    if (!delta) return true;

    // Reasoning and text are tested independently, so one payload can fill both pieces.
    if (auto reasoning = jsonString(delta->value(QLatin1String("reasoning_content"))); reasoning && !reasoning->isEmpty()) {
        reasoning_ += *reasoning;
        out.reasoning = *reasoning;
    }
    if (auto content = jsonString(delta->value(QLatin1String("content"))); content && !content->isEmpty()) {
        text_ += *content;
        out.text = *content;
    }

    // Each fragment is first matched to a call in `calls_`: by its index if it has one, else by
    // the presence of an id, which starts a new call. With neither, it continues the latest call,
    // or starts the first one if there is none.
    if (const auto fragments = jsonObjectList(delta->value(QLatin1String("tool_calls")))) {
        for (const QJsonObject& fragment : *fragments) {
            const QString id = jsonString(fragment.value(QLatin1String("id"))).value_or(QString());
            qsizetype position;
            if (const auto index = jsonInteger(fragment.value(QLatin1String("index")))) {
                // Maps the provider's index to a position in `calls_`, as the indexes need not
                // start at 0 or be without gaps. Fragments with indexes 3, 5, 3 go to positions 0,
                // 1, 0.
                const auto found = indexToCall_.constFind(*index);
                if (found != indexToCall_.cend()) {
                    position = *found;
                } else {
                    calls_.append(ToolAccumulator());
                    position = calls_.size() - 1;
                    indexToCall_.insert(*index, position);
                }
            } else if (!id.isEmpty() || calls_.isEmpty()) {
                calls_.append(ToolAccumulator());
                position = calls_.size() - 1;
            } else {
                position = calls_.size() - 1;
            }
            // The reference is taken only after the possible append above, which may move the
            // list's elements.
            ToolAccumulator& call = calls_[position];
            // An empty id or name in a later fragment must not wipe out the one already stored.
            // The arguments are the part that is appended, piece after piece.
            if (!id.isEmpty()) call.id = id;
            if (const auto function = jsonObject(fragment.value(QLatin1String("function")))) {
                if (auto name = jsonString(function->value(QLatin1String("name"))); name && !name->isEmpty()) {
                    call.name = names_.realName(*name);
                }
                if (auto arguments = jsonString(function->value(QLatin1String("arguments")))) {
                    call.inputJSON += *arguments;
                }
            }
        }
    }
    return true;
}

AgentTurnResult OpenAIChatStreamReader::result() const {
    QList<ToolCallRequest> calls;
    for (const ToolAccumulator& call : calls_) {
        // A call that never got an id is left out: its result goes back under "tool_call_id" and
        // could not be matched to it.
        if (call.id.isEmpty()) continue;
        calls.append(call.toRequest(QByteArrayLiteral("{}")));
    }
    // The two zeros stand where the Anthropic reader passes its cache token counts; this reader
    // gathers none.
    return AgentTurnResult(text_, calls, inputTokens_, outputTokens_, openAIFinishReasonToStopReason(finishReason_), 0,
                           0, reasoning_);
}

// ---- one-piece reply

AgentTurnResult parseOpenAIDocumentInsteadOfStream(const QByteArray& document, const QString& providerLabel,
                                                   const ToolNameTable& names) {
    // Invalid JSON gives an empty object here, so both lookups below find nothing and the last
    // throw reports it. A "choices" array is tested first and therefore wins over an "error"
    // object in the same document.
    const QJsonObject root = QJsonDocument::fromJson(document).object();
    if (root.value(QLatin1String("choices")).isArray()) return parseOpenAINonStreamingBody(document, providerLabel, names);
    if (const auto error = jsonObject(root.value(QLatin1String("error")))) {
        QString message = jsonString(error->value(QLatin1String("message"))).value_or(QString()).trimmed();
        if (message.isEmpty()) message = QStringLiteral("no details given");
        throw AgentError::networkError(providerLabel + QStringLiteral(" error \u2014 ") + message);
    }
    throw AgentError::networkError(QStringLiteral("the model's answer is neither events nor a reply"));
}

AgentTurnResult parseOpenAINonStreamingBody(const QByteArray& body, const QString& providerLabel,
                                            const ToolNameTable& names) {
    const QJsonDocument document = QJsonDocument::fromJson(body);
    // Only a body that is not a JSON object is refused. Every later field has a fallback, so {}
    // gives a turn with no text, no calls and zero counts.
    if (!document.isObject()) throw AgentError::parseError(QStringLiteral("malformed JSON from ") + providerLabel);
    const QJsonObject root = document.object();

    QJsonObject choice;
    if (const auto choices = jsonObjectList(root.value(QLatin1String("choices"))); choices && !choices->isEmpty()) {
        choice = choices->first();
    }
    const QJsonObject message = jsonObject(choice.value(QLatin1String("message"))).value_or(QJsonObject());
    const QString text = jsonString(message.value(QLatin1String("content"))).value_or(QString());
    const QList<ToolCallRequest> calls =
        decodeOpenAIToolCalls(jsonObjectList(message.value(QLatin1String("tool_calls"))).value_or(QList<QJsonObject>()), names);
    // A missing finish reason is read as "stop", which the mapping below turns into "end_turn".
    const QString finishReason = jsonString(choice.value(QLatin1String("finish_reason"))).value_or(QStringLiteral("stop"));
    const QJsonObject usage = jsonObject(root.value(QLatin1String("usage"))).value_or(QJsonObject());
    const qint64 input = jsonInteger(usage.value(QLatin1String("prompt_tokens"))).value_or(0);
    const qint64 output = jsonInteger(usage.value(QLatin1String("completion_tokens"))).value_or(0);
    return AgentTurnResult(text, calls, input, output, openAIFinishReasonToStopReason(finishReason), 0, 0, QString());
}

}  // namespace qn
