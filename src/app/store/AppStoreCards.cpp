// The card list with its stable display order, the sidebar's search and folder filter,
// and creating, moving and trashing cards and folders.

#include <sys/stat.h>
#include <time.h>

#include <QFile>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QSettings>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "app/store/AppStore.h"
#include "app/store/AppStoreOptions.h"
#include "app/store/BlockTexts.h"
#include "blocks/Ulid.h"
#include "core/Background.h"
#include "core/Clock.h"
#include "core/SettingsKeys.h"
#include "core/TextTrim.h"
#include "store/AppDatabase.h"

namespace qn {

namespace {

using Before = bool (*)(const CardSummary&, const CardSummary&);

bool updatedBefore(const CardSummary& a, const CardSummary& b) { return a.updatedAt > b.updatedAt; }
bool createdBefore(const CardSummary& a, const CardSummary& b) { return a.createdAt > b.createdAt; }
bool titleBefore(const CardSummary& a, const CardSummary& b) { return QString::localeAwareCompare(a.title, b.title) < 0; }
bool favoritesBefore(const CardSummary& a, const CardSummary& b) {
    if (a.isFavorite != b.isFavorite) return a.isFavorite;
    return a.updatedAt > b.updatedAt;
}

// The same orders over a list's slots, read in place (for sorting a whole list).
struct SlotsBefore {
    const CardSlots& cards;
    CardSortOrder order;
    bool operator()(qsizetype a, qsizetype b) const {
        switch (order) {
            case CardSortOrder::updatedDesc: return cards.updatedMs(a) > cards.updatedMs(b);
            case CardSortOrder::createdDesc: return cards.createdMs(a) > cards.createdMs(b);
            case CardSortOrder::titleAsc: break;
            case CardSortOrder::favoritesFirst:
                if (cards.isFavorite(a) != cards.isFavorite(b)) return cards.isFavorite(a);
                return cards.updatedMs(a) > cards.updatedMs(b);
        }
        return QString::localeAwareCompare(cards.title(a), cards.title(b)) < 0;
    }
};

// enteredBefore over slots.
bool slotEnteredBefore(const CardSlots& cards, qsizetype a, qsizetype b) {
    if (cards.createdMs(a) != cards.createdMs(b)) return cards.createdMs(a) > cards.createdMs(b);
    return cards.rowID(a) > cards.rowID(b);
}

Before comparator(CardSortOrder order) {
    switch (order) {
        case CardSortOrder::updatedDesc: return updatedBefore;
        case CardSortOrder::createdDesc: return createdBefore;
        case CardSortOrder::titleAsc: return titleBefore;
        case CardSortOrder::favoritesFirst: return favoritesBefore;
    }
    return titleBefore;
}

}  // namespace

void AppStore::setFolders(QList<FolderRecord> folders) {
    if (folders_ == folders) return;
    folders_ = std::move(folders);
    Q_EMIT foldersChanged();
}

void AppStore::reloadFolders() {
    QList<FolderRecord> folders;
    try {
        folders = db_->fetchFolders();
    } catch (const std::exception&) {
        // The tree keeps what it showed last; the next reload reads again.
    }
    setFolders(std::move(folders));
}

void AppStore::startCardList() {
    if (!cardListWaits_) return;
    cardListWaits_ = false;
    cardListLoading_ = false;
    loadCards();
}

void AppStore::reloadAllCards() {
    cardListPosition_.reset();
    loadCards();
}

AppStore::WholeCardList AppStore::readWholeCardList(const AppDatabase& db, std::optional<CardSortOrder> order,
                                                    const QStringList& previousIDs,
                                                    std::optional<qint64> enteredAfter) {
    AppDatabase::CardList read = db.fetchCardList();
    WholeCardList whole;
    whole.position = read.position;
    whole.order = order;
    whole.cards = std::move(read.cards);
    const CardSlots& cards = whole.cards;
    // The read's slots are in its order, newest update first (a repeated id, which the
    // notebook's key rules out, is listed once).
    whole.byUpdate.reserve(cards.size());
    for (qsizetype i = 0; i < cards.size(); ++i) whole.byUpdate.append(qint32(i));
    CardPositions& positions = whole.displayOrder;
    positions.reserve(cards.size());
    if (order) {
        for (qsizetype i = 0; i < cards.size(); ++i) positions.append(qint32(i));
        std::stable_sort(positions.begin(), positions.end(), SlotsBefore{cards, *order});
        if (enteredAfter) {
            const auto entered = std::stable_partition(positions.begin(), positions.end(), [&](qsizetype slot) {
                return cards.rowID(slot) > *enteredAfter;
            });
            std::stable_sort(positions.begin(), entered,
                             [&](qsizetype a, qsizetype b) { return slotEnteredBefore(cards, a, b); });
        }
        return whole;
    }
    // The display order stays: cards not shown before enter on top, newest created
    // first, and the cards that went leave it.
    QList<bool> shown(cards.size(), false);
    CardPositions kept;
    kept.reserve(cards.size());
    for (const QString& id : previousIDs) {
        const qsizetype at = cards.find(id);
        if (at < 0 || shown[at]) continue;
        shown[at] = true;
        kept.append(qint32(at));
    }
    for (qsizetype i = 0; i < cards.size(); ++i) {
        if (!shown[i]) positions.append(qint32(i));
    }
    std::stable_sort(positions.begin(), positions.end(),
                     [&](qsizetype a, qsizetype b) { return slotEnteredBefore(cards, a, b); });
    positions.append(kept);
    return whole;
}

namespace {

bool sameCard(const CardSlots& a, qsizetype x, const CardSlots& b, qsizetype y) {
    return a.rowID(x) == b.rowID(y) && a.id(x) == b.id(y) && a.title(x) == b.title(y) &&
           a.folderID(x) == b.folderID(y) && a.createdMs(x) == b.createdMs(y) && a.updatedMs(x) == b.updatedMs(y) &&
           a.isFavorite(x) == b.isFavorite(y) && a.isPrivate(x) == b.isPrivate(y);
}

bool sameCards(const OrderedCards& a, const OrderedCards& b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!sameCard(a.slots(), a.slotAt(i), b.slots(), b.slotAt(i))) return false;
    }
    return true;
}

