#pragma once

#include <QString>
#include <optional>

namespace qn {

// The provider credentials: ten optional texts, each stored as one keychain account
// (the account name is given beside each field). Absent means not configured. The
// texts are kept exactly as entered: nothing is trimmed or checked.
struct Creds {
    std::optional<QString> anthropicAPIKey{};   // "anthropic"
    std::optional<QString> deepgramAPIKey{};    // "deepgram"
    std::optional<QString> youtubeAPIKey{};     // "youtube"
    std::optional<QString> grokAPIKey{};        // "grok"
    std::optional<QString> openaiAPIKey{};      // "openai"
    std::optional<QString> googleAPIKey{};      // "google"
    std::optional<QString> openrouterAPIKey{};  // "openrouter"
    std::optional<QString> customBaseURL{};     // "custom_base_url"
    std::optional<QString> customAPIKey{};      // "custom_api_key"
    std::optional<QString> hfToken{};           // "hf_token"

    // The value with all ten fields absent.
    static Creds empty() { return {}; }

    bool operator==(const Creds&) const = default;
};

}  // namespace qn
