/*
 * Turns the store's folders and cards, or the hits of a search, into the rows of an item view.
 * rebuild() picks the mode: the tree is built at once, while hits arrive later through coroutines
 * that drop their result when the search generation has moved on. Changes to a few cards go
 * straight into the tree, with row signals only while it is shown. An index carries a tag and a
 * number in its internal id, from which its parent, kind and content are found again. The tree is
 * kept during a search, so leaving one can be cheap.
 */
#include "ui/sidebar/SidebarModel.h"

#include <QPointer>
#include <algorithm>

#include "app/store/AppStore.h"
#include "ui/sidebar/SidebarTexts.h"

namespace qn::ui::sidebar {

SidebarModel::SidebarModel(AppStore& store, QObject* parent) : QAbstractItemModel(parent), store_(store) {
    connect(&store_, &AppStore::cardRowsChanged, this, &SidebarModel::applyCardRows);
}

void SidebarModel::rebuild() {
    if (isSearchActive(store_.searchQuery())) {
        startSearch(store_.searchQuery());
        return;
    }
    showTree();
}

void SidebarModel::showTree() {
    ++searchGeneration_;  // a search still being read is no longer shown
    searchPending_ = false;
    fetchingMore_ = false;
    searchStale_ = false;
    searchedQuery_.clear();
    if (searchMode_ && !treeStale_) {
        // Back from a search: the tree built before it still holds.
        beginResetModel();
        searchMode_ = false;
        hits_.clear();
        excerpts_.clear();
        hitTotal_.reset();
        moreHits_ = false;
        endResetModel();
        return;
    }
    SidebarTree fresh = SidebarTree::build(store_.folders(), store_.cardSlots(), store_.stableCards());
    treeStale_ = false;
    // Only a tree already on show can be refreshed in place. Coming from a search, the rows on
    // show are hits, so even an equal shape needs a reset.
    if (!searchMode_ && fresh.sameShape(tree_)) {
        tree_ = std::move(fresh);
        // A dataChanged() range lies under one parent, so this one spans the top-level rows;
        // contentsChanged() tells of the rest.
        Q_EMIT dataChanged(index(0, 0), index(topCount() - 1, 0));
        Q_EMIT contentsChanged();
    } else {
        // topCount() and index() depend on the mode, the hits and the tree together, so all of
        // them change inside one reset.
        beginResetModel();
        searchMode_ = false;
        hits_.clear();
        excerpts_.clear();
        hitTotal_.reset();
        moreHits_ = false;
        tree_ = std::move(fresh);
        endResetModel();
    }
}

// Starts reading the first page and returns; the rows on show stay until it arrives. treeStale_ is
// left as it is, so a tree that went stale is built anew by showTree() when the search ends.
void SidebarModel::startSearch(const QString& query) {
    // The same query over unchanged lists shows what it shows.
    if (query == searchedQuery_ && !treeStale_ && !searchStale_ && (searchMode_ || searchPending_)) return;
    // Cleared before the answer arrives: a card change during the read sets it again, and the next
    // rebuild() then starts the search afresh.
    searchStale_ = false;
    searchedQuery_ = query;
    searchPending_ = true;
    // A page read that is overtaken returns before it clears this flag, so it is cleared here.
    fetchingMore_ = false;
    // Raising the generation makes the reads still waiting (first page, further page or count)
    // drop their answers.
    readFirstPage(query, ++searchGeneration_);
}

// The query is taken by value because the coroutine outlives the call; a reference could dangle
// once it resumes.
QCoro::Task<void> SidebarModel::readFirstPage(QString query, int generation) {
    // The model may be destroyed during the wait. The guarded pointer is null then, and it is
    // tested before any member is touched.
    QPointer<SidebarModel> self(this);
    auto reading = store_.searchInBackground(query, 0, kSearchPage);
    QList<CardTitle> page = co_await std::move(reading);
    if (!self || generation != searchGeneration_) co_return;  // another search or the tree came first
    beginResetModel();
    searchMode_ = true;
    searchPending_ = false;
    // A short page holds every hit; after a full one the count is read apart, so that
    // the rows need not wait for it.
    moreHits_ = page.size() >= kSearchPage;
    // With pages of 100, a first page of 37 sets the total to 37, while one of 100 leaves it empty
    // until countHits() is done.
    hitTotal_ = moreHits_ ? std::nullopt : std::optional<qint64>(page.size());
    hits_ = std::move(page);
    // Runs parallel to hits_, entry by entry; an entry without a value has not been read yet.
    excerpts_ = QVector<std::optional<QString>>(hits_.size());
    endResetModel();
    // QCoro tasks start at once and run on without being awaited, so the returned task can be
    // dropped.
    if (moreHits_) countHits(query, generation);
}

// Runs under the generation of the first page, so a count is only applied to the search it was
// made for.
QCoro::Task<void> SidebarModel::countHits(QString query, int generation) {
    QPointer<SidebarModel> self(this);
    auto counting = store_.countSearchInBackground(query);
    const qint64 total = co_await std::move(counting);
    if (!self || generation != searchGeneration_) co_return;
    // The notebook may have changed between the two reads; the rows already shown count.
    hitTotal_ = std::max<qint64>(total, hits_.size());
    // A total of 100 after a full page of 100 means that there is no second page to ask for.
    if (hits_.size() >= *hitTotal_) moreHits_ = false;
    // The total is shown in the header alone, so only row 0 is redrawn.
    const QModelIndex header = index(0, 0);
    Q_EMIT dataChanged(header, header);
    Q_EMIT resultCountChanged();
}

// A pending search bars further pages: searchedQuery_ already names the new query while hits_
// still holds the hits of the old one.
bool SidebarModel::canReadMoreHits() const {
    return searchMode_ && !fetchingMore_ && !searchPending_ && moreHits_;
}

void SidebarModel::readMoreHits() {
    if (!canReadMoreHits()) return;
    fetchingMore_ = true;
    // The number of hits held is the offset of the next page, and the current generation ties the
    // read to this search.
    readNextPage(searchedQuery_, searchGeneration_, hits_.size());
}

QCoro::Task<void> SidebarModel::readNextPage(QString query, int generation, qint64 offset) {
    QPointer<SidebarModel> self(this);
    auto reading = store_.searchInBackground(query, offset, kSearchPage);
    QList<CardTitle> page = co_await std::move(reading);
    if (!self || generation != searchGeneration_) co_return;
    fetchingMore_ = false;
    // A short page is the last (the notebook may also have changed meanwhile).
    if (page.size() < kSearchPage) moreHits_ = false;
    // A row insertion needs at least one row; an empty page would give a range that ends before it
    // starts.
    if (page.isEmpty()) co_return;
    // Row 0 is the header, so hit i stands at row i + 1. With 100 hits held, a page of 40 becomes
    // rows 101 to 140, ahead of the closing gap and "Trash".
    const int first = 1 + int(hits_.size());
    beginInsertRows({}, first, first + int(page.size()) - 1);
    hits_.append(page);
    // Keeps the excerpts as long as the hits; the new entries are empty and are read when first
    // asked for.
    excerpts_.resize(hits_.size());
    endInsertRows();
    // A full page can be the last one too: with a total of 200, the second page of 100 ends the
    // reading here.
    if (hitTotal_ && hits_.size() >= *hitTotal_) moreHits_ = false;
}

void SidebarModel::applyCardRows(const QList<CardSummary>& changed, const QStringList& removed) {
    if (changed.isEmpty() && removed.isEmpty()) return;
    // A tree awaiting its rebuild is not patched, as its slots and places may no longer match the
    // store's lists. Changed and removed cards count together: 200 and 57 make 257, past the limit
    // of 256.
    if (treeStale_ || changed.size() + removed.size() > kRowChangeLimit) {
        // The rebuild reads the store (a search shown runs again with it).
        treeStale_ = true;
        Q_EMIT rebuildNeeded();
        return;
    }
    // Rows signal their changes only while the tree is what the view shows.
    const bool shown = !searchMode_;
    Q_EMIT cardRowsAboutToChange();
    for (const QString& id : removed) removeCard(id, shown);
    QList<CardSummary> entering;
    for (const CardSummary& card : changed) {
        // Cards the tree knows are updated at once. Unknown ones are gathered first, because their
        // order among themselves decides where they go.
        if (tree_.slotOf(card.id) >= 0) {
            updateCard(card, shown);
        } else {
            entering.append(card);
        }
    }
    // On top of the display order, as the store puts them.
    std::sort(entering.begin(), entering.end(), enteredBefore);
    // Walked from the back: each card enters one rank before the first, so the one entered last,
    // the head of the sorted list, ends up on top.
    for (auto card = entering.crbegin(); card != entering.crend(); ++card) {
        const qsizetype slot = store_.cardSlots().find(card->id);
        // A card without a slot in the store is passed over, since the tree refers to cards by
        // slot.
        if (slot >= 0) insertCard(int(slot), tree_.folderIndexOf(card->folderID), tree_.firstRank - 1, shown);
    }
    // Hits are not patched one by one. The stale mark gets the same query past the early return in
    // startSearch(), also when its first page is still being read.
    if (searchMode_ || searchPending_) {
        searchStale_ = true;
        Q_EMIT rebuildNeeded();
    }
    Q_EMIT cardRowsApplied();
}

// Turns a place in a card list into a row under its parent. A folder lists its subfolders first:
// with 2 of them, the card at place 3 is row 5.
int SidebarModel::rowAt(const SidebarTree::Place& place) const {
    return place.folder < 0 ? looseStart() + place.at : int(tree_.folders[place.folder].folders.size()) + place.at;
}

// For a card in a folder the id holds the folder's number, not the card's; the row tells which
// card it is.
QModelIndex SidebarModel::cardIndex(const SidebarTree::Place& place) const {
    if (place.folder < 0) return index(rowAt(place), 0);
    return createIndex(rowAt(place), 0, idOf(cardInTag, place.folder));
}

void SidebarModel::removeCard(const QString& id, bool shown) {
    const std::optional<SidebarTree::Place> place = tree_.placeOf(id);
    // With the tree off screen, or a card it does not list, there are no rows to announce; the
    // tree alone is updated.
    if (!place || !shown) {
        tree_.take(id);
        return;
    }
    // The last loose card takes the gap row after it along.
    const bool lastLoose = place->folder < 0 && tree_.looseCards.size() == 1;
    const int row = rowAt(*place);
    // Row and range are worked out while the card is still listed: Qt must hear of a removal
    // before the data changes, and take() changes the places.
    beginRemoveRows(listParent(place->folder), row, lastLoose ? row + 1 : row);
    tree_.take(id);
    endRemoveRows();
}

void SidebarModel::insertCard(int slot, int folder, qint32 rank, bool shown) {
    if (!shown) {
        tree_.put(slot, folder, rank);
        return;
    }
    // The place is asked for before put(), because the view must be told of the row before it
    // exists.
    const SidebarTree::Place place = tree_.placeIn(folder, rank);
    // The first loose card comes with a gap row after it.
    const bool firstLoose = place.folder < 0 && tree_.looseCards.isEmpty();
    const int row = rowAt(place);
    beginInsertRows(listParent(place.folder), row, firstLoose ? row + 1 : row);
    tree_.put(slot, folder, rank);
    endInsertRows();
}

void SidebarModel::updateCard(const CardSummary& summary, bool shown) {
    const std::optional<SidebarTree::Place> from = tree_.placeOf(summary.id);
    if (!from) return;
    const int slot = tree_.slotOf(summary.id);
    // The card keeps its rank when it is filed elsewhere, so its position in the new list follows
    // from the same display order.
    const qint32 rank = tree_.rows[slot].rank;
    const int folder = tree_.folderIndexOf(summary.folderID);
    const SidebarTree::Place to = tree_.placeIn(folder, rank);
    if (from->folder == to.folder) {
        // Same list, same place in the display order: the row is redrawn (its fields are
        // read from the store's slot).
        if (shown) {
            const QModelIndex row = cardIndex(*from);
            Q_EMIT dataChanged(row, row);
        }
        return;
    }
    // The gap row comes with the first loose card and goes with the last. Moving a single row
    // cannot express that, so such a change is made as a removal and an insertion.
    const bool gapChanges = (from->folder < 0 && tree_.looseCards.size() == 1) || (to.folder < 0 && tree_.looseCards.isEmpty());
    if (!shown || gapChanges) {
        // The slot and rank passed on were read above, while the card was still in the tree.
        removeCard(summary.id, shown);
        insertCard(slot, folder, rank, shown);
        return;
    }
    // Filed elsewhere: the row moves to its place in the other folder's list.
    const int fromRow = rowAt(*from);
    // The two lists differ here, so rowAt(to) needs no correction for the row that leaves. Qt
    // refuses a move it holds invalid; the card is then removed and inserted instead, without
    // endMoveRows().
    if (!beginMoveRows(listParent(from->folder), fromRow, fromRow, listParent(to.folder), rowAt(to))) {
        removeCard(summary.id, shown);
        insertCard(slot, folder, rank, shown);
        return;
    }
    tree_.take(summary.id);
    tree_.put(slot, folder, rank);
    endMoveRows();
}

void SidebarModel::setLocks(QHash<QString, ModelID> locks) {
    if (locks == locks_) return;
    locks_ = std::move(locks);
    Q_EMIT contentsChanged();
}

void SidebarModel::setSelectedFolderID(const std::optional<QString>& id) {
    if (id == selectedFolderID_) return;
    selectedFolderID_ = id;
    Q_EMIT contentsChanged();
}

// The header, the top-level folders and a gap come before it: with 3 folders, the loose cards
// start at row 5.
int SidebarModel::looseStart() const { return 1 + int(tree_.topFolders.size()) + 1; }

// A search adds the header, the closing gap and "Trash" to its hits. In the tree, 3 folders and 2
// loose cards make 1 + 3 + 3 + 2 = 9 rows, the loose cards bringing a gap of their own.
int SidebarModel::topCount() const {
    if (searchMode_) return int(hits_.size()) + 3;
    const int loose = int(tree_.looseCards.size());
    return 1 + int(tree_.topFolders.size()) + (loose > 0 ? loose + 1 : 0) + 2;
}

// A folder's stored row is its place among its siblings; only at the top level does the header
// push it down by one.
int SidebarModel::folderRow(int folder) const {
    const SidebarTree::Folder& f = tree_.folders[folder];
    return f.parent < 0 ? 1 + f.row : f.row;
}

// The id packs the folder's number above a two-bit tag: folder 5 gives 5 * 4 + 1 = 21, from which
// 21 & 3 is the tag 1 and 21 >> 2 is 5 again.
QModelIndex SidebarModel::folderIndex(int folder) const { return createIndex(folderRow(folder), 0, idOf(folderTag, folder)); }

QModelIndex SidebarModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) return {};
    if (!parent.isValid()) {
        if (row >= topCount()) return {};
        if (!searchMode_ && row >= 1 && row <= tree_.topFolders.size())
            return createIndex(row, 0, idOf(folderTag, tree_.topFolders[row - 1]));
        // Header, gaps, "Trash", loose cards and hits share this tag; kindAt() tells them apart by
        // row.
        return createIndex(row, 0, idOf(topTag, row));
    }
    // Only folders have children, so a card or a fixed row as parent gives an invalid index.
    if (tagOf(parent) != folderTag) return {};
    const int f = payloadOf(parent);
    const SidebarTree::Folder& folder = tree_.folders[f];
    if (row < folder.folders.size()) return createIndex(row, 0, idOf(folderTag, folder.folders[row]));
    if (row < folder.folders.size() + folder.cards.size()) return createIndex(row, 0, idOf(cardInTag, f));
    return {};
}

