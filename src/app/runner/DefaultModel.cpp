#include "app/runner/DefaultModel.h"

#include <QSettings>

namespace qn {

namespace {

bool notBlank(const QString& text) {
    for (QChar c : text) {
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t')) return true;
    }
    return false;
}

bool present(const std::optional<QString>& key) { return key && notBlank(*key); }

}  // namespace

ModelID pickDefaultModelID(const Creds& creds) {
    if (present(creds.anthropicAPIKey)) return ModelID(QStringLiteral("anthropic"), QStringLiteral("claude-haiku-4-5-20251001"));
    if (present(creds.openaiAPIKey)) return ModelID(QStringLiteral("openai"), QStringLiteral("gpt-4o-mini"));
    if (present(creds.grokAPIKey)) return ModelID(QStringLiteral("xai"), QStringLiteral("grok-4"));
    if (present(creds.googleAPIKey)) return ModelID(QStringLiteral("google-openai"), QStringLiteral("gemini-2.5-flash"));
    if (present(creds.openrouterAPIKey)) return ModelID(QStringLiteral("openrouter"), QStringLiteral("openai/gpt-4o-mini"));
    if (present(creds.customBaseURL)) {
        const QString model = QSettings().value(QLatin1String(customEndpointModelDefaultsKey)).toString();
        if (notBlank(model)) return ModelID(QStringLiteral("custom"), model);
    }
    return ModelID(QStringLiteral("anthropic"), QStringLiteral("claude-haiku-4-5-20251001"));
}

}  // namespace qn
