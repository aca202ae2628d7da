#pragma once

#include <QString>
#include <QUrl>
#include <array>
#include <optional>

#include "agent/providers/ProviderPreset.h"

namespace qn {

// The eight OpenAI-compatible presets, made once on first use (thread-safe) and never
// changed. "anthropic" is not among them: the backend factory handles it first.
class ProviderPresets {
public:
    ProviderPresets() = delete;

    static const ProviderPreset& openai();
    static const ProviderPreset& xai();
    static const ProviderPreset& googleOpenAICompat();
    static const ProviderPreset& ollama();
    static const ProviderPreset& mlxLocal();
    static const ProviderPreset& openrouter();
    static const ProviderPreset& litellm();
    static const ProviderPreset& custom();

    // The eight, in the order above.
    static const std::array<ProviderPreset, 8>& all();

    // The preset whose id equals `id` exactly (case-sensitive), or nothing.
    static const ProviderPreset* preset(const QString& id);

    // The base address to use for `preset`: its own address when it has one (for
    // "openai" the environment variable OPENAI_BASE_URL, when set, replaces it, as the
    // provider's own client libraries do); else the stored custom address exactly as
    // stored, when it is a usable http(s) address; else nothing.
    static std::optional<QUrl> resolveBaseURL(const ProviderPreset& preset, const Creds& creds);
};

}  // namespace qn
