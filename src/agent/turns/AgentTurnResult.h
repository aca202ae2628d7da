#pragma once

#include <QList>
#include <QString>

#include "agent/turns/ToolCallRequest.h"

namespace qn {

// The outcome of one completed model turn.
struct AgentTurnResult {
    QString content;                  // all visible text pieces joined without separator
    QList<ToolCallRequest> toolCalls;  // in the provider's order
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    // In the Anthropic Messages vocabulary ("end_turn", "tool_use", "max_tokens", ...);
    // another word from a provider is passed through unchanged.
    QString stopReason = QStringLiteral("end_turn");
    qint64 cacheCreationTokens = 0;
    qint64 cacheReadTokens = 0;
    QString reasoningText;            // all reasoning pieces joined without separator

    AgentTurnResult() = default;
    AgentTurnResult(QString contentArg, QList<ToolCallRequest> toolCallsArg, qint64 inputTokensArg,
                    qint64 outputTokensArg, QString stopReasonArg, qint64 cacheCreationTokensArg,
                    qint64 cacheReadTokensArg, QString reasoningTextArg)
        : content(std::move(contentArg)), toolCalls(std::move(toolCallsArg)), inputTokens(inputTokensArg),
          outputTokens(outputTokensArg), stopReason(std::move(stopReasonArg)),
          cacheCreationTokens(cacheCreationTokensArg), cacheReadTokens(cacheReadTokensArg),
          reasoningText(std::move(reasoningTextArg)) {}

    friend bool operator==(const AgentTurnResult&, const AgentTurnResult&) = default;
};

}  // namespace qn
