// The photo, drawing, page, search-result, reply and terminal views over a real store:
// pictures read from blob files, links opened only for web and mail addresses, the
// clipboard and its "Copied!" label.

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDesktopServices>
#include <QImage>
#include <QTextEdit>
#include <QToolButton>

#include "BlockViewFixture.h"
#include "support/AwaitTask.h"
#include "support/StoreDatabase.h"
#include "ui/blocks/AnsiBlockView.h"
#include "ui/blocks/AnsiRenderer.h"
#include "ui/blocks/DrawingBlockView.h"
#include "ui/blocks/LLMReplyBlockView.h"
#include "ui/blocks/PhotoBlockView.h"
#include "ui/blocks/URLIngestBlockView.h"
#include "ui/blocks/YouTubeSearchBlockView.h"

namespace qn {
namespace {

using test::waitUntil;

// Records what the desktop was asked to open.
class OpenedLinks : public QObject {
    Q_OBJECT
public:
    // Kept in the order the links were opened. Tests compare the whole list, so an unwanted extra
    // opening fails them as surely as a missing one.
    QList<QUrl> urls;
    // QDesktopServices finds this method by its name through the meta-object, so it must stay
    // invokable, keep the name passed in SetUp and take a single QUrl.
    Q_INVOKABLE void open(const QUrl& url) { urls.append(url); }
};

// Fixture for views that show a stored block without editing it. It puts pictures into the store
// through the media service, hands back the block that was stored, and diverts link opening into
// opened_ so that a click can be checked without starting a browser.
class ReadOnlyViewsTest : public test::BlockViewFixture {
protected:
    void SetUp() override {
        BlockViewFixture::SetUp();
        // The file and javascript schemes are diverted as well, although no view should open them:
        // a view that did would add to the recorded list and fail the comparison, instead of
        // reaching the real desktop.
        for (const char* scheme : {"http", "https", "mailto", "file", "javascript"}) {
            QDesktopServices::setUrlHandler(scheme, &opened_, "open");
        }
    }
    void TearDown() override {
        // Handlers are registered for the whole process and point at a member of this fixture, so
        // they have to go before the fixture does. The schemes must match the list in SetUp.
        for (const char* scheme : {"http", "https", "mailto", "file", "javascript"}) QDesktopServices::unsetUrlHandler(scheme);
        BlockViewFixture::TearDown();
    }

    // Encodes a plain one-colour picture in memory. PNG is lossless, so a test may compare a
    // decoded pixel with the fill colour exactly.
    static QByteArray png(int w, int h, QColor fill = Qt::red) {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(fill);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }
    // A drawing block stored with its blob, as the drawing sheet stores one.
    Block storedDrawing(const QByteArray& bytes) {
        // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and
        // cannot be used in a function that returns a Block.
        EXPECT_TRUE(store_->media().appendDrawingBlock(cardID_, bytes));
        return stored().last();
    }
    // Takes the route through a real file: the picture is written out, added by its path, and the
    // resulting block is read back from the store.
    Block storedPhoto(int w, int h) {
        const QString path = write("photo.png", png(w, h, Qt::blue));
        // Adding runs as a task. It has to finish before stored() is read, or last() would give
        // whichever block was there before.
        test::awaitTask(store_->media().addPhoto(path));
        return stored().last();
    }
    // Waits until the view has finished more loads than it had before. The default of 0 suits a
    // view just created; for one that has already loaded, pass its current count, or the wait
    // succeeds on the old load. Failed loads count too, so success has to be checked separately.
    template <typename View>
    static bool loadedOnce(View* v, int before = 0) {
        return waitUntil([&] { return v->loadsFinished() > before; });
    }

