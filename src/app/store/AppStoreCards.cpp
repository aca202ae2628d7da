// The card list with its stable display order, the sidebar's search and folder filter,
// and creating, moving and trashing cards and folders.

#include <QHash>
#include <QSet>
#include <algorithm>
#include <limits>

#include "app/store/AppStore.h"
#include "blocks/Ulid.h"
#include "core/Clock.h"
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

// The list after `changes`: the changed rows leave, their live versions come back, and
// the whole stays newest update first (rows with equal times keep their order).
QList<CardSummary> mergedCardList(const QList<CardSummary>& current, const AppDatabase::CardListChanges& changes) {
    QList<CardSummary> fresh = changes.cards;
    std::stable_sort(fresh.begin(), fresh.end(), updatedBefore);
    QList<CardSummary> merged;
    merged.reserve(current.size() + fresh.size());
    auto next = fresh.cbegin();
    for (const CardSummary& card : current) {
        if (changes.changedRowIDs.contains(card.rowID)) continue;
        while (next != fresh.cend() && updatedBefore(*next, card)) merged.append(*next++);
        merged.append(card);
    }
    while (next != fresh.cend()) merged.append(*next++);
    return merged;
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

void AppStore::loadCards() {
    QList<CardSummary> fetched;
    try {
        std::optional<AppDatabase::CardListChanges> changes;
        if (cardListPosition_) changes = db_->fetchCardListChanges(*cardListPosition_);
        if (changes) {
            fetched = changes->changedRowIDs.isEmpty() ? cards_ : mergedCardList(cards_, *changes);
            cardListPosition_ = changes->position;
        } else {
            AppDatabase::CardList list = db_->fetchCardList();
            fetched = std::move(list.cards);
            cardListPosition_ = list.position;
        }
    } catch (const std::exception&) {
        // An unreadable database shows an empty list; the next load reads it whole.
        cardListPosition_.reset();
    }

    if (!stableOrderApplied_ || *stableOrderApplied_ != sortOrder_) {
        QList<CardSummary> sorted = fetched;
        std::stable_sort(sorted.begin(), sorted.end(), comparator(sortOrder_));
        QStringList ids;
        ids.reserve(sorted.size());
        for (const CardSummary& card : sorted) ids.append(card.id);
        setCards(std::move(fetched));
        stableOrderApplied_ = sortOrder_;
        setStableCardIDs(std::move(ids));
    } else {
        QSet<QString> fetchedIDs;
        for (const CardSummary& card : fetched) fetchedIDs.insert(card.id);
        const QSet<QString> known(stableCardIDs_.cbegin(), stableCardIDs_.cend());
        QList<CardSummary> fresh;
        for (const CardSummary& card : fetched) {
            if (!known.contains(card.id)) fresh.append(card);
        }
        std::stable_sort(fresh.begin(), fresh.end(), createdBefore);
        QStringList ids;
        ids.reserve(fetched.size());
        for (const CardSummary& card : fresh) ids.append(card.id);
        for (const QString& id : stableCardIDs_) {
            if (fetchedIDs.contains(id)) ids.append(id);
        }
        setCards(std::move(fetched));
        setStableCardIDs(std::move(ids));
    }

    reloadFolders();
    ensureRootFolder();
}

QList<CardSummary> AppStore::stableCards() const {
    QHash<QString, const CardSummary*> byID;
    byID.reserve(cards_.size());
    for (const CardSummary& card : cards_) byID.insert(card.id, &card);
    QList<CardSummary> out;
    out.reserve(stableCardIDs_.size());
    for (const QString& id : stableCardIDs_) {
        if (const CardSummary* card = byID.value(id, nullptr)) out.append(*card);
    }
    return out;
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
