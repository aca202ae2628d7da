#pragma once

#include <QList>
#include <QStringList>
#include <iterator>
#include <optional>

#include "store/CardSlots.h"
#include "store/CardSummary.h"

namespace qn {

// Slots of a card list seen in an order of their own (slot numbers) without copying
// them; each card's summary is made when read. Holds references: it is valid until the
// list or the positions change.
class OrderedCards {
public:
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = CardSummary;
        using difference_type = qsizetype;
        using pointer = void;
        using reference = CardSummary;

        const_iterator() = default;
        const_iterator(const OrderedCards* cards, qsizetype at) : cards_(cards), at_(at) {}
        CardSummary operator*() const { return cards_->at(at_); }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++at_;
            return before;
        }
        bool operator==(const const_iterator& other) const { return at_ == other.at_; }

    private:
        const OrderedCards* cards_ = nullptr;
        qsizetype at_ = 0;
    };

    // The slots at `positions`, in that order.
    OrderedCards(const CardSlots& slots, const CardPositions& positions) : slots_(&slots), positions_(&positions) {}

    qsizetype size() const { return positions_->size(); }
    bool isEmpty() const { return size() == 0; }
    CardSummary at(qsizetype i) const { return slots_->at(slotAt(i)); }
    // The slot of the i-th card.
    qsizetype slotAt(qsizetype i) const { return positions_->at(i); }
    const CardSlots& slots() const { return *slots_; }
    CardSummary operator[](qsizetype i) const { return at(i); }
    CardSummary first() const { return at(0); }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    // A copy, for the few callers that keep the list.
    QList<CardSummary> toList() const {
        QList<CardSummary> out;
        out.reserve(size());
        for (qsizetype i = 0; i < size(); ++i) out.append(at(i));
        return out;
    }
    // The card with this id when it is live: a store's orders hold every live card of its
    // list (cards() and stableCards()).
    std::optional<CardSummary> findLive(QStringView id) const {
        const qsizetype slot = slots_->find(id);
        if (slot < 0 || !slots_->isLive(slot)) return std::nullopt;
        return slots_->at(slot);
    }
    QStringList ids() const {
        QStringList out;
        out.reserve(size());
        for (qsizetype i = 0; i < size(); ++i) out.append(slots_->id(slotAt(i)).toString());
        return out;
    }

private:
    const CardSlots* slots_;
    const CardPositions* positions_;
};

}  // namespace qn
