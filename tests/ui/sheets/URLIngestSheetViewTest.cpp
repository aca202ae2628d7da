// The "Ingest URL" sheet against a loopback web server: address checks, the picker of a
// page's images (thumbnails fetched through the fetch guard), the three save paths.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

#include "support/TestResolver.h"
#include "ui/SelectedCardFixture.h"
#include "ui/sheets/URLIngestSheetView.h"

namespace qn::test {
namespace {

using ui::ImageThumbnail;
using ui::URLIngestSheetView;

// Serves a small site from web and opens sheets on the fixture's store. SetUp installs the handler
// before a test fetches anything; a test may replace it with its own, as the one about redirects
// does.
class URLIngestSheetTest : public SelectedCardFixture {
protected:
    void SetUp() override {
        SelectedCardFixture::SetUp();
        fetchGuard = testGuard(web.port());  // the page server's port only
        // The article names three images that end differently: heron.png is served, missing.png
        // falls through to the 404, and private.png lies at another address altogether. The plain
        // page has no image, and a path that is not listed, such as /gone, gets the 404 too.
        web.setHandler([this](const RecordedRequest& r) -> ReplayResponse {
            // The relative img/heron.png in this page resolves against /article to /img/heron.png,
            // the path answered further down.
            if (r.path == "/article")
                return ReplayResponse::withStatus(
                    200,
                    "<html><head><title>Field notes</title></head><body><h1>Field notes</h1><p>Birds at dawn.</p>"
                    "<img src=\"img/heron.png\"><img src=\"img/missing.png\">"
                    "<img src=\"http://10.1.2.3/private.png\"></body></html>",
                    "text/html; charset=utf-8");
            if (r.path == "/plain")
                return ReplayResponse::withStatus(200, "<html><body><p>Only words.</p></body></html>", "text/html");
            if (r.path == "/img/heron.png") return ReplayResponse::withStatus(200, solidPng(64, 48, QColor(Qt::darkCyan)), "image/png");
            return ReplayResponse::withStatus(404, "not found", "text/plain");
        });
    }
    // Each call makes a new sheet on the same store, so a test can open a second one after the
    // first has closed. It dereferences store_, which is why the tests call startWithCard() before
    // it.
    URLIngestSheetView* open() {
        auto* sheet = own(new URLIngestSheetView(*store_));
        showAndExpose(sheet);
        return sheet;
    }
    QString url(const char* path) const { return web.baseUrl().toString() + QLatin1String(path); }
    // Tells only that the sheet went away in time. Whether it was accepted or rejected has to be
    // read from result().
    static bool closed(QWidget* sheet) { return waitUntil([&] { return !sheet->isVisible(); }, 10000); }
    // Lists the paths the page server was asked for, which lets a test prove that something was
    // not fetched.
    QList<QByteArray> paths() const {
        QList<QByteArray> out;
        for (const auto& r : web.requests()) out << r.path;
        return out;
    }
    ReplayServer web;
};

// Goes from refused input to refused fetches on one sheet. The blank and the unparsable address
// must leave the phase at entry; the last two pass the form, start a fetch and come back with an
// error. None of them may store a block.
TEST_F(URLIngestSheetTest, AddressChecks) {
    startWithCard();
    auto* sheet = open();
    EXPECT_EQ(sheet->width(), 420);
    auto* field = childNamed<QLineEdit>(sheet, "ingestURLField");
    auto* ingest = childNamed<QPushButton>(sheet, "ingestButton");
    EXPECT_FALSE(ingest->isEnabled());
    QTest::keyClicks(field, "   ");
    EXPECT_FALSE(ingest->isEnabled());
    // Return reaches the sheet without the button, so the disabled button does not cover it: a
    // blank address has to be ignored here too, without an error.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(sheet->phase(), URLIngestSheetView::Phase::entry);
    EXPECT_FALSE(childNamed<QLabel>(sheet, "ingestError")->isVisible());

    // This is not blank, so it gets as far as parsing; it has no scheme, which gives the message
    // without leaving entry.
    field->setText("example.com/page");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(childNamed<QLabel>(sheet, "ingestError")->text(), "Enter a valid URL including https://");
    EXPECT_EQ(sheet->phase(), URLIngestSheetView::Phase::entry);

    // A scheme the fetch refuses: its reason under the form.
    field->setText("ftp://example.com/file");
    // Created after the checks that stay in entry, so the count starts with the ftp attempt.
    // Leaving entry and coming back make 2, and the /gone attempt brings it to 4. Entry is also
    // the phase before the click, so the phase alone would not show that a fetch had ended.
    QSignalSpy phases(sheet, &URLIngestSheetView::phaseChanged);
    QTest::mouseClick(ingest, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return sheet->phase() == URLIngestSheetView::Phase::entry && phases.count() >= 2; }));
    EXPECT_TRUE(childNamed<QLabel>(sheet, "ingestError")->text().startsWith("Network error: refused: "));

