#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <QCoro/QCoroTask>

#include "app/editor/KeptKeys.h"
#include "app/editor/PasteTriage.h"
#include "app/store/CardSaveQueue.h"
#include "blocks/Block.h"
#include "blocks/CardTitle.h"
#include "blocks/LogDeduplicator.h"
#include "core/TestSeams.h"
#include "store/CardRecord.h"

namespace qn {

class AppStore;

// The card editor's working copy of one card: its title and blocks in display order,
// filled from the store and written back by a merge-save half a second after the last
// edit. Widget-free; the editor view shows it and turns user input into its calls.
//
// - Every edit changes the working copy at once and (re)starts the save delay. The save
//   writes only what the user changed since the working copy last took the card from the
//   store, merged inside the store's write transaction: stored order kept, the blocks
//   edited here take their working version, every other stored block keeps its stored one
//   (what the agent or another program wrote to it meanwhile stays), blocks added by this
//   editor go to the end, and the title is written only when it was edited here. A block
//   both edited here and changed elsewhere takes the text the user sees. A block deleted
//   elsewhere while the user typed in it is written again where it stood, with what was
//   typed, and the store's toast says so; every other block deleted elsewhere stays
//   deleted, and so does a block deleted here, whatever writes of the card were under way
//   or waiting. Once the store's removal of it is done, a block of that id put back on
//   the card (restored from the block trash) shows as any other writer's change and is
//   kept by every later save.
// - The text block the caret is in (caretBlock()) stays when the card is taken from the
//   store without it: it is not written again unless the user types in it.
// - The working copy reloads whenever the card's update time in the store's card list
//   changes while no edit is waiting, and when the store saw another program write to the
//   notebook (read on a worker thread). While an edit waits, every save that lands brings
//   the blocks and the title not edited here up to the card as written.
// - An imported document or transcript that an earlier run of the program left waiting for
//   its formatting (its row hides the text meanwhile) is formatted again as the card opens.
// - A stored body that cannot be decoded opens read-only and is never written.
// - Saves go through the store's CardSaveQueue (off the main thread, in order). An edit
//   stays pending until a write that holds it committed; a failed write is retried by the
//   queue, and saveFailure() says why while it fails. The written record is applied as it
//   was written (nothing is read back).
// - A card moved to the trash elsewhere while it is open turns read-only and says where it
//   went (what was typed before is written into it there). A card deleted for good
//   elsewhere turns read-only too; edits of it that were not written yet are written into
//   a copy of the card in the trash, so that nothing typed is lost.
// - A waiting save is handed to the queue at once when the working copy goes and by
//   flush(); the queue keeps writing it after the editor is gone, and a working copy
//   opened again on the card while it is unwritten starts from it (a new order of the
//   blocks included).
class CardWorkingCopy : public QObject {
    Q_OBJECT
public:
    // How long a save waits after the last edit.
    static constexpr int kSaveDelayMs = 500;
#ifdef QN_TEST_SEAMS
    // The delay of every working copy (default kSaveDelayMs); tests set it and restore it.
    static int& saveDelayMs();
#else
    static int saveDelayMs() { return kSaveDelayMs; }
#endif
#ifdef QN_TEST_SEAMS
    // A large card read and parsed from now on waits before its blocks are taken, until
    // releaseOpenings(): a test's keys then surely come while the card opens.
    static void holdOpenings();
    static void releaseOpenings();
#endif

    CardWorkingCopy(AppStore& store, QString cardID, QObject* parent = nullptr);
    // Writes a waiting save.
    ~CardWorkingCopy() override;

    const QString& cardID() const { return cardID_; }
    const QString& title() const { return title_; }
    const QList<Block>& blocks() const { return blocks_; }
    int indexOf(const QString& blockID) const;
    bool pendingEdit() const { return pendingEdit_; }
    bool saveWaiting() const { return timer_.isActive(); }
    // Why the last write of this card's edits failed, while they are still unwritten.
    std::optional<QString> saveFailure() const;
    // The line the editor shows about saving: why the edits are not written yet; none
    // while all is well.
    std::optional<QString> saveNotice() const;
    // The stored body could not be read, or the card went to the trash or was deleted
    // elsewhere: nothing is editable and nothing is written (readOnlyMessage() says why).
    // Also while the card opens (isOpening()).
    bool isReadOnly() const { return readOnly_.has_value() || opening_; }
    // A stored body of more than this many characters is read into blocks on a worker.
    static constexpr qsizetype kParseAsideChars = 256 * 1024;
    // The card's blocks are being read on a worker before any was shown: nothing is
    // editable until loaded() (an edit could not be placed, nor kept apart from the card).
    bool isOpening() const { return opening_; }
    // The title takes edits while the card opens too (they are kept with the keys), not
    // once the card is read-only for any other reason.
    bool isTitleEditable() const { return !readOnly_.has_value(); }
    QString readOnlyMessage() const { return readOnly_.value_or(QString()); }
    // The update time of this card in the store's card list, if listed.
    std::optional<QDateTime> storeUpdatedAt() const;