QModelIndex SidebarModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    switch (tagOf(child)) {
        case folderTag: {
            const int p = tree_.folders[payloadOf(child)].parent;
            return p < 0 ? QModelIndex() : folderIndex(p);
        }
        case cardInTag: return folderIndex(payloadOf(child));
        case topTag: return {};
    }
    return {};
}

int SidebarModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return topCount();
    if (parent.column() != 0 || tagOf(parent) != folderTag) return 0;
    const SidebarTree::Folder& f = tree_.folders[payloadOf(parent)];
    return int(f.folders.size() + f.cards.size());
}

int SidebarModel::columnCount(const QModelIndex&) const { return 1; }

SidebarModel::RowKind SidebarModel::kindAt(const QModelIndex& index) const {
    if (!index.isValid()) return RowKind::gap;
    if (tagOf(index) == folderTag) return RowKind::folder;
    if (tagOf(index) == cardInTag) return RowKind::card;
    const int row = index.row();
    const int last = topCount() - 1;
    if (row == 0) return RowKind::header;
    // Counted from the end, since "Trash" and the gap before it close the list in both modes.
    if (row == last) return RowKind::trash;
    if (row == last - 1) return RowKind::gap;
    if (searchMode_) return RowKind::card;
    // This is the gap between folders and loose cards. Without loose cards it is the closing gap,
    // already answered above.
    return row == looseStart() - 1 ? RowKind::gap : RowKind::card;
}

