#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "blocks/Block.h"
#include "core/UserWrites.h"
#include "store/ArtifactRecord.h"
#include "store/Blobs.h"

namespace qn {

class AppDatabase;
class CardWriter;
class SelectedCard;
class Toasts;

// Where an audio block goes and what it is: by default a new block at the card's end,
// counted among the edits while it waits for the notebook. `blockID` gives the block
// its id (a transcript stored first already names it), `before` puts it right before
// that block when the card holds it, and `named` names the write the user asked for
// (the recording, the import of talk.wav) until it has landed or failed.
struct AudioPlacement {
    QString blockID{};
    std::optional<QString> before{};
    std::shared_ptr<UserWrites::Entry> named{};
};

// Blocks backed by a stored file: audio, photos and drawings. The bytes go into the
// content-addressed blob folder, an `artifacts` row describes them, and the block that
// names the artifact is appended to the card through the card writer; what goes wrong is
// told through `toasts`. Lives on the main thread.
class MediaService : public QObject {
    Q_OBJECT
public:
    MediaService(std::shared_ptr<AppDatabase> db, CardWriter& writer, Toasts& toasts, const SelectedCard& selection,
                 QObject* parent = nullptr);

    // Reads the record of one artifact (its blob path, type and size); callable on any
    // thread, so a view can read the file it names off the main thread. None for an
    // unknown id; throws the database's error.
    using ArtifactReader = std::function<std::optional<ArtifactRecord>(const QString& artifactID)>;
    ArtifactReader artifactReader() const;

    // Stores WAV bytes as a blob with an "audio/wav" artifact and appends an audio block
    // ("duration_s" with one decimal). A 16-bit PCM WAV's duration is its frames over its
    // rate, whatever `duration` says, and one without frames is not stored. Returns the
    // stored block (or kept to be stored: CardWriter::appendArtifactBlock), or nothing
    // (with a toast) when the blob, the artifact or the card could not be written.
    std::optional<Block> appendAudioBlock(const QString& cardID, const QByteArray& wav, double duration,
                                          AudioPlacement place = {});
    // Records a stored WAV blob (held by the caller, and handed over) as an "audio/wav"
    // artifact and appends its audio block; a file the caller wrote is removed when neither
    // is stored (CardWriter::appendArtifactBlock).
    std::optional<Block> appendStoredAudio(const QString& cardID, BlobRef blob, double duration,
                                           AudioPlacement place = {});
    // Imports an image file into the selected card as a photo block: read (a regular file
    // within the photos' bound) and stored on a worker; a file that cannot be taken is
    // said in the toast ("Couldn't add the photo: …"), a photo that cannot be stored too
    // ("Couldn't save the photo: …").
    QCoro::Task<void> addPhoto(QString filePath);
    // Appends a drawing block holding the PNG bytes. Returns whether it was stored;
    // on failure the toast says why and the caller keeps its drawing. `named` names the
    // write until it has landed or failed, also while it waits in the card's line.
    bool appendDrawingBlock(const QString& cardID, const QByteArray& pngData,
                            std::shared_ptr<UserWrites::Entry> named = nullptr);

private:
    std::shared_ptr<AppDatabase> db_;
    CardWriter& writer_;
    Toasts& toasts_;
    const SelectedCard& selection_;
};

}  // namespace qn
