// What the sidebar and its trash sheet change beyond the card list: favourites, the card
// trash, purging trashed blocks, the text starts of search results and the model locks
// of all cards at once.

#include <QDir>
#include <QPointer>

#include "app/store/AppStore.h"
#include "core/Background.h"
#include "store/AppDatabase.h"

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
    // The mark the user sees, flipped: written as a value, so a click that waits behind
    // other writes (or is tried again) stores what the user asked for.
    const std::optional<CardSummary> listed = listedCard(cardID);
    const std::optional<bool> favorite = listed ? std::optional(!listed->isFavorite) : std::nullopt;
    writer_->change(
        cardID, favorite.value_or(true) ? QStringLiteral("The favourite") : QStringLiteral("Removing the favourite"),
        [cardID, favorite](AppDatabase& db) {
            if (favorite) {
                db.setFavorite(cardID, *favorite);
            } else {
                db.toggleFavorite(cardID);
            }
        });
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
    QPointer<AppStore> self(this);
    writer_->change(
        id, QStringLiteral("Restoring the card"), [id](AppDatabase& db) { db.restoreCard(id); },
        [self] {
            if (self) self->loadTrashedCards();
        });
}

void AppStore::purgeTrashedCard(const QString& id) {
    QPointer<AppStore> self(this);
    writer_->change(
        id, QStringLiteral("Deleting the card"), [id](AppDatabase& db) { db.permanentlyDeleteCard(id); },
        [self] {
            if (self) self->loadTrashedCards();
        });
}

void AppStore::purgeTrashedBlock(const QString& id) {
    try {
        db_->deleteFromBlockTrash(id);
    } catch (const std::exception& e) {
        // The entry stays in the block trash, where the user sees it.
        setToastMessage(QStringLiteral("Couldn't delete the block: %1.").arg(CardSaveQueue::failureText(e)));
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
