/*
 * Builds the table of OpenAI-compatible presets from the records that Providers keeps, and answers
 * lookups by id and for the base address to use. makePresets runs once, inside all(); preset() and
 * the named accessors search that same array, so the pointers and references they hand out stay
 * valid until the program ends. resolveBaseURL stands apart from the table: it reads the
 * environment and the given credentials on each call, so a changed setting takes effect at the
 * next call.
 */
#include "agent/providers/ProviderPresets.h"

#include <QtGlobal>

#include "config/Providers.h"

namespace qn {
namespace {

using Scheme = OpenAICompatibleAuthScheme;

// A stored address that names no http(s) server cannot be used; it counts as missing.
std::optional<QUrl> parseBaseURL(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    // Strict mode makes malformed text invalid instead of repairing it. The host check catches
    // what still parses: "localhost:8080" is read as scheme "localhost" with path "8080", has no
    // host, and so yields nothing.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return std::nullopt;
    return url;
}

// Joins the registry's record for `id` with the two values that are passed in. An auth kind other
// than none becomes bearer. The designated initializers must stay in the order in which
// ProviderPreset declares its fields.
ProviderPreset presetFor(QLatin1String id, bool usesMaxCompletionTokens, QString missingCredsHint) {
    const ProviderInfo& info = Providers::get(id);
    return ProviderPreset{
        .id = info.id,
        .displayName = info.label,
        .defaultBaseURL = info.apiBase(),
        .authScheme = info.auth == ProviderAuth::none ? Scheme::none : Scheme::bearer,
        .supportsTools = true,
        .supportsStreaming = true,
        .usesMaxCompletionTokens = usesMaxCompletionTokens,
        .keyField = info.key,
        .missingCredsHint = std::move(missingCredsHint),
    };
}

// The order here is the order all() shows. The count 8 is repeated in the type of all(); with
// fewer entries than that, the rest of the array would be presets with an empty id. The shared
// hint starts with a space because it is appended to a finished sentence.
std::array<ProviderPreset, 8> makePresets() {
    const QString apiKeysHint = QStringLiteral(" Add it in Settings → API Keys.");
    return {{
        presetFor(provider::openai, true, QStringLiteral("No OpenAI API key configured.") + apiKeysHint),
        presetFor(provider::xai, false, QStringLiteral("No xAI / Grok API key configured.") + apiKeysHint),
        presetFor(provider::googleOpenAI, false, QStringLiteral("No Google AI API key configured.") + apiKeysHint),
        presetFor(provider::ollama, false, QStringLiteral("Ollama is not running on localhost:11434.")),
        presetFor(provider::mlxLocal, false, QStringLiteral("mlx_lm.server is not running on localhost:8080.")),
        presetFor(provider::openrouter, false, QStringLiteral("No OpenRouter API key configured.") + apiKeysHint),
        presetFor(provider::litellm, false,
                  QStringLiteral("Configure your LiteLLM baseURL + key in Settings → API Keys (Custom).")),
        presetFor(provider::custom, false,
                  QStringLiteral("Configure your custom baseURL + key in Settings → API Keys (Custom).")),
    }};
}

}  // namespace

const std::array<ProviderPreset, 8>& ProviderPresets::all() {
    static const std::array<ProviderPreset, 8> presets = makePresets();
    return presets;
}

namespace {
// `id` must belong to one of the entries in makePresets. The assertion checks this in builds that
// keep Q_ASSERT; elsewhere the pointer is dereferenced unchecked, so an accessor and its table
// entry have to be added or removed together.
const ProviderPreset& known(QLatin1String id) {
    const ProviderPreset* found = ProviderPresets::preset(id);
    Q_ASSERT(found);
    return *found;
}
}  // namespace

const ProviderPreset& ProviderPresets::openai() { return known(provider::openai); }
const ProviderPreset& ProviderPresets::xai() { return known(provider::xai); }
const ProviderPreset& ProviderPresets::googleOpenAICompat() { return known(provider::googleOpenAI); }
const ProviderPreset& ProviderPresets::ollama() { return known(provider::ollama); }
const ProviderPreset& ProviderPresets::mlxLocal() { return known(provider::mlxLocal); }
const ProviderPreset& ProviderPresets::openrouter() { return known(provider::openrouter); }
const ProviderPreset& ProviderPresets::litellm() { return known(provider::litellm); }
const ProviderPreset& ProviderPresets::custom() { return known(provider::custom); }

const ProviderPreset* ProviderPresets::preset(const QString& id) {
    for (const ProviderPreset& p : all()) {
        if (p.id == id) return &p;
    }
    return nullptr;
}

std::optional<QUrl> ProviderPresets::resolveBaseURL(const ProviderPreset& preset, const Creds& creds) {
    if (preset.defaultBaseURL) {
        if (preset.id == provider::openai) {
            const QString override = qEnvironmentVariable("OPENAI_BASE_URL");
            if (!override.isEmpty()) {
                if (auto url = parseBaseURL(override)) return url;
            }
        }
        return preset.defaultBaseURL;
    }
    // Presets without an address of their own all share this one stored value.
    if (creds.customBaseURL) return parseBaseURL(*creds.customBaseURL);
    return std::nullopt;
}

}  // namespace qn
