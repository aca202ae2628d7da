#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonObject>
#include <QHash>
#include <QList>
#include <QString>
#include <optional>

#include "agent/turns/AgentMessage.h"
#include "agent/turns/AgentTool.h"
#include "agent/turns/AgentTurnResult.h"
#include "agent/turns/JsonFields.h"  // jsonObjectList
#include "agent/turns/ToolAccumulator.h"
#include "agent/turns/ToolCallRequest.h"
#include "agent/turns/ToolNames.h"
#include "spells/Spell.h"

// Wire format of the chat-completions route of OpenAI-compatible servers: the request
// body, the readers of a streamed and of a one-piece reply, and the finish reasons.
// Tool names travel under the wire names of a ToolNameTable built from the offered tools.

namespace qn {

// The chat-completions body: "model", "messages" (the composed system prompt first,
// when not empty), the token limit 4096 as "max_tokens" or "max_completion_tokens",
// "stream": true only when streaming, and "tools" (sorted by dotted name; tools whose
// schema is not a JSON object are left out) only when `tools` is not empty.
QJsonObject buildOpenAIRequest(const QList<AgentMessage>& messages, const Spell& spell,
                               const QList<AgentTool>& tools, const QString& modelName, bool stream,
                               bool useMaxCompletionTokens, const QString& systemPrefix);

// One history message as a chat-completions message object; tool names as `names`
// sends them.
QJsonObject openAIMessageDict(const AgentMessage& message, const ToolNameTable& names = {});

// Arguments of an earlier tool call made fit to send again: the trimmed text when it
// parses as a JSON object or array, else the first balanced {...} in it that parses,
// else "{}".
QString sanitizedToolArguments(const QString& arguments);

// "stop" -> "end_turn", "tool_calls" -> "tool_use", "length" -> "max_tokens",
// "content_filter" -> "stop_sequence"; anything else unchanged.
QString openAIFinishReasonToStopReason(const QString& finishReason);

// The "tool_calls" entries of a one-piece reply; never drops an entry. Arguments are
// taken as sent ("{}" when not a text); names are read back through `names`.
QList<ToolCallRequest> decodeOpenAIToolCalls(const QList<QJsonObject>& entries, const ToolNameTable& names = {});


// Reader of one streamed chat-completions reply, fed one "data: " payload at a time.
// Pure state: the caller hands the returned pieces to its callbacks (reasoning first,
// then text) before it feeds the next payload.
class OpenAIChatStreamReader {
public:
    // What one event contributes to the callbacks; empty pieces are not handed on.
    struct Pieces {
        QString reasoning;
        QString text;
    };

    // `providerLabel` names the provider in the error of an error event.
    // `names` maps the tool names the model sends back to the real ones.
    explicit OpenAIChatStreamReader(QString providerLabel, ToolNameTable names = {});

    // Reads one payload. Returns false when the reading ends ("[DONE]"). Payloads that
    // are not JSON objects and mistyped members are skipped. An event that carries an
    // "error" object is the server reporting a failure inside a successful reply: it
    // throws AgentError::networkError "<label> stream error — <message>".
    bool read(QByteArrayView payload, Pieces& out);

    // The turn as gathered so far.
    AgentTurnResult result() const;
    // Whether the reply ended as a whole one does: a finish reason or "[DONE]" came.
    bool ended() const { return ended_; }

private:
    bool ended_ = false;
    QString label_;
    ToolNameTable names_;
    QString text_;
    QString reasoning_;
    QList<ToolAccumulator> calls_;  // in order of first appearance
    QHash<qint64, qsizetype> indexToCall_;
    QString finishReason_ = QStringLiteral("stop");
    qint64 inputTokens_ = 0;
    qint64 outputTokens_ = 0;
};

// Reads a one-piece chat-completions reply body. Throws AgentError::parseError
// "malformed JSON from <label>" when the body is not a JSON object. The caller hands
// the visible text (when not empty) to its callback once.
AgentTurnResult parseOpenAINonStreamingBody(const QByteArray& body, const QString& providerLabel,
                                            const ToolNameTable& names = {});

// A streamed request answered with one JSON document instead of events: a whole reply
// (it has "choices") is read as parseOpenAINonStreamingBody reads it; an "error" object
// throws AgentError::networkError "<label> error — <message>"; anything else throws
// AgentError::networkError "the model's answer is neither events nor a reply".
AgentTurnResult parseOpenAIDocumentInsteadOfStream(const QByteArray& document, const QString& providerLabel,
                                                   const ToolNameTable& names = {});

}  // namespace qn