    field->setText(url("/gone"));
    QTest::mouseClick(ingest, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return phases.count() >= 4; }));
    EXPECT_EQ(childNamed<QLabel>(sheet, "ingestError")->text(), "Network error: non-2xx response");
    EXPECT_TRUE(stored().isEmpty());
}

// Follows the path with images from the fetch through the picker and the thumbnails to a changed
// choice and the save. The blocks are read only after the sheet has closed.
TEST_F(URLIngestSheetTest, PickingImagesThroughTheGuard) {
    startWithCard();
    auto* sheet = open();
    QSignalSpy settled(sheet, &URLIngestSheetView::thumbnailsSettled);
    QTest::keyClicks(childNamed<QLineEdit>(sheet, "ingestURLField"), "  " + url("/article") + "\t");
    QTest::keyClick(childNamed<QLineEdit>(sheet, "ingestURLField"), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return sheet->phase() == URLIngestSheetView::Phase::pickingImages; }));
    // The sheet widens from the 420 of the form to make room for the picker.
    EXPECT_EQ(sheet->width(), 560);
    EXPECT_EQ(childNamed<QLabel>(sheet, "pickerTitle")->text(), "Select images from 127.0.0.1");
    EXPECT_EQ(childNamed<QLabel>(sheet, "pickerCaption")->text(), QStringLiteral("3 images found \u2014 tap to select"));
    auto* save = childNamed<QPushButton>(sheet, "saveImages");
    // All three images start out ticked, before it is known which thumbnails will load.
    EXPECT_EQ(save->text(), "Save 3 images + text");
    // The signal may already have been sent, and wait() would then hold out for another one, so
    // the count is looked at first.
    ASSERT_TRUE(settled.count() > 0 || settled.wait(10000));

    // The thumbnails are found in the order of the page: index 0 is heron.png, 1 the missing file
    // and 2 the private address.
    const auto thumbs = sheet->findChildren<ImageThumbnail*>();
    ASSERT_EQ(thumbs.size(), 3);
    EXPECT_EQ(thumbs[0]->state(), ImageThumbnail::State::loaded);
    EXPECT_EQ(thumbs[1]->state(), ImageThumbnail::State::failed);
    // The private address is refused by the guard: never asked.
    EXPECT_EQ(thumbs[2]->state(), ImageThumbnail::State::failed);
    for (const auto& r : web.requests()) EXPECT_FALSE(r.path.contains("private")) << r.path.toStdString();

    // The choice goes from three ticks to none and then to one, and the button's text follows each
    // step. The save must therefore store two blocks, the page first and then heron.png.
    QTest::mouseClick(childNamed<QPushButton>(sheet, "selectNone"), Qt::LeftButton);
    EXPECT_EQ(save->text(), "Save text only");
    QTest::mouseClick(thumbs[0], Qt::LeftButton);
    EXPECT_EQ(save->text(), "Save 1 image + text");
    EXPECT_TRUE(thumbs[0]->isChecked());
    QTest::mouseClick(save, Qt::LeftButton);
    ASSERT_TRUE(closed(sheet));

    const QList<Block> blocks = stored();
    ASSERT_EQ(blocks.size(), 2);
    EXPECT_EQ(blocks[0].type, BlockType::UrlIngest);
    EXPECT_EQ(blocks[0].metadata->value("url"), url("/article"));  // trimmed
    EXPECT_TRUE(blocks[0].data.textValue().contains("Birds at dawn."));
    EXPECT_EQ(blocks[1].type, BlockType::Photo);
    EXPECT_EQ(blocks[1].metadata->value("filename"), "heron.png");
}

