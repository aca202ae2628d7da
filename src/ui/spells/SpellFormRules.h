#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "spells/Spell.h"

namespace qn::ui {

// One choice of the spell form's model picker; `qualified` is also its identity.
struct ProviderModelOption {
    QString display;
    QString qualified;
    friend bool operator==(const ProviderModelOption&, const ProviderModelOption&) = default;
};

// The ten fixed rows, then "Custom — m" / "custom/m" when `customEndpointModel` is not
// empty (used untrimmed).
QList<ProviderModelOption> buildAvailableModels(const std::optional<QString>& customEndpointModel);

// The form's table, built once per process from the "custom_endpoint_model" user
// default at the first call and kept until the process ends.
const QList<ProviderModelOption>& availableModels();

// A stored model as the form edits it: unchanged when it holds "/", else "anthropic/"
// in front (also for the empty text).
QString formModel(const QString& storedModel);

// The picker's choices: the rows `isAllowed` accepts, in table order, then `model`
// itself (labelled with its raw text) when no kept row has exactly that id.
QList<ProviderModelOption> modelChoices(const QList<ProviderModelOption>& table, const QString& model,
                                        const std::function<bool(const QString&)>& isAllowed);

// The tools offered as check boxes: names the in-app tool server really offers.
const QStringList& knownTools();

// True when `name` holds more than spaces and tabs (Unicode space separators).
bool spellNameIsUsable(const QString& name);

// The values of an open form.
struct SpellFormValues {
    QString id;
    QString name;
    QString description;
    QString model;
    QString systemPrompt;
    QSet<QString> toolAllowlist;  // stored names that are not choices stay in here
};

// The form's starting values for `spell`.
SpellFormValues formValues(const Spell& spell);

// The spell a Save hands on: every text exactly as typed, the allow-list sorted with
// each name once.
Spell spellFromForm(const SpellFormValues& values);

}  // namespace qn::ui
