#pragma once

#include <QObject>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/store/CardSaveQueue.h"
#include "blocks/Block.h"
#include "core/TestSeams.h"
#include "store/ArtifactRecord.h"
#include "store/Blobs.h"
#include "store/CardRecord.h"
#include "store/FolderRecord.h"

namespace qn {

class AppDatabase;
class Toasts;
#ifdef QN_TEST_SEAMS
namespace test {
// The tests' way to the writer's database-level change (tests/support/CardWriterChanges.h).
struct CardWriterChanges;
}  // namespace test
#endif

// Every change of a card this process makes on the main thread goes through here: the
// editors' saves (through saves()), the user's clicks on a card (favourite, move, trash,
// a block to the trash and back, locking a log), new cards, and the blocks the services add
// (imports, transcripts, pictures, maps, pages). The writes of one card keep one order:
// a change asked for while an earlier write of the card is unwritten waits behind it in
// the card's line. A write that cannot land now for a cause that may pass (another
// program's lock, a read-only or full file) is kept and retried until it lands, and the
// toast says so; one that fails for good changes nothing and the toast says why.
//
// The card list follows the writes through its signals: cardWritten for a write whose
// record is known, cardsWritten for the others. The tool server writes cards on the
// tool's thread, at once (a tool's result reports its write); its writes reach the list
// through announceWrite. Lives on the main thread.
class CardWriter : public QObject {
    Q_OBJECT
public:
    CardWriter(std::shared_ptr<AppDatabase> db, Toasts& toasts, QObject* parent = nullptr);
    ~CardWriter() override;

    // The editors' saves: written off the main thread, kept and retried until they land.
    CardSaveQueue& saves() const { return *saves_; }

    // What a write did: written now, kept in the card's line to be written when it can
    // be, or refused (nothing written; the toast says why).
    enum class Change { written, queued, refused };

    // Runs `edit` on the stored card in one transaction now. Returns the written card;
    // nothing for a missing card, a failed write (toast naming why) or a body that does not
    // decode (toast). `edit` throws CardWriter::NoChange to leave the card as it is.
    struct NoChange {};
    std::optional<CardRecord> edit(const QString& cardID,
                                   const std::function<void(CardRecord&, QList<Block>&)>& edit);

    // edit() that throws what the database throws (BodyDecodeError for a body that does
    // not decode) instead of telling the user, for callers that report it their own way.
    std::optional<CardRecord> tryEdit(const QString& cardID,
                                      const std::function<void(CardRecord&, QList<Block>&)>& edit);

    // Adds blocks the program made for the user (an imported document, a page, a
    // transcript, a translation, a summary) right after the block with id `afterID`, or at
    // the end when there is none or no block has that id. Written now when the card can be
    // (also while an editor's save of the card waits: a save keeps the blocks it did not
    // load, so the two need no order);
    // when the notebook cannot be written now for a cause that may pass, or the card's
    // line waits on such a failure, the blocks are kept in the card's line and written
    // once it can be (toast "<what> is not saved yet: ..."), so nothing made is lost. A
    // missing card changes nothing (`refused`); a body that does not decode or a failure
    // that does not pass is told and changes nothing (`refused`).
    // `named`: the user's write the blocks belong to (a recording's transcript), named by
    // that entry, not counted among the edits, while they wait (CardSaveQueue::Operation).
    // `done` runs on this thread once they are written, now or when they land.
    Change addBlocks(const QString& cardID, const QList<Block>& blocks, const std::optional<QString>& afterID,
                     const QString& what, std::shared_ptr<UserWrites::Entry> named = nullptr,
                     std::function<void()> done = {});

    // edit() for changes whose write takes long (a block of an imported document of
    // many megabytes): always written on a worker, in the card's line after what of it
    // waits. `done` runs on this thread once the write ended: true when it was written,
    // false for a missing card, an `edit` that threw NoChange, a body that does not decode
    // or a failure that does not pass (the toast says why of the last two). A failure that
    // may pass is told ("<what> is not saved yet: ...") and retried until it lands.
    void editOnWorker(const QString& cardID, const QString& what,
                      std::function<void(CardRecord&, QList<Block>&)> edit,
                      std::function<void(bool written)> done);
    // Sets one metadata value of a block (starting from an empty map); no toast for a
    // missing block. Returns whether it was written (as edit()).
    bool updateBlockMeta(const QString& blockID, const QString& cardID, const QString& key, const QString& value);

    // The stored title and blocks; ("", []) for a missing or unreadable card, (title, [])
    // for a body that does not decode (an editor opens it read-only, never saving over it).
    struct CardBlocks {
        QString title;
        QList<Block> blocks;
    };
    CardBlocks stored(const QString& cardID) const;

