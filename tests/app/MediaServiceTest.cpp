// Blocks backed by a stored file, on the media service built on its own: audio, drawings
// and photos with their blobs and artifact rows, and what happens when they cannot be stored.

#include <sys/stat.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLocale>

#include "ServiceFixture.h"
#include "app/store/MediaService.h"
#include "app/store/StoreErrors.h"
#include "core/Files.h"
#include "support/FullDisk.h"
#include "support/NotebookLock.h"
#include "support/ReadBack.h"

namespace qn {
namespace {

using test::ServiceFixture;

class MediaServiceTest : public ServiceFixture {
protected:
    // One card "Notes" holding blocks a, b, c, selected.
    void startWithCard() {
        CardRecord c = card("Notes");
        c.bodyJSON = bodyJSON({textBlock("a", "alpha"), textBlock("b", "bravo"), textBlock("c", "charlie")});
        cardID_ = c.id;
        db_->insertCard(c);
        selection_.cardID = cardID_;
    }
    QList<Block> stored() const { return blocksOf(cardID_); }

    // A small PNG and a short WAV file, as a user would pick them.
    QString photoFile() {
        QImage image(7, 5, QImage::Format_RGB32);
        image.fill(Qt::blue);
        const QString path = dir_.filePath("photo.png");
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }
    QString audioFile() {
        const QString path = dir_.filePath("voice.wav");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(makeWAVData(QList<float>(16000, 0.2f), 16000, 1));
        return path;
    }
    // Imports the audio file into `card`; the error it threw, if any.
    std::optional<ImportAudioError> importAudio(const QString& path, const QString& card) {
        try {
            auto task = imports().importAudioFile(path, card);
            test::awaitTask(std::move(task), 60000);
        } catch (const ImportAudioError& e) {
            return e;
        }
        return std::nullopt;
    }
    // The files in the blob folder, hidden ones (unfinished blobs) included.
    QStringList blobFiles() const {
        return QDir(dataDir_ + "/blobs").entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    QString cardID_;
};

TEST_F(MediaServiceTest, AudioBlocksStoreABlobAndAnArtifactWithOneDecimalInAnyLocale) {
    startWithCard();
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German));
    // The stored duration is the WAV's own (frames over rate), whatever the caller says.
    const struct {
        qsizetype frames;
        double rate;
        const char* text;
    } cases[] = {{6196, 100, "62.0"}, {4, 100, "0.0"}, {1234, 100, "12.3"}, {4937, 4, "1234.2"}};
    QByteArray wav;
    for (const auto& c : cases) {
        wav = makeWAVData(QList<float>(c.frames, 0.1f), c.rate, 1);
        const std::optional<Block> block = media().appendAudioBlock(cardID_, wav, 99.0);
        ASSERT_TRUE(block);
        EXPECT_EQ(block->metadata->value("duration_s"), c.text);
        EXPECT_EQ(stored().last(), *block);
    }
    QLocale::setDefault(saved);

    const Block last = stored().last();
    EXPECT_EQ(last.type, BlockType::Audio);
    EXPECT_TRUE(last.data.isEmpty());
    const ArtifactRecord art = *db_->fetchArtifact(*last.artifactID);
    const QString sha = QCryptographicHash::hash(wav, QCryptographicHash::Sha256).toHex();
    EXPECT_EQ(art.cardID, cardID_);
    EXPECT_EQ(art.kind, "audio/wav");
    EXPECT_EQ(art.mimeType, "audio/wav");
    EXPECT_EQ(art.filename, art.id + ".wav");
    EXPECT_EQ(art.sha256, sha);
    EXPECT_EQ(art.blobPath, dataDir_ + "/blobs/" + sha);
    EXPECT_EQ(art.sizeBytes, wav.size());
    EXPECT_EQ(art.durationS, 1234.25);
    EXPECT_FALSE(art.width);
    QFile blob(art.blobPath);
    ASSERT_TRUE(blob.open(QIODevice::ReadOnly));
    EXPECT_EQ(blob.readAll(), wav);

