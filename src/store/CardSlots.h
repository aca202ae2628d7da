#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "store/CardSummary.h"
#include "store/SlotsByID.h"

namespace qn {

// Positions into a card list (slot numbers): four bytes each, as a notebook's orders hold
// one per card.
using CardPositions = QList<qint32>;

// What a slot is written from: a card's fields, its texts seen where they are.
struct CardFields {
    qint64 rowID = 0;
    QStringView id;
    QString folderID;
    QStringView title;
    qint64 createdMs = 0;
    qint64 updatedMs = 0;
    bool isFavorite = false;
    bool isPrivate = false;
};

// The card list's summaries, each card in a slot of its own for the life of the list: a
// card that changes is written over in its slot, a card that leaves keeps the slot (no
// longer live) with the last fields it had, and a card that comes back takes it again. So
// a slot number names one card for good, and whoever keeps slot numbers (the orders of
// the list, the sidebar's rows) never has to follow entries moving about. Slots of cards
// that left are not given to others: they add up to the cards that left while the list
// lived.
//
// A notebook's list holds one slot per card, so a slot is small: its numbers and marks in
// one fixed-size entry, its id and title side by side in one UTF-16 buffer shared by all
// slots, its folder id once per folder. A CardSummary (with strings of its own) is made
// when asked for; the texts can be read in place as views.
//
// Each slot also holds the version of what it holds: the card list's revision (see
// AppDatabase::CardListPosition) of the read or the write it came from. A record older than
// a slot's version is never written over it, so the list shows the newest state whatever
// order reads and writes finish in.
class CardSlots {
public:
    qsizetype size() const { return qsizetype(entries_.size()); }
    // The summary of `slot`, live or not, made from what the slot holds.
    CardSummary at(qsizetype slot) const;
    QStringView id(qsizetype slot) const {
        const Entry& e = entries_[std::size_t(slot)];
        return {texts_.data() + e.text, qsizetype(e.idLength)};
    }
    QStringView title(qsizetype slot) const {
        const Entry& e = entries_[std::size_t(slot)];
        return {texts_.data() + e.text + e.idLength, qsizetype(e.titleLength)};
    }
    const QString& folderID(qsizetype slot) const { return folders_[entries_[std::size_t(slot)].folder]; }
    qint64 rowID(qsizetype slot) const { return entries_[std::size_t(slot)].rowID; }
    qint64 createdMs(qsizetype slot) const { return entries_[std::size_t(slot)].createdMs; }
    qint64 updatedMs(qsizetype slot) const { return entries_[std::size_t(slot)].updatedMs; }
    bool isFavorite(qsizetype slot) const { return entries_[std::size_t(slot)].flags & kFavorite; }
    bool isPrivate(qsizetype slot) const { return entries_[std::size_t(slot)].flags & kPrivate; }
    bool isLive(qsizetype slot) const { return entries_[std::size_t(slot)].flags & kLive; }
    // The revision of what `slot` holds.
    std::uint64_t version(qsizetype slot) const {
        const auto own = versions_.constFind(qint32(slot));
        return own == versions_.cend() ? common_ : *own;
    }
    // The highest version of any slot (0 for none).
    std::uint64_t newestVersion() const { return newest_; }
    // The slot of the card with this id, live or not; -1 when it never had one.
    qsizetype find(QStringView id) const { return byID_.find(id, IdAt{this}); }
    qsizetype find(const QString& id) const { return find(QStringView(id)); }

    // Writes the card as of `version` into its slot (a new one for a card never seen) and
    // makes it live. The caller checks that the slot holds nothing newer.
    qsizetype put(const CardFields& card, std::uint64_t version = 0);
    qsizetype put(const CardSummary& card, std::uint64_t version = 0) { return put(fieldsOf(card), version); }
    // The card in `slot` leaves the list as of `version`; the slot keeps its fields.
    void drop(qsizetype slot, std::uint64_t version = 0) {
        entries_[std::size_t(slot)].flags &= ~kLive;
        setVersion(slot, version);
    }
    // A whole new list as read at `version`: each live card of `read` put into its slot,
    // every other slot dropped, except that a slot holding a newer version keeps what it
    // holds (fields, and whether it is live). The slot of each of `read`'s slots, by its
    // slot number (a kept slot may be one that is not live).
    CardPositions replaceAll(const CardSlots& read, std::uint64_t version = 0);
    // The same for a list of summaries; the slot of each, in their order.
    CardPositions replaceAll(const QList<CardSummary>& cards, std::uint64_t version = 0);