bool sameIDs(const OrderedCards& a, const OrderedCards& b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a.slots().id(a.slotAt(i)) != b.slots().id(b.slotAt(i))) return false;
    }
    return true;
}

void renumber(CardPositions& slots, const CardPositions& to) {
    for (qint32& slot : slots) slot = to[slot];
}

}  // namespace

void AppStore::applyWholeCardList(WholeCardList whole) {
    const std::uint64_t readAt = whole.position ? whole.position->revision : 0;
    // Cards the list holds from a write newer than the read (a save that committed while
    // it ran) keep what they hold: the changes since the read follow it at once.
    const bool heldNewer = slots_.newestVersion() > readAt && whole.position;
    cardListPosition_ = whole.position;
    if (whole.order) stableOrderApplied_ = whole.order;
    const OrderedCards nextShown(whole.cards, whole.displayOrder);
    const bool replaced = heldNewer || !sameCards(stableCards(), nextShown);
    const bool idsChanged = replaced && (heldNewer || !sameIDs(stableCards(), nextShown));
    const bool listChanged = heldNewer || !sameCards(cards(), OrderedCards(whole.cards, whole.byUpdate));
    QSet<qsizetype> newer;
    if (heldNewer) {
        for (qsizetype slot = 0; slot < slots_.size(); ++slot) {
            if (slots_.version(slot) > readAt) newer.insert(slot);
        }
    }
    if (slots_.size() == 0) {
        slots_ = std::move(whole.cards);
    } else {
        // Every card keeps the slot it had, so slot numbers held elsewhere still name it.
        const CardPositions slotOf = slots_.replaceAll(whole.cards, readAt);
        renumber(whole.byUpdate, slotOf);
        renumber(whole.displayOrder, slotOf);
    }
    if (!newer.isEmpty()) {
        // The kept cards take their place by what they hold: out of the orders when they
        // left, by their update time in the newest-first order, and on top of the display
        // order when the read did not list them (else where the read put them).
        const auto kept = [&](qint32 slot) { return newer.contains(slot); };
        whole.byUpdate.removeIf(kept);
        whole.displayOrder.removeIf([&](qint32 slot) { return kept(slot) && !slots_.isLive(slot); });
        for (const qsizetype slot : std::as_const(newer)) {
            if (!slots_.isLive(slot)) continue;
            const qint64 updated = slots_.updatedMs(slot);
            const auto at = std::partition_point(whole.byUpdate.cbegin(), whole.byUpdate.cend(),
                                                 [&](qsizetype listed) { return slots_.updatedMs(listed) >= updated; });
            whole.byUpdate.insert(at - whole.byUpdate.cbegin(), qint32(slot));
            if (!whole.displayOrder.contains(qint32(slot))) whole.displayOrder.prepend(qint32(slot));
        }
    }
    byUpdate_ = std::move(whole.byUpdate);
    displayOrder_ = std::move(whole.displayOrder);
    if (replaced) Q_EMIT cardListReplaced();
    if (listChanged) Q_EMIT cardsChanged();
    if (idsChanged) Q_EMIT stableCardIDsChanged();
    if (heldNewer) cardListAgain_ = true;
}

