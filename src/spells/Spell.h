#pragma once

#include "spells/ModelID.h"

#include <QMetaType>
#include <QString>
#include <QStringList>

namespace qn {

// A standing order for the language model: the system prompt, the model that should
// answer and optionally the tools the model may use. Identified by `id` (a spell
// file's name without ".toml"; never stored inside the file).
struct Spell {
    QString id;
    QString name;            // display name; the id when the file gives none
    QString description;     // one line for lists
    QString model;           // qualified model text; defaultModel when the file gives none
    QString systemPrompt;    // as stored
    QStringList toolAllowlist;  // tool names the model may use; empty = no limit

    // Used by new spells, missing "model" keys and the model fallback.
    static inline const QString defaultModel = QStringLiteral("claude-haiku-4-5-20251001");

    // ModelID::fromQualified(model), or the parse of defaultModel when that fails.
    ModelID modelID() const;
};

}  // namespace qn

Q_DECLARE_METATYPE(qn::Spell)