// With no image to choose from, the picker is skipped: the sheet goes from fetching to closed and
// leaves one block behind.
TEST_F(URLIngestSheetTest, APageWithoutImagesIsSavedAtOnce) {
    startWithCard();
    auto* sheet = open();
    QTest::keyClicks(childNamed<QLineEdit>(sheet, "ingestURLField"), url("/plain"));
    QTest::keyClick(childNamed<QLineEdit>(sheet, "ingestURLField"), Qt::Key_Return);
    // The phase has to be fetching by the time the key press returns, and the disabled field keeps
    // the address from being edited while the fetch runs.
    EXPECT_EQ(sheet->phase(), URLIngestSheetView::Phase::fetching);
    EXPECT_FALSE(childNamed<QLineEdit>(sheet, "ingestURLField")->isEnabled());
    ASSERT_TRUE(closed(sheet));
    EXPECT_NE(sheet->phase(), URLIngestSheetView::Phase::pickingImages);
    const QList<Block> blocks = stored();
    ASSERT_EQ(blocks.size(), 1);
    EXPECT_TRUE(blocks[0].data.textValue().contains("Only words."));
}

// The article does have images, so with the box ticked the sheet would stop at the picker.
// Unticked, it closes without a choice and stores the page alone.
TEST_F(URLIngestSheetTest, WithoutImagesTheCentralStateFetches) {
    startWithCard();
    auto* sheet = open();
    childNamed<QCheckBox>(sheet, "ingestIncludeImages")->setChecked(false);
    QTest::keyClicks(childNamed<QLineEdit>(sheet, "ingestURLField"), url("/article"));
    QTest::mouseClick(childNamed<QPushButton>(sheet, "ingestButton"), Qt::LeftButton);
    ASSERT_TRUE(closed(sheet));
    const QList<Block> blocks = stored();
    ASSERT_EQ(blocks.size(), 1);  // the page only; no image was fetched
    EXPECT_EQ(blocks[0].type, BlockType::UrlIngest);
    // The block count could not reveal an image that was fetched and then dropped, so the requests
    // themselves are checked.
    for (const QByteArray& p : paths()) EXPECT_FALSE(p.startsWith("/img/")) << p.toStdString();
}

// Without images a page that cannot be fetched keeps the sheet open with the reason under
// the form, as the path with images does, and the form can be used again.
TEST_F(URLIngestSheetTest, WithoutImagesAPageThatCannotBeFetchedKeepsTheSheetOpen) {
    startWithCard();
    auto* sheet = open();
    childNamed<QCheckBox>(sheet, "ingestIncludeImages")->setChecked(false);
    auto* field = childNamed<QLineEdit>(sheet, "ingestURLField");
    auto* error = childNamed<QLabel>(sheet, "ingestError");
    QSignalSpy phases(sheet, &URLIngestSheetView::phaseChanged);
    field->setText(url("/gone"));
    QTest::mouseClick(childNamed<QPushButton>(sheet, "ingestButton"), Qt::LeftButton);
    // The wait also ends if the sheet closes. Closing by mistake then fails at the next line, with
    // its message, and not as a timeout.
    ASSERT_TRUE(waitUntil([&] { return phases.count() >= 2 || !sheet->isVisible(); }));
    EXPECT_TRUE(sheet->isVisible()) << "closed as if the page had been stored";
    EXPECT_EQ(sheet->phase(), URLIngestSheetView::Phase::entry);
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), "Network error: non-2xx response");
    EXPECT_TRUE(field->isEnabled());
    EXPECT_TRUE(stored().isEmpty());

    field->setText(url("/plain"));
    QTest::mouseClick(childNamed<QPushButton>(sheet, "ingestButton"), Qt::LeftButton);
    ASSERT_TRUE(closed(sheet));
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    ASSERT_EQ(stored().size(), 1);
    EXPECT_TRUE(stored().first().data.textValue().contains("Only words."));
}

// Covers the two ways out of the picker that save no image: textOnly keeps the page's text,
// pickerCancel keeps nothing. Both sheets work on the same store, so the second must leave the
// count at the 1 of the first.
TEST_F(URLIngestSheetTest, TextOnlyAndCancel) {
    startWithCard();
    auto* sheet = open();
    QTest::keyClicks(childNamed<QLineEdit>(sheet, "ingestURLField"), url("/article"));
    QTest::keyClick(childNamed<QLineEdit>(sheet, "ingestURLField"), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return sheet->phase() == URLIngestSheetView::Phase::pickingImages; }));
    QTest::mouseClick(childNamed<QPushButton>(sheet, "textOnly"), Qt::LeftButton);
    ASSERT_TRUE(closed(sheet));
    ASSERT_EQ(stored().size(), 1);

    auto* second = open();
    QTest::keyClicks(childNamed<QLineEdit>(second, "ingestURLField"), url("/article"));
    QTest::keyClick(childNamed<QLineEdit>(second, "ingestURLField"), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return second->phase() == URLIngestSheetView::Phase::pickingImages; }));
    QTest::mouseClick(childNamed<QPushButton>(second, "pickerCancel"), Qt::LeftButton);
    EXPECT_EQ(second->result(), QDialog::Rejected);
    // Gives a block that is stored late the time to turn up before the count is taken.
    settle(100);
    EXPECT_EQ(stored().size(), 1);
}

}  // namespace
}  // namespace qn::test

