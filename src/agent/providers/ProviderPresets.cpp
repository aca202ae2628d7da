#include "agent/providers/ProviderPresets.h"

#include <QtGlobal>

namespace qn {
namespace {

using Scheme = OpenAICompatibleAuthScheme;

std::optional<QString> noKey(const Creds&) { return std::nullopt; }

// A stored address that names no http(s) server cannot be used; it counts as missing.
std::optional<QUrl> parseBaseURL(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return std::nullopt;
    return url;
}

std::array<ProviderPreset, 8> makePresets() {
    const QString apiKeysHint = QStringLiteral(" Add it in Settings → API Keys.");
    return {{
        {QStringLiteral("openai"), QStringLiteral("OpenAI"), QUrl(QStringLiteral("https://api.openai.com/v1")),
         Scheme::bearer, true, true, true, [](const Creds& c) { return c.openaiAPIKey; },
         QStringLiteral("No OpenAI API key configured.") + apiKeysHint},
        {QStringLiteral("xai"), QStringLiteral("xAI (Grok)"), QUrl(QStringLiteral("https://api.x.ai/v1")),
         Scheme::bearer, true, true, false, [](const Creds& c) { return c.grokAPIKey; },
         QStringLiteral("No xAI / Grok API key configured.") + apiKeysHint},
        {QStringLiteral("google-openai"), QStringLiteral("Gemini (OpenAI-compat)"),
         QUrl(QStringLiteral("https://generativelanguage.googleapis.com/v1beta/openai")), Scheme::bearer, true,
         true, false, [](const Creds& c) { return c.googleAPIKey; },
         QStringLiteral("No Google AI API key configured.") + apiKeysHint},
        {QStringLiteral("ollama"), QStringLiteral("Ollama (local)"), QUrl(QStringLiteral("http://127.0.0.1:11434/v1")),
         Scheme::none, true, true, false, &noKey, QStringLiteral("Ollama is not running on localhost:11434.")},
        {QStringLiteral("mlx-local"), QStringLiteral("mlx_lm.server (local)"),
         QUrl(QStringLiteral("http://127.0.0.1:8080/v1")), Scheme::none, true, true, false, &noKey,
         QStringLiteral("mlx_lm.server is not running on localhost:8080.")},
        {QStringLiteral("openrouter"), QStringLiteral("OpenRouter"), QUrl(QStringLiteral("https://openrouter.ai/api/v1")),
         Scheme::bearer, true, true, false, [](const Creds& c) { return c.openrouterAPIKey; },
         QStringLiteral("No OpenRouter API key configured.") + apiKeysHint},
        {QStringLiteral("litellm"), QStringLiteral("LiteLLM proxy"), std::nullopt, Scheme::bearer, true, true, false,
         [](const Creds& c) { return c.customAPIKey; },
         QStringLiteral("Configure your LiteLLM baseURL + key in Settings → API Keys (Custom).")},
        {QStringLiteral("custom"), QStringLiteral("Custom (your own baseURL)"), std::nullopt, Scheme::bearer, true, true,
         false, [](const Creds& c) { return c.customAPIKey; },
         QStringLiteral("Configure your custom baseURL + key in Settings → API Keys (Custom).")},
    }};
}

}  // namespace

const std::array<ProviderPreset, 8>& ProviderPresets::all() {
    static const std::array<ProviderPreset, 8> presets = makePresets();
    return presets;
}

const ProviderPreset& ProviderPresets::openai() { return all()[0]; }
const ProviderPreset& ProviderPresets::xai() { return all()[1]; }
const ProviderPreset& ProviderPresets::googleOpenAICompat() { return all()[2]; }
const ProviderPreset& ProviderPresets::ollama() { return all()[3]; }
const ProviderPreset& ProviderPresets::mlxLocal() { return all()[4]; }
const ProviderPreset& ProviderPresets::openrouter() { return all()[5]; }
const ProviderPreset& ProviderPresets::litellm() { return all()[6]; }
const ProviderPreset& ProviderPresets::custom() { return all()[7]; }

const ProviderPreset* ProviderPresets::preset(const QString& id) {
    for (const ProviderPreset& p : all()) {
        if (p.id == id) return &p;
    }
    return nullptr;
}

std::optional<QUrl> ProviderPresets::resolveBaseURL(const ProviderPreset& preset, const Creds& creds) {
    if (preset.defaultBaseURL) {
        if (preset.id == QLatin1String("openai")) {
            const QString override = qEnvironmentVariable("OPENAI_BASE_URL");
            if (!override.isEmpty()) {
                if (auto url = parseBaseURL(override)) return url;
            }
        }
        return preset.defaultBaseURL;
    }
    if (creds.customBaseURL) return parseBaseURL(*creds.customBaseURL);
    return std::nullopt;
}

}  // namespace qn