int SidebarModel::hitRow(const QModelIndex& index) const {
    if (!searchMode_ || !index.isValid() || tagOf(index) != topTag || kindAt(index) != RowKind::card) return -1;
    return index.row() - 1;
}

// The folder is the one the tree reports for the slot; it replaces the folderID that the card
// itself carries.
CardSummary SidebarModel::summaryOf(int slot) const {
    const CardSummary card = tree_.cardAt(slot);
    return CardSummary{.id = card.id, .folderID = tree_.folderIDOf(slot), .title = card.title, .isFavorite = card.isFavorite};
}

std::optional<CardSummary> SidebarModel::cardWithID(const QString& id) const {
    const int slot = tree_.slotOf(id);
    return slot < 0 ? std::nullopt : std::optional(summaryOf(slot));
}

// The pointer leads into hits_ and holds only until that list changes.
const CardTitle* SidebarModel::hitOf(const QModelIndex& index) const {
    const int hit = hitRow(index);
    return hit < 0 ? nullptr : &hits_[hit];
}

int SidebarModel::slotOf(const QModelIndex& index) const {
    if (searchMode_ || kindAt(index) != RowKind::card) return -1;
    if (tagOf(index) == cardInTag) {
        const SidebarTree::Folder& f = tree_.folders[payloadOf(index)];
        // The reverse of rowAt(): with 2 subfolders, row 5 is the card at place 3.
        return f.cards[index.row() - f.folders.size()];
    }
    return tree_.looseCards[index.row() - looseStart()];
}

