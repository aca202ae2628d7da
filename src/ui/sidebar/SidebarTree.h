#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>
#include <optional>

#include "store/CardSummary.h"
#include "store/FolderRecord.h"
#include "store/OrderedCards.h"
#include "ui/sidebar/SlotsByID.h"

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
    // A card to list. `rank` is its place in the display order (smaller first): the cards
    // read whole count up from 0, a card that enters later takes a rank above all of them.
    struct Card {
        QString id;
        QString folderID;
        QString title;
        bool isFavorite = false;
        qint32 rank = 0;
    };
    // What a listed card's row holds: its folder as the index of a live folder (-1: with
    // the cards outside any folder) instead of a copy of the id; the strings share the
    // store's. One per card of the notebook, so kept small.
    struct Row {
        QString id;
        QString title;
        qint32 rank = 0;
        qint32 folder : 31 = -1;
        bool isFavorite : 1 = false;
    };
    struct Folder {
        FolderRecord record;
        int parent = -1;     // index of the parent folder, -1 for a top-level folder
        int row = 0;         // the row among its parent's children (folders first)
        QVector<int> folders;  // child folders, by name
        QVector<int> cards;    // slots in `cards`, in display order
    };
    // Where a card is listed: the folder (-1: with the cards outside any folder) and its
    // place among that list's cards.
    struct Place {
        int folder = -1;
        int at = 0;
        bool operator==(const Place&) const = default;
    };

    QList<Row> cards;             // slots; a card that left keeps an empty slot until the next build
    QVector<Folder> folders;      // the live folders other than the root
    QVector<int> topFolders;      // top-level folders, by name
    QVector<int> looseCards;      // cards outside any live folder, in display order
    QHash<QString, int> folderByID;
    qint32 firstRank = 0;          // the smallest rank given

    static SidebarTree build(const QList<FolderRecord>& folders, const OrderedCards& stableCards);
    static Card cardOf(const CardSummary& card, qint32 rank = 0);

    // True when both trees show the same folders and cards in the same places (names,
    // titles and marks may differ).
    bool sameShape(const SidebarTree& other) const;

    const Row* find(const QString& id) const;
    // The slot of a listed card, or -1.
    int slotOf(const QString& id) const { return cardByID_.find(id, idAt()); }
    // The id of the folder a row is filed in (empty for the cards outside any folder).
    QString folderIDOf(const Row& row) const { return row.folder < 0 ? QString() : folders[row.folder].record.id; }
    // The row a card is listed with, its folder resolved.
    Row rowOf(const Card& card) const;
    std::optional<Place> placeOf(const QString& id) const;
    // Where a card filed in `folderID` with `rank` goes (its list's place before the
    // first card ranked after it).
    Place placeFor(const QString& folderID, qint32 rank) const;
    Place placeIn(int folder, qint32 rank) const;
    const QVector<int>& listAt(int folder) const { return folder < 0 ? looseCards : folders[folder].cards; }
    // Drops the card's row; its slot stays empty.
    void take(const QString& id);
    // Lists a card (not listed yet) at placeFor(card.folderID, card.rank).
    void put(const Card& card);
    void put(const Row& row);

private:
    // The steps of build(): slots for the cards, then the live folders, nested under
    // their parents, then each card filed in its folder's list.
    void listCards(const OrderedCards& stableCards);
    void listFolders(const QList<FolderRecord>& folderList);
    void nestFolders();
    void fileCards();

    struct IdAt {
        const QList<Row>* cards;
        const QString& operator()(int slot) const { return (*cards)[slot].id; }
    };
    IdAt idAt() const { return IdAt{&cards}; }

    SlotsByID cardByID_;     // the slot of each listed card
    QStringList folderIDs_;  // while building: the folder id of each slot
};

}  // namespace qn::ui::sidebar
