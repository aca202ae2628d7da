#pragma once

#include <QDateTime>
#include <QHash>
#include <QStringList>
#include <QList>
#include <QSet>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "blocks/Block.h"
#include "store/ArtifactRecord.h"
#include "store/Blobs.h"
#include "store/BlockTrashEntry.h"
#include "store/CardListPosition.h"
#include "store/CardRecord.h"
#include "store/CardSlots.h"
#include "store/CardSummary.h"
#include "store/CardSortOrder.h"
#include "store/FolderRecord.h"
#include "store/RunRecord.h"
#include "store/ThreadRecord.h"
#include "store/TurnRecord.h"

namespace qn {

namespace search {
enum class Privacy;
}
namespace sql {
class CardChangeLog;
class Connection;
class ConnectionPool;
}

// The card database: one SQLite file ("db.sqlite" in the data directory) with its cards,
// folders, artifacts, conversations and deleted blocks.
//
// Every operation is synchronous, may be called from any thread and throws DatabaseError
// (store/Sqlite.h) for whatever the database reports. A read runs on one snapshot of the
// last committed state; a change runs as one write transaction, committed when the
// operation returns and rolled back when it throws. Lookups by id return an optional
// record and include trashed rows; lists and counts include live rows only. Nothing is
// cached and no change is announced: callers re-read what they show.
class AppDatabase {
public:
    // Opens (creating when missing; its folder must exist) the file at `path` and applies
    // every pending schema step. Throws DatabaseError when the file cannot be opened as a
    // database, sql::MigrationError when a step fails (the file then stays at the version
    // before that step).
    explicit AppDatabase(const QString& path);
    ~AppDatabase();
    AppDatabase(const AppDatabase&) = delete;
    AppDatabase& operator=(const AppDatabase&) = delete;

    QString path() const;

    // ---- cards -------------------------------------------------------------------------
    // Fails with a constraint error when the id exists.
    void insertCard(const CardRecord& card);
    // The same, `place` first completing the record (its folder, say) inside the insert's
    // write transaction: what it reads of this database is what the card lands on, as no
    // other writer commits meanwhile. When `place` throws, nothing is written and the
    // exception passes through. Returns the record inserted.
    CardRecord insertCard(CardRecord card, const std::function<void(CardRecord&)>& place);
    std::optional<CardRecord> fetchCard(const QString& id) const;
    // Where the card is filed and its title (see CardPlace), trashed or not.
    std::optional<CardPlace> fetchCardPlace(const QString& id) const;
    // The length in bytes of the card's stored blocks (its body JSON), read without
    // reading them; nothing when no card has the id.
    std::optional<qint64> fetchCardBodyBytes(const QString& id) const;
    QList<CardRecord> fetchAllCards(CardSortOrder sortOrder) const;
    // Live cards of one folder, newest update first.
    QList<CardRecord> fetchCards(const QString& folderID) const;
    // Live cards, newest update first, at most `limit` (a negative limit counts as 0).
    QList<CardRecord> fetchRecentCards(qint64 limit) const;
    // Writes every field of the record (updatedAt and deletedAt as given; no time is
    // stamped). Throws RecordNotFoundError when no row has the id.
    void updateCard(const CardRecord& card);
    void toggleFavorite(const QString& cardID);
    // Sets the favourite mark (the update time stays).
    void setFavorite(const QString& cardID, bool favorite);
    void softDeleteCard(const QString& id, const QDateTime& at);
    // Moves the card to the trash when it is live, judged in the write transaction: the
    // trashed record, or nothing (and nothing written) when no live card has the id.
    std::optional<CardRecord> softDeleteLiveCard(const QString& id, const QDateTime& at);
    void restoreCard(const QString& id);
    void permanentlyDeleteCard(const QString& id);
    // Trashed cards, most recently trashed first.
    QList<CardRecord> fetchTrashedCards() const;
    qint64 countCards() const;
    bool hasLiveCards() const;
    // The largest rowid a card row has (trashed ones included), 0 without any: cards
    // inserted later have larger ones.
    qint64 lastCardRowID() const;
    qint64 countCards(const QString& folderID) const;

