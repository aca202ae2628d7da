/*
 * Gathers the rowids that SQLite's hooks report for a write and, after its commit, files them in a
 * bounded queue under one new revision. onUpdate() fills pending_ without the mutex, since that
 * set belongs to the writer's thread; publish() moves it into entries_ under the mutex, where
 * changesSince() can read from other threads. A thread-local record of the last publish lets a
 * thread find its own write without a lock.
 */
#include "store/CardChangeLog.h"

#include <sqlite3.h>
#include <cstring>

namespace qn::sql {

namespace {

// The last write this thread published, and through which log.
struct LastWrite {
    const CardChangeLog* log = nullptr;
    std::uint64_t revision = 0;
};
thread_local LastWrite lastWrite;

}  // namespace

void CardChangeLog::attach(sqlite3* writer) {
    sqlite3_update_hook(writer, &CardChangeLog::onUpdate, this);
    sqlite3_rollback_hook(writer, &CardChangeLog::onRollback, this);
}

void CardChangeLog::detach(sqlite3* writer) {
    sqlite3_update_hook(writer, nullptr, nullptr);
    sqlite3_rollback_hook(writer, nullptr, nullptr);
}

void CardChangeLog::onUpdate(void* self, int, const char* database, const char* table, long long rowID) {
    // Tables named cards in a temporary or attached database are not the notebook's, and their
    // rowids would mix with its own.
    if (std::strcmp(database, "main") != 0 || std::strcmp(table, "cards") != 0) return;
    static_cast<CardChangeLog*>(self)->pending_.insert(rowID);
}

void CardChangeLog::onRollback(void* self) { static_cast<CardChangeLog*>(self)->discard(); }

void CardChangeLog::discard() {
    pending_.clear();
}

void CardChangeLog::publish() {
    std::lock_guard lock(mutex_);
    // A write that touched no card adds no revision, so lists have nothing to re-read.
    if (pending_.isEmpty()) {
        lastWrite = {this, revision_};
        return;
    }
    ++revision_;
    lastWrite = {this, revision_};
    for (const qint64 rowID : std::as_const(pending_)) entries_.emplace_back(revision_, rowID);
    // If revision 5 alone holds 10,001 rows, all of them go and oldestKnown_ becomes 5:
    // changesSince(4) then answers nothing, changesSince(5) an empty set.
    while (entries_.size() > kMaxEntries) {
        oldestKnown_ = entries_.front().first;
        // Every entry of that revision goes, so that a revision is known whole or not at all.
        while (!entries_.empty() && entries_.front().first == oldestKnown_) entries_.pop_front();
    }
    pending_.clear();
}

std::uint64_t CardChangeLog::revision() const {
    std::lock_guard lock(mutex_);
    return revision_;
}

std::uint64_t CardChangeLog::revisionOfLastWriteHere() const {
    return lastWrite.log == this ? lastWrite.revision : 0;
}

std::optional<QSet<qint64>> CardChangeLog::changesSince(std::uint64_t revision) const {
    std::lock_guard lock(mutex_);
    if (revision < oldestKnown_ || revision > revision_) return std::nullopt;
    QSet<qint64> rows;
    // Revisions rise towards the back, so the walk from there ends at the first entry already
    // known.
    for (auto it = entries_.rbegin(); it != entries_.rend() && it->first > revision; ++it) rows.insert(it->second);
    return rows;
}

}  // namespace qn::sql
