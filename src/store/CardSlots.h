#pragma once

#include <QList>
#include <QString>

#include "store/CardSummary.h"
#include "store/OrderedCards.h"
#include "store/SlotsByID.h"

namespace qn {

// The card list's summaries, each card in a slot of its own for the life of the list: a
// card that changes is written over in its slot, a card that leaves keeps the slot (no
// longer live) with the last fields it had, and a card that comes back takes it again. So
// a slot number names one card for good, and whoever keeps slot numbers (the orders of
// the list, the sidebar's rows) never has to follow entries moving about. Slots of cards
// that left are not given to others: they add up to the cards that left while the list
// lived.
class CardSlots {
public:
    qsizetype size() const { return cards_.size(); }
    const CardSummary& at(qsizetype slot) const { return cards_.at(slot); }
    // Every slot's summary, live or not, by slot number.
    const QList<CardSummary>& list() const { return cards_; }
    bool isLive(qsizetype slot) const { return live_.at(slot); }
    // The slot of the card with this id, live or not; -1 when it never had one.
    qsizetype find(const QString& id) const { return byID_.find(id, idAt()); }

    // Writes `card` into its slot (a new one for a card never seen) and makes it live.
    qsizetype put(CardSummary card);
    // The card in `slot`, for writing any field but its id.
    CardSummary& edit(qsizetype slot) { return cards_[slot]; }
    // The card in `slot` leaves the list; the slot keeps its fields.
    void drop(qsizetype slot) { live_[slot] = false; }
    // A whole new list: each card put into its slot, every other slot dropped. The slot of
    // each of `cards`, in their order.
    CardPositions replaceAll(QList<CardSummary> cards);

private:
    struct IdAt {
        const QList<CardSummary>* cards;
        const QString& operator()(int slot) const { return (*cards)[slot].id; }
    };
    IdAt idAt() const { return IdAt{&cards_}; }

    QList<CardSummary> cards_;
    QList<bool> live_;
    SlotsByID byID_;
};

}  // namespace qn
