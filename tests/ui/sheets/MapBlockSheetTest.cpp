// The "Add Map" sheet against a loopback geocoder: trimming, Return, busy state, errors,
// routes and the current location.

#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

#include "ui/SelectedCardFixture.h"
#include "ui/sheets/MapBlockSheet.h"
#include "app/store/MapBlockService.h"

namespace qn::test {
namespace {

using ui::MapBlockSheet;

// Typed text goes from the sheet to the replayed geocoder in maps, and a found place comes back as
// a block on the selected card. The tests look at both ends: searched() for what was asked,
// stored() for what was added.
class MapBlockSheetTest : public SelectedCardFixture {
protected:
    void SetUp() override {
        SelectedCardFixture::SetUp();
        // Answers are keyed by the query text, so a name that is not entered here, such as
        // "Atlantis", finds nothing. The base SetUp() runs before anything is entered.
        maps.places.insert("Paris", QJsonArray{nominatimPlace("Paris", 48.8566, 2.3522,
                                                              QJsonObject{{"city", "Paris"}, {"state", "Ile-de-France"}})});
        maps.places.insert("Lyon", QJsonArray{nominatimPlace("Lyon", 45.76, 4.83, QJsonObject{{"city", "Lyon"}})});
    }
    MapBlockSheet* open() {
        auto* sheet = own(new MapBlockSheet(*store_));
        showAndExpose(sheet);
        return sheet;
    }
    // A successful add closes the sheet while a failed one leaves it open, so this doubles as the
    // wait for success. It gives false when 5 seconds pass with the sheet still visible.
    static bool closed(MapBlockSheet* sheet) {
        return waitUntil([&] { return !sheet->isVisible(); }, 5000);
    }
    // The search terms sent so far, in order of arrival and with the URL encoding undone, so they
    // compare directly with plain text.
    QStringList searched() const {
        QStringList out;
        for (const auto& r : maps.requestsTo("/search"))
            out << MapReplay::query(r).queryItemValue("q", QUrl::FullyDecoded);
        return out;
    }
};

TEST_F(MapBlockSheetTest, APinForTheTrimmedAddress) {
    startWithCard();
    auto* sheet = open();
    EXPECT_EQ(sheet->width(), 400);
    auto* field = childNamed<QLineEdit>(sheet, "mapAddress");
    auto* add = childNamed<QPushButton>(sheet, "mapAddPin");
    EXPECT_FALSE(add->isEnabled());
    QTest::keyClicks(field, " \t ");
    EXPECT_FALSE(add->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(searched().isEmpty());
    // Not being busy shows that no add has begun, so the empty request list above is not just a
    // matter of looking too early.
    EXPECT_FALSE(sheet->isBusy());

    // The blanks typed before are still in the field and have to go before the next text.
    field->clear();
    QTest::keyClicks(field, "  Paris\t");
    EXPECT_TRUE(add->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(closed(sheet));
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    // "  Paris\t" was typed, but "Paris" is what the geocoder received: trimming happens before
    // the request is sent.
    EXPECT_EQ(searched(), QStringList{"Paris"});
    const QList<Block> blocks = stored();
    ASSERT_EQ(blocks.size(), 1);
    EXPECT_EQ(blocks[0].type, BlockType::Map);
    EXPECT_EQ(blocks[0].metadata->value("address"), "Paris, Paris, Ile-de-France");  // name, city, state
}

TEST_F(MapBlockSheetTest, ReturnDuringAnAddStartsNoSecondOne) {
    startWithCard();
    // The geocoder answers slowly.
    maps.server.enqueue([] {
        ReplayResponse r = ReplayResponse::withStatus(
            200, QJsonDocument(QJsonArray{nominatimPlace("Paris", 48.8566, 2.3522, QJsonObject{{"city", "Paris"}})})
                     .toJson(QJsonDocument::Compact));
        // Holds the answer back for 400 ms, which keeps the sheet busy long enough for the checks
        // and the extra key presses below.
        r.headPauseMs = 400;
        return r;
    }());
    auto* sheet = open();
    auto* field = childNamed<QLineEdit>(sheet, "mapAddress");
    QTest::keyClicks(field, "Paris");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(sheet->isBusy());
    EXPECT_FALSE(childNamed<QPushButton>(sheet, "mapAddPin")->isEnabled());
    auto* here = childNamed<QPushButton>(sheet, "mapMyLocation");
    EXPECT_FALSE(here->isEnabled());
    EXPECT_EQ(here->text(), QStringLiteral("\u25cc Locating\u2026"));
    // These go to the address field and not to the disabled button, so the button's state alone
    // would not stop them. One search and one block at the end show that the sheet ignored both.
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(closed(sheet));
    EXPECT_EQ(searched().size(), 1);
    EXPECT_EQ(stored().size(), 1);
}

TEST_F(MapBlockSheetTest, AFailureShowsItsTextAndTheNextAddClearsIt) {
    startWithCard();
    auto* sheet = open();
    auto* field = childNamed<QLineEdit>(sheet, "mapAddress");
    QSignalSpy failed(sheet, &MapBlockSheet::addFailed);
    QTest::keyClicks(field, "Atlantis");
    QTest::mouseClick(childNamed<QPushButton>(sheet, "mapAddPin"), Qt::LeftButton);
    ASSERT_TRUE(failed.wait(5000));
    auto* error = childNamed<QLabel>(sheet, "mapError");
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), QStringLiteral("Address not found \u2014 try a more specific location."));
    EXPECT_FALSE(sheet->isBusy());
    // The typed text survives the failure, and the next click uses it again without any typing.
    EXPECT_EQ(field->text(), "Atlantis");

    // The geocoder itself failing shows its own text.
    maps.geocoderStatus = 503;
    QTest::mouseClick(childNamed<QPushButton>(sheet, "mapAddPin"), Qt::LeftButton);
    // wait() needs a signal emitted after it is called, so the failure recorded earlier does not
    // satisfy it.
    ASSERT_TRUE(failed.wait(5000));
    EXPECT_NE(error->text(), QStringLiteral("Address not found \u2014 try a more specific location."));
    // The text is meant for the user, so the server's host must not appear in it.
    EXPECT_FALSE(error->text().contains("127.0.0.1"));
    maps.geocoderStatus = 200;

    field->setText("Paris");
    QTest::mouseClick(childNamed<QPushButton>(sheet, "mapAddPin"), Qt::LeftButton);
    // Checked before the event loop runs again, so the label is hidden at the click itself and not
    // when the answer arrives.
    EXPECT_FALSE(error->isVisible());  // gone as soon as the add starts
    ASSERT_TRUE(closed(sheet));
    EXPECT_EQ(stored().size(), 1);
}

TEST_F(MapBlockSheetTest, RoutesNeedBothEndsAndKeepThePinText) {
    startWithCard();
    auto* sheet = open();
    QTest::keyClicks(childNamed<QLineEdit>(sheet, "mapAddress"), "Paris");
    QTest::mouseClick(childNamed<QPushButton>(sheet, "segmentRoute"), Qt::LeftButton);
    EXPECT_EQ(sheet->mode(), ui::MapSheetRules::Mode::route);
    auto* origin = childNamed<QLineEdit>(sheet, "mapOrigin");
    auto* destination = childNamed<QLineEdit>(sheet, "mapDestination");
    auto* add = childNamed<QPushButton>(sheet, "mapAddRoute");
    EXPECT_FALSE(childNamed<QPushButton>(sheet, "mapMyLocation")->isVisible());
    QTest::keyClicks(origin, "Paris");
    EXPECT_FALSE(add->isEnabled());
    // Return is tried in both fields while the destination is empty; neither may send a search,
    // not even for the origin that is filled in.
    QTest::keyClick(origin, Qt::Key_Return);
    QTest::keyClick(destination, Qt::Key_Return);
    EXPECT_TRUE(searched().isEmpty());

    // Back and forth keeps the typed place.
    QTest::mouseClick(childNamed<QPushButton>(sheet, "segmentPin"), Qt::LeftButton);
    EXPECT_EQ(childNamed<QLineEdit>(sheet, "mapAddress")->text(), "Paris");
    QTest::mouseClick(childNamed<QPushButton>(sheet, "segmentRoute"), Qt::LeftButton);

    QTest::keyClicks(destination, " Lyon ");
    EXPECT_TRUE(add->isEnabled());
    QTest::keyClick(destination, Qt::Key_Return);
    ASSERT_TRUE(closed(sheet));
    // The origin is looked up before the destination. The text left in the pin field causes no
    // search of its own, or there would be three entries.
    EXPECT_EQ(searched(), (QStringList{"Paris", "Lyon"}));
    const QList<Block> blocks = stored();
    ASSERT_EQ(blocks.size(), 1);
    // The test picks no way of travelling, so this is the default.
    EXPECT_EQ(blocks[0].metadata->value("route_mode"), "driving");
    // The place's name followed by its city; this place has no state, so the third part seen for
    // Paris is absent.
    EXPECT_EQ(blocks[0].metadata->value("dest_address"), "Lyon, Lyon");
}

TEST_F(MapBlockSheetTest, MyLocationClosesAtOnce) {
    startWithCard();
    auto* sheet = open();
    QTest::mouseClick(childNamed<QPushButton>(sheet, "mapMyLocation"), Qt::LeftButton);
    // Checked directly after the click, so the sheet closes without waiting for a location.
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    // The request runs on in the central state, which reports it by a toast.
    EXPECT_NE(store_->maps().locationManager(), nullptr);
    // The longer limit leaves room for the location request to fail in its own time, after the
    // sheet has gone.
    ASSERT_TRUE(waitUntil([&] { return store_->toastMessage().has_value(); }, 15000));
    // The test run is expected to have no location to offer. The reason after the colon varies, so
    // just the beginning is compared.
    EXPECT_TRUE(store_->toastMessage()->startsWith("Location unavailable: "));
}

TEST_F(MapBlockSheetTest, CancelClosesWithoutAdding) {
    startWithCard();
    auto* sheet = open();
    QTest::mouseClick(childNamed<QPushButton>(sheet, "mapCancel"), Qt::LeftButton);
    // Leaving by Cancel is reported as Rejected, which sets it apart from the adds above that end
    // as Accepted.
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
    EXPECT_TRUE(stored().isEmpty());
}

}  // namespace
}  // namespace qn::test
