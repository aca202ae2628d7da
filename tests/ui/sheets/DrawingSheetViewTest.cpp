// The drawing sheet: strokes from real pointer drags, the buttons' states, the 2x PNG on
// white, and a save the store cannot keep leaving the drawing on screen.

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include "ui/SelectedCardFixture.h"
#include "ui/sheets/DrawingCanvas.h"
#include "ui/sheets/DrawingSheetView.h"
#include "support/StoreDatabase.h"

namespace qn::test {
namespace {

using ui::DrawingCanvas;
using ui::DrawingSheetView;

// Opens the sheet on the selected card and draws on its canvas with synthetic mouse events. The
// saved result is then read back through stored(), which gives the card's blocks, so the tests see
// what reached the store and not just what the sheet claims.
class DrawingSheetTest : public SelectedCardFixture {
protected:
    // Needs startWithCard() first, because it dereferences store_ and passes the card's id on.
    DrawingSheetView* open() {
        auto* sheet = own(new DrawingSheetView(*store_, cardID));
        showAndExpose(sheet);
        return sheet;
    }
    // Presses at the first point, moves through the others and releases at the last, which makes
    // one stroke. The list must hold at least one point, as first() and last() are not valid on an
    // empty one.
    static void drag(QWidget* canvas, const QList<QPoint>& points) {
        QTest::mousePress(canvas, Qt::LeftButton, {}, points.first());
        for (qsizetype i = 1; i < points.size(); ++i) QTest::mouseMove(canvas, points.at(i));
        QTest::mouseRelease(canvas, Qt::LeftButton, {}, points.last());
    }
};

TEST_F(DrawingSheetTest, ButtonsFollowTheStrokes) {
    startWithCard();
    auto* sheet = open();
    auto* clear = childNamed<QPushButton>(sheet, "drawingClear");
    auto* done = childNamed<QPushButton>(sheet, "drawingDone");
    EXPECT_FALSE(clear->isEnabled());
    EXPECT_FALSE(done->isEnabled());
    EXPECT_EQ(sheet->width(), 640);
    EXPECT_EQ(sheet->canvas()->size(), QSize(600, 400));

    // During the first drag: Clear yes, Done not yet.
    QTest::mousePress(sheet->canvas(), Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(sheet->canvas(), QPoint(50, 40));
    EXPECT_TRUE(clear->isEnabled());
    EXPECT_FALSE(done->isEnabled());
    QTest::mouseMove(sheet->canvas(), QPoint(700, 40));  // outside the canvas: still recorded
    QTest::mouseRelease(sheet->canvas(), Qt::LeftButton, {}, QPoint(700, 40));
    ASSERT_EQ(sheet->canvas()->strokes().size(), 1);
    // Three distinct positions give three points: the release at (700, 40) repeats the last move
    // and adds none. The x of 700 is kept as it came, although the canvas is 600 wide; cutting off
    // is left to the rendering.
    EXPECT_EQ(sheet->canvas()->strokes()[0], (ui::Stroke{{10, 10}, {50, 40}, {700, 40}}));
    EXPECT_TRUE(done->isEnabled());

    QTest::mouseClick(sheet->canvas(), Qt::LeftButton, {}, QPoint(300, 200));
    ASSERT_EQ(sheet->canvas()->strokes().size(), 2);
    EXPECT_EQ(sheet->canvas()->strokes()[1].size(), 1);  // a click is a one-point stroke
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_TRUE(sheet->canvas()->strokes().isEmpty());
    EXPECT_FALSE(clear->isEnabled());
    EXPECT_FALSE(done->isEnabled());
}

TEST_F(DrawingSheetTest, DoneStoresA2xPngOnWhiteAfterTheLastBlock) {
    // Kept in a variable so that the stored block can later be compared with it as a whole.
    const Block first{"T", BlockType::Text, BlockData::text("before"), std::nullopt, std::nullopt};
    startWithCard({first});
    auto* sheet = open();
    QTest::mouseClick(sheet->canvas(), Qt::LeftButton, {}, QPoint(100, 100));
    drag(sheet->canvas(), {{300, 50}, {300, 350}});
    QSignalSpy finished(sheet, &DrawingSheetView::saveFinished);
    QTest::mouseClick(childNamed<QPushButton>(sheet, "drawingDone"), Qt::LeftButton);
    // The flag is already set when the click returns, while the result arrives later by signal.
    // This is what lets the second save() below be recognised and dropped.
    EXPECT_TRUE(sheet->isRendering());
    sheet->save();  // a second Done while saving is ignored
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_TRUE(finished.first().at(0).toBool());
    // One signal, together with the two stored blocks below, shows that the second save() started
    // nothing.
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(sheet->result(), QDialog::Accepted);

    const QList<Block> blocks = stored();
    ASSERT_EQ(blocks.size(), 2);
    EXPECT_EQ(blocks[0], first);
    EXPECT_EQ(blocks[1].type, BlockType::Drawing);
    ASSERT_TRUE(blocks[1].artifactID);
    const auto artifact = test::storeDb(*store_)->fetchArtifact(*blocks[1].artifactID);
    ASSERT_TRUE(artifact);
    EXPECT_EQ(artifact->mimeType, "image/png");
    QImage png;
    // Naming the format makes Qt decode the file as PNG, instead of guessing from its name or
    // content.
    ASSERT_TRUE(png.load(artifact->blobPath, "PNG"));
    // The canvas of 600 x 400 points is doubled in both directions.
    EXPECT_EQ(png.size(), QSize(1200, 800));
    EXPECT_EQ(QColor(png.pixel(0, 0)), QColor(Qt::white));      // no rounded corner or outline
    EXPECT_EQ(QColor(png.pixel(1199, 799)), QColor(Qt::white));
    // The dot at point (100, 100) has its centre at pixel (200, 200). Three points across are 6
    // pixels, so it reaches about 3 pixels to each side, and x = 204 is white again.
    EXPECT_EQ(QColor(png.pixel(200, 200)), QColor(Qt::black));    // the dot, 3 points across
    EXPECT_EQ(QColor(png.pixel(204, 200)), QColor(Qt::white));
    // The line from (300, 50) to (300, 350) becomes x = 600 with y from 100 to 700, so this pixel
    // is its middle.
    EXPECT_EQ(QColor(png.pixel(600, 400)), QColor(Qt::black));    // the line
}

TEST_F(DrawingSheetTest, AFailedSaveKeepsTheSheetAndTheStrokes) {
    startWithCard();
    // The blob folder cannot be made: a file stands in its place.
    QFile blocker(dataDir_ + "/blobs");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto* sheet = open();
    drag(sheet->canvas(), {{10, 10}, {90, 90}});
    QSignalSpy finished(sheet, &DrawingSheetView::saveFinished);
    QTest::mouseClick(childNamed<QPushButton>(sheet, "drawingDone"), Qt::LeftButton);
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_FALSE(finished.first().at(0).toBool());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->canvas()->strokes().size(), 1);
    EXPECT_TRUE(childNamed<QLabel>(sheet, "drawingError")->isVisible());
    EXPECT_TRUE(store_->toastMessage().value_or(QString()).startsWith("Couldn't save the drawing"));
    // The failed write leaves no block behind, so the card never points to an image that was not
    // stored.
    EXPECT_TRUE(stored().isEmpty());
    // Once the store can write again, Done works.
    QFile::remove(dataDir_ + "/blobs");
    // Nothing is drawn again: the retry saves the stroke that the sheet kept.
    QTest::mouseClick(childNamed<QPushButton>(sheet, "drawingDone"), Qt::LeftButton);
    ASSERT_TRUE(finished.wait(5000));
    // The spy still holds the failure as its first entry, so the retry has to be read from the
    // last one.
    EXPECT_TRUE(finished.last().at(0).toBool());
    EXPECT_EQ(stored().size(), 1);
}

TEST_F(DrawingSheetTest, CancelAddsNothing) {
    startWithCard();
    auto* sheet = open();
    // Something is drawn first, so that Cancel has a drawing to throw away.
    drag(sheet->canvas(), {{10, 10}, {90, 90}});
    QTest::mouseClick(childNamed<QPushButton>(sheet, "drawingCancel"), Qt::LeftButton);
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(stored().isEmpty());
}

TEST(DrawingCanvasRender, ClipsToTheCanvas) {
    // The first stroke enters from the left and covers x from 0 to 50 at y = 10, so point (10,
    // 10), pixel (20, 20), is black. The second lies wholly outside the 100 x 50 canvas and must
    // leave the last pixel white.
    const auto png = DrawingCanvas::renderPNG({{{-50, 10}, {50, 10}}, {{590, 390}, {700, 500}}}, QSizeF(100, 50));
    ASSERT_TRUE(png);
    QImage img;
    ASSERT_TRUE(img.loadFromData(*png));
    EXPECT_EQ(img.size(), QSize(200, 100));
    EXPECT_EQ(QColor(img.pixel(20, 20)), QColor(Qt::black));
    EXPECT_EQ(QColor(img.pixel(199, 99)), QColor(Qt::white));
    // A size of zero has no image to encode, so the result is empty instead of a PNG without
    // pixels.
    EXPECT_FALSE(DrawingCanvas::renderPNG({}, QSizeF(0, 0)));
}

}  // namespace
}  // namespace qn::test
