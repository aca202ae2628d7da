#pragma once

#include <QByteArrayView>
#include <QMap>
#include <QString>

#include "agent/turns/AgentTurnResult.h"
#include "agent/turns/ToolAccumulator.h"
#include "agent/turns/ToolNames.h"

namespace qn {

// Gathers one streamed Messages reply from its event payloads (the text after
// "data: "): text blocks by index, tool calls by index, reasoning, token counts and
// the stop reason. Knows nothing of the network, so the same code decodes a reply
// from memory.
class AnthropicStreamReader {
public:
    // `names` maps the tool names the model sends back to the real ones.
    explicit AnthropicStreamReader(ToolNameTable names = {}) : names_(std::move(names)) {}

    // What the caller must do after one payload.
    struct Step {
        enum class Kind { none, text, reasoning, stop };
        Kind kind = Kind::none;
        QString text;  // the piece for `text` and `reasoning`
    };

    // Reads one payload. Payloads that are not JSON objects, lack a text "type" or
    // are of an unknown kind are skipped. An "error" event (the provider failing in
    // the middle of a successful reply) throws AgentError with the provider's text.
    Step read(QByteArrayView payload);

    // The turn so far: text blocks and tool calls in ascending index order.
    AgentTurnResult result() const;
    // Whether "message_stop" arrived: the reply is whole only then.
    bool stopped() const { return stopped_; }

    // A whole Messages reply sent as one JSON document instead of events (a server that
    // ignored "stream"): its text blocks joined, its tool calls, thinking, usage and stop
    // reason. An error document throws AgentError with the provider's text; anything
    // else that is no message throws AgentError "the model's answer is neither events
    // nor a message".
    static AgentTurnResult readMessage(const QByteArray& document, const ToolNameTable& names = {});

private:
    ToolNameTable names_;
    QMap<qint64, QString> texts_;
    QMap<qint64, ToolAccumulator> tools_;
    QString reasoning_;
    qint64 inputTokens_ = 0;
    qint64 outputTokens_ = 0;
    qint64 cacheCreationTokens_ = 0;
    qint64 cacheReadTokens_ = 0;
    QString stopReason_ = QStringLiteral("end_turn");
    bool stopped_ = false;
};

}  // namespace qn
