#include "ui/sidebar/SidebarModel.h"

#include <QPointer>

#include "app/store/AppStore.h"
#include "ui/sidebar/SidebarTexts.h"

namespace qn::ui::sidebar {

SidebarModel::SidebarModel(AppStore& store, QObject* parent) : QAbstractItemModel(parent), store_(store) {}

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
    searchedQuery_.clear();
    if (searchMode_ && !treeStale_) {
        // Back from a search: the tree built before it still holds.
        beginResetModel();
        searchMode_ = false;
        hits_.clear();
        excerpts_.clear();
        hitTotal_ = 0;
        endResetModel();
        return;
    }
    SidebarTree fresh = SidebarTree::build(store_.folders(), store_.stableCards());
    treeStale_ = false;
    if (!searchMode_ && fresh.sameShape(tree_)) {
        tree_ = std::move(fresh);
        Q_EMIT dataChanged(index(0, 0), index(topCount() - 1, 0));
        Q_EMIT contentsChanged();
        return;
    }
    beginResetModel();
    searchMode_ = false;
    hits_.clear();
    excerpts_.clear();
    hitTotal_ = 0;
    tree_ = std::move(fresh);
    endResetModel();
}

void SidebarModel::startSearch(const QString& query) {
    // The same query over unchanged lists shows what it shows.
    if (query == searchedQuery_ && !treeStale_ && (searchMode_ || searchPending_)) return;
    searchedQuery_ = query;
    searchPending_ = true;
    fetchingMore_ = false;
    readFirstPage(query, ++searchGeneration_);
}

QCoro::Task<void> SidebarModel::readFirstPage(QString query, int generation) {
    QPointer<SidebarModel> self(this);
    auto reading = store_.searchInBackground(query, 0, kSearchPage, true);
    AppStore::SearchPage page = co_await std::move(reading);
    if (!self || generation != searchGeneration_) co_return;  // another search or the tree came first
    beginResetModel();
    searchMode_ = true;
    searchPending_ = false;
    hitTotal_ = std::max<qint64>(page.total, page.hits.size());
    hits_.clear();
    hits_.reserve(page.hits.size());
    for (const CardTitle& hit : std::as_const(page.hits)) {
        hits_.append(CardSummary{.id = hit.id, .title = hit.title, .isFavorite = hit.isFavorite});
    }
    excerpts_ = QVector<std::optional<QString>>(hits_.size());
    endResetModel();
}

bool SidebarModel::canFetchMore(const QModelIndex& parent) const {
    return searchMode_ && !parent.isValid() && !fetchingMore_ && !searchPending_ && hits_.size() < hitTotal_;
}

void SidebarModel::fetchMore(const QModelIndex& parent) {
    if (!canFetchMore(parent)) return;
    fetchingMore_ = true;
    readNextPage(searchedQuery_, searchGeneration_, hits_.size());
}

QCoro::Task<void> SidebarModel::readNextPage(QString query, int generation, qint64 offset) {
    QPointer<SidebarModel> self(this);
    auto reading = store_.searchInBackground(query, offset, kSearchPage, false);
    AppStore::SearchPage page = co_await std::move(reading);
    if (!self || generation != searchGeneration_) co_return;
    fetchingMore_ = false;
    if (page.hits.isEmpty()) {
        hitTotal_ = hits_.size();  // the notebook changed meanwhile: no more to read
        co_return;
    }
    const int first = 1 + int(hits_.size());
    beginInsertRows({}, first, first + int(page.hits.size()) - 1);
    for (const CardTitle& hit : std::as_const(page.hits)) {
        hits_.append(CardSummary{.id = hit.id, .title = hit.title, .isFavorite = hit.isFavorite});
    }
    excerpts_.resize(hits_.size());
    endInsertRows();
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

int SidebarModel::looseStart() const { return 1 + int(tree_.topFolders.size()) + 1; }

int SidebarModel::topCount() const {
    if (searchMode_) return int(hits_.size()) + 3;
    const int loose = int(tree_.looseCards.size());
    return 1 + int(tree_.topFolders.size()) + (loose > 0 ? loose + 1 : 0) + 2;
}

int SidebarModel::folderRow(int folder) const {
    const SidebarTree::Folder& f = tree_.folders[folder];
    return f.parent < 0 ? 1 + f.row : f.row;
}

QModelIndex SidebarModel::folderIndex(int folder) const { return createIndex(folderRow(folder), 0, idOf(folderTag, folder)); }

QModelIndex SidebarModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) return {};
    if (!parent.isValid()) {
        if (row >= topCount()) return {};
        if (!searchMode_ && row >= 1 && row <= tree_.topFolders.size())
            return createIndex(row, 0, idOf(folderTag, tree_.topFolders[row - 1]));
        return createIndex(row, 0, idOf(topTag, row));
    }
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
    if (row == last) return RowKind::trash;
    if (row == last - 1) return RowKind::gap;
    if (searchMode_) return RowKind::card;
    return row == looseStart() - 1 ? RowKind::gap : RowKind::card;
}

