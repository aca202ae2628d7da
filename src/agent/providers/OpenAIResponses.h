#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include "agent/turns/AgentMessage.h"
#include "agent/turns/AgentTool.h"
#include "agent/turns/AgentTurnResult.h"
#include "agent/turns/ToolAccumulator.h"
#include "agent/turns/ToolNames.h"
#include "spells/Spell.h"

// Wire format of OpenAI's Responses API, the route of its reasoning models. Tool names
// travel under the wire names of a ToolNameTable built from the offered tools; call
// arguments go out as stored.

namespace qn {

// The Responses body: "model", "input" (the composed system prompt first, when not
// empty), "stream": true, "reasoning": {"summary": "auto"}, and "tools" in the order
// given only when `tools` is not empty. No token limit.
QJsonObject buildResponsesAPIRequest(const QList<AgentMessage>& messages, const Spell& spell,
                                     const QList<AgentTool>& tools, const QString& modelName,
                                     const QString& systemPrefix);

// Reader of one Responses event stream, fed one "data: " payload at a time. Pure
// state: the caller hands the returned pieces to its callbacks before it feeds the
// next payload.
class OpenAIResponsesStreamReader {
public:
    struct Pieces {
        QString reasoning;
        QString text;
    };

    // `providerLabel` names the provider in the error of a failure event.
    // `names` maps the tool names the model sends back to the real ones.
    explicit OpenAIResponsesStreamReader(QString providerLabel, ToolNameTable names = {});

    // Reads one payload. Returns false when the reading ends ("[DONE]"). Payloads that
    // are not JSON objects and mistyped members are skipped. An "error" or
    // "response.failed" event is the server reporting a failure inside a successful
    // reply: it throws AgentError::networkError "<label> stream error — <message>".
    bool read(QByteArrayView payload, Pieces& out);

    AgentTurnResult result() const;
    // Whether "response.completed" (or "response.incomplete", a reply its token limit
    // ended) came: the reply is whole only then.
    bool completed() const { return completed_; }

    // A streamed request answered with one JSON document instead of events: a whole
    // response object (its "output" items: messages, function calls and reasoning
    // summaries) is read as the events would have been; an "error" throws
    // AgentError::networkError "<label> error — <message>"; anything else throws
    // AgentError::networkError "the model's answer is neither events nor a reply".
    static AgentTurnResult readDocument(const QByteArray& document, const QString& providerLabel,
                                        const ToolNameTable& names = {});

private:
    ToolAccumulator& accumulator(const QString& key);
    bool completed_ = false;

    QString label_;
    ToolNameTable names_;
    QString text_;
    QString reasoning_;
    QHash<QString, ToolAccumulator> calls_;  // by call id
    QStringList order_;                      // call ids in order of first appearance
    QHash<QString, QString> itemToCall_;     // output item id -> call id
    QString stopReason_ = QStringLiteral("end_turn");
    qint64 inputTokens_ = 0;
    qint64 outputTokens_ = 0;
};

}  // namespace qn