void AppStore::applyCardListChanges(const AppDatabase::CardListChanges& changes) {
    cardListPosition_ = changes.position;
    if (changes.changedRowIDs.isEmpty()) return;
    const std::uint64_t readAt = changes.position.revision;

    // The changed rows leave the newest-first order; the cards read again come back into
    // their slots with their new fields, at their place by update time (after rows of the
    // same time). The cards of changed rows that did not come back left the list. A card
    // the list holds from a newer write than the read keeps what it holds.
    QSet<qsizetype> changedSlots;
    // The listed cards of the changed rows. When every changed row came back (edited, or
    // new to the list), each names its slot by its id and is taken out of the order where
    // its update time puts it: the cost follows the changes, not the list. So does each
    // listed card the record names that did not come back: its row went to another card
    // (SQLite gives a deleted newest row's number to the next card inserted). A row that
    // did not come back (its card left the list, or another card took its rowid) is looked
    // for in the whole order.
    QList<qsizetype> listedSlots;
    bool allCameBack = true;
    {
        QSet<qint64> rowsRead;
        QSet<QString> idsRead;
        for (const CardSummary& card : changes.cards) {
            rowsRead.insert(card.rowID);
            idsRead.insert(card.id);
            const qsizetype slot = slots_.find(card.id);
            if (slot < 0 || !slots_.isLive(slot)) continue;  // not listed: it enters below
            if (slots_.rowID(slot) != card.rowID) allCameBack = false;
            listedSlots.append(slot);
        }
        for (const qint64 row : changes.changedRowIDs) allCameBack = allCameBack && rowsRead.contains(row);
        for (const QString& id : changes.changedIDs) {
            if (idsRead.contains(id)) continue;
            const qsizetype slot = slots_.find(id);
            if (slot >= 0 && slots_.isLive(slot)) listedSlots.append(slot);  // it left the list
        }
    }
    if (allCameBack) {
        for (const qsizetype slot : std::as_const(listedSlots)) {
            if (slots_.version(slot) > readAt) continue;
            const qint64 updated = slots_.updatedMs(slot);
            auto at = std::partition_point(byUpdate_.begin(), byUpdate_.end(),
                                           [&](qsizetype listed) { return slots_.updatedMs(listed) > updated; });
            while (at != byUpdate_.end() && slots_.updatedMs(*at) == updated && *at != slot) ++at;
            if (at != byUpdate_.end() && *at == slot) {
                byUpdate_.erase(at);
            } else {
                byUpdate_.removeOne(slot);  // not where its time puts it
            }
            changedSlots.insert(slot);
        }
    } else {
        byUpdate_.removeIf([&](qsizetype slot) {
            if (!changes.changedRowIDs.contains(slots_.rowID(slot)) || slots_.version(slot) > readAt) return false;
            changedSlots.insert(slot);
            return true;
        });
    }
    QList<CardSummary> fresh = changes.cards;
    fresh.removeIf([&](const CardSummary& card) {
        const qsizetype slot = slots_.find(card.id);
        return slot >= 0 && slots_.version(slot) > readAt;
    });
    std::stable_sort(fresh.begin(), fresh.end(), updatedBefore);
    CardPositions entering;
    for (CardSummary& card : fresh) {
        qsizetype slot = slots_.find(card.id);
        const bool wasListed = slot >= 0 && slots_.isLive(slot);
        if (wasListed && !changedSlots.remove(slot)) byUpdate_.removeOne(slot);  // listed under another row
        slot = slots_.put(card, readAt);
        const qint64 updated = slots_.updatedMs(slot);
        const auto at = std::partition_point(byUpdate_.cbegin(), byUpdate_.cend(),
                                             [&](qsizetype listed) { return slots_.updatedMs(listed) >= updated; });
        byUpdate_.insert(at - byUpdate_.cbegin(), slot);
        if (!wasListed) entering.append(slot);
    }
    QStringList left;
    for (const qsizetype slot : std::as_const(changedSlots)) {
        slots_.drop(slot, readAt);
        left.append(slots_.id(slot).toString());
    }

    // The display order: changed cards keep their place with their new fields, cards that
    // went leave it, cards not shown before enter on top, newest created first.
    if (!changedSlots.isEmpty())
        displayOrder_.removeIf([&](qsizetype slot) { return changedSlots.contains(slot); });
    if (!entering.isEmpty()) {
        std::stable_sort(entering.begin(), entering.end(),
                         [&](qsizetype a, qsizetype b) { return slotEnteredBefore(slots_, a, b); });
        displayOrder_.insert(0, entering.size(), 0);
        std::copy(entering.cbegin(), entering.cend(), displayOrder_.begin());
    }
    Q_EMIT cardRowsChanged(fresh, left);
    Q_EMIT cardsChanged();
    if (!left.isEmpty() || !entering.isEmpty()) Q_EMIT stableCardIDsChanged();
}

