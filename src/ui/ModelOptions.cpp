/*
 * Supplies the choices and wording for picking a model. The list starts from fixed entries, gains
 * one for a custom endpoint when that provider is available, and is then narrowed by provider
 * availability and the caller's allow check. Separately, the open card or folder decides which
 * tier a pick applies to, and the header text follows from that tier.
 */
#include "ui/ModelOptions.h"

#include <QUrl>

#include "app/store/ProviderDefaults.h"

namespace qn::ui {

const QList<ModelOption>& fixedModelOptions() {
    // Each qualified id is the provider id, a slash and the model's name. That name may hold a
    // slash itself, so only the first one separates: "openrouter/openrouter/auto" is
    // "openrouter/auto" at "openrouter".
    static const QList<ModelOption> options = {
        {QStringLiteral("Claude Opus 4.7"), QStringLiteral("anthropic/claude-opus-4-7"), QStringLiteral("anthropic")},
        {QStringLiteral("Claude Sonnet 4.6"), QStringLiteral("anthropic/claude-sonnet-4-6"), QStringLiteral("anthropic")},
        {QStringLiteral("Claude Haiku 4.5"), QStringLiteral("anthropic/claude-haiku-4-5-20251001"),
         QStringLiteral("anthropic")},
        {QStringLiteral("GPT-5"), QStringLiteral("openai/gpt-5"), QStringLiteral("openai")},
        {QStringLiteral("GPT-4o"), QStringLiteral("openai/gpt-4o"), QStringLiteral("openai")},
        {QStringLiteral("GPT-4o mini"), QStringLiteral("openai/gpt-4o-mini"), QStringLiteral("openai")},
        {QStringLiteral("Grok 4"), QStringLiteral("xai/grok-4"), QStringLiteral("xai")},
        {QStringLiteral("Gemini 2.5 Flash"), QStringLiteral("google-openai/gemini-2.5-flash"),
         QStringLiteral("google-openai")},
        {QStringLiteral("Gemini 2.5 Pro"), QStringLiteral("google-openai/gemini-2.5-pro"),
         QStringLiteral("google-openai")},
        {QStringLiteral("OpenRouter Auto"), QStringLiteral("openrouter/openrouter/auto"), QStringLiteral("openrouter")},
    };
    return options;
}

QString customEndpointHost(const std::optional<QString>& baseURL) {
    const QUrl url(baseURL.value_or(QString()), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return QStringLiteral("endpoint");
    return url.host();
}

QList<ModelOption> allModelOptions(const Creds& creds, bool localReady, const std::optional<QString>& customModel) {
    // Appending to this copy detaches it, so the shared fixed list stays unchanged.
    QList<ModelOption> out = fixedModelOptions();
    if (!providerIsAvailable(QStringLiteral("custom"), creds, localReady)) return out;
    const QString model = customModel.value_or(QStringLiteral("model"));
    out.append({QStringLiteral("Custom — ") + model + QStringLiteral(" @ ") + customEndpointHost(creds.customBaseURL),
                QStringLiteral("custom/") + model, QStringLiteral("custom")});
    return out;
}

QList<ModelOption> visibleModelOptions(const QList<ModelOption>& all, const Creds& creds, bool localReady,
                                       const std::function<bool(const QString&)>& isAllowed) {
    QList<ModelOption> out;
    for (const ModelOption& o : all) {
        if (!providerIsAvailable(o.providerID, creds, localReady)) continue;
        // These providers skip the allow check but not the availability check above, which comes
        // first for every option.
        const bool alwaysAllowed = o.providerID == QLatin1String("mlx-local") ||
                                   o.providerID == QLatin1String("ollama") || o.providerID == QLatin1String("custom");
        if (alwaysAllowed || isAllowed(o.qualified)) out.append(o);
    }
    return out;
}

std::optional<SpellTier> modelPickTarget(const std::optional<QString>& currentCardID,
                                         const std::optional<QString>& contextFolderID,
                                         const QList<FolderRecord>& folders) {
    // An open card wins over its surrounding folder.
    if (currentCardID) return SpellTier::card(*currentCardID);
    if (!contextFolderID) return std::nullopt;
    // The root folder gives no target, just as an id absent from the list does; the header then
    // points to Settings for the notebook default.
    for (const FolderRecord& f : folders)
        if (f.id == *contextFolderID) return f.isRoot ? std::nullopt : std::optional(SpellTier::folder(f.id));
    return std::nullopt;
}

QString modelPickerHeader(const std::optional<SpellTier>& target) {
    if (!target) return QStringLiteral("Switch model (use Settings → Model to change the notebook default)");
    // Any kind other than Card gets the folder wording, so a new tier kind needs its own case
    // here.
    return target->kind() == SpellTier::Kind::Card ? QStringLiteral("Switch model for this card")
                                                   : QStringLiteral("Switch model for this folder");
}

QString unavailableBannerTitle(const QString& providerShortName) {
    return QStringLiteral("Current: ") + providerShortName;
}

QString unavailableBannerDetail(const QString& providerID) {
    return QStringLiteral("Key missing for ") + providerID +
           QStringLiteral(". Add it in Settings → API Keys, or pick another model below.");
}

}  // namespace qn::ui
