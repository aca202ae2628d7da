/*
 * Keeps a card list in few large arrays: an entry of fixed size per card, all ids and titles in
 * one UTF-16 buffer, and each folder id stored once. put() adds or rewrites one card, appendRead()
 * records a card whose text already lies in the buffer, and replaceAll() merges a whole read into
 * the slots. None of them moves or removes an entry, so a slot number stays good; a card gone from
 * the list only loses kLive. Versions tell replaceAll() which slots were changed after the read
 * and must not be set back by it.
 */
#include "store/CardSlots.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace qn {

namespace {

// Texts no slot uses are dropped once there are more of them than this and than of the
// texts in use, so that rewriting goes through the whole buffer rarely.
constexpr qint64 kLeastUnusedToCompact = 64 * 1024;

}  // namespace

// Copies the id and title out of the shared buffer, so the summary stays good when texts_ is later
// moved or rewritten. It does not look at kLive.
CardSummary CardSlots::at(qsizetype slot) const {
    const Entry& e = entries_[std::size_t(slot)];
    return CardSummary{.rowID = e.rowID,
                       .id = id(slot).toString(),
                       .folderID = folders_[e.folder],
                       .title = title(slot).toString(),
                       .createdAt = dateOf(e.createdMs),
                       .updatedAt = dateOf(e.updatedMs),
                       .isFavorite = bool(e.flags & kFavorite),
                       .isPrivate = bool(e.flags & kPrivate)};
}

CardFields CardSlots::fieldsOf(const CardSummary& card) {
    return CardFields{.rowID = card.rowID,
                      .id = card.id,
                      .folderID = card.folderID,
                      .title = card.title,
                      .createdMs = msOf(card.createdAt),
                      .updatedMs = msOf(card.updatedAt),
                      .isFavorite = card.isFavorite,
                      .isPrivate = card.isPrivate};
}

// Entries hold their text's start in 32 bits. A start past 4,294,967,295 throws here, where a
// plain cast would wrap round and point into another card's text.
quint32 CardSlots::textAt(qint64 at) {
    if (at < 0 || at > qint64(std::numeric_limits<quint32>::max())) throw std::length_error("card list texts too long");
    return quint32(at);
}

// A folder's number is its place in folders_: with two folders known as 0 and 1, the next new one
// gets 2. Entries refer to folders by this number, so the order of folders_ must not change.
quint32 CardSlots::folderIndex(const QString& folderID) {
    const auto known = folderIndex_.constFind(folderID);
    if (known != folderIndex_.cend()) return quint32(*known);
    if (folders_.size() >= kMostFolders) throw std::length_error("too many folders in the card list");
    const auto index = qint32(folders_.size());
    folders_.append(folderID);
    folderIndex_.insert(folderID, index);
    return quint32(index);
}

// Sets the flags as a whole, so writing a card also makes a dropped slot live again. The text is
// left to the caller.
void CardSlots::writeFields(Entry& e, const CardFields& card) {
    e.rowID = card.rowID;
    e.createdMs = card.createdMs;
    e.updatedMs = card.updatedMs;
    e.folder = folderIndex(card.folderID);
    e.flags = kLive | (card.isFavorite ? kFavorite : 0) | (card.isPrivate ? kPrivate : 0);
}

