#pragma once

#include <QList>
#include <QString>

#include "agent/ToolCallRequest.h"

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
    AgentTurnResult(QString content, QList<ToolCallRequest> toolCalls, qint64 inputTokens,
                    qint64 outputTokens, QString stopReason, qint64 cacheCreationTokens,
                    qint64 cacheReadTokens, QString reasoningText)
        : content(std::move(content)), toolCalls(std::move(toolCalls)), inputTokens(inputTokens),
          outputTokens(outputTokens), stopReason(std::move(stopReason)),
          cacheCreationTokens(cacheCreationTokens), cacheReadTokens(cacheReadTokens),
          reasoningText(std::move(reasoningText)) {}

    friend bool operator==(const AgentTurnResult&, const AgentTurnResult&) = default;
};

}  // namespace qn