void AppStore::loadCards() {
    if (!options_->keepsCardList) {
        reloadFolders();
        ensureRootFolder();
        return;
    }
    if (cardListWaits_) {
        // The first read comes with startCardList(); it reads whatever changed until then.
        if (!cardListWaitedFrom_) {
            try {
                cardListWaitedFrom_ = db_->lastCardRowID();
            } catch (const std::exception&) {
                // Unreadable: the next load asks again (without an answer the read sorts
                // every card).
            }
        }
        cardListLoading_ = true;
        reloadFolders();
        ensureRootFolder();
        return;
    }
    if (cardListLoading_) {
        // The list being read is followed by what changed meanwhile.
        cardListAgain_ = true;
        return;
    }
    const bool resort = !stableOrderApplied_ || *stableOrderApplied_ != sortOrder_;
    std::optional<AppDatabase::CardListChanges> changes;
    try {
        if (cardListPosition_ && !resort) changes = db_->fetchCardListChanges(*cardListPosition_);
    } catch (const std::exception&) {
        cardListPosition_.reset();
    }
    if (changes) {
        applyCardListChanges(*changes);
    } else if (options_->cardListInBackground) {
        loadWholeCardListInBackground();
    } else {
        std::optional<WholeCardList> whole;
        try {
            whole = readWholeCardList(*db_, resort ? std::optional(sortOrder_) : std::nullopt,
                                      resort ? QStringList() : stableCardIDs());
        } catch (const std::exception&) {
            // An unreadable database shows an empty list; the next load reads it whole.
        }
        applyWholeCardList(whole ? std::move(*whole) : WholeCardList{.order = sortOrder_});
        if (!whole) cardListPosition_.reset();
    }
    reloadFolders();
    ensureRootFolder();
}

QCoro::Task<void> AppStore::loadWholeCardListInBackground() {
    cardListLoading_ = true;
    cardListAgain_ = false;
    QPointer<AppStore> self(this);
    const std::shared_ptr<AppDatabase> db = db_;
    const bool resort = !stableOrderApplied_ || *stableOrderApplied_ != sortOrder_;
    const std::optional<CardSortOrder> order = resort ? std::optional(sortOrder_) : std::nullopt;
    const QStringList previousIDs = order ? QStringList() : stableCardIDs();
    const std::optional<qint64> enteredAfter = std::exchange(cardListWaitedFrom_, std::nullopt);
    auto reading = inBackground(
        [db, order, previousIDs, enteredAfter] { return readWholeCardList(*db, order, previousIDs, enteredAfter); });
    std::optional<WholeCardList> whole;
    try {
        whole = co_await std::move(reading);
    } catch (const std::exception&) {
        // An unreadable database shows an empty list; the next load reads it whole.
    }
    if (!self) co_return;
    cardListLoading_ = false;
    const bool read = whole.has_value();
    applyWholeCardList(read ? std::move(*whole) : WholeCardList{.order = order});
    if (!read) cardListPosition_.reset();
    // What was asked for meanwhile: the changes since this read, or another order.
    if (cardListAgain_ || stableOrderApplied_ != sortOrder_) {
        cardListAgain_ = false;
        loadCards();
    }
}

void AppStore::checkOtherWriters() {
    if (lookingForOtherWriters_) return;
    lookingForOtherWriters_ = true;
    lookForOtherWriters(QPointer<AppStore>(this));
}