    // Records an artifact and appends `block` (which names it) to the card, in one write.
    // Returns whether both were stored, or are kept to be stored as addBlocks keeps blocks
    // (toast "The <what> is not saved yet: ..."); the toast says why not ("Couldn't save the
    // <what>: ..."). `blob` is the artifact's file as the caller holds it (none for an
    // artifact without one), handed over: held until the write lands, so that no other
    // caller removes it meanwhile, and put back from it if it is gone
    // (AppDatabase::insertArtifact). When the write ends without storing the artifact (the
    // card gone, now or by the time a kept write runs; a failure that does not pass), a
    // file the caller wrote is removed (dropUnusedBlob): never one another holder holds
    // or an artifact names.
    // `named` names the write the user asked for (the photo beach.jpg, the recording) until
    // it has landed or failed, also while it waits in the card's line (CardSaveQueue). With
    // `beforeBlockID` the block goes right before that block when the card holds it (a
    // recording's audio stored after its transcript), else at the end.
    bool appendArtifactBlock(const QString& cardID, const ArtifactRecord& artifact, const Block& block,
                             const QString& what, BlobRef blob,
                             std::shared_ptr<UserWrites::Entry> named = nullptr,
                             const std::optional<QString>& beforeBlockID = std::nullopt);
    // The same for several artifacts and blocks (a page and its pictures), all in one
    // write: they land together or not at all. `blobs` are the files some of them name.
    bool appendArtifactBlocks(const QString& cardID, const QList<ArtifactRecord>& artifacts,
                              const QList<Block>& blocks, const QString& what, QList<BlobRef> blobs,
                              std::shared_ptr<UserWrites::Entry> named = nullptr,
                              const std::optional<QString>& beforeBlockID = std::nullopt);

    // Writes a new card. When the notebook cannot be written now for a cause that may
    // pass, the creation becomes the card's first queued save (`first` is what an editor
    // opened on it shows), and the toast says so. `queued` then; `refused` with a toast for
    // a failure that does not pass.
    Change create(const CardRecord& card, const QList<Block>& first);
    // Writes a new folder in the folder's own line of the save queue, on a worker; `done`
    // runs on this thread once it is written. When the notebook cannot be written for a
    // cause that may pass, it is kept and retried until it lands, like a card's writes
    // (toast "The folder "<name>" is not saved yet: ..."); a failure that does not pass
    // writes nothing and the toast says why.
    void createFolder(const FolderRecord& folder, std::function<void()> done);

    // Inserts a card holding one text block with `markdown`, stamped now, without a toast
    // or a signal (the guide's cards, written in a batch whose caller reloads the list once);
    // a failed write is ignored and the new id returned all the same.
    QString insertTextCard(const QString& title, const QString& markdown, const QString& folderID);

    // Tells the card list about writes made without a signal (a batch of insertTextCard).
    void announceWrites() { Q_EMIT cardsWritten(); }
    // Tells the card list about a write of a card committed outside the writer (the tool
    // server's, made on the tool's thread): the record as written at `revision`.
    void announceWrite(const CardRecord& card, std::uint64_t revision) { Q_EMIT cardWritten(card, revision); }

    // What the toast says of a change that is kept until the notebook can be written.
    static QString notSavedYetToast(const QString& what, const QString& failure);

Q_SIGNALS:
    // A write committed this record at `revision` (the card list's revision of it).
    void cardWritten(const qn::CardRecord& card, std::uint64_t revision);
    // Cards changed in ways the card list learns by reading its changes.
    void cardsWritten();

private:
    // The changes a view asks for reach the database through the central state alone, so
    // nothing a view holds gives a way to it.
    friend class AppStore;
#ifdef QN_TEST_SEAMS
    friend struct test::CardWriterChanges;
#endif
    // A change of a card that the user asked for, in one order with the card's other
    // writes (the editors' saves included): written at once when nothing of the card waits
    // to be written, else after those writes. One that cannot be written now for a cause
    // that may pass is kept and retried by the save queue until it lands, and the toast
    // names `what` and why; one that fails for good changes nothing and the toast says so.
    // `write` runs in transactions of its own (on a worker thread when queued) and throws
    // CardSaveQueue::NothingToSave when there is nothing to do; `done` runs on the main
    // thread once it is written, before cardsWritten.
    Change change(const QString& cardID, const QString& what, std::function<void(AppDatabase&)> write,
                  std::function<void()> done = {});
    // change(), written now unless the card's line waits on a failure.
    enum class Order { afterPending, unlessFailing };
    Change writeInOrder(const QString& cardID, const QString& what, std::function<void(AppDatabase&)> write,
                        std::function<void()> done, Order order,
                        std::shared_ptr<UserWrites::Entry> named = nullptr);

    std::shared_ptr<AppDatabase> db_;
    Toasts& toasts_;
    CardSaveQueue* saves_ = nullptr;
};

}  // namespace qn
