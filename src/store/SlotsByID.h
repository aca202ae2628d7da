#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>
#include <algorithm>
#include <utility>

namespace qn {

// Which slot of a list holds the entry with a given id, for lists of a notebook's size:
// an open-addressing table of slot numbers, four bytes an entry, the ids themselves read
// from the list (`idAt(slot)`). A QHash<QString, int> keeps its own copy of every key in
// nodes of about forty bytes.
class SlotsByID {
public:
    template <class IdAt>
    void reserve(qsizetype entries, IdAt idAt) {
        if (tooFull(entries)) rehash(tableSizeFor(entries), idAt);
    }

    // The slot of `id`, or -1.
    template <class IdAt>
    int find(QStringView id, IdAt idAt) const {
        if (table_.isEmpty()) return -1;
        for (qsizetype at = startOf(id);; at = nextAfter(at)) {
            const qint32 entry = table_[at];
            if (entry == kEmpty) return -1;
            if (entry != kRemoved && idAt(entry - 1) == id) return entry - 1;
        }
    }
    template <class IdAt>
    bool contains(QStringView id, IdAt idAt) const {
        return find(id, idAt) >= 0;
    }

    // Adds `id` (not present yet) at `slot`.
    template <class IdAt>
    void insert(QStringView id, int slot, IdAt idAt) {
        if (tooFull(used_ + 1)) rehash(tableSizeFor(2 * (live_ + 1)), idAt);
        qsizetype at = startOf(id);
        while (table_[at] != kEmpty && table_[at] != kRemoved) at = nextAfter(at);
        if (table_[at] == kEmpty) ++used_;
        table_[at] = slot + 1;
        ++live_;
    }

    // Forgets `id`; its slot must still hold it.
    template <class IdAt>
    void remove(QStringView id, IdAt idAt) {
        if (table_.isEmpty()) return;
        for (qsizetype at = startOf(id);; at = nextAfter(at)) {
            const qint32 entry = table_[at];
            if (entry == kEmpty) return;
            if (entry != kRemoved && idAt(entry - 1) == id) {
                table_[at] = kRemoved;
                --live_;
                return;
            }
        }
    }

    qsizetype size() const { return live_; }

private:
    static constexpr qint32 kEmpty = 0;     // entries hold slot + 1
    static constexpr qint32 kRemoved = -1;

    // At most seven entries in ten in use (removed ones count), so a probe soon meets an
    // empty entry.
    bool tooFull(qsizetype entries) const { return entries * 10 > table_.size() * 7; }
    static qsizetype tableSizeFor(qsizetype entries) { return std::max<qsizetype>(16, entries * 10 / 7 + 1); }
    qsizetype startOf(QStringView id) const { return qsizetype(qHash(id) % size_t(table_.size())); }
    qsizetype nextAfter(qsizetype at) const { return at + 1 == table_.size() ? 0 : at + 1; }

    template <class IdAt>
    void rehash(qsizetype size, IdAt idAt) {
        const QList<qint32> old = std::exchange(table_, QList<qint32>(size, kEmpty));
        used_ = live_ = 0;
        for (const qint32 entry : old) {
            if (entry == kEmpty || entry == kRemoved) continue;
            qsizetype at = startOf(idAt(entry - 1));
            while (table_[at] != kEmpty) at = nextAfter(at);
            table_[at] = entry;
            ++used_;
            ++live_;
        }
    }

    QList<qint32> table_;
    qsizetype used_ = 0;  // entries in use or marked removed
    qsizetype live_ = 0;
};

}  // namespace qn
