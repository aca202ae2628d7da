#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QVector>

#include "store/CardSummary.h"
#include "store/FolderRecord.h"

namespace qn::ui::sidebar {

// The shape of the sidebar's folder tree, worked out once per change of the lists:
// which folder sits under which, and which cards are filed in each.
//
// Folders come in the store's order (by name) and keep it among their siblings; cards
// keep the stable display order. Nothing stored is lost from sight: a folder whose
// parent is missing, trashed or the root folder is a top-level folder, and a folder
// caught in a loop of parents is shown at the top level in place of the first of the
// loop (by name); the cards of a folder that is not live are listed with the cards
// outside any folder. Deep chains are walked without recursion.
struct SidebarTree {
    struct Folder {
        FolderRecord record;
        int parent = -1;     // index of the parent folder, -1 for a top-level folder
        int row = 0;         // the row among its parent's children (folders first)
        QVector<int> folders;  // child folders, by name
        QVector<int> cards;    // indices into `cards`, in display order
    };

    QList<CardSummary> cards;     // the live cards in display order
    QVector<Folder> folders;      // the live folders other than the root
    QVector<int> topFolders;      // top-level folders, by name
    QVector<int> looseCards;      // cards outside any live folder, in display order
    QHash<QString, int> folderByID;

    static SidebarTree build(const QList<FolderRecord>& folders, QList<CardSummary> stableCards);

    // True when both trees show the same folders and cards in the same places (names,
    // titles and marks may differ).
    bool sameShape(const SidebarTree& other) const;
};

}  // namespace qn::ui::sidebar