    // gtest builds a new fixture object for each test, so the list starts out empty every time.
    OpenedLinks opened_;
};

TEST_F(ReadOnlyViewsTest, PhotoShowsThePictureScaledToSixHundredPointsHigh) {
    startWithCard();
    const Block photo = storedPhoto(400, 1200);
    EXPECT_EQ(photo.type, BlockType::Photo);
    auto* view = show<ui::PhotoBlockView>(photo);
    ASSERT_TRUE(loadedOnce(view));
    ASSERT_TRUE(view->showsPicture());
    EXPECT_FALSE(visible(view, "placeholder"));
    auto* picture = view->findChild<QWidget*>("picture");
    // The picture is three times as high as wide. At width 560 that would be 1680, so the limit of
    // 600 applies; at width 100 it is 300, under the limit.
    EXPECT_EQ(picture->heightForWidth(560), 600);
    EXPECT_EQ(picture->heightForWidth(100), 300) << "narrower than the picture: width decides";
    EXPECT_EQ(view->image().pixelColor(10, 10), QColor(Qt::blue));
}

TEST_F(ReadOnlyViewsTest, PlaceholdersForEveryPictureThatCannotBeRead) {
    startWithCard();
    // No artifact at all, with and without a file name.
    auto* bare = show<ui::PhotoBlockView>(
        Block{"p0", BlockType::Photo, BlockData::empty(), std::nullopt, std::nullopt});
    // These two blocks are not stored and have no artifact, so there is no load to wait for and
    // the label can be checked at once.
    EXPECT_EQ(labelText(bare, "placeholderLabel"), "Photo");
    EXPECT_EQ(symbolOf(bare, "placeholderSymbol"), "photo");
    auto* named = show<ui::PhotoBlockView>(
        Block{"p1", BlockType::Photo, BlockData::empty(), std::nullopt, BlockMetadata{{"filename", "cat.jpg"}}});
    EXPECT_EQ(labelText(named, "placeholderLabel"), "cat.jpg");

    // A blob that is not a picture, a missing blob, and a picture too large to decode.
    const Block junk = storedDrawing("not a picture at all");
    auto* junkView = show<ui::DrawingBlockView>(junk);
    // The load counter also rises when decoding fails. Without this wait the placeholder could
    // simply be the state before loading.
    ASSERT_TRUE(loadedOnce(junkView));
    EXPECT_FALSE(junkView->showsPicture());
    EXPECT_EQ(labelText(junkView, "placeholderLabel"), "Drawing");
    EXPECT_EQ(symbolOf(junkView, "placeholderSymbol"), "pencil.tip");

    // A PNG header claiming 100000 x 100000 pixels: over Qt's allocation limit.
    QByteArray huge = png(4, 4);
    const uchar dims[8] = {0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0};
    // In a PNG the width and height follow the 8-byte signature, the 4-byte chunk length and the
    // 4-byte chunk type, so they start at offset 16 and take 4 bytes each. The replacement keeps
    // the total length unchanged.
    huge.replace(16, 8, reinterpret_cast<const char*>(dims), 8);
    auto* hugeView = show<ui::DrawingBlockView>(storedDrawing(huge));
    ASSERT_TRUE(loadedOnce(hugeView));
    EXPECT_FALSE(hugeView->showsPicture());
}

TEST_F(ReadOnlyViewsTest, DrawingIsReadAgainEachTimeItComesOnScreen) {
    startWithCard();
    const Block drawing = storedDrawing(png(300, 900));
    auto* view = show<ui::DrawingBlockView>(drawing);
    ASSERT_TRUE(loadedOnce(view));
    ASSERT_TRUE(view->showsPicture());
    // By width alone this would be 560 × 900 / 300 = 1680. The drawing is held to 300, half of
    // what the photo view allows.
    EXPECT_EQ(view->findChild<QWidget*>("picture")->heightForWidth(560), 300);

    // The blob becomes junk: the next appearance shows the placeholder.
    const QString blob = test::storeDb(*store_)->fetchArtifact(*drawing.artifactID)->blobPath;
    // The file is overwritten behind the store's back: the block and its artifact stay the same,
    // so the view can notice the change only by reading the file again.
    QFile f(blob);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("junk");
    // Closing flushes the new content to disk, which must happen before the view is shown again.
    f.close();
    view->hide();
    // Taken before show(), so that the wait below is met by the load this appearance starts and
    // not by the first one.
    const int before = view->loadsFinished();
    view->show();
    ASSERT_TRUE(loadedOnce(view, before));
    EXPECT_FALSE(view->showsPicture());
    EXPECT_TRUE(visible(view, "placeholder"));
}

TEST_F(ReadOnlyViewsTest, PageViewCollapsesAtSixteenLinesAndOpensOnlyWebAddresses) {
    startWithCard();
    QStringList lines;
    for (int i = 1; i <= 16; ++i) lines << QStringLiteral("line %1").arg(i);
    auto* page = show<ui::URLIngestBlockView>(textBlock(BlockType::UrlIngest, "u", lines.join('\n'),
                                                        {{"url", "https://example.org/a"}, {"domain", "example.org"}}));
    auto* site = test::childNamed<QToolButton>(page, "siteButton");
    EXPECT_EQ(site->text(), "example.org");
    EXPECT_TRUE(site->isEnabled());
    EXPECT_FALSE(labelText(page, "pageText").contains("line 16"));
    auto* toggle = test::childNamed<QToolButton>(page, "toggleButton");
    EXPECT_EQ(toggle->text(), "Show all");
    click(page, "toggleButton");
    EXPECT_TRUE(labelText(page, "pageText").contains("line 16"));
    EXPECT_EQ(toggle->text(), "Collapse");
    click(page, "siteButton");
    // One entry after two clicks: the toggle opened nothing and the site button opened its address
    // once.
    EXPECT_EQ(opened_.urls, (QList<QUrl>{QUrl("https://example.org/a")}));

    // A file address is never opened: the button is disabled.
    auto* local = show<ui::URLIngestBlockView>(textBlock(BlockType::UrlIngest, "f", "x", {{"url", "file:///etc/passwd"}}));
    EXPECT_FALSE(test::childNamed<QToolButton>(local, "siteButton")->isEnabled());
    // With no domain in the metadata the button shows the address itself, and with no address
    // either it falls back to a fixed text.
    EXPECT_EQ(test::childNamed<QToolButton>(local, "siteButton")->text(), "file:///etc/passwd");
    auto* empty = show<ui::URLIngestBlockView>(textBlock(BlockType::UrlIngest, "e", ""));
    EXPECT_EQ(test::childNamed<QToolButton>(empty, "siteButton")->text(), "Web page");
    EXPECT_FALSE(visible(empty, "pageText"));
    EXPECT_FALSE(visible(empty, "toggleButton"));
}

TEST_F(ReadOnlyViewsTest, SearchResultsListInOrderWithWebOpenButtonsOnly) {
    startWithCard();
    const QString json = R"json([{"title":"First","channel":"Chan","url":"https://www.youtube.com/watch?v=1"},
                              {"title":"Second","channel":"Other","url":"javascript:alert(1)"},
                              {"title":"First","channel":"Again"}])json";
    auto* view = show<ui::YouTubeSearchBlockView>(
        textBlock(BlockType::YoutubeSearch, "y", json, {{"query", "cats"}, {"result_count", "3"}}));
    EXPECT_EQ(labelText(view, "searchTitle"), "YouTube: cats");
    EXPECT_EQ(labelText(view, "resultCount"), "(3 results)");
    QStringList titles;
    for (int i = 0; i < 3; ++i) titles << labelText(view->findChild<QWidget*>(QStringLiteral("result%1").arg(i)), "resultTitle");
    // Two results share a title and both stay: rows are neither merged nor sorted.
    EXPECT_EQ(titles, (QStringList{"First", "Second", "First"}));
    // Three rows but one button: the second address is not a web address and the third result has
    // none.
    EXPECT_EQ(view->findChildren<QToolButton*>("openButton").size(), 1);
    QTest::mouseClick(view->findChild<QToolButton*>("openButton"), Qt::LeftButton);
    EXPECT_EQ(opened_.urls, (QList<QUrl>{QUrl("https://www.youtube.com/watch?v=1")}));