namespace {
// When the tier folder's entries last changed: a tier file is replaced whole (renamed into
// place), so each write moves the stamp. The file system stamps with a coarse clock, so a
// second write within one of its ticks may leave the stamp as it was: a stamp that recent
// counts as changed at the next look too.
AppStore::FolderStamp folderStamp(const QString& path) {
    constexpr qint64 kCoarseTickNs = 100'000'000;
    AppStore::FolderStamp stamp;
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return stamp;  // no tier written yet
    stamp.ns = qint64(st.st_mtim.tv_sec) * 1'000'000'000 + qint64(st.st_mtim.tv_nsec);
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const qint64 nowNs = qint64(now.tv_sec) * 1'000'000'000 + qint64(now.tv_nsec);
    stamp.recent = nowNs - stamp.ns < kCoarseTickNs;
    return stamp;
}
}  // namespace

QCoro::Task<void> AppStore::lookForOtherWriters(QPointer<AppStore> self) {
    struct Look {
        qint64 commits = 0;
        std::optional<qint64> otherWriters;
        FolderStamp tiers;
    };
    const std::shared_ptr<AppDatabase> db = self->db_;
    const std::optional<qint64> lastCommits = self->lastCommitCounter_;
    const QString tierDir = self->spellTierStore_->dir();
    // The counter moves with every commit, this process's own included; only when it moved
    // is the writer asked whether the commit was another program's (its version moves with
    // those alone). The spell tiers live in files beside the database: their folder's stamp
    // tells whether any was written. No read grows with the notebook.
    auto looking = inBackground([db, lastCommits, tierDir] {
        Look look;
        look.tiers = folderStamp(tierDir);
        look.commits = db->commitCounter();
        if (!lastCommits || look.commits != *lastCommits) look.otherWriters = db->otherWritersVersion();
        return look;
    });
    std::optional<Look> look;
    try {
        look = co_await std::move(looking);
    } catch (const std::exception&) {
        // Unreadable now (the file gone, say): the next look asks again.
    }
    if (!self) co_return;
    self->lookingForOtherWriters_ = false;
    if (!look) co_return;
    // A tier file written since the last look (by another program, or here): the models
    // the tiers resolve to are read again.
    const std::optional<FolderStamp> tiersBefore = std::exchange(self->lastTiersStamp_, look->tiers);
    if (tiersBefore && (tiersBefore->ns != look->tiers.ns || tiersBefore->recent)) self->raiseModelRevision();
    self->lastCommitCounter_ = look->commits;
    if (!look->otherWriters) co_return;
    // The first look compares with what the card list was read at, when it knows.
    std::optional<qint64> before = self->lastOtherWritersVersion_;
    if (!before && self->cardListPosition_) before = self->cardListPosition_->foreignVersion;
    self->lastOtherWritersVersion_ = look->otherWriters;
    if (!before || *before == *look->otherWriters) co_return;
    co_await followOtherWriters(self);
    if (self) Q_EMIT self->notebookChangedElsewhere();
}

QCoro::Task<void> AppStore::followOtherWriters(QPointer<AppStore> self) {
    if (!self) co_return;
    if (!self->cardListPosition_ || self->cardListLoading_ || !self->options_->keepsCardList) {
        // No list read yet, or one being read: loadCards() reads it, or has the read
        // followed by what changed meanwhile.
        self->loadCards();
        co_return;
    }
    // What another program changed is read on a worker: the cards it changed since the
    // list's position (the notebook records them, a card deleted for good included) and
    // the folders. The main thread applies them to the rows they concern.
    struct Read {
        std::optional<CardListChanges> changes;
        QList<FolderRecord> folders;
    };
    const std::shared_ptr<AppDatabase> db = self->db_;
    const CardListPosition since = *self->cardListPosition_;
    auto reading = inBackground([db, since] {
        Read read;
        read.changes = db->fetchCardListChanges(since);
        read.folders = db->fetchFolders();
        return read;
    });
    std::optional<Read> read;
    try {
        read = co_await std::move(reading);
    } catch (const std::exception&) {
        // Unreadable now: the list keeps what it shows, the next load reads again.
    }
    if (!self || !read) co_return;
    if (!read->changes) {
        // Too much changed to tell (or the record was emptied): the list is read whole, on a
        // worker.
        self->reloadAllCards();
        co_return;
    }
    if (self->cardListLoading_ || self->cardListPosition_ != since) {
        // The list moved on meanwhile: what changed since it stands is read from there.
        self->loadCards();
        co_return;
    }
    self->applyCardListChanges(*read->changes);
    self->setFolders(std::move(read->folders));
    self->ensureRootFolder();
}