    // Tells which block holds the editor's caret (the editor's focus, also while its window
    // is inactive); none when it is outside the blocks.
    using CaretBlock = std::function<std::optional<QString>()>;
    void setCaretBlock(CaretBlock caretBlock) { caretBlock_ = std::move(caretBlock); }
    std::optional<QString> caretBlock() const { return caretBlock_ ? caretBlock_() : std::nullopt; }

    // Replaces title and blocks with the stored card (one new empty text block for an
    // empty or missing card). Emits loaded().
    void load();

    // ---- edits (each ignored while read-only) ----
    // The working title: what the title rule (cardTitle) keeps of `typed`, within the room
    // of the stored title (titleRoom: an edit never cuts a longer stored title); a save is
    // scheduled when it differs from the listed title. While the card opens the title is
    // editable: the change is kept with the keys (keepKey) and written with them.
    void setTitle(const QString& typed);
    // The most characters the title may hold: titleRoom() of the longest title this copy
    // took from the stored card.
    qsizetype titleRoom() const;
    // The text binding of a text row: sets the block's text and schedules a save (also
    // for an unchanged text). An unknown id is ignored.
    void setBlockText(const QString& blockID, const QString& text);
    void addTextBlock();
    void addDivider();
    void scheduleSave();
    // Hands a waiting save to the queue now and has the queue try an unwritten one again
    // at once (leaving the card, quitting).
    void flush();

    // Takes the block at `index` out of the working copy and moves it to the block trash
    // (a block never stored just goes). A position past the end does nothing.
    void deleteBlockAt(int index);
    // Writes the working order at once (stored blocks the working copy lacks go after
    // the reordered ones).
    void saveReorder();

    // ---- what is typed while the card opens ----
    // Keeps a key typed into the body while the card opens (others are ignored) and hands
    // it to the queue at once (KeptKeys): written into the stored card where it would have
    // gone, however the editor or the program ends. setTitle() while the card opens keeps
    // the title the same way. The card opens once everything kept is written, as stored
    // then.
    void keepKey(const KeptKey& key);
    bool hasKeptKeys() const { return !kept_.isEmpty(); }
    // Once the card opened after keys were kept: where they left the caret (once).
    std::optional<KeptKeys::Caret> takeKeptCaret();

    // ---- reordering by drag and drop ----
    void startDrag(const QString& blockID);
    const std::optional<QString>& draggingBlockID() const { return draggingID_; }
    // Only a drag that started in this editor may drop.
    bool validateDrop() const { return draggingID_.has_value(); }
    // The dragged block takes the target row's place (working copy only).
    void dropEntered(int targetIndex);
    // Writes the new order and ends the drag.
    bool performDrop();
    // A drag that ended without a drop.
    void endDrag() { draggingID_.reset(); }

    // ---- pastes, large paste triage and de-duplication ----
    // A paste into the block whose text was waited for (another program handing it over)
    // is about to go in: whether it may. Not once the card is no longer live (moved to the
    // trash or deleted for good elsewhere meanwhile, or otherwise read-only) or the block
    // is gone: then nothing of it goes in, nothing is written, and the toast says why. A
    // paste that went in before the editor heard of the deletion is an edit like any
    // other (written into the card in the trash, or into the copy in the trash).
    bool admitPaste(const QString& blockID);
    // What the toast says of a paste that came after the card went to the trash, or was
    // deleted for good (`deletedForGood`).
    static QString refusedPasteText(bool deletedForGood);
    // A large paste of `rawContent` landed in the block at `pasteStart` as `pastedText`.
    // It stays pending (its question asked) while its text is in the block: undone,
    // edited away or replaced, its block deleted, or the card turned read-only, it is
    // no longer pending.
    void notePaste(const QString& blockID, qsizetype pasteStart, const QString& pastedText, const QString& rawContent);
    const std::optional<PendingDedup>& pendingDedup() const { return pendingDedup_; }
    void clearPendingDedup();
    // "Open as Log Block": the pasted text leaves its block for a new draft log right after it.
    void convertPendingToLogBlock();
    // The pasted text is replaced by its de-duplicated version.
    void applyPendingDedup(LogDeduplicator::Mode mode);
    // The block becomes a plain text block holding its de-duplicated text.
    void deduplicateBlock(const QString& blockID, LogDeduplicator::Mode mode);
    // A text longer than this is de-duplicated on a worker, and the result taken when it
    // comes back if the text it was made from is still there (else a toast says nothing
    // was changed).
    static constexpr qsizetype kDedupAsideChars = 256 * 1024;