// A known id keeps its slot, live or not; a new one gets the next slot at the end. Returns the
// slot in both cases.
qsizetype CardSlots::put(const CardFields& card, std::uint64_t version) {
    const qsizetype known = find(card.id);
    if (known >= 0) {
        Entry& e = entries_[std::size_t(known)];
        writeFields(e, card);
        if (card.title != title(known)) {
            if (card.title.size() <= qsizetype(e.titleLength)) {
                // In place: the title is no longer than the one it replaces.
                char16_t* const at = texts_.data() + e.text + e.idLength;
                std::memcpy(at, card.title.utf16(), std::size_t(card.title.size()) * sizeof(char16_t));
                // A title of 10 units replaced by one of 6 leaves 4 unused behind it.
                unusedText_ += e.titleLength - card.title.size();
                e.titleLength = quint32(card.title.size());
            } else {
                // Appended, the id copied along (by index: the buffer may move as it grows).
                const qint64 was = e.idLength + qint64(e.titleLength);
                // Id and title must lie side by side, so a longer title moves both. With an id of
                // 36 units and a title growing from 5 to 20, 56 units are appended and the old 41
                // become unused.
                const auto start = qint64(texts_.size());
                texts_.resize(texts_.size() + e.idLength);
                std::copy_n(texts_.begin() + e.text, e.idLength, texts_.begin() + start);
                texts_.insert(texts_.end(), card.title.utf16(), card.title.utf16() + card.title.size());
                e.text = textAt(start);
                e.titleLength = quint32(card.title.size());
                unusedText_ += was;
            }
        }
        setVersion(known, version);
        // Only once the entry points at its new text, since compacting copies whatever the entries
        // point at. Offsets may change here, slot numbers do not.
        compactTexts();
        return known;
    }
    Entry e;
    e.text = textAt(qint64(texts_.size()));
    e.idLength = quint32(card.id.size());
    e.titleLength = quint32(card.title.size());
    texts_.insert(texts_.end(), card.id.utf16(), card.id.utf16() + card.id.size());
    texts_.insert(texts_.end(), card.title.utf16(), card.title.utf16() + card.title.size());
    writeFields(e, card);
    const qsizetype slot = size();
    entries_.push_back(e);
    setVersion(slot, version);
    // After the entry is added, because id(slot) finds its text through it.
    byID_.insert(id(slot), int(slot), IdAt{this});
    return slot;
}

// The caller has already written the id, with the title right after it, into texts_ at text; only
// the offset and lengths are recorded here.
qsizetype CardSlots::appendRead(qint64 rowID, qint64 text, qsizetype idLength, qsizetype titleLength,
                                const QString& folderID, qint64 createdMs, qint64 updatedMs, bool isFavorite,
                                bool isPrivate, std::uint64_t version) {
    Entry e;
    e.rowID = rowID;
    e.createdMs = createdMs;
    e.updatedMs = updatedMs;
    e.text = textAt(text);
    e.idLength = quint32(idLength);
    e.titleLength = quint32(titleLength);
    e.folder = folderIndex(folderID);
    e.flags = kLive | (isFavorite ? kFavorite : 0) | (isPrivate ? kPrivate : 0);
    const qsizetype known = find(QStringView(texts_.data() + text, idLength));
    if (known >= 0) {
        // A repeated id (which the notebook's key rules out) keeps one slot: the last read.
        entries_[std::size_t(known)] = e;
        setVersion(known, version);
        return known;
    }
    const qsizetype slot = size();
    entries_.push_back(e);
    setVersion(slot, version);
    byID_.insert(id(slot), int(slot), IdAt{this});
    return slot;
}

// For 8,000 cards the index of ids gets room for 9,016.
void CardSlots::reserve(qsizetype cards, qsizetype textChars) {
    entries_.reserve(std::size_t(cards));
    texts_.reserve(std::size_t(textChars));
    // Room for the cards this session adds as well, so the first of them does not rehash all.
    byID_.reserve(cards + cards / 8 + 16, IdAt{this});
}

void CardSlots::squeeze() {
    // Shrinking copies the array; worth it only for a good part of it.
    const auto worthShrinking = [](std::size_t used, std::size_t room) { return room - used > used / 8 + 1024; };
    // 8,000 entries in room for 9,000 stay as they are, as the spare 1,000 is below 8,000 / 8 +
    // 1,024 = 2,024. In room for 12,000 they are shrunk.
    if (worthShrinking(entries_.size(), entries_.capacity())) entries_.shrink_to_fit();
    if (worthShrinking(texts_.size(), texts_.capacity())) texts_.shrink_to_fit();
    byID_.reserve(size() + size() / 8 + 16, IdAt{this});
}

