// The card list with its stable display order, the sidebar's search and folder filter,
// and creating, moving and trashing cards and folders.

#include <QHash>
#include <QSet>
#include <algorithm>

#include "app/store/AppStore.h"
#include "blocks/Ulid.h"
#include "core/Clock.h"

namespace qn {

namespace {

using Before = bool (*)(const CardRecord&, const CardRecord&);

bool updatedBefore(const CardRecord& a, const CardRecord& b) { return a.updatedAt > b.updatedAt; }
bool createdBefore(const CardRecord& a, const CardRecord& b) { return a.createdAt > b.createdAt; }
bool titleBefore(const CardRecord& a, const CardRecord& b) { return QString::localeAwareCompare(a.title, b.title) < 0; }
bool favoritesBefore(const CardRecord& a, const CardRecord& b) {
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
    const Block block{ULID::generate(), BlockType::Text, BlockData::text(markdown), std::nullopt, std::nullopt};
    try {
        return bodyJSON({block});
    } catch (const std::exception&) {
        return QStringLiteral("[]");
    }
}

QString trimHorizontal(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(text[start])) ++start;
    while (end > start && blank(text[end - 1])) --end;
    return text.mid(start, end - start);
}

}  // namespace

void AppStore::setCards(QList<CardRecord> cards) {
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
    }
    setFolders(std::move(folders));
}

void AppStore::loadCards() {
    QList<CardRecord> fetched;
    try {
        fetched = db_->fetchAllCards(CardSortOrder::updatedDesc);
    } catch (const std::exception&) {
    }

    if (!stableOrderApplied_ || *stableOrderApplied_ != sortOrder_) {
        QList<CardRecord> sorted = fetched;
        std::stable_sort(sorted.begin(), sorted.end(), comparator(sortOrder_));
        QStringList ids;
        ids.reserve(sorted.size());
        for (const CardRecord& card : sorted) ids.append(card.id);
        setCards(std::move(fetched));
        stableOrderApplied_ = sortOrder_;
        setStableCardIDs(std::move(ids));
    } else {
        QSet<QString> fetchedIDs;
        for (const CardRecord& card : fetched) fetchedIDs.insert(card.id);
        const QSet<QString> known(stableCardIDs_.cbegin(), stableCardIDs_.cend());
        QList<CardRecord> fresh;
        for (const CardRecord& card : fetched) {
            if (!known.contains(card.id)) fresh.append(card);
        }
        std::stable_sort(fresh.begin(), fresh.end(), createdBefore);
        QStringList ids;
        ids.reserve(fetched.size());
        for (const CardRecord& card : fresh) ids.append(card.id);
        for (const QString& id : stableCardIDs_) {
            if (fetchedIDs.contains(id)) ids.append(id);
        }
        setCards(std::move(fetched));
        setStableCardIDs(std::move(ids));
    }

    reloadFolders();
    ensureRootFolder();
}

QList<CardRecord> AppStore::stableCards() const {
    QHash<QString, const CardRecord*> byID;
    byID.reserve(cards_.size());
    for (const CardRecord& card : cards_) byID.insert(card.id, &card);
    QList<CardRecord> out;
    out.reserve(stableCardIDs_.size());
    for (const QString& id : stableCardIDs_) {
        if (const CardRecord* card = byID.value(id, nullptr)) out.append(*card);
    }
    return out;
}

QList<CardRecord> AppStore::filteredCards() const {
    const QString query = trimHorizontal(searchQuery_);
    if (!query.isEmpty()) {
        try {
            return db_->searchCards(query);
        } catch (const std::exception&) {
            return {};
        }
    }
    QList<CardRecord> list = stableCards();
    if (selection_ && selection_->isFolder()) {
        const QString folder = selection_->id;
        list.removeIf([&](const CardRecord& card) { return card.folderID != folder; });
    }
    return list;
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
    }
    reloadFolders();
}

void AppStore::deleteCard(const QString& id) {
    try {
        db_->softDeleteCard(id, Clock::now());
    } catch (const std::exception&) {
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
    QList<std::pair<CardRecord, QList<Block>>> out;
    for (const CardRecord& card : cards_) {
        if (!folder.isRoot && card.folderID != folder.id) continue;
        if (card.deletedAt) continue;
        QList<Block> list;
        try {
            list = blocks(card.bodyJSON);
        } catch (const std::exception&) {
        }
        out.append({card, list});
    }
    return out;
}

}  // namespace qn
