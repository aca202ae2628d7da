#include "ui/sidebar/SidebarTree.h"

#include <QSet>
#include <algorithm>

namespace qn::ui::sidebar {

SidebarTree SidebarTree::build(const QList<FolderRecord>& folderList, const CardSlots& slots,
                               const OrderedCards& stableCards) {
    SidebarTree tree;
    tree.slots = &slots;
    tree.listFolders(folderList);
    tree.nestFolders();
    tree.fileCards(stableCards);
    return tree;
}

void SidebarTree::listFolders(const QList<FolderRecord>& records) {
    QSet<QString> rootIDs{QStringLiteral("root")};
    folderList = records;
    folders.reserve(folderList.size());
    for (qsizetype at = 0; at < folderList.size(); ++at) {
        const FolderRecord& f = folderList[at];
        if (f.isRoot) {
            rootIDs.insert(f.id);
            continue;
        }
        if (folderByID.contains(f.id) || rootIDs.contains(f.id)) continue;  // a duplicate row: shown once
        folderByID.insert(f.id, int(folders.size()));
        folders.append(Folder{int(at), -1, 0, {}, {}});
    }
}

void SidebarTree::nestFolders() {
    // The parent each folder names, when that one is live and shown.
    const int count = int(folders.size());
    QVector<QVector<int>> named(count);
    QVector<int> tops;
    for (int i = 0; i < count; ++i) {
        const std::optional<QString>& parent = recordOf(i).parentID;
        const int p = parent ? folderByID.value(*parent, -1) : -1;
        if (p < 0 || p == i) {
            tops.append(i);
        } else {
            named[p].append(i);
        }
    }

    // Walks down from each top-level folder; a folder reached once is placed once. The
    // folders left over sit in loops: the first of them by name becomes top-level.
    QVector<bool> placed(count, false);
    QVector<int> stack;
    const auto walkFrom = [&](int top) {
        placed[top] = true;
        folders[top].parent = -1;
        folders[top].row = int(topFolders.size());
        topFolders.append(top);
        stack.append(top);
        while (!stack.isEmpty()) {
            const int at = stack.takeLast();
            for (int child : named[at]) {
                if (placed[child]) continue;
                placed[child] = true;
                folders[child].parent = at;
                folders[child].row = int(folders[at].folders.size());
                folders[at].folders.append(child);
                stack.append(child);
            }
        }
    };
    for (int top : tops) walkFrom(top);
    for (int i = 0; i < count; ++i) {
        if (!placed[i]) walkFrom(i);
    }
}

void SidebarTree::fileCards(const OrderedCards& stableCards) {
    // Each card's row with its rank and folder first, each folder's cards counted, so that
    // every folder's list is made at its size; then the cards in display order again (a
    // card listed twice counts where it came first: the pass that gave it its rank).
    rows = QList<Row>(slots->size());
    QVector<qsizetype> counts(folders.size() + 1, 0);  // the last one counts the loose cards
    qint32 listedCards = 0;
    for (qsizetype i = 0; i < stableCards.size(); ++i) {
        const int slot = int(stableCards.slotAt(i));
        if (listed(slot)) continue;  // listed once
        const int f = folderIndexOf(slots->folderID(slot));
        rows[slot] = Row{listedCards++, f};
        ++counts[f < 0 ? folders.size() : f];
    }
    for (qsizetype f = 0; f < folders.size(); ++f) folders[f].cards.reserve(counts[f]);
    looseCards.reserve(counts.last());
    qint32 filed = 0;
    for (qsizetype i = 0; i < stableCards.size(); ++i) {
        const int slot = int(stableCards.slotAt(i));
        if (rows[slot].rank != filed) continue;  // a repeat of a card filed before
        ++filed;
        const int f = rows[slot].folder;
        (f < 0 ? looseCards : folders[f].cards).append(slot);
    }
}

int SidebarTree::slotOf(const QString& id) const {
    const qsizetype slot = slots ? slots->find(id) : -1;
    return listed(slot) ? int(slot) : -1;
}

QString SidebarTree::folderIDOf(int slot) const {
    const int folder = rows[slot].folder;
    return folder < 0 ? QString() : recordOf(folder).id;
}

SidebarTree::Place SidebarTree::placeIn(int folder, qint32 rank) const {
    const QVector<int>& list = listAt(folder);
    const auto at = std::partition_point(list.cbegin(), list.cend(), [&](int slot) { return rows[slot].rank < rank; });
    return Place{folder, int(at - list.cbegin())};
}

std::optional<SidebarTree::Place> SidebarTree::placeOf(const QString& id) const {
    const int slot = slotOf(id);
    if (slot < 0) return std::nullopt;
    const Place place = placeIn(rows[slot].folder, rows[slot].rank);
    const QVector<int>& list = listAt(place.folder);
    if (place.at >= list.size() || list[place.at] != slot) return std::nullopt;
    return place;
}

void SidebarTree::take(const QString& id) {
    const std::optional<Place> place = placeOf(id);
    if (!place) return;
    QVector<int>& list = place->folder < 0 ? looseCards : folders[place->folder].cards;
    rows[list[place->at]].folder = kNotListed;
    list.remove(place->at);
}

void SidebarTree::put(int slot, int folder, qint32 rank) {
    if (slot < 0 || listed(slot)) return;
    if (slot >= rows.size()) rows.resize(slot + 1);
    const Place place = placeIn(folder, rank);
    rows[slot] = Row{rank, folder};
    firstRank = std::min(firstRank, rank);
    QVector<int>& list = folder < 0 ? looseCards : folders[folder].cards;
    list.insert(place.at, slot);
}

bool SidebarTree::sameShape(const SidebarTree& other) const {
    if (slots != other.slots || folders.size() != other.folders.size() || topFolders != other.topFolders ||
        looseCards != other.looseCards)
        return false;
    for (qsizetype i = 0; i < folders.size(); ++i) {
        const Folder& a = folders[i];
        const Folder& b = other.folders[i];
        if (recordOf(i).id != other.recordOf(i).id || a.folders != b.folders || a.cards != b.cards) return false;
    }
    return true;
}

}  // namespace qn::ui::sidebar
