// What the sidebar and its trash sheet change beyond the card list: favourites, the card
// trash, purging trashed blocks, the text starts of search results and the model locks
// of all cards at once.

#include <QDir>

#include "app/store/AppStore.h"
#include "core/Background.h"

namespace qn {

namespace {

bool isHorizontalBlankText(const QString& text) {
    for (const QChar c : text) {
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t')) return false;
    }
    return true;
}

}  // namespace

void AppStore::toggleFavorite(const QString& cardID) {
    try {
        db_->toggleFavorite(cardID);
    } catch (const std::exception&) {
        // Ignored: the reload shows the flag as stored.
    }
    loadCards();
}

void AppStore::loadTrashedCards() {
    QList<CardRecord> trashed;
    try {
        trashed = db_->fetchTrashedCards();
    } catch (const std::exception&) {
        // An unreadable trash shows empty; nothing in it is touched.
    }
    setTrashedCards(trashed);
}

void AppStore::restoreTrashedCard(const QString& id) {
    try {
        db_->restoreCard(id);
    } catch (const std::exception&) {
        // Ignored: the card stays in the re-read trash.
    }
    loadCards();
    loadTrashedCards();
}

void AppStore::purgeTrashedCard(const QString& id) {
    try {
        db_->permanentlyDeleteCard(id);
    } catch (const std::exception&) {
        // Ignored: the card stays in the re-read trash.
    }
    loadTrashedCards();
}

void AppStore::purgeTrashedBlock(const QString& id) {
    try {
        db_->deleteFromBlockTrash(id);
    } catch (const std::exception&) {
        // Ignored: the entry stays in the re-read block trash.
    }
    loadBlockTrash();
}

QHash<QString, QString> AppStore::cardTextStarts(const QStringList& ids, qint64 characters) const {
    try {
        return db_->fetchTextStarts(ids, characters);
    } catch (const std::exception&) {
        return {};  // rows without excerpts; the titles still show
    }
}

QCoro::Task<QHash<QString, ModelID>> AppStore::loadCardLocks() const {
    const SpellTierStore tiers = *spellTierStore_;
    auto reading = inBackground([tiers]() {
        QHash<QString, ModelID> locks;
        const QString prefix = QStringLiteral("card-");
        const QStringList files =
            QDir(tiers.dir()).entryList({prefix + QStringLiteral("*.toml")}, QDir::Files | QDir::Hidden);
        for (const QString& file : files) {
            const QString cardID = file.mid(prefix.size(), file.size() - prefix.size() - 5);
            std::optional<Spell> spell;
            try {
                spell = tiers.readSpell(SpellTier::card(cardID));
            } catch (const std::exception&) {
                continue;  // a name that cannot be a card's tier file
            }
            if (!spell || isHorizontalBlankText(spell->model)) continue;
            if (std::optional<ModelID> model = ModelID::fromQualified(spell->model)) locks.insert(cardID, *model);
        }
        return locks;
    });
    co_return co_await std::move(reading);
}

}  // namespace qn
