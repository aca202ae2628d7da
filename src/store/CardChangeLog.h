#pragma once

#include <QList>
#include <QSet>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

struct sqlite3;

namespace qn::sql {

// Which rows of `cards` this process changed, by rowid, so that a list of cards can
// re-read only those rows. SQLite reports every row a statement inserts, updates or
// deletes on the writer connection (its update hook); the rows of a write transaction
// are published with a new revision once it has committed (published() is called by the
// pool after the commit), and dropped when it rolls back. Writes of other processes are
// not seen: a list that must see them reloads whole.
//
// The writer's thread fills the pending set (one write at a time); any thread may ask
// changesSince(). The last kMaxEntries changes are kept; asking about an older revision
// answers "unknown" and the caller reloads whole.
class CardChangeLog {
public:
    static constexpr std::size_t kMaxEntries = 10000;

    // Installs the hooks on the writer connection (which must outlive this object's use
    // of it: the pool detaches before closing it).
    void attach(sqlite3* writer);
    void detach(sqlite3* writer);

    // Called by the pool with the writer held: discard() before every write (dropping
    // what a failed commit may have left), publish() after it committed.
    void publish();
    void discard();

    // The revision of the last published change (0 before any).
    std::uint64_t revision() const;
    // The revision that holds the last write the calling thread committed through this
    // log: the one publish() gave its changes, or the revision then current when it
    // changed no card (0 when this thread committed none). Writes commit one at a time
    // and publish on their own thread, so this names exactly where that write stands in
    // the order of every write of this process.
    std::uint64_t revisionOfLastWriteHere() const;
    // The rowids changed after `revision`, or nothing when that revision is too old to
    // tell (or from the future: another log).
    std::optional<QSet<qint64>> changesSince(std::uint64_t revision) const;

private:
    static void onUpdate(void* self, int op, const char* database, const char* table, long long rowID);  // sqlite3_int64
    static void onRollback(void* self);

    QSet<qint64> pending_;  // writer thread only

    mutable std::mutex mutex_;
    std::uint64_t revision_ = 0;
    std::uint64_t oldestKnown_ = 0;  // changes after this revision are all in entries_
    std::deque<std::pair<std::uint64_t, qint64>> entries_;
};

}  // namespace qn::sql