std::optional<CardTitle> SidebarModel::shownCardOf(const QModelIndex& index) const {
    if (const CardTitle* hit = hitOf(index)) return *hit;
    const int slot = slotOf(index);
    if (slot < 0) return std::nullopt;
    const CardSummary card = tree_.cardAt(slot);
    return CardTitle{card.id, card.title, card.isFavorite};
}

std::optional<CardSummary> SidebarModel::cardAt(const QModelIndex& index) const {
    // A hit carries no folder, so folderID keeps its default here.
    if (const CardTitle* hit = hitOf(index)) return CardSummary{.id = hit->id, .title = hit->title, .isFavorite = hit->isFavorite};
    const int slot = slotOf(index);
    return slot < 0 ? std::nullopt : std::optional(summaryOf(slot));
}

std::optional<FolderRecord> SidebarModel::folderAt(const QModelIndex& index) const {
    if (kindAt(index) != RowKind::folder) return std::nullopt;
    return tree_.recordOf(payloadOf(index));
}

QModelIndex SidebarModel::indexOfFolder(const QString& id) const {
    // Folders have no rows during a search, even though the tree still knows them.
    if (searchMode_) return {};
    const int f = tree_.folderByID.value(id, -1);
    return f < 0 ? QModelIndex() : folderIndex(f);
}