    // Changes the blocks of one card as one write transaction (BEGIN IMMEDIATE): reads the
    // stored row, decodes its body, calls `edit` with the blocks, then writes the
    // re-encoded body, its derived search text and updatedAt = now. Two editors (a tool
    // handler and the application, say) therefore never overwrite each other's changes.
    // Returns the written card, or nothing (and calls nothing) when no card has the id.
    // When `edit` throws, nothing is written and the exception passes through. A body
    // that cannot be decoded throws BodyDecodeError. Trashed cards are edited like live
    // ones; callers that must not touch them check deletedAt in the record form below.
    std::optional<CardRecord> editCard(const QString& id, const std::function<void(QList<Block>&)>& edit);
    // The same, with the rest of the record open to change as well (title, folder, flags).
    // The body fields are rewritten from the blocks afterwards, and updatedAt is stamped.
    std::optional<CardRecord> editCardRecord(const QString& id,
                                             const std::function<void(CardRecord&, QList<Block>&)>& edit);
    // The same, inserting `artifacts` (the stored files the edited blocks show) in the same
    // transaction once `edit` returned: a missing card or an `edit` that throws stores none
    // of them. Each artifact's file is checked as insertArtifact checks it.
    std::optional<CardRecord> editCardWithArtifacts(const QString& id, const QList<ArtifactRecord>& artifacts,
                                                    const std::function<void(CardRecord&, QList<Block>&)>& edit,
                                                    const QList<BlobRef>& held = {});

    // ---- folders -----------------------------------------------------------------------
    void insertFolder(const FolderRecord& folder);
    // The same, `judge` first called inside the insert's write transaction (to judge the
    // parent, say, as insertCard's `place` does): when it throws, nothing is written.
    void insertFolder(const FolderRecord& folder, const std::function<void()>& judge);
    std::optional<FolderRecord> fetchFolder(const QString& id) const;
    // Live folders, the root included, by name (byte order).
    QList<FolderRecord> fetchFolders() const;
    void renameFolder(const QString& id, const QString& name);
    // The same for a live folder only, judged in the write transaction: false (and
    // nothing written) when no live folder has the id.
    bool renameLiveFolder(const QString& id, const QString& name);
    // Trashes the folder only; its cards and subfolders stay live.
    void softDeleteFolder(const QString& id, const QDateTime& at);
    // Trashes the live folder and, in the same write transaction, hands each live card it
    // holds then (newest update first) to `move`, which gives it another folder, and writes
    // it back with updatedAt stamped: a card any writer put into the folder until the
    // trashing goes too. Returns the cards written; nothing (and nothing written) when no
    // live folder has the id. When `move` throws, nothing is written. The bodies are
    // written back as they were read.
    std::optional<QList<CardRecord>> softDeleteFolderMovingCards(const QString& id, const QDateTime& at,
                                                                 const std::function<void(CardRecord&)>& move);
    // Live folders other than the root.
    qint64 countFolders() const;

    // ---- the card list (no bodies) -----------------------------------------------------
    // Where a list stands (store/CardListPosition.h).
    using CardListPosition = qn::CardListPosition;
    // The live cards as the list shows them, newest update first, each in a slot of its
    // own (slot numbers in that order), as of the position's revision.
    struct CardList {
        CardListPosition position{};
        CardSlots cards{};
    };
    CardList fetchCardList() const;
    // What changed in the card list since `position` (store/CardListPosition.h), whoever
    // wrote it (this process or another program: the notebook records the rows every
    // write changed). Nothing when it cannot tell (the position is too old, or another
    // database's): fetch the whole list then. Costs what changed, not what the list holds.
    using CardListChanges = qn::CardListChanges;
    std::optional<CardListChanges> fetchCardListChanges(const CardListPosition& since) const;
    // The revision (as in CardListPosition) of the last write the calling thread committed
    // through this database: a record that write returned holds the card as of that
    // revision, so a list holding the card from a later one keeps what it has.
    std::uint64_t revisionOfLastWrite() const;
    // Whether anything committed to the notebook since the last look: a number that moves
    // with every commit of a connection other than the one kept for this look (this
    // database's own writes and other programs'). Cheap and of constant cost whatever the
    // notebook holds; for a check made often.
    qint64 commitCounter() const;
    // A number that moves only with other programs' commits (and when the writer is
    // opened afresh), never with this database's own writes: what the card list's position
    // names as its foreign version. Waits for a write of this database under way.
    qint64 otherWritersVersion() const;
    // The live cards titled exactly `title`, newest update first.
    QList<CardSummary> fetchLiveCardsTitled(const QString& title) const;
    // The first `characters` characters of the search text of each card in `ids` that is
    // stored (trashed cards included), by id.
    QHash<QString, QString> fetchTextStarts(const QStringList& ids, qint64 characters) const;

