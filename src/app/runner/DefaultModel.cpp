/*
 * Picks a model from whichever credentials are filled in. One blank test backs the credential
 * test, which gates a fixed order of providers, so the order of the checks is the priority. The
 * stored setting is read only after every provider key has been passed over.
 */
#include "app/runner/DefaultModel.h"
#include "core/SettingsKeys.h"
#include "config/Providers.h"

#include <QSettings>

namespace qn {

bool isNotBlank(const QString& text) {
    // Only spaces and tabs count as blank: a lone newline makes the text non-blank, while empty
    // text skips the loop.
    for (QChar c : text) {
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t')) return true;
    }
    return false;
}

bool credentialIsSet(const std::optional<QString>& value) { return value && isNotBlank(*value); }

std::optional<QString> customEndpointModel(const Creds& creds) {
    if (!credentialIsSet(creds.customBaseURL)) return std::nullopt;
    QString model = QSettings().value(settingskeys::customEndpointModel).toString();
    // The test only gates the value; surrounding spaces stay in what is returned.
    if (!isNotBlank(model)) return std::nullopt;
    return model;
}

ModelID pickDefaultModelID(const Creds& creds) {
    if (credentialIsSet(creds.anthropicAPIKey)) return ModelID(provider::anthropic, QStringLiteral("claude-haiku-4-5-20251001"));
    if (credentialIsSet(creds.openaiAPIKey)) return ModelID(provider::openai, QStringLiteral("gpt-4o-mini"));
    if (credentialIsSet(creds.grokAPIKey)) return ModelID(provider::xai, QStringLiteral("grok-4"));
    if (credentialIsSet(creds.googleAPIKey)) return ModelID(provider::googleOpenAI, QStringLiteral("gemini-2.5-flash"));
    if (credentialIsSet(creds.openrouterAPIKey)) return ModelID(provider::openrouter, QStringLiteral("openai/gpt-4o-mini"));
    if (const std::optional<QString> model = customEndpointModel(creds)) return ModelID(provider::custom, *model);
    return ModelID(provider::anthropic, QStringLiteral("claude-haiku-4-5-20251001"));
}

}  // namespace qn
