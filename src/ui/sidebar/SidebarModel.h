#pragma once

#include <QAbstractItemModel>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QStringList>
#include <optional>

#include "spells/ModelID.h"
#include "ui/sidebar/SidebarTree.h"

namespace qn {
class AppStore;
}

namespace qn::ui::sidebar {

// The rows of the sidebar list, from the store's lists.
//
// Without a search: the "Folders" header, the top-level folders (each with its
// subfolders, then its cards), a gap and the cards outside any folder (only when there
// are any), a gap and the "Trash" entry. With a search: the "N results" header, one
// row per hit, a gap and "Trash". The first page of hits is shown as soon as it is read
// (its cost follows the page, not the hits); the header stays blank until the hits are
// counted, apart. Further pages are read only when the view asks (readMoreHits(), as
// the user scrolls near the end of what is shown), never by Qt's own fetching, which
// would read page after page as each one is laid out. Search hits read their text
// start in pages, only for the rows that are drawn.
//
// rebuild() re-reads the store; when the rows stay in the same places only the data
// changes and the view keeps its state. A change to a few cards (the store's
// cardRowsChanged) touches just their rows: a row is redrawn, moved to another folder,
// added on top of its list or dropped, without a rebuild. While a search is shown the
// tree follows in silence and the search runs again.
class SidebarModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum class RowKind { header, folder, card, gap, trash };
    enum Role {
        KindRole = Qt::UserRole + 1,  // RowKind as int
        CardIDRole,
        FolderIDRole,
        FavoriteRole,       // bool
        ExcerptRole,        // the text start of a search hit (search mode only)
        LockProviderRole,   // the locked model's provider id, when locked
        LockShortNameRole,  // its short name ("Claude")
        FolderSelectedRole, // bool: the folder is the selection
        InFolderRole,       // bool: a card row inside a folder
    };

    // Characters of a hit's text read for its excerpt.
    static constexpr qint64 kExcerptCharacters = 300;
    // Hits whose excerpts are read together.
    static constexpr int kExcerptPage = 64;
    // Hits read per page of a search.
    static constexpr int kSearchPage = 100;
    // Cards changed at once beyond which the lists are rebuilt instead (a re-read that
    // brought many changes).
    static constexpr int kRowChangeLimit = 256;

    explicit SidebarModel(AppStore& store, QObject* parent = nullptr);

    // Re-reads the lists (and starts the search when the query is not blank).
    void rebuild();
    // The store's card or folder list changed: the tree is built again at the next
    // rebuild (and a search shown is run again).
    void markListsChanged() { treeStale_ = true; }
    // Applies the store's change to a few cards: `changed` are their new rows (a card not
    // listed yet enters on top of the display order, newest created first), `removed`
    // the ids of cards that left the list. Too many changes, or lists awaiting a rebuild,
    // ask for a rebuild (rebuildNeeded) instead.
    void applyCardRows(const QList<CardSummary>& changed, const QStringList& removed);
    // True while a search's first page is being read.
    bool searchPending() const { return searchPending_; }
    void setLocks(QHash<QString, ModelID> locks);
    const QHash<QString, ModelID>& locks() const { return locks_; }
    void setSelectedFolderID(const std::optional<QString>& id);

    bool searchMode() const { return searchMode_; }
    // The number of hits in all (the rows hold the pages read so far); none while it is
    // being counted, after the first page is shown.
    std::optional<qint64> resultCount() const { return hitTotal_; }
    const SidebarTree& tree() const { return tree_; }

    // The row of a card (the first, when listed twice) or folder; invalid when not shown.
    QModelIndex indexOfCard(const QString& id) const;
    QModelIndex indexOfFolder(const QString& id) const;
    RowKind kindAt(const QModelIndex& index) const;
    std::optional<CardSummary> cardAt(const QModelIndex& index) const;
    // The listed card with this id (id, title, favourite mark and the live folder it is
    // filed in; empty for the cards outside any folder).
    std::optional<CardSummary> cardWithID(const QString& id) const;
    std::optional<FolderRecord> folderAt(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // A search shown may have hits past those read, and no page is being read.
    bool canReadMoreHits() const;
    // Reads the next page of hits (when canReadMoreHits()); the rows arrive later.
    void readMoreHits();
    // A page after the first is being read.
    bool readingMoreHits() const { return fetchingMore_; }
    // The hits read so far (the search's rows).
    qsizetype hitsRead() const { return hits_.size(); }

Q_SIGNALS:
    // The rows stayed; what they show changed.
    void contentsChanged();
    // applyCardRows starts changing rows in place (the view moves its current row off a
    // dropped one meanwhile: no choice of the user's).
    void cardRowsAboutToChange();
    // Some card rows were changed, added, moved or dropped in place (applyCardRows).
    void cardRowsApplied();
    // The lists must be read again (rebuild()) or the search run again.
    void rebuildNeeded();
    // The number of hits of the search shown arrived (resultCount()).
    void resultCountChanged();

private:
    enum Tag : quintptr { topTag = 0, folderTag = 1, cardInTag = 2 };
    static quintptr idOf(Tag tag, qsizetype payload) { return (quintptr(payload) << 2) | tag; }
    static Tag tagOf(const QModelIndex& index) { return Tag(index.internalId() & 3); }
    static int payloadOf(const QModelIndex& index) { return int(index.internalId() >> 2); }

    int topCount() const;
    int looseStart() const;  // first loose card row (tree mode)
    int folderRow(int folder) const;
    QModelIndex folderIndex(int folder) const;
    // The card a row shows: a search hit, or the slot of a card of the tree (-1).
    const CardTitle* hitOf(const QModelIndex& index) const;
    int slotOf(const QModelIndex& index) const;
    std::optional<CardTitle> shownCardOf(const QModelIndex& index) const;
    CardSummary summaryOf(int slot) const;
    // The model index of the card at `place` (tree mode).
    QModelIndex cardIndex(const SidebarTree::Place& place) const;
    QModelIndex listParent(int folder) const { return folder < 0 ? QModelIndex() : folderIndex(folder); }
    int rowAt(const SidebarTree::Place& place) const;
    void updateCard(const CardSummary& card, bool shown);
    void insertCard(int slot, int folder, qint32 rank, bool shown);
    void removeCard(const QString& id, bool shown);
    int hitRow(const QModelIndex& index) const;  // -1 unless a search hit
    QString excerptAt(int hit) const;
    void startSearch(const QString& query);
    QCoro::Task<void> readFirstPage(QString query, int generation);
    QCoro::Task<void> readNextPage(QString query, int generation, qint64 offset);
    QCoro::Task<void> countHits(QString query, int generation);
    void showTree();

    AppStore& store_;
    bool searchMode_ = false;
    SidebarTree tree_;
    bool treeStale_ = true;      // the lists changed since tree_ was built
    bool searchStale_ = false;   // a card changed since the search shown was read
    QString searchedQuery_;      // the query whose hits are shown or being read
    int searchGeneration_ = 0;   // raised by every search started or left
    bool searchPending_ = false;
    bool fetchingMore_ = false;
    std::optional<qint64> hitTotal_;  // none while counting
    bool moreHits_ = false;           // more pages may follow the hits read
    QList<CardTitle> hits_;
    mutable QVector<std::optional<QString>> excerpts_;
    QHash<QString, ModelID> locks_;
    std::optional<QString> selectedFolderID_;
};

}  // namespace qn::ui::sidebar