    // The merge of a save: `stored` in stored order with the blocks edited here (in
    // `edited`) replaced by their working versions, and the working blocks added here (in
    // `added`) that the store lacks, where placeNew puts them. Blocks in `deleted` (added and then deleted in this
    // editor, which a save on its way may have stored) are left out wherever they are. A
    // block edited here that the store lacks (deleted elsewhere meanwhile) is put back
    // where it stood in the working copy; `kept` gets its id.
    static QList<Block> mergeIntoStored(const QList<Block>& stored, const QList<Block>& working,
                                        const QSet<QString>& added, const QSet<QString>& edited,
                                        const QSet<QString>& deleted = {}, QStringList* kept = nullptr);
    // The list a reorder writes: the working order (blocks edited here in their working
    // version, others as stored; blocks neither stored, nor added or edited here, left
    // out), then the stored blocks the working copy lacks, in stored order. `kept` gets
    // the ids of blocks edited here that the store lacks.
    static QList<Block> reorderOntoStored(const QList<Block>& stored, const QList<Block>& working,
                                          const QSet<QString>& added, const QSet<QString>& edited,
                                          const QSet<QString>& deleted = {}, QStringList* kept = nullptr);
    // Puts back into `list` each block of `working` that `keep` names and `list` lacks,
    // right after the nearest block before it in `working` that `list` holds (first when
    // none); returns their ids.
    static QStringList keepInPlace(QList<Block>& list, const QList<Block>& working,
                                   const std::function<bool(const Block&)>& keep);
    // Puts into `list` each block of `working` that `isNew` names: those after the last
    // block of `working` that `list` holds go at its end, in working order (after what
    // others added meanwhile); one put between blocks here (a paste opened as a log block)
    // goes right after the block before it, as keepInPlace puts one.
    static void placeNew(QList<Block>& list, const QList<Block>& working,
                         const std::function<bool(const Block&)>& isNew);

Q_SIGNALS:
    // Title and blocks were replaced from the store.
    void loaded();
    // The blocks changed by an edit of this editor (added, removed, moved, retyped).
    void blocksEdited();
    void pendingEditChanged(bool pending);
    void pendingDedupChanged();
    // saveFailure() changed.
    void saveStateChanged();

private:
    void setPendingEdit(bool pending);
    void runSave();
    void restoreUnsaved(const CardSaveQueue::Request& unsaved);
    void saved(const CardSaveQueue::Written& written);
    void dropped(const QString& key, quint64 serial, bool unreadable);
    // The store's deletion of a block deleted here is over; the block may still be on the
    // card (`stillOnCard`: it kept changing, so it stayed).
    void deletionEnded(const QString& blockID, bool stillOnCard);
    // The working copy takes a card as stored (one new empty text block for an empty one).
    // The block the caret is in stays when `list` lacks it. A card in the trash
    // (`trashed`) turns read-only, saying where it went.
    void apply(const QString& title, QList<Block> list, bool trashed = false);
    // Keeps in `list` the blocks of the working copy the user holds that it lacks (edited
    // and not written yet, or the text block of the caret), and says so once per deletion.
    // Returns those of them the user typed in whose text was written already: they are to
    // be written back (writeBackKept()), so that no block the user typed in shows while
    // the notebook lacks it.
    QStringList keepHeldBlocks(QList<Block>& list);
    // Counts the blocks as edited here and schedules their save.
    void writeBackKept(const QStringList& ids);
    // The card was deleted for good elsewhere: read-only; edits not written yet go into a
    // copy of the card in the trash.
    void cardDeletedElsewhere(bool unwritten);
    void noteRecord(const CardRecord& card);
    void cardsChanged();
    // Another program wrote: the card is read on a worker and taken unless an edit waits.
    static QCoro::Task<void> followOtherWriters(QPointer<CardWorkingCopy> self);
    // load() of a large body: the card is read on a worker and taken unless another take or
    // an edit of the blocks shown came between.
    static QCoro::Task<void> readAside(QPointer<CardWorkingCopy> self, qsizetype keptAtRead);
    // The working copy takes the stored card (nothing: missing; `unreadable`: opens read-only).
    // `keptAtRead`: how many kept keys were written when the card was read.
    void takeStored(const std::optional<CardRecord>& card, bool unreadable, qsizetype keptAtRead = 0);
    // Reads a large body into blocks on a worker and takes them unless something came
    // between (another take, or an edit while blocks were shown).
    static QCoro::Task<void> takeParsed(QPointer<CardWorkingCopy> self, quint64 take, CardRecord card,
                                        qsizetype keptAtRead);
    // True (and the card read again once they are written) when the card, read with
    // `keptAtRead` kept keys written, lacks some.
    bool waitForKeptKeys(qsizetype keptAtRead);
    // A write of kept keys ended: the card is read again when one waited for them.
    void keptKeysWritten();
    // Takes `title` and the stored blocks (none: the body cannot be read, opens read-only),
    // of a card in the trash when `trashed`.
    void takeBlocks(const QString& title, std::optional<QList<Block>> list, bool trashed = false);
    // A save landed while newer edits wait: the blocks and title not edited here take
    // what was written.
    void refreshUntouched(const CardSaveQueue::Written& written);
    void noteEdit(const QString& blockID);
    QString listedTitle() const;
    // Sets the title from the stored card (not an edit).
    void takeTitle(const QString& stored);
    struct PasteSpot {
        int index;
        qsizetype start;
    };
    // Where the pending paste's text is now, if it is still there.
    std::optional<PasteSpot> findPaste(const PendingDedup& pending) const;
    // findPaste(), saying why nothing is changed when the paste is not found.
    std::optional<PasteSpot> locatePaste(const PendingDedup& pending);
    // Drops the pending paste once its text is gone or the card is read-only.
    void followPendingPaste();
    // The paste at `spot` replaced by its de-duplicated text.
    void replacePaste(const PendingDedup& pending, const PasteSpot& spot, const LogDeduplicator::Result& result);
    // The block replaced by a plain text block of the de-duplicated text.
    void replaceByDeduplicated(int index, const LogDeduplicator::Result& result);
    static QCoro::Task<void> deduplicatePasteAside(QPointer<CardWorkingCopy> self, PendingDedup pending,
                                                   LogDeduplicator::Mode mode);
    static QCoro::Task<void> deduplicateBlockAside(QPointer<CardWorkingCopy> self, QString blockID, QString text,
                                                   LogDeduplicator::Mode mode);

