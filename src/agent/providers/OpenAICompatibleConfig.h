#pragma once

#include <QString>
#include <QUrl>
#include <optional>

namespace qn {

// How an OpenAI-compatible backend sends its key. Also spelled
// OpenAICompatibleBackend::AuthScheme.
enum class OpenAICompatibleAuthScheme {
    bearer,   // "Authorization: Bearer <key>"
    xAPIKey,  // "x-api-key: <key>"
    none,     // no key is sent, even when one is configured
};

// Where and how an OpenAI-compatible backend reaches its provider. Also spelled
// OpenAICompatibleBackend::Config.
struct OpenAICompatibleConfig {
    QUrl baseURL;                   // request paths are appended to it
    std::optional<QString> apiKey;  // absent or empty: none
    OpenAICompatibleAuthScheme authScheme = OpenAICompatibleAuthScheme::bearer;
    bool supportsTools = true;      // tools are offered on the chat-completions route only when true
    bool supportsStreaming = true;  // chat completions stream when true, else one JSON reply
    QString providerLabel;          // the preset id: names the provider in errors and prompts
    bool usesMaxCompletionTokens = false;  // "max_completion_tokens" instead of "max_tokens"
};

}  // namespace qn
