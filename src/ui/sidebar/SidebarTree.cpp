#include "ui/sidebar/SidebarTree.h"

#include <QSet>
#include <algorithm>

namespace qn::ui::sidebar {

SidebarTree::Card SidebarTree::cardOf(const CardSummary& card, qint32 rank) {
    return Card{card.id, card.folderID, card.title, card.isFavorite, rank};
}

SidebarTree SidebarTree::build(const QList<FolderRecord>& folderList, const OrderedCards& stableCards) {
    SidebarTree tree;
    tree.listCards(stableCards);
    tree.listFolders(folderList);
    tree.nestFolders();
    tree.fileCards();
    return tree;
}

void SidebarTree::listCards(const OrderedCards& stableCards) {
    cards.reserve(stableCards.size());
    cardByID_.reserve(stableCards.size(), idAt());
    folderIDs_.reserve(stableCards.size());
    for (const CardSummary& card : stableCards) {
        if (cardByID_.contains(card.id, idAt())) continue;  // listed once
        const int slot = int(cards.size());
        cards.append(Row{card.id, card.title, slot, -1, card.isFavorite});
        cardByID_.insert(card.id, slot, idAt());
        folderIDs_.append(card.folderID);
    }
}

void SidebarTree::listFolders(const QList<FolderRecord>& folderList) {
    QSet<QString> rootIDs{QStringLiteral("root")};
    for (const FolderRecord& f : folderList) {
        if (f.isRoot) {
            rootIDs.insert(f.id);
            continue;
        }
        if (folderByID.contains(f.id) || rootIDs.contains(f.id)) continue;  // a duplicate row: shown once
        folderByID.insert(f.id, int(folders.size()));
        folders.append(Folder{f, -1, 0, {}, {}});
    }
}

void SidebarTree::nestFolders() {
    // The parent each folder names, when that one is live and shown.
    const int count = int(folders.size());
    QVector<QVector<int>> named(count);
    QVector<int> tops;
    for (int i = 0; i < count; ++i) {
        const std::optional<QString>& parent = folders[i].record.parentID;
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

void SidebarTree::fileCards() {
    for (int c = 0; c < cards.size(); ++c) {
        const int f = folderByID.value(folderIDs_[c], -1);
        cards[c].folder = f;
        if (f < 0) {
            looseCards.append(c);
        } else {
            folders[f].cards.append(c);
        }
    }
    folderIDs_ = {};
}

const SidebarTree::Row* SidebarTree::find(const QString& id) const {
    const int slot = slotOf(id);
    return slot < 0 ? nullptr : &cards[slot];
}

SidebarTree::Row SidebarTree::rowOf(const Card& card) const {
    return Row{card.id, card.title, card.rank, folderByID.value(card.folderID, -1), card.isFavorite};
}

SidebarTree::Place SidebarTree::placeFor(const QString& folderID, qint32 rank) const {
    return placeIn(folderByID.value(folderID, -1), rank);
}

SidebarTree::Place SidebarTree::placeIn(int folder, qint32 rank) const {
    const QVector<int>& list = listAt(folder);
    const auto at = std::partition_point(list.cbegin(), list.cend(), [&](int slot) { return cards[slot].rank < rank; });
    return Place{folder, int(at - list.cbegin())};
}

std::optional<SidebarTree::Place> SidebarTree::placeOf(const QString& id) const {
    const Row* card = find(id);
    if (!card) return std::nullopt;
    const Place place = placeIn(card->folder, card->rank);
    const QVector<int>& list = listAt(place.folder);
    if (place.at >= list.size() || &cards[list[place.at]] != card) return std::nullopt;
    return place;
}

void SidebarTree::take(const QString& id) {
    const std::optional<Place> place = placeOf(id);
    const int slot = slotOf(id);
    if (slot >= 0) cardByID_.remove(id, idAt());
    if (!place) return;
    QVector<int>& list = place->folder < 0 ? looseCards : folders[place->folder].cards;
    list.remove(place->at);
    cards[slot] = Row{};
}

void SidebarTree::put(const Card& card) { put(rowOf(card)); }

void SidebarTree::put(const Row& card) {
    if (cardByID_.contains(card.id, idAt())) return;
    const Place place = placeIn(card.folder, card.rank);
    const int slot = int(cards.size());
    cards.append(card);
    cardByID_.insert(card.id, slot, idAt());
    firstRank = std::min(firstRank, card.rank);
    QVector<int>& list = place.folder < 0 ? looseCards : folders[place.folder].cards;
    list.insert(place.at, slot);
}

bool SidebarTree::sameShape(const SidebarTree& other) const {
    if (folders.size() != other.folders.size() || cards.size() != other.cards.size() ||
        topFolders != other.topFolders || looseCards != other.looseCards)
        return false;
    for (qsizetype i = 0; i < folders.size(); ++i) {
        const Folder& a = folders[i];
        const Folder& b = other.folders[i];
        if (a.record.id != b.record.id || a.folders != b.folders || a.cards != b.cards) return false;
    }
    for (qsizetype i = 0; i < cards.size(); ++i) {
        if (cards[i].id != other.cards[i].id) return false;
    }
    return true;
}

}  // namespace qn::ui::sidebar
