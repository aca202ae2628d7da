#pragma once

#include <QList>
#include <QString>
#include <algorithm>
#include <cstdint>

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
//
// Each slot also holds the version of what it holds: the card list's revision (see
// AppDatabase::CardListPosition) of the read or the write it came from. A record older than
// a slot's version is never written over it, so the list shows the newest state whatever
// order reads and writes finish in.
class CardSlots {
public:
    qsizetype size() const { return cards_.size(); }
    const CardSummary& at(qsizetype slot) const { return cards_.at(slot); }
    // Every slot's summary, live or not, by slot number.
    const QList<CardSummary>& list() const { return cards_; }
    bool isLive(qsizetype slot) const { return live_.at(slot); }
    // The revision of what `slot` holds.
    std::uint64_t version(qsizetype slot) const { return versions_.at(slot); }
    // The highest version of any slot (0 for none).
    std::uint64_t newestVersion() const { return newest_; }
    // The slot of the card with this id, live or not; -1 when it never had one.
    qsizetype find(const QString& id) const { return byID_.find(id, idAt()); }

    // Writes `card` as of `version` into its slot (a new one for a card never seen) and
    // makes it live. The caller checks that the slot holds nothing newer.
    qsizetype put(CardSummary card, std::uint64_t version = 0);
    // The card in `slot`, for writing any field but its id, as of `version`.
    CardSummary& edit(qsizetype slot, std::uint64_t version) {
        setVersion(slot, version);
        return cards_[slot];
    }
    // The card in `slot` leaves the list as of `version`; the slot keeps its fields.
    void drop(qsizetype slot, std::uint64_t version = 0) {
        live_[slot] = false;
        setVersion(slot, version);
    }
    // A whole new list as read at `version`: each card put into its slot, every other slot
    // dropped, except that a slot holding a newer version keeps what it holds (fields, and
    // whether it is live). The slot of each of `cards`, in their order (a kept slot may be
    // one that is not live).
    CardPositions replaceAll(QList<CardSummary> cards, std::uint64_t version = 0);

private:
    struct IdAt {
        const QList<CardSummary>* cards;
        const QString& operator()(int slot) const { return (*cards)[slot].id; }
    };
    IdAt idAt() const { return IdAt{&cards_}; }

    void setVersion(qsizetype slot, std::uint64_t version) {
        versions_[slot] = version;
        newest_ = std::max(newest_, version);
    }

    QList<CardSummary> cards_;
    QList<bool> live_;
    QList<std::uint64_t> versions_;
    std::uint64_t newest_ = 0;
    SlotsByID byID_;
};

}  // namespace qn
