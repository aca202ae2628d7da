/*
 * Keeps a list of spells in step with a folder of TOML files. Saving and removing change the disk
 * first and then reload, which replaces the whole list and signals the change, so the list is
 * never edited in place. Creating puts an existence test in front of saving. These operations get
 * their path from one helper that checks the id before building it.
 */
#include "app/store/SpellStore.h"

#include "config/Config.h"
#include "core/Clock.h"
#include "core/Error.h"
#include "core/Files.h"
#include "spells/SpellError.h"
#include "spells/SpellFile.h"
#include "spells/SpellId.h"
#include "spells/SpellLoader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace qn {

SpellStore::SpellStore(QObject* parent)
    : SpellStore([] { return QDir(Config::configDir()).filePath(QStringLiteral("spells")); }, parent) {}

SpellStore::SpellStore(std::function<QString()> spellsDir, QObject* parent)
    : QObject(parent), spellsDir_(std::move(spellsDir)) {
    // Nothing can be connected to this object yet, so the signal from this first load reaches no
    // listener.
    reload();
}

QString SpellStore::folder() const { return spellsDir_(); }

QString SpellStore::pathOf(const QString& id) const {
    requireUsableSpellId(id);
    return QDir(folder()).filePath(id + QStringLiteral(".toml"));
}

void SpellStore::reload() {
    spells_ = SpellLoader::loadAll(folder());
    Q_EMIT spellsChanged();
}

void SpellStore::save(const Spell& spell) {
    const QString path = pathOf(spell.id);
    const QByteArray bytes = spellfile::namedSpellToml(spell).toUtf8();
    // Tested on the very bytes to be written, before any earlier file is touched.
    if (!spellfile::readsBackAs(bytes, spell)) {
        throw SpellError(QStringLiteral("The spell \"%1\" holds text that cannot be stored; nothing was saved.")
                             .arg(spell.name));
    }
    // A spell file linked in from elsewhere is changed where it is kept; the link stays.
    writeFileAtomically(settingsFileToWrite(path), bytes);
    reload();
}

void SpellStore::create(const Spell& spell) {
    const QString path = pathOf(spell.id);
    // exists() follows links and is false for one whose target is gone, so the link itself is
    // tested too.
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
        throw SpellError(QStringLiteral("A spell with the ID \"%1\" already exists.").arg(spell.id));
    }
    save(spell);
}

void SpellStore::remove(const Spell& spell) {
    const QString path = pathOf(spell.id);
    QFile file(path);
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) {
        throw Error(QStringLiteral("Could not delete the spell \"%1\": its file %2 does not exist.").arg(spell.name, path));
    }
    if (!file.remove()) {
        throw Error(QStringLiteral("Could not delete the spell \"%1\": %2").arg(spell.name, file.errorString()));
    }
    reload();
}

Spell SpellStore::newSpell() {
    // The base stays fixed while the suffix counts: if "spell-1700000000" is taken,
    // "spell-1700000000-2" is tried, then "spell-1700000000-3".
    const QString base = QStringLiteral("spell-%1").arg(Clock::nowMs() / 1000);
    QString id = base;
    for (int n = 2; handedOut_.contains(id) || QFileInfo::exists(pathOf(id)) || QFileInfo(pathOf(id)).isSymLink(); ++n) {
        id = base + QStringLiteral("-%1").arg(n);
    }
    // The id has no file until the spell is saved, so a second call within the same second needs
    // this record.
    handedOut_.insert(id);
    return Spell{id,
                 QStringLiteral("New Spell"),
                 QString(),
                 Spell::defaultModel,
                 QStringLiteral("You are a helpful assistant."),
                 {}};
}

}  // namespace qn
