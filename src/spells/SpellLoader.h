#pragma once

#include "spells/Spell.h"

#include <QList>
#include <QString>
#include <optional>

namespace qn {

// Reads spell files ("<id>.toml", one spell each) from a directory and seeds missing
// ones. Holds no state; callable from any thread; nothing is cached and nothing throws.
class SpellLoader {
public:
    SpellLoader() = delete;

    // Every spell of the directory's "*.toml" entries (not recursive, hidden entries
    // included, extension matched case-sensitively), sorted stably by name (canonical
    // form, by Unicode scalar values, case-sensitive). Unreadable or invalid files, and
    // entries whose stem is not a usable id, are left out; an unlistable directory gives
    // the empty list.
    static QList<Spell> loadAll(const QString& dir);

    // The spell of "<dir>/<id>.toml" with `id` as its id; nothing when the id is not
    // usable as a file name or the file cannot be read or parsed.
    static std::optional<Spell> load(const QString& id, const QString& dir);

    // Writes `toml` to "<dir>/<id>.toml" atomically when nothing exists at that path yet;
    // an existing file is never replaced. Failures (and unusable ids) are ignored.
    static void seed(const QString& id, const QString& toml, const QString& dir);
};

}  // namespace qn
