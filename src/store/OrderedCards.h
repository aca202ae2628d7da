#pragma once

#include <QList>
#include <QStringList>
#include <iterator>

#include "store/CardSummary.h"

namespace qn {

// Positions into a list of card summaries: four bytes each, as a notebook's orders hold one
// per card.
using CardPositions = QList<qint32>;

// A list of card summaries seen in an order of its own without copying them: positions
// into the list. Holds references: it is valid until the list or the positions change.
class OrderedCards {
public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = CardSummary;
        using difference_type = qsizetype;
        using pointer = const CardSummary*;
        using reference = const CardSummary&;

        const_iterator() = default;
        const_iterator(const OrderedCards* cards, qsizetype at) : cards_(cards), at_(at) {}
        reference operator*() const { return cards_->at(at_); }
        pointer operator->() const { return &cards_->at(at_); }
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

    // The cards in the list's own order.
    OrderedCards(const QList<CardSummary>& cards) : cards_(&cards) {}  // NOLINT: a list is its own order
    // The cards at `positions`, in that order.
    OrderedCards(const QList<CardSummary>& cards, const CardPositions& positions)
        : cards_(&cards), positions_(&positions) {}

    qsizetype size() const { return positions_ ? positions_->size() : cards_->size(); }
    bool isEmpty() const { return size() == 0; }
    const CardSummary& at(qsizetype i) const { return cards_->at(positionAt(i)); }
    // Where the i-th card sits in the underlying list.
    qsizetype positionAt(qsizetype i) const { return positions_ ? positions_->at(i) : i; }
    const CardSummary& operator[](qsizetype i) const { return at(i); }
    const CardSummary& first() const { return at(0); }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    // A copy, for the few callers that keep the list.
    QList<CardSummary> toList() const {
        QList<CardSummary> out;
        out.reserve(size());
        for (const CardSummary& card : *this) out.append(card);
        return out;
    }
    QStringList ids() const {
        QStringList out;
        out.reserve(size());
        for (const CardSummary& card : *this) out.append(card.id);
        return out;
    }

private:
    const QList<CardSummary>* cards_;
    const CardPositions* positions_ = nullptr;
};

}  // namespace qn
