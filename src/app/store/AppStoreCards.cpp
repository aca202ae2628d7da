// The card list with its stable display order, the sidebar's search and folder filter,
// and creating, moving and trashing cards and folders.

#include <QHash>
#include <QPointer>
#include <QSettings>
#include <QSet>
#include <algorithm>
#include <limits>

#include "app/store/AppStore.h"
#include "app/store/AppStoreOptions.h"
#include "blocks/Ulid.h"
#include "core/Background.h"
#include "core/Clock.h"
#include "core/SettingsKeys.h"
#include "core/TextTrim.h"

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

Before comparator(CardSortOrder order) {
    switch (order) {
        case CardSortOrder::updatedDesc: return updatedBefore;
        case CardSortOrder::createdDesc: return createdBefore;
        case CardSortOrder::titleAsc: return titleBefore;
        case CardSortOrder::favoritesFirst: return favoritesBefore;
    }
    return titleBefore;
}

QString oneTextBlockBody(const QString& markdown) {
    const Block block{.id = ULID::generate(), .type = BlockType::Text, .data = BlockData::text(markdown)};
    try {
        return bodyJSON({block});
    } catch (const std::exception&) {
        return QStringLiteral("[]");
    }
}

}  // namespace

void AppStore::setCards(QList<CardSummary> cards) {
    if (cards_ == cards) return;
    cards_ = std::move(cards);
    Q_EMIT cardsChanged();
}

void AppStore::setFolders(QList<FolderRecord> folders) {
    if (folders_ == folders) return;
    folders_ = std::move(folders);
    Q_EMIT foldersChanged();
}

