// Blocks backed by a stored file: audio, photos and drawings. The bytes go into the
// content-addressed blob folder, an `artifacts` row describes them, and the block that
// names the artifact is appended to the card.

#include "app/store/MediaService.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPointer>
#include <utility>

#include "app/store/BlockTexts.h"
#include "app/store/CardWriter.h"
#include "app/store/SelectedCard.h"
#include "app/store/Toasts.h"
#include "app/store/Worker.h"
#include "blocks/Ulid.h"
#include "config/Config.h"
#include "core/Clock.h"
#include "core/Files.h"
#include "core/UserWrites.h"
#include "store/AppDatabase.h"
#include "store/Blobs.h"

namespace qn {

namespace {

struct ImageMetadata {
    std::optional<qint64> width;
    std::optional<qint64> height;
    QString mimeType;
};

// The picture's kind by its file name, its size read from its bytes.
ImageMetadata imageMetadata(const QString& filePath, const QByteArray& bytes) {
    ImageMetadata out;
    const QString ext = QFileInfo(filePath).suffix().toLower();
    if (ext == QLatin1String("png")) {
        out.mimeType = QStringLiteral("image/png");
    } else if (ext == QLatin1String("heic")) {
        out.mimeType = QStringLiteral("image/heic");
    } else {
        out.mimeType = QStringLiteral("image/jpeg");  // jpg, jpeg and every other kind
    }
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (size.isValid()) {
        out.width = size.width();
        out.height = size.height();
    }
    return out;
}

ArtifactRecord newArtifact(const QString& cardID, const QString& mimeType, const QString& filename,
                           const BlobRef& blob, qint64 size) {
    ArtifactRecord a;
    a.id = ULID::generate();
    a.cardID = cardID;
    a.kind = mimeType;
    a.filename = filename;
    a.blobPath = blob.path;
    a.mimeType = mimeType;
    a.sizeBytes = size;
    a.sha256 = blob.sha256;
    a.createdAt = Clock::now();
    return a;
}

}  // namespace

MediaService::MediaService(std::shared_ptr<AppDatabase> db, CardWriter& writer, Toasts& toasts,
                           const SelectedCard& selection, QObject* parent)
    : QObject(parent), db_(std::move(db)), writer_(writer), toasts_(toasts), selection_(selection) {}

MediaService::ArtifactReader MediaService::artifactReader() const {
    return [db = db_](const QString& artifactID) { return db->fetchArtifact(artifactID); };
}

std::optional<Block> MediaService::appendStoredAudio(const QString& cardID, BlobRef blob, double duration,
                                                     AudioPlacement place) {
    ArtifactRecord artifact = newArtifact(cardID, QStringLiteral("audio/wav"), QString(), blob, blob.size);
    artifact.filename = artifact.id + QStringLiteral(".wav");
    artifact.durationS = duration;
    const Block block{place.blockID.isEmpty() ? ULID::generate() : place.blockID, BlockType::Audio,
                      BlockData::empty(), artifact.id,
                      BlockMetadata{{QStringLiteral("duration_s"), blocktexts::oneDecimal(duration)}}};
    if (!writer_.appendArtifactBlock(cardID, artifact, block, QStringLiteral("audio"), std::move(blob),
                                     std::move(place.named), place.before)) {
        return std::nullopt;
    }
    return block;
}

std::optional<Block> MediaService::appendAudioBlock(const QString& cardID, const QByteArray& wav,
                                                    double duration, AudioPlacement place) {
    // The stored duration is the recording's own: its samples over its rate. A recording
    // without samples is no audio block.
    if (const std::optional<WAVLength> length = wavLength(wav)) {
        if (length->frames == 0) return std::nullopt;
        duration = length->seconds();
    }
    BlobRef blob;
    try {
        blob = writeBlob(wav, Config::blobDir());
    } catch (const std::exception& e) {
        toasts_.showToast(QStringLiteral("Couldn't save the audio: ") + errorText(e));
        return std::nullopt;
    }
    return appendStoredAudio(cardID, std::move(blob), duration, std::move(place));
}

QCoro::Task<void> MediaService::addPhoto(QString filePath) {
    const std::optional<QString> selected = selection_.selectedCardID();
    if (!selected) co_return;
    const QString cardID = *selected;
    QPointer<MediaService> self(this);
    // Under way until the block is stored or the toast says why not, also while its write
    // waits in the card's line: the program's end waits for it, or names it.
    auto underWay = std::make_shared<UserWrites::Entry>(
        UserWrites::enter(QStringLiteral("the photo %1").arg(QFileInfo(filePath).fileName())));
    // The user's file is read, measured and stored on a worker: a FIFO, a device or a
    // huge file never holds the window. A file that cannot be taken and a photo that
    // cannot be stored are each said.
    struct Stored {
        BlobRef blob;
        ImageMetadata meta;
        qint64 size = 0;
        QString failure;
    };
    const QString blobs = Config::blobDir();
    auto storing = onWorker<Stored>([filePath, blobs] {
        Stored out;
        QByteArray bytes;
        try {
            bytes = readUserFile(filePath, kPhotoFile);
            out.meta = imageMetadata(filePath, bytes);
            out.size = bytes.size();
        } catch (const std::exception& e) {
            out.failure = QStringLiteral("Couldn't add the photo: ") + errorText(e);
            return out;
        }
        try {
            out.blob = writeBlob(bytes, blobs);
        } catch (const std::exception& e) {
            out.failure = QStringLiteral("Couldn't save the photo: ") + errorText(e);
        }
        return out;
    });
    Stored stored = co_await std::move(storing);
    if (!self) co_return;
    if (!stored.failure.isEmpty()) {
        toasts_.showToast(stored.failure);
        co_return;
    }
    const QString filename = QFileInfo(filePath).fileName();
    ArtifactRecord artifact = newArtifact(cardID, stored.meta.mimeType, filename, stored.blob, stored.size);
    artifact.width = stored.meta.width;
    artifact.height = stored.meta.height;
    const Block block{
        ULID::generate(), BlockType::Photo, BlockData::empty(), artifact.id,
        BlockMetadata{{QStringLiteral("filename"), filename},
                      {QStringLiteral("width"), QString::number(stored.meta.width.value_or(0))},
                      {QStringLiteral("height"), QString::number(stored.meta.height.value_or(0))}}};
    writer_.appendArtifactBlock(cardID, artifact, block, QStringLiteral("photo"), std::move(stored.blob),
                                std::move(underWay));
}

bool MediaService::appendDrawingBlock(const QString& cardID, const QByteArray& pngData,
                                      std::shared_ptr<UserWrites::Entry> named) {
    BlobRef blob;
    try {
        blob = writeBlob(pngData, Config::blobDir());
    } catch (const std::exception& e) {
        toasts_.showToast(QStringLiteral("Couldn't save the drawing: ") + errorText(e));
        return false;
    }
    ArtifactRecord artifact = newArtifact(cardID, QStringLiteral("image/png"), QString(), blob, pngData.size());
    artifact.filename = artifact.id + QStringLiteral(".png");
    const Block block{ULID::generate(), BlockType::Drawing, BlockData::empty(), artifact.id, std::nullopt};
    return writer_.appendArtifactBlock(cardID, artifact, block, QStringLiteral("drawing"), std::move(blob),
                                       std::move(named));
}

}  // namespace qn
