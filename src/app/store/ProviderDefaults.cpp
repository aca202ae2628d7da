#include "app/store/ProviderDefaults.h"

#include <QSettings>
#include <optional>

namespace qn {

namespace {

bool notBlank(const QString& text) {
    for (QChar c : text) {
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t')) return true;
    }
    return false;
}

bool present(const std::optional<QString>& value) { return value && notBlank(*value); }

}  // namespace

bool providerIsAvailable(const QString& provider, const Creds& creds, bool localReady) {
    QSettings settings;
    const bool localEnabled = settings.value(QLatin1String(localAIEnabledDefaultsKey), false).toBool();
    if (provider == QLatin1String("anthropic")) return present(creds.anthropicAPIKey);
    if (provider == QLatin1String("openai")) return present(creds.openaiAPIKey);
    if (provider == QLatin1String("xai")) return present(creds.grokAPIKey);
    if (provider == QLatin1String("google-openai")) return present(creds.googleAPIKey);
    if (provider == QLatin1String("openrouter")) return present(creds.openrouterAPIKey);
    if (provider == QLatin1String("mlx-local")) return localReady && localEnabled;
    if (provider == QLatin1String("ollama")) return localEnabled;
    if (provider == QLatin1String("litellm")) return present(creds.customAPIKey);
    if (provider == QLatin1String("custom")) {
        return present(creds.customBaseURL) &&
               notBlank(settings.value(QLatin1String(customEndpointModelDefaultsKey)).toString());
    }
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