void AppStore::selectWelcomeCardOnce() {
    QSettings settings;
    if (settings.value(settingskeys::welcomeCardShown, false).toBool()) return;
    const QString title = QStringLiteral("Welcome to Orvex Razi");
    // The first such card in the display order; while the list is still being read, the
    // cards of that title are read alone and put in the order the list will have.
    QList<CardSummary> candidates;
    if (cardListLoading_) {
        try {
            candidates = db_->fetchLiveCardsTitled(title);
        } catch (const std::exception&) {
            return;  // unreadable: a later start selects it
        }
        std::stable_sort(candidates.begin(), candidates.end(), comparator(sortOrder_));
    } else {
        for (const qint32 slot : std::as_const(displayOrder_)) {
            if (slots_.title(slot) == title) candidates.append(slots_.at(slot));
        }
    }
    if (candidates.isEmpty()) return;
    setSelection(SidebarSelection::card(candidates.first().id));
    settings.setValue(settingskeys::welcomeCardShown, true);
}

QList<CardSummary> AppStore::filteredCards() const {
    const QString query = text::trimSpacesAndTabs(searchQuery_);
    if (!query.isEmpty()) {
        // The hits in the search's order, as the list holds them.
        QList<CardTitle> hits;
        try {
            hits = db_->searchCardTitles(query, 0, std::numeric_limits<qint64>::max());
        } catch (const std::exception&) {
            return {};
        }
        QList<CardSummary> found;
        found.reserve(hits.size());
        for (const CardTitle& hit : hits) {
            if (const std::optional<CardSummary> card = listedCard(hit.id)) found.append(*card);
        }
        return found;
    }
    const bool inFolder = selection_ && selection_->isFolder();
    QList<CardSummary> list;
    for (const qint32 slot : std::as_const(displayOrder_)) {
        if (!inFolder || slots_.folderID(slot) == selection_->id) list.append(slots_.at(slot));
    }
    return list;
}

QList<CardTitle> AppStore::searchPage(qint64 offset, qint64 limit) const {
    const QString query = text::trimSpacesAndTabs(searchQuery_);
    if (query.isEmpty()) return {};
    try {
        return db_->searchCardTitles(query, offset, limit);
    } catch (const std::exception&) {
        return {};  // an unreadable database finds nothing
    }
}

QCoro::Task<QList<CardTitle>> AppStore::searchInBackground(QString query, qint64 offset, qint64 limit) const {
    const QString trimmed = text::trimSpacesAndTabs(query);
    if (trimmed.isEmpty()) co_return QList<CardTitle>{};
    const std::shared_ptr<AppDatabase> db = db_;
    auto reading = inBackground([db, trimmed, offset, limit] {
        try {
            return db->searchCardTitles(trimmed, offset, limit);
        } catch (const std::exception&) {
            return QList<CardTitle>{};  // an unreadable database finds nothing
        }
    });
    co_return co_await std::move(reading);
}

QCoro::Task<qint64> AppStore::countSearchInBackground(QString query) const {
    const QString trimmed = text::trimSpacesAndTabs(query);
    if (trimmed.isEmpty()) co_return 0;
    const std::shared_ptr<AppDatabase> db = db_;
    auto counting = inBackground([db, trimmed]() -> qint64 {
        try {
            return db->countSearchedCards(trimmed);
        } catch (const std::exception&) {
            return 0;  // as a failed search: no hits
        }
    });
    co_return co_await std::move(counting);
}

void AppStore::newCard() {
    const QString folderID = selection_ && selection_->isFolder() ? selection_->id : QStringLiteral("root");
    const Block first{.id = ULID::generate(), .type = BlockType::Text, .data = BlockData::text(QString())};
    CardRecord card;
    card.id = ULID::generate();
    card.folderID = folderID;
    card.title = QStringLiteral("Untitled");
    try {
        card.bodyJSON = bodyJSON({first});
    } catch (const std::exception&) {
        card.bodyJSON = QStringLiteral("[]");
    }
    card.createdAt = Clock::now();
    card.updatedAt = card.createdAt;
    if (writer_->create(card, {first}) == CardWriter::Change::refused) return;
    setSelection(SidebarSelection::card(card.id));
    Q_EMIT cardCreated(card.id);
}

