#pragma once

#include "spells/Spell.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>

namespace qn {

// The observable list of named spells: one TOML file per spell, "<folder>/<id>.toml",
// in "<configuration directory>/spells". Lives on the main thread; the files are the
// truth and `spells()` is the copy taken at the last reload, which happens at
// construction and after each successful save or delete. Every reload emits
// spellsChanged().
class SpellStore : public QObject {
    Q_OBJECT
public:
    // The folder is "<Config::configDir()>/spells", asked afresh on every operation.
    explicit SpellStore(QObject* parent = nullptr);
    // The folder is whatever `spellsDir` returns (tests, other roots).
    explicit SpellStore(std::function<QString()> spellsDir, QObject* parent = nullptr);

    // The named spells, ordered by name.
    const QList<Spell>& spells() const { return spells_; }

    // The folder the spells are kept in.
    QString folder() const;

    // Re-reads the folder; a missing or unreadable folder gives the empty list.
    void reload();

    // Writes the spell's file (replacing an earlier file of the same id; a symbolic link
    // there to a regular file has its target rewritten and stays) atomically and
    // reloads. Throws SpellError for an id that cannot name a file or a spell whose text
    // would not read back as given, qn::Error when the file cannot be written; the list
    // is then unchanged and nothing is written.
    void save(const Spell& spell);

    // save() for a spell that must not replace another: throws SpellError "A spell with
    // the ID "<id>" already exists." when a file (or link) of that id is there.
    void create(const Spell& spell);

    // Removes the spell's file and reloads. Throws SpellError for an unusable id and
    // qn::Error when the file cannot be removed (for example when it is already gone);
    // the list is then unchanged.
    void remove(const Spell& spell);

    // A new, unsaved spell: id "spell-<seconds since 1970 UTC>", name "New Spell", the
    // default model and the prompt "You are a helpful assistant.". When that id is taken
    // (a file of that id exists, or this store handed it out already), "-2", "-3", ...
    // is appended, so two new spells never share a file.
    Spell newSpell();

Q_SIGNALS:
    void spellsChanged();

private:
    QString pathOf(const QString& id) const;

    std::function<QString()> spellsDir_;
    QList<Spell> spells_;
    QSet<QString> handedOut_;
};

}  // namespace qn