    // ---- search and privacy ------------------------------------------------------------
    // Live cards holding every word of `query` (in the title or the search text, any order,
    // whole words), newest update first. The query's punctuation and operators are
    // plain separators: no query syntax reaches the index. Private cards and cards in a
    // private folder are never returned.
    QList<CardRecord> searchCards(const QString& query) const;
    // The card is private, or its folder or one of up to 31 ancestors is private.
    bool isCardEffectivelyPrivate(const QString& id) const;

    // One match of a search, as the search tool shows it.
    struct SearchHit {
        QString id;
        QString title;
        bool isFavorite = false;
        QString textStart;   // the first `textCharacters` characters of the search text
        bool textCut = false;  // the search text goes on past textStart
    };
    // The newest `limit` matches of `query` (as searchCards) that are not effectively
    // private (isCardEffectivelyPrivate), decided in the one statement that finds them.
    QList<SearchHit> searchVisibleCards(const QString& query, qint64 limit, qint64 textCharacters) const;
    // fetchRecentCards without the cards that are effectively private, decided in the
    // query: at most `limit` cards that are not.
    QList<CardRecord> fetchRecentVisibleCards(qint64 limit) const;
    // fetchRecentCards (or, with `visibleOnly`, fetchRecentVisibleCards) as summaries: the
    // same cards in the same order, read without their bodies.
    QList<CardSummary> fetchRecentCardSummaries(qint64 limit, bool visibleOnly) const;
    // The newest `limit` matches of `query` exactly as searchCards finds them, each with
    // the start of its search text (searchVisibleCards without the ancestors' privacy).
    QList<SearchHit> searchCardHits(const QString& query, qint64 limit, qint64 textCharacters) const;
    // One page of the live cards matching `query` as searchCards finds them (same words,
    // same privacy rules, newest update first, the later inserted first among equal
    // times): ids and titles only, `limit` hits after the first `offset`. The page is read
    // from the index's matches when they are few, else by walking the cards in update
    // order until the page is full, so its cost does not grow with the matches. The
    // search pages above (searchVisibleCards, searchCardHits) are read the same way.
    QList<CardTitle> searchCardTitles(const QString& query, qint64 offset, qint64 limit) const;
    // How many cards searchCardTitles finds for `query` in all (it reads every match: ask
    // for it apart from the page, which does not).
    qint64 countSearchedCards(const QString& query) const;
    // Sets the card's flag and stamps updatedAt (even when the flag is unchanged).
    void setCardPrivate(const QString& id, bool isPrivate);
    // Sets the folder's flag (nothing when unchanged) and brings the search index of the
    // folder's cards along, trashed cards included.
    void setFolderPrivate(const QString& id, bool isPrivate);

    // ---- threads, turns and runs -------------------------------------------------------
    ThreadRecord fetchOrCreateThread(const QString& cardID);
    // The same for a card that is stored (trashed or not), judged in the write
    // transaction: nothing (and nothing written) when no card has the id.
    std::optional<ThreadRecord> fetchOrCreateStoredCardThread(const QString& cardID);
    ThreadRecord fetchOrCreateFolderThread(const QString& folderID);
    // Oldest first.
    QList<TurnRecord> fetchTurns(const QString& threadID) const;
    void insertTurn(const TurnRecord& turn);
    void deleteTurnsByRun(const QString& runID);
    void insertRun(const RunRecord& run);
    // Status "error" when `error` is given (even empty), else "finished"; the counts
    // replace the stored ones.
    void finishRun(const QString& id, qint64 inputTokens, qint64 outputTokens, qint64 cacheReadTokens,
                   qint64 cacheCreationTokens, const std::optional<QString>& error);

