/*
 * Lists, loads and seeds spell files in one folder. Listing checks the stem of each matching
 * entry, while loading and seeding check the id they are given, in each case before the spell file
 * itself is touched. Listing and loading share one reader, so a file gives the same spell either
 * way.
 */
#include "spells/SpellLoader.h"

#include "core/Files.h"
#include "spells/SpellFile.h"
#include "spells/SpellId.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace qn {

namespace {

const QString kExtension = QStringLiteral(".toml");

QString spellPath(const QString& dir, const QString& id) { return dir + QLatin1Char('/') + id + kExtension; }

// Sort key: the name in canonical composed form, as Unicode scalar values.
QList<uint> nameKey(const QString& name) { return name.normalized(QString::NormalizationForm_C).toUcs4(); }

}  // namespace

QList<Spell> SpellLoader::loadAll(const QString& dir) {
    try {
        const QDir folder(dir);
        if (!folder.exists()) return {};
        const QStringList entries = folder.entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
        // The key is computed once per spell instead of again in each comparison of the sort.
        struct Keyed {
            QList<uint> key;
            Spell spell;
        };
        std::vector<Keyed> found;
        for (const QString& entry : entries) {
            if (!entry.endsWith(kExtension)) continue;
            // "a.toml" gives "a"; a file named just ".toml" gives an empty stem, which the id
            // check refuses.
            const QString stem = entry.chopped(kExtension.size());
            if (spellIdProblem(stem)) continue;
            if (auto spell = spellfile::readUserSpell(folder.filePath(entry), stem)) {
                // Braced initializers run left to right, so the key is taken from the name before
                // the spell is moved out.
                found.push_back({nameKey(spell->name), std::move(*spell)});
            }
        }
        // Keys compare scalar by scalar, so "Z" (90) sorts before "a" (97).
        std::stable_sort(found.begin(), found.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
        QList<Spell> spells;
        spells.reserve(qsizetype(found.size()));
        for (auto& k : found) spells << std::move(k.spell);
        return spells;
    } catch (...) {
        return {};
    }
}

std::optional<Spell> SpellLoader::load(const QString& id, const QString& dir) {
    if (spellIdProblem(id)) return std::nullopt;
    return spellfile::readUserSpell(spellPath(dir, id), id);
}

void SpellLoader::seed(const QString& id, const QString& toml, const QString& dir) {
    try {
        if (spellIdProblem(id)) return;
        const QString path = spellPath(dir, id);
        const QFileInfo info(path);
        // exists() follows links and is false for a link to nothing; isSymLink() makes such a link
        // count as present too.
        if (info.exists() || info.isSymLink()) return;
        writeFileAtomically(path, toml.toUtf8());
    } catch (...) {
        // A failed seed shows as a missing spell at the next load.
    }
}

}  // namespace qn