    // The same view gets a new block, so its old rows must go. No event loop runs before the
    // check, so a row still parented here and merely queued for deletion would be found.
    view->setBlock(textBlock(BlockType::YoutubeSearch, "y", R"([{"title":"A","views":12}])"));
    EXPECT_EQ(view->findChild<QWidget*>("result0"), nullptr) << "one number member empties the list";
    // The new block carries no metadata, so the title uses its fallback after the prefix and the
    // count is hidden.
    EXPECT_EQ(labelText(view, "searchTitle"), "YouTube: YouTube Search");
    EXPECT_FALSE(visible(view, "resultCount"));
}

TEST_F(ReadOnlyViewsTest, ReplyLinksOpenThroughTheDesktopAndMarkdownStaysLiteral) {
    startWithCard();
    auto* view = show<ui::LLMReplyBlockView>(textBlock(
        BlockType::LlmReply, "r", "**See** https://example.org/x and file:///etc/passwd or write to me@example.org"));
    auto* label = test::childNamed<QLabel>(view, "replyText");
    EXPECT_TRUE(label->text().contains("**See**"));
    EXPECT_TRUE(label->text().contains("<a href=\"https://example.org/x\">"));
    EXPECT_TRUE(label->text().contains("<a href=\"mailto:me@example.org\">"));
    EXPECT_FALSE(label->text().contains("href=\"file:"));
    // Emitted by hand, so the view's handler is tested apart from the HTML. The file address has
    // no anchor in the label, yet the handler must refuse it too.
    Q_EMIT label->linkActivated("https://example.org/x");
    Q_EMIT label->linkActivated("file:///etc/passwd");
    EXPECT_EQ(opened_.urls, (QList<QUrl>{QUrl("https://example.org/x")}));

    auto* empty = show<ui::LLMReplyBlockView>(Block{"e", BlockType::LlmReply, BlockData::empty(), std::nullopt, std::nullopt});
    EXPECT_FALSE(visible(empty, "replyText"));
}