QModelIndex SidebarModel::indexOfCard(const QString& id) const {
    if (searchMode_) {
        for (qsizetype i = 0; i < hits_.size(); ++i) {
            if (hits_[i].id == id) return index(int(i) + 1, 0);
        }
        return {};
    }
    const std::optional<SidebarTree::Place> place = tree_.placeOf(id);
    return place ? cardIndex(*place) : QModelIndex();
}

// Reads excerpts when a row first asks, which is why the cache is mutable. One store call covers
// the hits from this one on, up to 64: for hit 100 of 130 it asks for hits 100 to 129, leaving out
// those already read.
QString SidebarModel::excerptAt(int hit) const {
    if (hit < 0 || hit >= excerpts_.size()) return {};
    if (!excerpts_[hit]) {
        const int end = std::min<int>(int(hits_.size()), hit + kExcerptPage);
        QStringList ids;
        for (int i = hit; i < end; ++i) {
            if (!excerpts_[i]) ids.append(hits_[i].id);
        }
        const QHash<QString, QString> starts = store_.cardTextStarts(ids, kExcerptCharacters);
        for (int i = hit; i < end; ++i) {
            // An id the store returns nothing for gets an empty text. That counts as read, so it
            // is not asked for again.
            if (!excerpts_[i]) excerpts_[i] = starts.value(hits_[i].id);
        }
    }
    return *excerpts_[hit];
}

