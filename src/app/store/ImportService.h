#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

#include "app/store/StoreErrors.h"
#include "blocks/Block.h"
#include "store/CardRecord.h"

namespace qn {

class CardWriter;
struct ImportedText;
class MediaService;
class ModelAccess;
class SelectedCard;
class Toasts;

// Importing documents and audio files into a card, and the background Markdown
// reformatting of imported documents and new transcripts. Files are read (regular files
// within their kind's bound only), converted and decoded on worker threads, and a
// document's or log's block and its metadata are written on a worker too (through the
// card writer's line; audio through the media service): the main thread waits on none of
// it, whatever the file's size. Lives on the main thread.
class ImportService : public QObject {
    Q_OBJECT
public:
    ImportService(CardWriter& writer, MediaService& media, Toasts& toasts, const SelectedCard& selection,
                  ModelAccess& models, QObject* parent = nullptr);

    // Imports a document into the selected card: a "file_import" block (then formatted
    // as Markdown by the card's model in the background) or a "draft_log" block. Never
    // throws; the outcome is a block and a toast, or a toast alone saying why nothing was
    // stored (unreadable, empty, no text, a failed conversion); nothing happens only
    // when no card is selected.
    QCoro::Task<void> importFile(QString filePath);
    // Decodes an audio file to mono 16-bit WAV off the main thread and appends it as an
    // audio block to `cardID` (else the selected card). Throws ImportAudioError or
    // AudioDecodeError.
    QCoro::Task<Block> importAudioFile(QString filePath, std::optional<QString> cardID);
    // Asks the card's model for a Markdown version of `rawText` and records it in the
    // block's "formatted_md" and "format_status" ("done"; "error" when the call failed or
    // its answer was empty; "no_key"). Never throws.
    QCoro::Task<void> reformatImportedBlock(QString blockID, QString cardID, QString rawText);
    // Formats again the imported documents and transcripts among `blocks` (the card
    // `cardID` as just read) still marked "pending" whose formatting is not under way here:
    // one the program's end cut, or one that was in the block trash as its formatting
    // ended (their rows hide the text while it is "pending"). The card editor calls it as a
    // card opens, the block trash as it puts a block back, and a transcript as it lands.
    // Looks at the given blocks only.
    void formatLeftPending(const QString& cardID, const QList<Block>& blocks);
    // Whether a formatting of the block is under way here.
    bool formatting(const QString& blockID) const { return formatting_.contains(blockID); }

private:
    QCoro::Task<void> importAsLog(ImportedText read, QString filename, QString cardID);
    // The card writer's editOnWorker, awaited: true once written.
    QCoro::Task<bool> editOnWorker(QString cardID, QString what,
                                   std::function<void(CardRecord&, QList<Block>&)> edit);
    // Appends `block` to the card on a worker.
    QCoro::Task<bool> addOnWorker(QString cardID, Block block, QString what);
    // Sets metadata values of a block on a worker; false when it or its card is gone.
    QCoro::Task<bool> setMetaOnWorker(QString blockID, QString cardID, BlockMetadata values);

    // The blocks whose formatting runs now.
    QSet<QString> formatting_;
    CardWriter& writer_;
    MediaService& media_;
    Toasts& toasts_;
    const SelectedCard& selection_;
    ModelAccess& models_;
};

}  // namespace qn
