#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <utility>

namespace qn::ui::sidebar {

// Which slot of a list holds the entry with a given id, for lists of a notebook's size:
// an open-addressing table of slot numbers, four bytes an entry, the ids themselves read
// from the list (`idAt(slot)`). A QHash<QString, int> keeps its own copy of every key in
// nodes of about forty bytes.
class SlotsByID {
public:
    template <class IdAt>
    void reserve(qsizetype entries, IdAt idAt) {
        if (entries * 10 > capacity() * 7) rehash(tableSizeFor(entries), idAt);
    }

    // The slot of `id`, or -1.
    template <class IdAt>
    int find(const QString& id, IdAt idAt) const {
        if (table_.isEmpty()) return -1;
        const qsizetype mask = table_.size() - 1;
        for (qsizetype at = qsizetype(qHash(id)) & mask;; at = (at + 1) & mask) {
            const qint32 entry = table_[at];
            if (entry == kEmpty) return -1;
            if (entry != kRemoved && idAt(entry - 1) == id) return entry - 1;
        }
    }
    template <class IdAt>
    bool contains(const QString& id, IdAt idAt) const {
        return find(id, idAt) >= 0;
    }

    // Adds `id` (not present yet) at `slot`.
    template <class IdAt>
    void insert(const QString& id, int slot, IdAt idAt) {
        if ((used_ + 1) * 10 > capacity() * 7) rehash(tableSizeFor(live_ + 1), idAt);
        const qsizetype mask = table_.size() - 1;
        qsizetype at = qsizetype(qHash(id)) & mask;
        while (table_[at] != kEmpty && table_[at] != kRemoved) at = (at + 1) & mask;
        if (table_[at] == kEmpty) ++used_;
        table_[at] = slot + 1;
        ++live_;
    }

    // Forgets `id`; its slot must still hold it.
    template <class IdAt>
    void remove(const QString& id, IdAt idAt) {
        if (table_.isEmpty()) return;
        const qsizetype mask = table_.size() - 1;
        for (qsizetype at = qsizetype(qHash(id)) & mask;; at = (at + 1) & mask) {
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

    qsizetype capacity() const { return table_.size(); }
    static qsizetype tableSizeFor(qsizetype entries) {
        qsizetype size = 16;
        while (size * 7 < entries * 10 + 10) size *= 2;
        return size;
    }
    template <class IdAt>
    void rehash(qsizetype size, IdAt idAt) {
        const QList<qint32> old = std::exchange(table_, QList<qint32>(size, kEmpty));
        used_ = live_ = 0;
        const qsizetype mask = size - 1;
        for (const qint32 entry : old) {
            if (entry == kEmpty || entry == kRemoved) continue;
            qsizetype at = qsizetype(qHash(idAt(entry - 1))) & mask;
            while (table_[at] != kEmpty) at = (at + 1) & mask;
            table_[at] = entry;
            ++used_;
            ++live_;
        }
    }

    QList<qint32> table_;
    qsizetype used_ = 0;  // entries in use or marked removed
    qsizetype live_ = 0;
};

}  // namespace qn::ui::sidebar
