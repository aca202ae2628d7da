#pragma once

#include <QByteArray>
#include <QLatin1String>
#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>
#include <optional>

#include "config/Creds.h"

namespace qn {

// The provider ids: the part before the slash of a qualified model id.
namespace provider {
inline constexpr QLatin1String anthropic("anthropic");
inline constexpr QLatin1String openai("openai");
inline constexpr QLatin1String xai("xai");
inline constexpr QLatin1String googleOpenAI("google-openai");
inline constexpr QLatin1String ollama("ollama");
inline constexpr QLatin1String mlxLocal("mlx-local");
inline constexpr QLatin1String openrouter("openrouter");
inline constexpr QLatin1String litellm("litellm");
inline constexpr QLatin1String custom("custom");
}  // namespace provider

// How a request carries the key.
enum class ProviderAuth {
    none,          // local servers take none
    bearer,        // "Authorization: Bearer <key>"
    apiKeyHeader,  // "x-api-key: <key>"
};

// One model provider: everything the presets, backends, key check, pickers and badges
// need to know of it, in one row.
struct ProviderInfo {
    QString id;
    QString label;      // the provider's name for people ("xAI (Grok)")
    QString shortName;  // the model badge's word ("Grok")
    // The service's address; absent when the user gives it (custom, LiteLLM). The chat
    // API lives at root + apiPath; a GET of root + keyCheckPath checks a key (for the
    // user's own endpoints keyCheckPath goes below the address they gave).
    std::optional<QUrl> root;
    QString apiPath;
    QString keyCheckPath;
    ProviderAuth auth = ProviderAuth::bearer;
    QByteArray versionHeader;  // sent with every request when not empty
    QByteArray versionValue;
    std::optional<QString> Creds::* key = nullptr;  // where its key is kept; none for local servers
    bool isLocal = false;
    struct Tint {
        double red;
        double green;
        double blue;
    };
    std::optional<Tint> tint;  // the provider's colour in pickers and the transcript

    // root + apiPath, or nothing for a user-given address.
    std::optional<QUrl> apiBase() const;
    // The key for this provider in `creds`, when it takes one.
    std::optional<QString> keyIn(const Creds& creds) const { return key ? creds.*key : std::nullopt; }
};

class Providers {
public:
    Providers() = delete;
    // Every provider, in the order pickers and settings show them.
    static const QList<ProviderInfo>& all();
    // The provider whose id equals `id` exactly, or null.
    static const ProviderInfo* find(QStringView id);
    // A provider known to exist (one of the ids above).
    static const ProviderInfo& get(QLatin1String id);
};

}  // namespace qn