void AppStore::setStableCardIDs(QStringList ids) {
    if (stableCardIDs_ == ids) return;
    stableCardIDs_ = std::move(ids);
    Q_EMIT stableCardIDsChanged();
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

void AppStore::reloadAllCards() {
    cardListPosition_.reset();
    loadCards();
}

AppStore::WholeCardList AppStore::readWholeCardList(const AppDatabase& db, std::optional<CardSortOrder> order,
                                                    const QStringList& previousIDs) {
    WholeCardList whole;
    whole.list = db.fetchCardList();
    whole.order = order;
    if (order) {
        whole.sorted = whole.list.cards;
        std::stable_sort(whole.sorted.begin(), whole.sorted.end(), comparator(*order));
        return whole;
    }
    // The display order stays: cards not shown before enter on top, newest created
    // first, and the cards that went leave it.
    QHash<QString, qsizetype> fetchedAt;
    fetchedAt.reserve(whole.list.cards.size());
    for (qsizetype i = 0; i < whole.list.cards.size(); ++i) fetchedAt.insert(whole.list.cards[i].id, i);
    const QSet<QString> known(previousIDs.cbegin(), previousIDs.cend());
    for (const CardSummary& card : std::as_const(whole.list.cards)) {
        if (!known.contains(card.id)) whole.sorted.append(card);
    }
    std::stable_sort(whole.sorted.begin(), whole.sorted.end(), createdBefore);
    whole.sorted.reserve(whole.list.cards.size());
    for (const QString& id : previousIDs) {
        const auto at = fetchedAt.constFind(id);
        if (at != fetchedAt.cend()) whole.sorted.append(whole.list.cards[*at]);
    }
    return whole;
}

void AppStore::applyWholeCardList(WholeCardList whole) {
    cardListPosition_ = whole.list.position;
    if (whole.order) stableOrderApplied_ = whole.order;
    QStringList ids;
    ids.reserve(whole.sorted.size());
    for (const CardSummary& card : std::as_const(whole.sorted)) ids.append(card.id);
    const bool replaced = stableCards_ != whole.sorted;
    stableCards_ = std::move(whole.sorted);
    if (replaced) Q_EMIT cardListReplaced();
    setCards(std::move(whole.list.cards));
    setStableCardIDs(std::move(ids));
}

void AppStore::applyCardListChanges(const AppDatabase::CardListChanges& changes) {
    cardListPosition_ = changes.position;
    if (changes.changedRowIDs.isEmpty()) return;

    // Works on the changed rows only: the list is walked, never copied into a map.
    QHash<QString, const CardSummary*> freshByID;
    for (const CardSummary& card : changes.cards) freshByID.insert(card.id, &card);
    QSet<QString> removedIDs;
    cards_.removeIf([&](const CardSummary& card) {
        if (!changes.changedRowIDs.contains(card.rowID)) return false;
        removedIDs.insert(card.id);
        return true;
    });
    // The changed rows come back at their place by update time (after rows of the same time).
    QList<CardSummary> fresh = changes.cards;
    std::stable_sort(fresh.begin(), fresh.end(), updatedBefore);
    for (const CardSummary& card : std::as_const(fresh)) {
        const auto at = std::partition_point(cards_.cbegin(), cards_.cend(),
                                             [&](const CardSummary& listed) { return !updatedBefore(card, listed); });
        cards_.insert(at - cards_.cbegin(), card);
    }

    // The display order: changed cards keep their place with their new fields, cards that
    // went leave it, cards not shown before enter on top, newest created first.
    QList<qsizetype> gone;
    QStringList left;
    for (qsizetype i = 0; i < stableCards_.size(); ++i) {
        // A card's entry carries its row's rowid, so a changed card is a changed row.
        const CardSummary& card = stableCards_.at(i);
        if (!changes.changedRowIDs.contains(card.rowID)) continue;
        if (const CardSummary* now = freshByID.value(card.id, nullptr)) {
            stableCards_[i] = *now;
        } else {
            left.append(card.id);
            gone.append(i);
        }
    }
    // The ids follow the same steps (the lists stay in step; neither is built again).
    for (auto at = gone.crbegin(); at != gone.crend(); ++at) {
        stableCards_.removeAt(*at);
        stableCardIDs_.removeAt(*at);
    }
    bool idsChanged = !gone.isEmpty();
    QList<CardSummary> entering;
    for (const CardSummary& card : changes.cards) {
        if (!removedIDs.contains(card.id)) entering.append(card);
    }
    if (!entering.isEmpty()) {
        std::stable_sort(entering.begin(), entering.end(), createdBefore);
        for (auto card = entering.crbegin(); card != entering.crend(); ++card) {
            stableCards_.prepend(*card);
            stableCardIDs_.prepend(card->id);
        }
        idsChanged = true;
    }
    Q_EMIT cardRowsChanged(changes.cards, left);
    Q_EMIT cardsChanged();
    if (idsChanged) Q_EMIT stableCardIDsChanged();
}

void AppStore::loadCards() {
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
            whole = readWholeCardList(*db_, resort ? std::optional(sortOrder_) : std::nullopt, stableCardIDs_);
        } catch (const std::exception&) {
            // An unreadable database shows an empty list; the next load reads it whole.
        }
        applyWholeCardList(whole ? std::move(*whole) : WholeCardList{{}, sortOrder_, {}});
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
    const QStringList previousIDs = stableCardIDs_;
    auto reading = inBackground([db, order, previousIDs] { return readWholeCardList(*db, order, previousIDs); });
    std::optional<WholeCardList> whole;
    try {
        whole = co_await std::move(reading);
    } catch (const std::exception&) {
        // An unreadable database shows an empty list; the next load reads it whole.
    }
    if (!self) co_return;
    cardListLoading_ = false;
    applyWholeCardList(whole ? std::move(*whole) : WholeCardList{{}, order, {}});
    if (!whole) cardListPosition_.reset();
    // What was asked for meanwhile: the changes since this read, or another order.
    if (cardListAgain_ || stableOrderApplied_ != sortOrder_) {
        cardListAgain_ = false;
        loadCards();
    }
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
        for (const CardSummary& card : std::as_const(stableCards_)) {
            if (card.title == title) candidates.append(card);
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
        QHash<QString, const CardSummary*> byID;
        byID.reserve(cards_.size());
        for (const CardSummary& card : cards_) byID.insert(card.id, &card);
        QList<CardSummary> found;
        found.reserve(hits.size());
        for (const CardTitle& hit : hits) {
            if (const CardSummary* card = byID.value(hit.id, nullptr)) found.append(*card);
        }
        return found;
    }
    QList<CardSummary> list = stableCards();
    if (selection_ && selection_->isFolder()) {
        const QString folder = selection_->id;
        list.removeIf([&](const CardSummary& card) { return card.folderID != folder; });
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

QCoro::Task<AppStore::SearchPage> AppStore::searchInBackground(QString query, qint64 offset, qint64 limit,
                                                              bool withTotal) const {
    const QString trimmed = text::trimSpacesAndTabs(query);
    if (trimmed.isEmpty()) co_return SearchPage{};
    const std::shared_ptr<AppDatabase> db = db_;
    auto reading = inBackground([db, trimmed, offset, limit, withTotal] {
        SearchPage page;
        try {
            page.hits = db->searchCardTitles(trimmed, offset, limit);
            page.total = withTotal ? db->countSearchedCards(trimmed) : 0;
        } catch (const std::exception&) {
            return SearchPage{};  // an unreadable database finds nothing
        }
        return page;
    });
    co_return co_await std::move(reading);
}

QString AppStore::insertTextCard(const QString& title, const QString& markdown, const QString& folderID) {
    CardRecord card;
    card.id = ULID::generate();
    card.folderID = folderID;
    card.title = title;
    card.bodyJSON = oneTextBlockBody(markdown);
    card.bodyText = markdown;
    card.createdAt = Clock::now();
    card.updatedAt = card.createdAt;
    try {
        db_->insertCard(card);
    } catch (const std::exception&) {
        // Ignored: the id is returned all the same.
    }
    return card.id;
}

void AppStore::insertFolderRecord(const QString& id, const QString& name, const std::optional<QString>& parentID) {
    FolderRecord folder;
    folder.id = id;
    folder.parentID = parentID;
    folder.name = name;
    folder.createdAt = Clock::now();
    folder.updatedAt = folder.createdAt;
    try {
        db_->insertFolder(folder);
    } catch (const std::exception&) {
        // Nothing was written: the reload below shows the tree as it stands.
    }
}

void AppStore::newCard() {
    const QString folderID = selection_ && selection_->isFolder() ? selection_->id : QStringLiteral("root");
    const QString cardID = insertTextCard(QStringLiteral("Untitled"), QString(), folderID);
    loadCards();
    setSelection(SidebarSelection::card(cardID));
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
    try {
        db_->softDeleteCard(id, Clock::now());
    } catch (const std::exception&) {
        // Nothing was deleted: the reload below still lists the card.
    }
    if (selection_ && selection_->isCard() && selection_->id == id) setSelection(std::nullopt);
    loadCards();
}

void AppStore::newFolder(const QString& name, const std::optional<QString>& parentID) {
    insertFolderRecord(ULID::generate(), name, parentID);
    reloadFolders();
}

void AppStore::deleteFolder(const FolderRecord& folder) {
    try {
        db_->softDeleteFolder(folder.id, Clock::now());
    } catch (const std::exception&) {
        // Nothing was deleted: the reload below still lists the folder.
    }
    if (selection_ && selection_->isFolder() && selection_->id == folder.id) setSelection(std::nullopt);
    reloadFolders();
}

void AppStore::moveCard(const QString& id, const QString& toFolderID) {
    // One read-modify-write transaction, so a tool appending to the card meanwhile keeps
    // its blocks.
    try {
        db_->editCardRecord(id, [&](CardRecord& card, QList<Block>&) { card.folderID = toFolderID; });
    } catch (const std::exception&) {
        return;
    }
    loadCards();
}

std::optional<CardRecord> AppStore::cardForExport(const QString& id) const {
    try {
        return db_->fetchCard(id);
    } catch (const std::exception&) {
        return std::nullopt;  // an unreadable card is not exported
    }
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