namespace qn::test {
namespace {

TEST_F(URLIngestSheetTest, WithoutASelectedCardTheSheetStillCloses) {
    startWithCard();
    // Cleared before the sheet is made, so the sheet never sees a selected card. The page is still
    // fetched and the sheet still ends as Accepted, but no block is stored.
    store_->setSelection(std::nullopt);
    auto* sheet = open();
    QTest::keyClicks(childNamed<QLineEdit>(sheet, "ingestURLField"), url("/plain"));
    QTest::keyClick(childNamed<QLineEdit>(sheet, "ingestURLField"), Qt::Key_Return);
    ASSERT_TRUE(closed(sheet));
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    EXPECT_TRUE(stored().isEmpty());
}

// With images ticked the sheet fetches the page itself: a page that leads to this
// machine (by a redirect or a name that resolves to it) shows the refusal under the form,
// the loopback service behind it is never asked, nothing is stored; an unresolvable name
// is a clear error too, and the sheet can be used again every time.
TEST_F(URLIngestSheetTest, AddressesLeadingToThisMachineAreRefused) {
    // A second server on its own port plays the local service. It answers whatever path it is
    // asked with a page and an image, so a fetch that got through would lead to the picker instead
    // of an error.
    ReplayServer secret;
    secret.setHandler([](const RecordedRequest&) {
        return ReplayResponse::withStatus(200, "<html><body><p>secret text</p><img src=\"s.png\"></body></html>", "text/html");
    });
    const QString port = QString::number(secret.port());
    // Three spellings of the way to that server: its own base address, the IPv6 loopback address
    // and a host name.
    const QMap<QByteArray, QString> redirects{{"/to-loopback", secret.baseUrl().toString() + "/secret"},
                                              {"/to-v6", "http://[::1]:" + port + "/secret"},
                                              {"/to-name", "http://loopback.test:" + port + "/secret"}};
    // Replaces the handler from SetUp, so web now answers with a 302 to the target listed for the
    // path. The map is captured by reference and has to live as long as web is asked.
    web.setHandler([&](const RecordedRequest& r) {
        return ReplayResponse::withStatus(302, "", "text/plain").header("Location", redirects.value(r.path).toUtf8());
    });
    startWithCard();
    auto* sheet = open();
    auto* field = childNamed<QLineEdit>(sheet, "ingestURLField");
    auto* error = childNamed<QLabel>(sheet, "ingestError");
    const QString loopback = QStringLiteral("Network error: refused: loopback addresses are not allowed");
    struct Case {
        QString address;
        QString text;
    };
    // The first three start at web, whose port the guard permits, and are refused only at the
    // redirect's target. The fourth names the local service directly, and the fifth fails at
    // resolving the name.
    const std::vector<Case> cases{
        {url("/to-loopback"), loopback},
        {url("/to-v6"), loopback},
        {url("/to-name"), loopback},
        {"http://loopback.test:" + port + "/secret", loopback},
        {"https://no-such-host.invalid/page", "Network error: could not resolve the host no-such-host.invalid"},
    };
    // Three rounds over five cases make 15 attempts on one sheet, so state left behind by an
    // earlier refusal would show.
    for (int round = 0; round < 3; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.address.toStdString());
            field->setText(c.address);
            QTest::keyClick(field, Qt::Key_Return);
            ASSERT_TRUE(waitUntil([&] { return sheet->phase() == URLIngestSheetView::Phase::entry && error->isVisible(); }));
            EXPECT_EQ(error->text(), c.text);
            // Hidden by hand, because an error still showing from this case could satisfy the wait
            // of the next one before its own fetch had ended.
            error->hide();
        }
    }
    EXPECT_TRUE(secret.requests().isEmpty()) << "a refused address was asked";
    EXPECT_TRUE(stored().isEmpty());
}

}  // namespace
}  // namespace qn::test
