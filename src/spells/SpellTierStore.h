#pragma once

#include "spells/Spell.h"
#include "spells/SpellTier.h"

#include <QString>
#include <QUrl>
#include <optional>

namespace qn {

// Reads and writes the spell tier files in "<data dir>/spells/auto". Holds only the
// directory; copies are interchangeable. Takes no lock: every write replaces the file
// atomically, so readers see the old or the new text. Every write is parsed before it is
// stored, so nothing invalid ever lands in a tier file.
//
// A tier's folder or card id names its file; an id that is empty or holds "/", "\",
// ".." or NUL is refused (writes throw SpellError, reads give nothing).
class SpellTierStore {
public:
    // The tier directory is "<dataDir>/spells/auto".
    explicit SpellTierStore(const QString& dataDir);

    const QString& dir() const { return dir_; }

    // "<dir>/<stem>.toml". Nothing is read. Throws SpellError for an unusable id.
    QString filePath(const SpellTier& tier) const;
    QUrl fileURL(const SpellTier& tier) const;

    // The file's whole text; nothing when it is missing, unreadable or not UTF-8.
    std::optional<QString> readTOML(const SpellTier& tier) const;

    // The file read as a spell with the tier's stem as id; nothing when it cannot be
    // read or is not valid TOML.
    std::optional<Spell> readSpell(const SpellTier& tier) const;

    // Stores a whole text as the tier's file after checking that it is valid TOML.
    // Throws TomlSyntaxError (with the parser's description) for invalid text, SpellError
    // for an unusable id and qn::Error when the file cannot be written; the earlier file
    // then stays as it was.
    void writeTOML(const SpellTier& tier, const QString& toml) const;

    // Stores a new model text (the empty text clears the pin), carrying over the name,
    // system prompt and the allow-list's string elements of a readable, valid file; other
    // keys are dropped. Without such a file, writes a fresh one.
    void writeModel(const SpellTier& tier, const QString& model) const;

    // Stores a new system prompt, carrying over the name, model and allow-list of a
    // readable, valid file; `model` is used only when the file gives none.
    void writeSystemPrompt(const SpellTier& tier, const QString& systemPrompt, const QString& model) const;

    // The text of a fresh tier file for `model`: the stem as name, an empty prompt and an
    // empty allow-list. Nothing is written.
    QString seedTOML(const SpellTier& tier, const QString& model) const;

private:
    // What a rewrite keeps from the current file.
    struct Carried {
        QString name;
        std::optional<QString> model;
        QString systemPrompt;
        QStringList toolAllowlist;
    };
    Carried carryOver(const SpellTier& tier) const;
    void writeFields(const SpellTier& tier, const QString& name, const QString& model, const QString& systemPrompt,
                     const QStringList& toolAllowlist) const;
    QString idKind(const SpellTier& tier) const;

    QString dir_;
};

}  // namespace qn
