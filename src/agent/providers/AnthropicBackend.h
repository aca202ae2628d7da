#pragma once

#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <optional>

#include "agent/turns/InferenceBackend.h"

namespace qn {

// The model turn over the Anthropic Messages API: one streamed request per call,
// with prompt caching on the system prompt and the newest message, adaptive thinking
// for the larger model families, and tool names in the underscore form.
//
// Failures: AgentError::missingAPIKey (nothing sent), AgentError::networkError
// "non-HTTP response" / "HTTP <status>" (the error body is not read), an "error" event
// inside the reply as AgentError::networkError with the provider's text,
// TransportError for a failed transfer, CancelledError.
class AnthropicBackend : public InferenceBackend {
public:
    // The provider's public address, used when neither the constructor nor
    // ANTHROPIC_BASE_URL names another.
    static QUrl defaultBaseUrl();
    // Idle time after which a transfer fails (no byte sent or received).
    static constexpr int kTransferTimeoutMs = 60'000;

    // `baseUrl` (without "/v1/messages") overrides the environment variable
    // ANTHROPIC_BASE_URL, which overrides defaultBaseUrl().
    explicit AnthropicBackend(QString apiKey, std::optional<QUrl> baseUrl = std::nullopt);

    const QString& apiKey() const { return apiKey_; }
    // The base address + "/v1/messages".
    const QUrl& endpoint() const { return endpoint_; }

    using InferenceBackend::stream;
    QCoro::Task<AgentTurnResult> stream(const QList<AgentMessage>& messages, const Spell& spell,
                                        const QList<AgentTool>& tools, OnDelta onDelta, OnReasoning onReasoning,
                                        CancelToken cancel) override;

    // The request body: messages (the last one marked for caching), model (the
    // spell's model without its provider), "max_tokens" 4096, "stream" true, adaptive
    // thinking for "opus-4"/"sonnet-4" models, the system prompt (`systemPrefix`
    // composed with the spell's prompt) and the tools sorted by name.
    static QJsonObject buildAnthropicRequest(const QList<AgentMessage>& messages, const Spell& spell,
                                             const QList<AgentTool>& tools, const QString& systemPrefix);

private:
    QString apiKey_;
    QUrl endpoint_;
};

}  // namespace qn