void CardSlots::compactTexts() {
    // Both limits must be reached: 70,000 unused units in a buffer of 200,000 wait, 100,000 are
    // cleared out. Each rewrite thus drops at least half the buffer.
    if (unusedText_ < kLeastUnusedToCompact || unusedText_ * 2 < qint64(texts_.size())) return;
    std::vector<char16_t> kept;
    kept.reserve(texts_.size() - std::size_t(unusedText_));
    for (Entry& e : entries_) {
        const auto start = qint64(kept.size());
        // The copy needs the old offset, so e.text is changed only after it. Slots that are not
        // live are copied too, as they keep their ids.
        kept.insert(kept.end(), texts_.begin() + e.text, texts_.begin() + e.text + e.idLength + e.titleLength);
        e.text = textAt(start);
    }
    texts_ = std::move(kept);
    unusedText_ = 0;
}

// Makes the slots match a read taken at the given version, and returns for each slot of the read
// the slot it has here. With a read of version 5, a slot at version 7 keeps its fields and state,
// while one at version 4 is rewritten, or dropped if the read lacks it.
CardPositions CardSlots::replaceAll(const CardSlots& read, std::uint64_t version) {
    CardPositions slots;
    slots.reserve(read.size());
    // Slots newer than the read keep whether they are live; every other one is put or
    // dropped as of the read.
    QList<qsizetype> newer;
    QList<bool> wasLive;
    // Without a slot newer than the read there is nothing to keep, and the pass over all slots is
    // spared.
    if (newest_ > version) {
        for (qsizetype s = 0; s < size(); ++s) {
            if (this->version(s) <= version) continue;
            newer.append(s);
            wasLive.append(isLive(s));
        }
    }
    // Cards missing from the read stay this way; put() sets the flag again for the others.
    for (Entry& e : entries_) e.flags &= ~kLive;
    // Every slot's version raised to the read's at least.
    const std::uint64_t common = std::max(common_, version);
    // versions_ holds only the versions that differ from common_. With common_ 3, own versions 4
    // and 7 and a read of 5, the common one becomes 5, the 4 is raised to 5 and erased, and the 7
    // stays.
    for (auto own = versions_.begin(); own != versions_.end();) {
        const std::uint64_t raised = std::max(*own, version);
        if (raised == common) {
            own = versions_.erase(own);
        } else {
            *own = raised;
            ++own;
        }
    }
    common_ = common;
    newest_ = std::max(newest_, version);
    for (qsizetype r = 0; r < read.size(); ++r) {
        const qsizetype known = find(read.id(r));
        // The read's fields are older than the slot's, but its place in the read's order is still
        // reported.
        if (known >= 0 && this->version(known) > version) {
            slots.append(qint32(known));
            continue;
        }
        CardFields fields{.rowID = read.rowID(r),
                          .id = read.id(r),
                          .folderID = read.folderID(r),
                          .title = read.title(r),
                          .createdMs = read.createdMs(r),
                          .updatedMs = read.updatedMs(r),
                          .isFavorite = read.isFavorite(r),
                          .isPrivate = read.isPrivate(r)};
        const qsizetype slot = put(fields, version);
        // put() makes every card live, so the read's own state is set after it.
        if (!read.isLive(r)) entries_[std::size_t(slot)].flags &= ~kLive;
        slots.append(qint32(slot));
    }
    // Undoes the clearing above for the newer slots, whether or not the read held them.
    for (qsizetype i = 0; i < newer.size(); ++i) {
        Entry& e = entries_[std::size_t(newer[i])];
        e.flags = wasLive[i] ? (e.flags | kLive) : (e.flags & ~kLive);
    }
    return slots;
}

// Goes through slots of its own so that the merge above serves both forms of a read. If the third
// card lies in slot 2 there and slotOf[2] is 9, the third number returned is 9. An id listed twice
// gives the same slot twice, with the fields of the later card.
CardPositions CardSlots::replaceAll(const QList<CardSummary>& cards, std::uint64_t version) {
    CardSlots read;
    CardPositions order;
    order.reserve(cards.size());
    for (const CardSummary& card : cards) order.append(qint32(read.put(card, version)));
    const CardPositions slotOf = replaceAll(read, version);
    for (qint32& slot : order) slot = slotOf[slot];
    return order;
}

}  // namespace qn