QVariant SidebarModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const RowKind kind = kindAt(index);
    if (role == KindRole) return int(kind);
    switch (kind) {
        case RowKind::header:
            if (role == Qt::DisplayRole)
                // Blank while the hits are being counted (the rows come first).
                return searchMode_ ? (hitTotal_ ? resultsHeader(*hitTotal_) : QString()) : QStringLiteral("Folders");
            return {};
        case RowKind::trash:
            if (role == Qt::DisplayRole) return QStringLiteral("Trash");
            return {};
        case RowKind::gap: return {};
        case RowKind::folder: {
            const FolderRecord& f = tree_.recordOf(payloadOf(index));
            switch (role) {
                case Qt::DisplayRole: return oneLine(f.name);
                // Only names longer than 60 characters get a tooltip, cut off at 500.
                case Qt::ToolTipRole: return f.name.size() > 60 ? QVariant(f.name.left(500)) : QVariant();
                case FolderIDRole: return f.id;
                // With no folder selected the optional is empty and equals no id.
                case FolderSelectedRole: return selectedFolderID_ == f.id;
                default: return {};
            }
        }
        case RowKind::card: {
            const std::optional<CardTitle> card = shownCardOf(index);
            if (!card) return {};
            switch (role) {
                case Qt::DisplayRole: return oneLine(displayTitle(card->title));
                case CardIDRole: return card->id;
                case FavoriteRole: return card->isFavorite;
                // False for hits and loose cards, whose indexes carry the top-level tag.
                case InFolderRole: return tagOf(index) == cardInTag;
                // Asking for this role can read from the store, for a whole group of hits at once.
                case ExcerptRole: return searchMode_ ? excerptAt(hitRow(index)) : QString();
                case LockProviderRole: {
                    const auto it = locks_.constFind(card->id);
                    // An unlocked card gives an invalid variant, which a reader sees as an empty
                    // text.
                    return it == locks_.cend() ? QVariant() : QVariant(it->provider);
                }
                case LockShortNameRole: {
                    const auto it = locks_.constFind(card->id);
                    return it == locks_.cend() ? QVariant() : QVariant(it->providerShortName());
                }
                default: return {};
            }
        }
    }
    return {};
}

// Folders and "Trash" react to the user but cannot become the view's selection; the chosen folder
// is kept apart in selectedFolderID_.
Qt::ItemFlags SidebarModel::flags(const QModelIndex& index) const {
    switch (kindAt(index)) {
        case RowKind::card: return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        case RowKind::folder:
        case RowKind::trash: return Qt::ItemIsEnabled;
        case RowKind::header:
        case RowKind::gap: return Qt::NoItemFlags;
    }
    return Qt::NoItemFlags;
}

}  // namespace qn::ui::sidebar