    // Room for `cards` cards with `textChars` UTF-16 units of ids and titles in all.
    void reserve(qsizetype cards, qsizetype textChars);
    // Gives back what a read reserved beyond what it used when that is a good part of it
    // (copying an array costs a second one for a moment; a little room left over costs
    // less), and leaves room for the cards added later (so that the first of them does
    // not rehash every id).
    void squeeze();

    static CardFields fieldsOf(const CardSummary& card);
    static qint64 msOf(const QDateTime& date) { return date.isValid() ? date.toMSecsSinceEpoch() : kNoDate; }
    static QDateTime dateOf(qint64 ms) { return ms == kNoDate ? QDateTime() : QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC); }
    static constexpr qint64 kNoDate = std::numeric_limits<qint64>::min();

    // A card's texts, written by `write(QChar* at)` (which returns where it ended) into
    // room for at most `most` units: for a read that decodes straight into the buffer.
    // Returns the start and length written. When `most` does not fit the room reserved,
    // the text is decoded aside first, so the buffer grows only when the text itself
    // does not fit.
    template <class Write>
    std::pair<qint64, qsizetype> appendText(qsizetype most, Write write) {
        const auto start = qint64(texts_.size());
        if (texts_.size() + std::size_t(most) > texts_.capacity()) {
            std::u16string aside(std::size_t(most), u'\0');
            QChar* const begin = reinterpret_cast<QChar*>(aside.data());
            const qsizetype length = write(begin) - begin;
            texts_.insert(texts_.end(), aside.data(), aside.data() + length);
            return {start, length};
        }
        texts_.resize(texts_.size() + std::size_t(most));
        QChar* const begin = reinterpret_cast<QChar*>(texts_.data() + start);
        const qsizetype length = write(begin) - begin;
        texts_.resize(std::size_t(start + length));
        return {start, length};
    }
    // Adds a live card whose id and title `appendText` wrote (the id at `text`, the title
    // right after it), as of `version`, without looking for it: for a whole read.
    qsizetype appendRead(qint64 rowID, qint64 text, qsizetype idLength, qsizetype titleLength, const QString& folderID,
                         qint64 createdMs, qint64 updatedMs, bool isFavorite, bool isPrivate, std::uint64_t version);

private:
    static constexpr std::uint8_t kLive = 1;
    static constexpr std::uint8_t kFavorite = 2;
    static constexpr std::uint8_t kPrivate = 4;

    // 40 bytes: offsets into texts_ and folder indexes fit in 32 and 29 bits (textAt and
    // folderIndex refuse more), the marks take the other 3, and the version is kept apart
    // (most slots share one).
    struct Entry {
        qint64 rowID = 0;
        qint64 createdMs = 0;
        qint64 updatedMs = 0;
        quint32 text = 0;  // the id's start in texts_; the title follows it
        quint32 idLength = 0;
        quint32 titleLength = 0;
        quint32 folder : 29 = 0;  // index into folders_
        quint32 flags : 3 = 0;
    };
    static_assert(sizeof(Entry) == 40);
    static constexpr qint64 kMostFolders = qint64(1) << 29;
    // `at` as an entry's text offset; throws std::length_error past what an offset holds.
    static quint32 textAt(qint64 at);
    struct IdAt {
        const CardSlots* slots;
        QStringView operator()(int slot) const { return slots->id(slot); }
    };

    void setVersion(qsizetype slot, std::uint64_t version) {
        if (version == common_) {
            versions_.remove(qint32(slot));
        } else if (size() == 1 && versions_.isEmpty()) {
            common_ = version;  // the first slot: most that follow have its version
        } else {
            versions_.insert(qint32(slot), version);
        }
        newest_ = std::max(newest_, version);
    }
    quint32 folderIndex(const QString& folderID);
    void writeFields(Entry& e, const CardFields& card);
    // Drops the texts no slot uses any more once they outweigh the ones in use.
    void compactTexts();

    std::vector<Entry> entries_;
    std::vector<char16_t> texts_;
    qint64 unusedText_ = 0;  // units of texts_ no slot uses
    QStringList folders_;
    QHash<QString, qint32> folderIndex_;
    SlotsByID byID_;
    std::uint64_t newest_ = 0;
    // Versions: common_ for every slot but those in versions_ (a whole read gives all its
    // slots one version; the writes and changes since, a few slots each).
    std::uint64_t common_ = 0;
    QHash<qint32, std::uint64_t> versions_;
};

}  // namespace qn
