/*
 * Supplies the model list behind the picker, grouped by provider. groups() joins the fixed list
 * and the user's custom model, filtered() drops what cannot be used, and extraEntry() tells
 * whether the current model is missing from the result. These functions work on their arguments
 * alone; availability and permission come in as callbacks.
 */
#include "ui/settings/ModelTable.h"

#include <QUrl>

namespace qn::ui {

QList<ModelTable::Group> ModelTable::fixedGroups() {
    auto e = [](const char* display, const char* qualified, const char* provider) {
        return Entry{QString::fromUtf8(display), QString::fromUtf8(qualified), QString::fromUtf8(provider)};
    };
    // The qualified name is the provider ID, a slash and the model name. The provider ID is
    // repeated by itself because filtered() passes it to the availability check.
    return {
        {QStringLiteral("Anthropic"),
         {e("Claude Opus 4.7", "anthropic/claude-opus-4-7", "anthropic"),
          e("Claude Sonnet 4.6", "anthropic/claude-sonnet-4-6", "anthropic"),
          e("Claude Haiku 4.5", "anthropic/claude-haiku-4-5-20251001", "anthropic")}},
        {QStringLiteral("OpenAI"),
         {e("GPT-5", "openai/gpt-5", "openai"), e("GPT-4o", "openai/gpt-4o", "openai"),
          e("GPT-4o mini", "openai/gpt-4o-mini", "openai")}},
        {QStringLiteral("xAI"), {e("Grok 4", "xai/grok-4", "xai")}},
        {QStringLiteral("Gemini (OpenAI-compat)"),
         {e("Gemini 2.5 Flash", "google-openai/gemini-2.5-flash", "google-openai"),
          e("Gemini 2.5 Pro", "google-openai/gemini-2.5-pro", "google-openai")}},
    };
}

QList<ModelTable::Group> ModelTable::groups(const QString& customModel, const std::optional<QString>& customBaseURL) {
    QList<Group> all = fixedGroups();
    if (customModel.isEmpty()) return all;
    const QUrl url(customBaseURL.value_or(QString()));
    const QString host = url.isValid() && !url.host().isEmpty() ? url.host() : QStringLiteral("endpoint");
    all.append({QStringLiteral("Custom \u2014 bring your own"),
                {Entry{QStringLiteral("Custom \u2014 %1 @ %2").arg(customModel, host),
                       QStringLiteral("custom/") + customModel, QStringLiteral("custom")}}});
    return all;
}

QList<ModelTable::Group> ModelTable::filtered(const QList<Group>& groups,
                                              const std::function<bool(const QString&)>& available,
                                              const std::function<bool(const QString&)>& allowed) {
    QList<Group> kept;
    for (const Group& g : groups) {
        Group k{g.title, {}};
        for (const Entry& e : g.entries) {
            if (available(e.providerID) && allowed(e.qualified)) k.entries.append(e);
        }
        // A group left without entries is dropped, so no title stands alone.
        if (!k.entries.isEmpty()) kept.append(k);
    }
    return kept;
}

// Pass the filtered groups: a model that was filtered out must count as missing.
std::optional<QString> ModelTable::extraEntry(const QList<Group>& groups, const QString& current) {
    for (const Group& g : groups) {
        for (const Entry& e : g.entries) {
            if (e.qualified == current) return std::nullopt;
        }
    }
    return current;
}

}  // namespace qn::ui
