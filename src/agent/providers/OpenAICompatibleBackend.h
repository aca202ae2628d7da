#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include "agent/turns/InferenceBackend.h"
#include "agent/turns/ToolNames.h"
#include "agent/providers/OpenAICompatibleConfig.h"
#include "net/HttpClient.h"

namespace qn {

// The model turn against any server that speaks the OpenAI HTTP interface: OpenAI,
// xAI, Google's compatible interface, OpenRouter, a LiteLLM proxy, the user's own
// endpoint and local servers. OpenAI's reasoning models go through the Responses API,
// every other model through chat completions (streamed, or as one reply when the
// provider does not stream).
//
// Failures: AgentError (missing key, an HTTP status outside 200..299 with the start of
// the provider's error body, an error reported inside a successful stream, a one-piece
// reply that is not JSON); TransportError for a failed transfer, which a "custom"
// backend rewords to point the user at its settings; CancelledError. No error text
// holds the key.
class OpenAICompatibleBackend : public InferenceBackend {
public:
    using AuthScheme = OpenAICompatibleAuthScheme;
    using Config = OpenAICompatibleConfig;

    OpenAICompatibleBackend(Config config, QString modelName);

    const Config& config() const { return config_; }
    const QString& modelName() const { return modelName_; }

    QCoro::Task<AgentTurnResult> stream(const QList<AgentMessage>& messages, const Spell& spell,
                                        const QList<AgentTool>& tools, OnDelta onDelta, OnReasoning onReasoning,
                                        CancelToken cancel) override;
    using InferenceBackend::stream;

    // True for the provider "openai" with a model name starting (in lower case) with
    // "gpt-5", "o1", "o3" or "o4".
    static bool isOpenAIReasoningModel(const QString& modelName, const QString& providerLabel);
    // True exactly for host "127.0.0.1" with the explicit port 8080: the managed local
    // server, which this build does not offer.
    static bool isManagedLocalBaseURL(const QUrl& url);
    // True for the built-in local preset ("mlx-local") at that address. A user's own
    // endpoint there ("custom", "litellm") is theirs and is reached like any other.
    static bool isManagedLocal(const Config& config);
    // 600 seconds for loopback and private-network hosts ("127.0.0.1", "localhost", or
    // starting with "10.", "192.168.", "172."), else 60.
    static int chatCompletionsTimeoutSeconds(const QUrl& baseURL);
    // `base` with one path component appended, one "/" between.
    static QUrl appendingPathComponent(const QUrl& base, const QString& component);

    // The requests as sent (address, headers, time without a byte), without their bodies. Throw AgentError::missingAPIKey
    // when the route needs a key the configuration lacks.
    HttpCall chatCompletionsRequest() const;
    HttpCall responsesRequest() const;

    // The texts that replace a transfer failure of a "custom" backend.
    static QString customEndpointNotRespondingText(const QUrl& baseURL);
    static QString customEndpointFailureText(const QUrl& baseURL, const QString& description);

private:
    Config config_;
    QString modelName_;
};

// The error of a reply whose HTTP status is outside 200..299: "<label> HTTP <status>",
// then " — " and the start of the provider's error body (trimmed, at most 800
// characters) when it is valid UTF-8 and not empty. `secret`, when not empty, is
// blanked out of the body first.
QString openAIHTTPStatusErrorText(const QString& label, int status, const QByteArray& body, const QString& secret);

}  // namespace qn
