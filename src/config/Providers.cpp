/*
 * Holds the fixed table of model providers and the lookups into it. The table is built on the
 * first call of Providers::all(), and both lookups go through that call, so the pointers and
 * references they hand out lead into one shared list that is not changed afterwards. A provider's
 * API address is put together on request from its row.
 */
#include "config/Providers.h"

#include <QtGlobal>

namespace qn {

namespace {

// Row order matters twice: it is the order all() returns, and the first row is what get() falls
// back on. keyCheckPath is counted from the root, not from apiPath, which is why the Gemini row
// repeats "/v1beta/openai" in it. The LiteLLM and custom rows point at the same Creds field, so
// they share one key.
QList<ProviderInfo> makeTable() {
    using Auth = ProviderAuth;
    const auto url = [](const char* text) { return std::optional<QUrl>(QUrl(QString::fromLatin1(text))); };
    // Designated initializers have to follow the order in which ProviderInfo declares its fields;
    // a new field must be placed accordingly in the rows.
    return {
        {.id = provider::anthropic, .label = QStringLiteral("Anthropic"), .shortName = QStringLiteral("Claude"),
         .root = url("https://api.anthropic.com"), .apiPath = QString(), .keyCheckPath = QStringLiteral("/v1/models"),
         .auth = Auth::apiKeyHeader, .versionHeader = "anthropic-version", .versionValue = "2023-06-01",
         .key = &Creds::anthropicAPIKey, .isLocal = false, .tint = ProviderInfo::Tint{0.95, 0.62, 0.42}},
        {.id = provider::openai, .label = QStringLiteral("OpenAI"), .shortName = QStringLiteral("GPT"),
         .root = url("https://api.openai.com"), .apiPath = QStringLiteral("/v1"),
         .keyCheckPath = QStringLiteral("/v1/models"), .auth = Auth::bearer, .versionHeader = {}, .versionValue = {},
         .key = &Creds::openaiAPIKey, .isLocal = false, .tint = ProviderInfo::Tint{0.18, 0.85, 0.45}},
        {.id = provider::xai, .label = QStringLiteral("xAI (Grok)"), .shortName = QStringLiteral("Grok"),
         .root = url("https://api.x.ai"), .apiPath = QStringLiteral("/v1"), .keyCheckPath = QStringLiteral("/v1/models"),
         .auth = Auth::bearer, .versionHeader = {}, .versionValue = {}, .key = &Creds::grokAPIKey, .isLocal = false,
         .tint = ProviderInfo::Tint{0.78, 0.80, 0.84}},
        {.id = provider::googleOpenAI, .label = QStringLiteral("Gemini (OpenAI-compat)"),
         .shortName = QStringLiteral("Gemini"), .root = url("https://generativelanguage.googleapis.com"),
         .apiPath = QStringLiteral("/v1beta/openai"), .keyCheckPath = QStringLiteral("/v1beta/openai/models"),
         .auth = Auth::bearer, .versionHeader = {}, .versionValue = {}, .key = &Creds::googleAPIKey, .isLocal = false,
         .tint = ProviderInfo::Tint{0.55, 0.65, 0.98}},
        {.id = provider::ollama, .label = QStringLiteral("Ollama (local)"), .shortName = QStringLiteral("Ollama"),
         .root = url("http://127.0.0.1:11434"), .apiPath = QStringLiteral("/v1"), .keyCheckPath = QString(),
         .auth = Auth::none, .versionHeader = {}, .versionValue = {}, .key = nullptr, .isLocal = true,
         .tint = ProviderInfo::Tint{0.95, 0.55, 0.20}},
        {.id = provider::mlxLocal, .label = QStringLiteral("mlx_lm.server (local)"), .shortName = QStringLiteral("Qwen"),
         .root = url("http://127.0.0.1:8080"), .apiPath = QStringLiteral("/v1"), .keyCheckPath = QString(),
         .auth = Auth::none, .versionHeader = {}, .versionValue = {}, .key = nullptr, .isLocal = true,
         .tint = ProviderInfo::Tint{0.30, 0.85, 0.78}},
        {.id = provider::openrouter, .label = QStringLiteral("OpenRouter"), .shortName = QStringLiteral("OpenRouter"),
         .root = url("https://openrouter.ai"), .apiPath = QStringLiteral("/api/v1"),
         .keyCheckPath = QStringLiteral("/api/v1/models"), .auth = Auth::bearer, .versionHeader = {},
         .versionValue = {}, .key = &Creds::openrouterAPIKey, .isLocal = false,
         .tint = ProviderInfo::Tint{0.78, 0.55, 0.95}},
        {.id = provider::litellm, .label = QStringLiteral("LiteLLM proxy"), .shortName = QStringLiteral("LiteLLM"),
         .root = std::nullopt, .apiPath = QString(), .keyCheckPath = QStringLiteral("/models"), .auth = Auth::bearer,
         .versionHeader = {}, .versionValue = {}, .key = &Creds::customAPIKey, .isLocal = false, .tint = std::nullopt},
        {.id = provider::custom, .label = QStringLiteral("Custom (your own baseURL)"), .shortName = QStringLiteral("Custom"),
         .root = std::nullopt, .apiPath = QString(), .keyCheckPath = QStringLiteral("/models"), .auth = Auth::bearer,
         .versionHeader = {}, .versionValue = {}, .key = &Creds::customAPIKey, .isLocal = false, .tint = std::nullopt},
    };
}

}  // namespace

std::optional<QUrl> ProviderInfo::apiBase() const {
    if (!root) return std::nullopt;
    QUrl base = *root;
    base.setPath(base.path() + apiPath);
    return base;
}

// The static local is initialized once, even when several threads make the first call together.
const QList<ProviderInfo>& Providers::all() {
    static const QList<ProviderInfo> table = makeTable();
    return table;
}

// The comparison is case-sensitive: "openai" is found, "OpenAI" gives null.
const ProviderInfo* Providers::find(QStringView id) {
    for (const ProviderInfo& p : all()) {
        // The loop variable has to stay a reference: the address of a copy would dangle after the
        // return.
        if (p.id == id) return &p;
    }
    return nullptr;
}

const ProviderInfo& Providers::get(QLatin1String id) {
    const ProviderInfo* p = find(QString(id));
    Q_ASSERT(p);
    // Where Q_ASSERT is compiled out, an unknown id yields the first row, Anthropic, instead of a
    // null dereference.
    return p ? *p : all().constFirst();
}

}  // namespace qn