    // ---- block trash and artifacts -----------------------------------------------------
    // Adds the entry, or replaces the entry with that block id; deletedAt is now.
    void saveBlockToTrash(const QString& id, const QString& cardID, const QString& blockJSON);
    // Every entry, most recently deleted first. Rows that cannot be read (a NULL or a
    // deleted_at that is no date) are left out of the list and stay in the table.
    QList<BlockTrashEntry> fetchBlockTrash() const;
    void deleteFromBlockTrash(const QString& id);
    // Inserts the row once its blob file (blobPath, when it has one) is there, judged in
    // the write transaction: a file removed as unused since it was written is put back
    // from the caller's hold on it (`held`: keepBlobInPlace, store/Blobs.h), and when it
    // cannot be, the insert fails with BlobGoneError and stores nothing.
    void insertArtifact(const ArtifactRecord& artifact, const QList<BlobRef>& held = {});
    std::optional<ArtifactRecord> fetchArtifact(const QString& id) const;
    QList<ArtifactRecord> fetchArtifacts(const QString& cardID) const;
    qint64 countArtifacts() const;
    // Removes the blob file that a call wrote (blob.written) and then failed to store an
    // artifact for, when no artifact names it (by its path or its digest) and nobody holds
    // it (removeBlobFile: the caller let go of its own hold first). Checked in a write
    // transaction, so no artifact naming it is stored meanwhile; a file that was there
    // before the call is left (kept).
    BlobRemoval removeUnusedBlob(const BlobRef& blob);
    // Removes every blob file in `directory` (a regular file named by a digest) that no
    // artifact names and nobody holds: the file of a photo, an import or a recording whose
    // artifact was never stored because the program ended (or was killed) in between. Each
    // is judged in a write transaction, as removeUnusedBlob judges one; a file another
    // caller (in this process or another) holds until its artifact is stored stays.
    // Blocking: run it off the window's thread. Returns how many it removed.
    int removeUnnamedBlobs(const QString& directory);

    // ---- guide marks -------------------------------------------------------------------
    // The steps of the guide content this notebook has received (a number per step), in
    // ascending order.
    QList<int> fetchGuideMarks() const;
    // Records the steps as received, all in one write (steps already marked stay).
    void addGuideMarks(const QList<int>& versions);
    // Forgets every step (a notebook without cards starts the guide again).
    void clearGuideMarks();

    // Runs `steps` as one write transaction: every operation of this database that this
    // thread calls inside it joins it (a change that throws is undone alone; a read sees
    // what was changed so far). Nothing of it lands, nor is seen by another program, until
    // `steps` returns; a program that writes at the same time waits for it, then sees it
    // whole (the guide's judgement of a new notebook and its seeding, made once however
    // many programs open the notebook together). When `steps` throws, nothing is written.
    void writeAsOne(const std::function<void()>& steps);

    // ---- copies ------------------------------------------------------------------------
    // Writes the last committed state (what is still only in the write-ahead log
    // included) to a new database file at `path` through SQLite's online backup, on one
    // read snapshot, while writers go on. The file is created owner-only (0600). Throws
    // DatabaseError; a partly written file is then removed. A file beside `path` that
    // SQLite would open for the copy ("-journal", "-wal", "-shm") and that is not its own
    // (judged as opening judges the notebook's) is refused before anything is created:
    // SideFileError naming it, and it is left as it is.
    void backupTo(const QString& path) const;

private:
    CardListPosition cardListPosition() const;
    // The search page every search reads: `limit` matches after `offset` that `privacy`
    // lets through, with `textCharacters` of their text (none when negative).
    QList<SearchHit> searchHits(const QString& query, search::Privacy privacy, qint64 offset, qint64 limit,
                                qint64 textCharacters) const;
    // insertArtifact inside the caller's write transaction.
    static void insertArtifactRow(sql::Connection& db, const ArtifactRecord& artifact, const QList<BlobRef>& held);

    // Declared first so that it outlives the pool whose writer reports to it.
    std::unique_ptr<sql::CardChangeLog> cardChanges_;
    std::unique_ptr<sql::ConnectionPool> pool_;
};

}  // namespace qn
