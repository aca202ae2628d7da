// Threads, turns and runs.

#include "blocks/Ulid.h"
#include "core/Clock.h"
#include "store/AppDatabase.h"
#include "store/ConnectionPool.h"
#include "store/RecordRows.h"

namespace qn {

using sql::Connection;

namespace {

// With `storedCardOnly`, nothing (and nothing written) when no card row has the id.
std::optional<ThreadRecord> fetchOrCreate(sql::ConnectionPool& pool, const char* column, const QString& ownerID,
                                          bool storedCardOnly = false) {
    // The column name is joined into the SQL text because a column cannot be a bound parameter, so
    // callers must pass a fixed literal; only the owner id is bound.
    const std::string select = rows::threads().selectSQL() + " WHERE " + column + " = ? LIMIT 1";
    // One write transaction: two callers asking at once for the same owner get one thread.
    return pool.write([&](Connection& db) -> std::optional<ThreadRecord> {
        // Runs in the transaction that would insert the thread, so the answer still holds at the
        // insert. deleted_at is not tested: a trashed card counts as stored.
        if (storedCardOnly && db.queryInt64("SELECT COUNT(*) FROM cards WHERE id = ?", ownerID) == 0)
            return std::nullopt;
        if (std::optional<ThreadRecord> found = rows::threads().fetchOne(db, select, ownerID)) return *found;
        const QString id = ULID::generate();
        const QDateTime createdAt = Clock::now();
        const QDateTime updatedAt = Clock::now();
        // string_view compares the characters, where == on two char pointers would compare
        // addresses. Just one owner column gets filled: for "card_id" the thread holds (ownerID,
        // null), for "folder_id" (null, ownerID).
        const bool forCard = std::string_view(column) == "card_id";
        const ThreadRecord thread(id, forCard ? std::optional(ownerID) : std::nullopt,
                                  forCard ? std::nullopt : std::optional(ownerID), std::nullopt, createdAt, updatedAt);
        rows::threads().insert(db, thread);
        return thread;
    });
}

}  // namespace

// The dereference relies on storedCardOnly being false by default, since that flag is the only way
// to an empty result. A thread is therefore made even for an id that no card row has.
ThreadRecord AppDatabase::fetchOrCreateThread(const QString& cardID) {
    return *fetchOrCreate(*pool_, "card_id", cardID);
}

std::optional<ThreadRecord> AppDatabase::fetchOrCreateStoredCardThread(const QString& cardID) {
    return fetchOrCreate(*pool_, "card_id", cardID, true);
}

ThreadRecord AppDatabase::fetchOrCreateFolderThread(const QString& folderID) {
    return *fetchOrCreate(*pool_, "folder_id", folderID);
}

// The filter and order match the turns_by_thread index on (thread_id, created_at), so SQLite can
// read the turns in order without sorting them.
QList<TurnRecord> AppDatabase::fetchTurns(const QString& threadID) const {
    static const std::string sqlText = rows::turns().selectSQL() + " WHERE thread_id = ? ORDER BY created_at ASC";
    return pool_->read([&](Connection& db) { return rows::turns().fetchAll(db, sqlText, threadID); });
}

void AppDatabase::insertTurn(const TurnRecord& turn) {
    pool_->write([&](Connection& db) { rows::turns().insert(db, turn); });
}

// Removes only the turns; the row in runs stays. Turns with a NULL run_id never match the
// comparison.
void AppDatabase::deleteTurnsByRun(const QString& runID) {
    pool_->write([&](Connection& db) { db.execute("DELETE FROM turns WHERE run_id = ?", runID); });
}

void AppDatabase::insertRun(const RunRecord& run) {
    pool_->write([&](Connection& db) { rows::runs().insert(db, run); });
}

// Overwrites the token counts rather than adding to them, so the caller passes totals for the
// whole run. Without an error, error_message is set to NULL, which clears an earlier message. An
// id that no run has changes nothing and is not reported.
void AppDatabase::finishRun(const QString& id, qint64 inputTokens, qint64 outputTokens, qint64 cacheReadTokens,
                            qint64 cacheCreationTokens, const std::optional<QString>& error) {
    // Tests whether an error is present, not what it says: an empty string still gives "error".
    const char* status = error ? "error" : "finished";
    const QDateTime now = Clock::now();
    pool_->write([&](Connection& db) {
        db.execute("UPDATE runs\n"
                   "SET status=?, input_tokens=?, output_tokens=?,\n"
                   "    cache_read_input_tokens=?, cache_creation_input_tokens=?,\n"
                   "    error_message=?, updated_at=?\n"
                   "WHERE id=?",
                   status, inputTokens, outputTokens, cacheReadTokens, cacheCreationTokens, error, now, id);
    });
}

}  // namespace qn