    AppStore& store_;
    QString cardID_;
    QString title_;
    qsizetype titleRoom_ = kCardTitleMaxLength;
    QList<Block> blocks_;
    QSet<QString> added_;
    // What the user changed since the working copy last took the card from the store: per
    // block (and the title) the number of its last edit; a save writes these alone.
    QHash<QString, quint64> edited_;
    std::optional<quint64> titleEdited_;
    quint64 edits_ = 0;
    // Per save handed to the queue, the number of the last edit it holds.
    QMap<quint64, quint64> editsOfSave_;
    // Rises each time the working copy takes the card: a read begun before is not taken.
    quint64 takes_ = 0;
    // Blocks deleted here whose removal is not done yet (the store's deletion has not
    // ended, or no written save has shown a block that was never stored gone): out of view.
    QSet<QString> deleted_;
    // Those of them that were never stored (added here): every save leaves them out.
    QSet<QString> unstoredDeleted_;
    // The card as last taken from the store, without its body (for a copy in the trash).
    std::optional<CardRecord> record_;
    // The card was deleted for good elsewhere; the edits not written then went to the trash.
    bool deletedElsewhere_ = false;
    bool keptInTrash_ = false;
    // The card's blocks left waiting for their formatting were looked at (once, as it opened).
    bool formatLooked_ = false;
    // The blocks the merges of this copy's saves put back (deleted elsewhere), told of
    // once a save lands. Merges run on the queue's worker (and a write may land before
    // submit() returns): a locked list of their own.
    struct MergeKept {
        std::mutex mutex;
        QStringList ids;
    };
    std::shared_ptr<MergeKept> mergeKept_ = std::make_shared<MergeKept>();
    // Blocks kept in view after a deletion elsewhere, absent from the card as last taken
    // or written; the toast told of that deletion already.
    QSet<QString> keptAbsent_;
    // Blocks the user changed in this copy (typed in, pasted into, de-duplicated).
    QSet<QString> typedIn_;
    CaretBlock caretBlock_;
    bool pendingEdit_ = false;
    quint64 lastSubmitted_ = 0;  // serial of the newest save handed to the queue
    bool reorderUnsaved_ = false;  // a new order not written yet: saves write the working order
    std::optional<QString> readOnly_;
    bool opening_ = false;
    std::optional<QString> draggingID_;
    std::optional<PendingDedup> pendingDedup_;
    std::optional<QDateTime> lastSeenUpdate_;
    QTimer timer_;
    KeptKeys kept_;
    bool waitingForKept_ = false;
};

}  // namespace qn