int SidebarModel::hitRow(const QModelIndex& index) const {
    if (!searchMode_ || !index.isValid() || tagOf(index) != topTag || kindAt(index) != RowKind::card) return -1;
    return index.row() - 1;
}

const CardSummary* SidebarModel::cardOf(const QModelIndex& index) const {
    if (kindAt(index) != RowKind::card) return nullptr;
    if (tagOf(index) == cardInTag) {
        const SidebarTree::Folder& f = tree_.folders[payloadOf(index)];
        return &tree_.cards[f.cards[index.row() - f.folders.size()]];
    }
    if (searchMode_) return &hits_[index.row() - 1];
    return &tree_.cards[tree_.looseCards[index.row() - looseStart()]];
}

std::optional<CardSummary> SidebarModel::cardAt(const QModelIndex& index) const {
    const CardSummary* card = cardOf(index);
    return card ? std::optional(*card) : std::nullopt;
}

std::optional<FolderRecord> SidebarModel::folderAt(const QModelIndex& index) const {
    if (kindAt(index) != RowKind::folder) return std::nullopt;
    return tree_.folders[payloadOf(index)].record;
}

QModelIndex SidebarModel::indexOfFolder(const QString& id) const {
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
    for (qsizetype c = 0; c < tree_.cards.size(); ++c) {
        if (tree_.cards[c].id != id) continue;
        const int f = tree_.folderByID.value(tree_.cards[c].folderID, -1);
        if (f < 0) {
            const int at = int(tree_.looseCards.indexOf(int(c)));
            return at < 0 ? QModelIndex() : index(looseStart() + at, 0);
        }
        const SidebarTree::Folder& folder = tree_.folders[f];
        const int at = int(folder.cards.indexOf(int(c)));
        return at < 0 ? QModelIndex() : createIndex(int(folder.folders.size()) + at, 0, idOf(cardInTag, f));
    }
    return {};
}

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
                return searchMode_ ? resultsHeader(hitTotal_) : QStringLiteral("Folders");
            return {};
        case RowKind::trash:
            if (role == Qt::DisplayRole) return QStringLiteral("Trash");
            return {};
        case RowKind::gap: return {};
        case RowKind::folder: {
            const FolderRecord& f = tree_.folders[payloadOf(index)].record;
            switch (role) {
                case Qt::DisplayRole: return oneLine(f.name);
                case Qt::ToolTipRole: return f.name.size() > 60 ? QVariant(f.name.left(500)) : QVariant();
                case FolderIDRole: return f.id;
                case FolderSelectedRole: return selectedFolderID_ == f.id;
                default: return {};
            }
        }
        case RowKind::card: {
            const CardSummary* card = cardOf(index);
            switch (role) {
                case Qt::DisplayRole: return oneLine(displayTitle(card->title));
                case CardIDRole: return card->id;
                case FavoriteRole: return card->isFavorite;
                case InFolderRole: return tagOf(index) == cardInTag;
                case ExcerptRole: return searchMode_ ? excerptAt(hitRow(index)) : QString();
                case LockProviderRole: {
                    const auto it = locks_.constFind(card->id);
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