TEST_F(ReadOnlyViewsTest, AnsiPanelCopiesTheRawTextAndKeepsItsDocumentWhenOnlyColoursChange) {
    startWithCard();
    // Shortened so that the test can wait for the label to change back. The value must be in place
    // before the first press.
    ui::timings().copiedResetMs = 200;
    const QString raw = QStringLiteral("\x1b[31mred\x1b[0m plain\nline two\nthree");
    auto* view = show<ui::AnsiBlockView>(textBlock(BlockType::Ansi, "a", raw));
    ui::AnsiRenderer* renderer = view->renderer();
    EXPECT_EQ(renderer->toPlainText(), "red plain\nline two\nthree");
    EXPECT_EQ(renderer->height(), 70);

    auto* copy = test::childNamed<QToolButton>(view, "copyButton");
    EXPECT_EQ(copy->text(), "Copy");
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), raw) << "escape sequences included";
    EXPECT_EQ(copy->text(), "Copied!");
    // A second press later: the first press's reset still comes at its own time.
    QTest::qWait(120);
    // This comes about 120 ms into the 200 ms, while the label still reads "Copied!". A reset
    // counted from this press would come at about 320 ms, well inside the waits below.
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return copy->text() == "Copy"; }, 2000));
    EXPECT_TRUE(waitUntil([&] { return !view->isCopied(); }, 2000));

    // Select something, then change only the colours: the document and selection stay.
    QTextCursor cursor = renderer->textCursor();
    cursor.setPosition(0);
    // Moving to 3 with the anchor left at 0 selects the first three characters, "red".
    cursor.setPosition(3, QTextCursor::KeepAnchor);
    renderer->setTextCursor(cursor);
    const int replaced = renderer->documentReplacements();
    // Only the escape sequences differ from the first block (32 for 31, 1 for 0). Stripped of them
    // the text is identical, which is what lets the document stay.
    view->setBlock(textBlock(BlockType::Ansi, "a", QStringLiteral("\x1b[32mred\x1b[1m plain\nline two\nthree")));
    EXPECT_EQ(renderer->documentReplacements(), replaced);
    EXPECT_EQ(renderer->textCursor().selectedText(), "red");
    view->setBlock(textBlock(BlockType::Ansi, "a", QStringLiteral("new")));
    // Different text does replace the document, exactly once.
    EXPECT_EQ(renderer->documentReplacements(), replaced + 1);
    EXPECT_EQ(renderer->toPlainText(), "new");
    EXPECT_EQ(renderer->height(), 60);
}

}  // namespace
}  // namespace qn

#include "ReadOnlyViewsTest.moc"
#include "app/store/MediaService.h"
