/*
 * Turns a stored spell into the values a form edits and back again, and works out which models and
 * tools that form can offer. formValues passes the model through formModel, so the result has the
 * same "provider/model" shape as the ids modelChoices compares it with; spellFromForm is the way
 * back. The model table and the tool list are function-local statics, each built at its first use.
 */
#include "ui/spells/SpellFormRules.h"

#include <QSettings>
#include <algorithm>

#include "core/SettingsKeys.h"

namespace qn::ui {

QList<ProviderModelOption> buildAvailableModels(const std::optional<QString>& customEndpointModel) {
    QList<ProviderModelOption> rows = {
        {QStringLiteral("Claude — Opus 4.7"), QStringLiteral("anthropic/claude-opus-4-7")},
        {QStringLiteral("Claude — Sonnet 4.6"), QStringLiteral("anthropic/claude-sonnet-4-6")},
        {QStringLiteral("Claude — Haiku 4.5"), QStringLiteral("anthropic/claude-haiku-4-5-20251001")},
        {QStringLiteral("OpenAI — GPT-5"), QStringLiteral("openai/gpt-5")},
        {QStringLiteral("OpenAI — GPT-4o"), QStringLiteral("openai/gpt-4o")},
        {QStringLiteral("OpenAI — GPT-4o mini"), QStringLiteral("openai/gpt-4o-mini")},
        {QStringLiteral("xAI — Grok 4"), QStringLiteral("xai/grok-4")},
        {QStringLiteral("Gemini — 2.5 Flash"), QStringLiteral("google-openai/gemini-2.5-flash")},
        {QStringLiteral("Gemini — 2.5 Pro"), QStringLiteral("google-openai/gemini-2.5-pro")},
        {QStringLiteral("OpenRouter — Auto"), QStringLiteral("openrouter/openrouter/auto")},
    };
    // An empty setting counts as no setting; otherwise the picker would gain a row whose id is
    // just "custom/". A value of "m1" gives "Custom — m1" with the id "custom/m1".
    if (customEndpointModel && !customEndpointModel->isEmpty()) {
        rows.append({QStringLiteral("Custom — ") + *customEndpointModel, QStringLiteral("custom/") + *customEndpointModel});
    }
    return rows;
}

const QList<ProviderModelOption>& availableModels() {
    // QSettings() without arguments relies on the application's organization and application
    // names, so these have to be set before the first call. C++ runs the initializer once even
    // when two threads arrive together.
    static const QList<ProviderModelOption> table = [] {
        const QVariant stored = QSettings().value(settingskeys::customEndpointModel);
        std::optional<QString> model;
        if (stored.isValid() && stored.canConvert<QString>()) model = stored.toString();
        return buildAvailableModels(model);
    }();
    return table;
}

QString formModel(const QString& storedModel) {
    // "claude-opus-4-7" becomes "anthropic/claude-opus-4-7". The result holds a "/", so a second
    // pass changes nothing.
    return storedModel.contains(QLatin1Char('/')) ? storedModel : QStringLiteral("anthropic/") + storedModel;
}

QList<ProviderModelOption> modelChoices(const QList<ProviderModelOption>& table, const QString& model,
                                        const std::function<bool(const QString&)>& isAllowed) {
    QList<ProviderModelOption> out;
    bool present = false;
    for (const ProviderModelOption& row : table) {
        // A refused row is skipped before `present` is updated. If "openai/gpt-5" is the spell's
        // model but is refused, it loses its labelled row and returns at the end under its raw id,
        // so the current model can still be selected.
        if (!isAllowed(row.qualified)) continue;
        out.append(row);
        present = present || row.qualified == model;
    }
    if (!present) out.append({model, model});
    return out;
}

const QStringList& knownTools() {
    static const QStringList tools = {QStringLiteral("card.list_recent"), QStringLiteral("card.read"),
                                      QStringLiteral("card.append_text")};
    return tools;
}

bool spellNameIsUsable(const QString& name) {
    return std::any_of(name.cbegin(), name.cend(), [](QChar c) {
        // A tab is a control character in Unicode, not a space separator, and so needs its own
        // test. An empty name has no character to accept and gives false.
        return c != QLatin1Char('\t') && c.category() != QChar::Separator_Space;
    });
}

SpellFormValues formValues(const Spell& spell) {
    return {spell.id,
            spell.name,
            spell.description,
            formModel(spell.model),
            spell.systemPrompt,
            QSet<QString>(spell.toolAllowlist.cbegin(), spell.toolAllowlist.cend())};
}

// The model leaves in its qualified form: a spell stored with "claude-opus-4-7" is handed on with
// "anthropic/claude-opus-4-7" even when nothing was edited.
Spell spellFromForm(const SpellFormValues& values) {
    QStringList tools(values.toolAllowlist.cbegin(), values.toolAllowlist.cend());
    // QSet iterates in no fixed order; without the sort, the same ticked tools could be listed
    // differently from one save to the next.
    std::sort(tools.begin(), tools.end());
    return Spell{values.id, values.name, values.description, values.model, values.systemPrompt, tools};
}

}  // namespace qn::ui