void AppStore::ensureRootFolder() {
    if (!folders_.isEmpty()) return;
    FolderRecord root;
    root.id = QStringLiteral("root");
    root.name = QStringLiteral("All Cards");
    root.isRoot = true;
    root.createdAt = Clock::now();
    root.updatedAt = Clock::now();
    try {
        db_->insertFolder(root);
    } catch (const std::exception&) {
        // Nothing was written: the reload below shows the tree as it stands.
    }
    reloadFolders();
}

void AppStore::deleteCard(const QString& id) {
    const QDateTime at = Clock::now();
    writer_->change(
        id, QStringLiteral("Moving the card to the trash"), [id, at](AppDatabase& db) { db.softDeleteCard(id, at); });
    if (selection_ && selection_->isCard() && selection_->id == id) setSelection(std::nullopt);
}

void AppStore::newFolder(const QString& name, const std::optional<QString>& parentID) {
    FolderRecord folder;
    folder.id = ULID::generate();
    folder.parentID = parentID;
    folder.name = name;
    folder.createdAt = Clock::now();
    folder.updatedAt = folder.createdAt;
    // Under another program's lock the folder is kept and written once it goes, as the
    // clicks on cards are; the tree is read again once it is written.
    QPointer<AppStore> self(this);
    writer_->createFolder(folder, [self] {
        if (self) self->reloadFolders();
    });
}

void AppStore::deleteFolder(const FolderRecord& folder) {
    try {
        db_->softDeleteFolder(folder.id, Clock::now());
    } catch (const std::exception& e) {
        // Nothing was deleted: the folder stays where the user sees it, and the toast says why.
        setToastMessage(QStringLiteral("Couldn't delete the folder: %1.").arg(CardSaveQueue::failureText(e)));
        reloadFolders();
        return;
    }
    if (selection_ && selection_->isFolder() && selection_->id == folder.id) setSelection(std::nullopt);
    reloadFolders();
}

void AppStore::moveCard(const QString& id, const QString& toFolderID) {
    // One read-modify-write transaction, so a tool appending to the card meanwhile keeps
    // its blocks.
    writer_->change(
        id, QStringLiteral("Moving the card"),
        [id, toFolderID](AppDatabase& db) {
            const auto moved =
                db.editCardRecord(id, [&](CardRecord& card, QList<Block>&) { card.folderID = toFolderID; });
            if (!moved) throw CardSaveQueue::NothingToSave{};
        });
}

std::optional<CardRecord> AppStore::cardForExport(const QString& id) const {
    try {
        return db_->fetchCard(id);
    } catch (const std::exception&) {
        return std::nullopt;  // an unreadable card is not exported
    }
}

AppStore::StoredCard AppStore::readCard(const QString& id) const {
    try {
        return {.card = db_->fetchCard(id)};
    } catch (const std::exception&) {
        return {.card = std::nullopt, .unreadable = true};
    }
}

std::optional<qint64> AppStore::cardBodyBytes(const QString& id) const {
    try {
        return db_->fetchCardBodyBytes(id);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

QCoro::Task<AppStore::StoredCard> AppStore::readCardInBackground(QString id) const {
    const std::shared_ptr<AppDatabase> db = db_;
    auto reading = inBackground([db, id]() -> StoredCard {
        try {
            return {.card = db->fetchCard(id)};
        } catch (const std::exception&) {
            return {.card = std::nullopt, .unreadable = true};
        }
    });
    co_return co_await std::move(reading);
}

QList<std::pair<CardRecord, QList<Block>>> AppStore::cardsInFolder(const FolderRecord& folder) const {
    // The list holds no bodies: the folder's cards are read whole, newest update first.
    QList<CardRecord> records;
    try {
        records = folder.isRoot ? db_->fetchAllCards(CardSortOrder::updatedDesc) : db_->fetchCards(folder.id);
    } catch (const std::exception&) {
        return {};  // an unreadable database: no cards to show
    }
    QList<std::pair<CardRecord, QList<Block>>> out;
    for (const CardRecord& card : records) {
        QList<Block> list;
        try {
            list = blocks(card.bodyJSON);
        } catch (const std::exception&) {
            // A body that does not decode exports as an empty card; the stored body is untouched.
        }
        out.append({card, list});
    }
    return out;
}

}  // namespace qn
