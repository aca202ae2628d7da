#include "store/CardSlots.h"

#include <algorithm>

namespace qn {

qsizetype CardSlots::put(CardSummary card, std::uint64_t version) {
    const qsizetype known = find(card.id);
    if (known >= 0) {
        cards_[known] = std::move(card);
        live_[known] = true;
        setVersion(known, version);
        return known;
    }
    const qsizetype slot = cards_.size();
    const QString id = card.id;
    cards_.append(std::move(card));
    live_.append(true);
    versions_.append(0);
    setVersion(slot, version);
    byID_.insert(id, int(slot), idAt());
    return slot;
}

CardPositions CardSlots::replaceAll(QList<CardSummary> cards, std::uint64_t version) {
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
        versions_ = QList<std::uint64_t>(kept, version);
        newest_ = std::max(newest_, version);
        return slots;
    }
    // Slots newer than the read keep whether they are live.
    QList<qsizetype> newer;
    if (newest_ > version) {
        for (qsizetype s = 0; s < cards_.size(); ++s) {
            if (versions_[s] > version) newer.append(s);
        }
    }
    QList<bool> wasLive;
    wasLive.reserve(newer.size());
    for (const qsizetype s : std::as_const(newer)) wasLive.append(live_[s]);
    // Every other slot is put or dropped as of the read.
    std::fill(live_.begin(), live_.end(), false);
    for (std::uint64_t& v : versions_) v = std::max(v, version);
    newest_ = std::max(newest_, version);
    for (CardSummary& card : cards) {
        const qsizetype known = find(card.id);
        if (known >= 0 && versions_[known] > version) {
            slots.append(known);
            continue;
        }
        slots.append(put(std::move(card), version));
    }
    for (qsizetype i = 0; i < newer.size(); ++i) live_[newer[i]] = wasLive[i];
    return slots;
}

}  // namespace qn
