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
#include "core/Files.h"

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

}  // namespace
}  // namespace qn
