#include "app/store/ProviderDefaults.h"
#include "core/SettingsKeys.h"

#include <QSettings>

namespace qn {

bool providerIsAvailable(const QString& provider, const Creds& creds, bool localReady) {
    QSettings settings;
    const bool localEnabled = settings.value(settingskeys::localAIEnabled, false).toBool();
    if (provider == QLatin1String("anthropic")) return credentialIsSet(creds.anthropicAPIKey);
    if (provider == QLatin1String("openai")) return credentialIsSet(creds.openaiAPIKey);
    if (provider == QLatin1String("xai")) return credentialIsSet(creds.grokAPIKey);
    if (provider == QLatin1String("google-openai")) return credentialIsSet(creds.googleAPIKey);
    if (provider == QLatin1String("openrouter")) return credentialIsSet(creds.openrouterAPIKey);
    if (provider == QLatin1String("mlx-local")) return localReady && localEnabled;
    if (provider == QLatin1String("ollama")) return localEnabled;
    if (provider == QLatin1String("litellm")) return credentialIsSet(creds.customAPIKey);
    if (provider == QLatin1String("custom")) return customEndpointModel(creds).has_value();
    return false;
}

ProviderTint providerTint(const QString& provider) {
    if (provider == QLatin1String("anthropic")) return {0.95, 0.62, 0.42};
    if (provider == QLatin1String("openai")) return {0.18, 0.85, 0.45};
    if (provider == QLatin1String("xai")) return {0.78, 0.80, 0.84};
    if (provider == QLatin1String("google-openai")) return {0.55, 0.65, 0.98};
    if (provider == QLatin1String("mlx-local")) return {0.30, 0.85, 0.78};
    if (provider == QLatin1String("ollama")) return {0.95, 0.55, 0.20};
    if (provider == QLatin1String("openrouter")) return {0.78, 0.55, 0.95};
    return {0.70, 0.70, 0.70};
}

}  // namespace qn
