#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QVector>
#include <optional>

#include "store/CardSlots.h"
#include "store/CardSummary.h"
#include "store/FolderRecord.h"
#include "store/OrderedCards.h"

namespace qn::ui::sidebar {

// The shape of the sidebar's folder tree, worked out once per wholesale change of the
// lists: which folder sits under which, and which cards are filed in each. A change to
// one card afterwards moves, adds or drops just that card's row (take/put).
//
// Folders come in the store's order (by name) and keep it among their siblings; cards
// keep the stable display order. Nothing stored is lost from sight: a folder whose
// parent is missing, trashed or the root folder is a top-level folder, and a folder
// caught in a loop of parents is shown at the top level in place of the first of the
// loop (by name); the cards of a folder that is not live are listed with the cards
// outside any folder. Deep chains are walked without recursion.
struct SidebarTree {
    // Where a listed card sits, kept by the slot of the store's card list the card has
    // (see CardSlots; its id, title and favourite mark are read from there): its rank in
    // the display order (smaller first; the cards read whole count up from 0, a card that
    // enters later takes a rank above all of them) and its folder as the index of a live
    // folder (-1: with the cards outside any folder).
    struct Row {
        qint32 rank = 0;
        qint32 folder = kNotListed;
    };
    static constexpr qint32 kNotListed = -2;
    struct Folder {
        int record = -1;     // index of its row in folderList
        int parent = -1;     // index of the parent folder, -1 for a top-level folder
        int row = 0;         // the row among its parent's children (folders first)
        QVector<int> folders;  // child folders, by name
        QVector<int> cards;    // the slots of its cards, in display order
    };
    // Where a card is listed: the folder (-1: with the cards outside any folder) and its
    // place among that list's cards.
    struct Place {
        int folder = -1;
        int at = 0;
        bool operator==(const Place&) const = default;
    };

    const CardSlots* slots = nullptr;  // the store's; outlives the tree
    QList<FolderRecord> folderList;    // the store's folder rows (shared, not copied)
    QList<Row> rows;              // by slot (slots past its end are not listed)
    QVector<Folder> folders;      // the live folders other than the root
    QVector<int> topFolders;      // top-level folders, by name
    QVector<int> looseCards;      // slots of the cards outside any live folder, in display order
    QHash<QString, int> folderByID;
    qint32 firstRank = 0;         // the smallest rank given

    // The tree of `stableCards`, a display order of `slots` (its positions are slots).
    static SidebarTree build(const QList<FolderRecord>& folders, const CardSlots& slots, const OrderedCards& stableCards);

    // True when both trees show the same folders and cards in the same places (names,
    // titles and marks may differ).
    bool sameShape(const SidebarTree& other) const;

    // The slot of a listed card, or -1.
    int slotOf(const QString& id) const;
    CardSummary cardAt(int slot) const { return slots->at(slot); }
    const FolderRecord& recordOf(int folder) const { return folderList.at(folders[folder].record); }
    // The id of the folder a listed card is filed in (empty for the cards outside any folder).
    QString folderIDOf(int slot) const;
    std::optional<Place> placeOf(const QString& id) const;
    // Where a card filed in `folder` with `rank` goes (its list's place before the first
    // card ranked after it).
    Place placeIn(int folder, qint32 rank) const;
    int folderIndexOf(const QString& folderID) const { return folderByID.value(folderID, -1); }
    const QVector<int>& listAt(int folder) const { return folder < 0 ? looseCards : folders[folder].cards; }
    // Drops the card's row.
    void take(const QString& id);
    // Lists the card in `slot` (not listed yet) in `folder` (an index, -1: with the cards
    // outside any folder) at its place for `rank`.
    void put(int slot, int folder, qint32 rank);

private:
    // The steps of build(): the live folders, nested under their parents, then a row for
    // each card, filed in its folder's list (in two passes over the display order, with no
    // copy of it).
    void listFolders(const QList<FolderRecord>& records);
    void nestFolders();
    void fileCards(const OrderedCards& stableCards);
    bool listed(qsizetype slot) const { return slot >= 0 && slot < rows.size() && rows[slot].folder != kNotListed; }

};

}  // namespace qn::ui::sidebar