    const std::optional<Block> again = media().appendAudioBlock(cardID_, wav, 1.0);
    ASSERT_TRUE(again);
    EXPECT_EQ(db_->fetchArtifact(*again->artifactID)->blobPath, art.blobPath) << "identical bytes share one blob";
    EXPECT_EQ(db_->countArtifacts(), 5) << "each block has its own row";
}

TEST_F(MediaServiceTest, MediaThatCannotBeStoredIsReportedNotHandedBackAsSaved) {
    startWithCard();
    // A missing card.
    EXPECT_FALSE(media().appendAudioBlock("missing", QByteArray("RIFF"), 1.0));
    EXPECT_TRUE(toasts_.last()->contains("no longer exists"));
    EXPECT_FALSE(media().appendDrawingBlock("missing", QByteArray("png")));
    EXPECT_EQ(db_->countArtifacts(), 0) << "no artifact row for a card that is not there";

    // A blob folder that cannot be written (a file stands where it should be).
    QFile::remove(dataDir_ + "/blobs");
    QDir(dataDir_ + "/blobs").removeRecursively();
    QFile block(dataDir_ + "/blobs");
    ASSERT_TRUE(block.open(QIODevice::WriteOnly));
    block.close();
    toasts_.clear();
    EXPECT_FALSE(media().appendAudioBlock(cardID_, QByteArray("RIFF"), 1.0));
    EXPECT_TRUE(toasts_.last()->startsWith("Couldn't save the audio: "));
    EXPECT_FALSE(media().appendDrawingBlock(cardID_, QByteArray("png")));
    EXPECT_TRUE(toasts_.last()->startsWith("Couldn't save the drawing: "));
    EXPECT_EQ(ids(stored()), (QStringList{"a", "b", "c"}));
}

TEST_F(MediaServiceTest, DrawingsAndPhotos) {
    startWithCard();
    QImage image(7, 5, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QString png = dir_.filePath("Shot.PNG");
    ASSERT_TRUE(image.save(png, "PNG"));
    QFile f(png);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray pngBytes = f.readAll();

    ASSERT_TRUE(media().appendDrawingBlock(cardID_, pngBytes));
    const Block drawing = stored().last();
    EXPECT_EQ(drawing.type, BlockType::Drawing);
    EXPECT_FALSE(drawing.metadata.has_value());
    const ArtifactRecord dArt = *db_->fetchArtifact(*drawing.artifactID);
    EXPECT_EQ(dArt.filename, dArt.id + ".png");
    EXPECT_EQ(dArt.kind, "image/png");

    // A readable image: its pixel size; the file name's case is kept.
    test::awaitTask(media().addPhoto(png));
    const Block photo = stored().last();
    EXPECT_EQ(photo.type, BlockType::Photo);
    EXPECT_EQ(*photo.metadata, (BlockMetadata{{"filename", "Shot.PNG"}, {"width", "7"}, {"height", "5"}}));
    const ArtifactRecord pArt = *db_->fetchArtifact(*photo.artifactID);
    EXPECT_EQ(pArt.mimeType, "image/png");
    EXPECT_EQ(pArt.filename, "Shot.PNG");
    EXPECT_EQ(pArt.width, 7);
    EXPECT_EQ(pArt.height, 5);

    // Not an image, and a GIF name: "0" sizes and image/jpeg.
    const QString gif = dir_.filePath("anim.gif");
    QFile g(gif);
    ASSERT_TRUE(g.open(QIODevice::WriteOnly));
    g.write("not really an image");
    g.close();
    test::awaitTask(media().addPhoto(gif));
    const Block odd = stored().last();
    EXPECT_EQ(*odd.metadata, (BlockMetadata{{"filename", "anim.gif"}, {"width", "0"}, {"height", "0"}}));
    const ArtifactRecord oArt = *db_->fetchArtifact(*odd.artifactID);
    EXPECT_EQ(oArt.mimeType, "image/jpeg");
    EXPECT_FALSE(oArt.width);
    EXPECT_FALSE(oArt.height);

    // A file that cannot be read is said; with no card selected nothing happens.
    const int count = stored().size();
    test::awaitTask(media().addPhoto(dir_.filePath("missing.jpg")));
    EXPECT_EQ(toasts_.last(), "Couldn't add the photo: Couldn't read missing.jpg: No such file or directory");
    toasts_.clear();
    selection_.cardID.reset();
    test::awaitTask(media().addPhoto(png));
    EXPECT_EQ(stored().size(), count);
    EXPECT_FALSE(toasts_.last());
}

// What the user picks as a photo is read on a worker, and only when it is a regular
// file within the photos' bound: a FIFO or a device never holds the window, and nothing
// is stored for them.
TEST_F(MediaServiceTest, PhotosThatAreNoRegularFileOrTooLargeAreRefusedOffTheWindowThread) {
    startWithCard();
    const QString png = dir_.filePath("pic.png");
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(Qt::green);
    ASSERT_TRUE(image.save(png));
    const QString fifo = dir_.filePath("fifo.jpg");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link("/dev/zero", dir_.filePath("zero.jpg")));
    ASSERT_TRUE(QFile::link(png, dir_.filePath("link.png")));
    QFile big(dir_.filePath("big.jpg"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly) && big.resize(kPhotoFile.maxBytes + 1));  // sparse
    big.close();

    const int count = stored().size();
    const struct {
        const char* name;
        const char* toast;
    } refused[] = {
        {"fifo.jpg", "Couldn't add the photo: fifo.jpg is not a regular file"},
        {"zero.jpg", "Couldn't add the photo: zero.jpg is not a regular file"},
        {"big.jpg", "Couldn't add the photo: big.jpg is too large: a photo may be at most 64 MB"},
    };
    for (const auto& c : refused) {
        toasts_.clear();
        test::awaitTask(media().addPhoto(dir_.filePath(c.name)));
        EXPECT_EQ(toasts_.last(), c.toast);
    }
    EXPECT_EQ(stored().size(), count);
    EXPECT_EQ(db_->countArtifacts(), 0);

    // A link to a picture is the picture.
    test::awaitTask(media().addPhoto(dir_.filePath("link.png")));
    EXPECT_EQ(*stored().last().metadata,
              (BlockMetadata{{"filename", "link.png"}, {"width", "3"}, {"height", "2"}}));
}

// A full disk under the blob folder alone (the notebook has room), or under the whole data
// folder: a photo, a drawing and imported audio are each refused with a message that says
// the disk is full, no block is added and no file (not even a temporary one) is left.
class MediaOnAFullDisk : public MediaServiceTest {
protected:
    void tryEach() {
        const QString photo = photoFile();
        const QString audio = audioFile();
        test::fillUp(disk_);
        toasts_.clear();
        test::awaitTask(media().addPhoto(photo));
        ASSERT_TRUE(toasts_.last()) << "the photo was lost without a word";
        EXPECT_TRUE(toasts_.last()->startsWith("Couldn't save the photo: ")) << toasts_.last()->toStdString();
        EXPECT_TRUE(toasts_.last()->contains("the disk is full")) << toasts_.last()->toStdString();

        EXPECT_FALSE(media().appendDrawingBlock(cardID_, test::readBack(photo)));
        EXPECT_TRUE(toasts_.last()->contains("the disk is full")) << toasts_.last()->toStdString();

        const std::optional<ImportAudioError> failed = importAudio(audio, cardID_);
        ASSERT_TRUE(failed);
        EXPECT_FALSE(failed->told()) << "its own words are the message";
        EXPECT_TRUE(failed->message().startsWith("Couldn't save the audio: "))
            << failed->message().toStdString();
        EXPECT_TRUE(failed->message().contains("the disk is full")) << failed->message().toStdString();

        EXPECT_EQ(ids(stored()), (QStringList{"a", "b", "c"}));
        EXPECT_EQ(db_->countArtifacts(), 0);
        EXPECT_EQ(blobFiles(), QStringList());
    }
    QString disk_;
};

TEST_F(MediaOnAFullDisk, OnlyTheBlobFolderFull) {
    QN_ON_SMALL_TMPFS(disk);
    disk_ = disk;
    startWithCard();
    ASSERT_TRUE(QDir().mkpath(disk + "/blobs"));
    ASSERT_TRUE(QFile::link(disk + "/blobs", dataDir_ + "/blobs"));
    tryEach();
}

TEST_F(MediaOnAFullDisk, TheWholeDataFolderFull) {
    QN_ON_SMALL_TMPFS(disk);
    disk_ = disk;
    // The notebook itself on the small disk.
    openNotebookIn(disk + "/data");
    startWithCard();
    tryEach();
}

// Add Photo and Import Audio into a card another program deleted for good meanwhile (the
// file dialog open, the audio decoding; or while that program held the notebook and the
// write was kept): the window says so, and the file written for it goes again. A file an
// artifact names stays.
TEST_F(MediaServiceTest, MediaForACardDeletedForGoodLeavesNoFile) {
    startWithCard();
    const QString photo = photoFile();
    const QString audio = audioFile();
    ASSERT_TRUE(media().appendDrawingBlock(cardID_, QByteArray("kept drawing")));
    const QStringList kept = blobFiles();
    ASSERT_EQ(kept.size(), 1);

    CardRecord other = card("Other");
    db_->insertCard(other);
    test::NotebookLock anotherProgram(dbPath());
    const auto deleteForGood = [&](const QString& id) {
        ASSERT_TRUE(anotherProgram.acquire());
        ASSERT_TRUE(
            anotherProgram.commit(QStringLiteral("DELETE FROM cards WHERE id = '%1';").arg(id).toUtf8()));
    };

    // Gone before the write.
    deleteForGood(other.id);
    selection_.cardID = other.id;
    toasts_.clear();
    test::awaitTask(media().addPhoto(photo));
    EXPECT_EQ(toasts_.last(), "Couldn't save the photo: its card no longer exists.");
    EXPECT_EQ(blobFiles(), kept);
    const std::optional<ImportAudioError> failed = importAudio(audio, other.id);
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->told()) << "the toast says why";
    EXPECT_EQ(toasts_.last(), "Couldn't save the audio: its card no longer exists.");
    EXPECT_EQ(blobFiles(), kept);

    // Gone while the write was kept for another program's lock.
    ASSERT_TRUE(anotherProgram.acquire());
    selection_.cardID = cardID_;
    test::awaitTask(media().addPhoto(photo));
    EXPECT_TRUE(toasts_.last()->startsWith("The photo is not saved yet")) << toasts_.last()->toStdString();
    EXPECT_EQ(blobFiles().size(), 2) << "held while the write is kept";
    ASSERT_TRUE(
        anotherProgram.commit(QStringLiteral("DELETE FROM cards WHERE id = '%1';").arg(cardID_).toUtf8()));
    writer_->saves().retryAllNow();
    EXPECT_TRUE(test::waitUntil([&] { return blobFiles() == kept; }, 20000))
        << blobFiles().join(", ").toStdString();
    EXPECT_EQ(toasts_.last(), "Couldn't save the photo: its card no longer exists.");
}

}  // namespace
}  // namespace qn
