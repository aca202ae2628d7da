#include "store/CardSlots.h"

#include <algorithm>

namespace qn {

qsizetype CardSlots::put(CardSummary card) {
    const qsizetype known = find(card.id);
    if (known >= 0) {
        cards_[known] = std::move(card);
        live_[known] = true;
        return known;
    }
    const qsizetype slot = cards_.size();
    const QString id = card.id;
    cards_.append(std::move(card));
    live_.append(true);
    byID_.insert(id, int(slot), idAt());
    return slot;
}

CardPositions CardSlots::replaceAll(QList<CardSummary> cards) {
    CardPositions slots;
    slots.reserve(cards.size());
    if (cards_.isEmpty()) {
        // Nothing to match against: the list itself becomes the slots (a repeated id, which
        // the notebook's key rules out, would still take one slot).
        cards_ = std::move(cards);
        live_ = QList<bool>(cards_.size(), true);
        // Room for the cards this session adds, so the first of them does not rehash all.
        byID_.reserve(cards_.size() + cards_.size() / 8 + 16, idAt());
        qsizetype kept = 0;
        for (qsizetype i = 0; i < cards_.size(); ++i) {
            const qsizetype known = find(cards_[i].id);
            if (known >= 0) {
                cards_[known] = std::move(cards_[i]);
                slots.append(known);
                continue;
            }
            if (kept != i) cards_[kept] = std::move(cards_[i]);
            byID_.insert(cards_[kept].id, int(kept), idAt());
            slots.append(kept++);
        }
        cards_.resize(kept);
        live_.resize(kept);
        return slots;
    }
    std::fill(live_.begin(), live_.end(), false);
    for (CardSummary& card : cards) slots.append(put(std::move(card)));
    return slots;
}

}  // namespace qn
