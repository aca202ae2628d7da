// The map block service built on its own, against loopback map services and an NMEA feed.

#include "ServiceFixture.h"
#include "maps/MapReplay.h"
#include "maps/NmeaFeed.h"
#include "support/AwaitTask.h"
#include "app/store/MapBlockService.h"

namespace qn {
namespace {

using test::ServiceFixture;
using test::awaitTask;
using test::MapReplay;
using test::nominatimPlace;

// Drives the service through its public calls and judges it by what ends up in the card's stored
// body and in the last toast. startMaps loads the replayed places, inserts both cards, builds the
// service through makeMaps and selects A; a test then awaits the returned task, or waits for a
// toast when the position comes from the feed, and reads the body back with blocksOf. The
// selection is shared with the running service, so a test steers it by changing selection_ between
// calls or in the middle of one.
class MapBlockServiceTest : public ServiceFixture {
protected:
    // The service goes first because it was built on the writer, toasts and selection that the
    // base fixture provides.
    void TearDown() override {
        maps_.reset();
        ServiceFixture::TearDown();
    }
    // Two cards A and B, A selected, and the service on the loopback map services and the
    // NMEA feed.
    MapBlockService& startMaps() {
        // Two candidates come back for Paris. The tests expect 48.8566, 2.3522 and an address made
        // of city and state, so the first candidate must win.
        replay_.places.insert("Paris", QJsonArray{nominatimPlace("", 48.8566, 2.3522,
                                                                 {{"city", "Paris"}, {"state", "Île-de-France"}}),
                                                  nominatimPlace("Elsewhere", 1, 1, {})});
        // A place without address parts has to be named by the typed text, and its small longitude
        // brings out the exponent form, 5e-05.
        replay_.places.insert("Plain", QJsonArray{nominatimPlace("", 12, 0.00005, {})});
        a_ = card("A");
        b_ = card("B");
        db_->insertCard(a_);
        db_->insertCard(b_);
        // Copied into a local so that the nested lambdas hold the bytes by value and do not reach
        // back into the fixture.
        const QByteArray source = feed_.source();
        makeMaps([source] {
            LocationManager::Options l;
            l.source = [source](QObject* parent) {
                return QGeoPositionInfoSource::createSource(
                    "nmea", QVariantMap{{"nmea.source", QString::fromLatin1(source)}}, parent);
            };
            l.updateTimeoutMs = 5000;
            l.deadlineMs = 10000;
            return l;
        });
        selection_.cardID = a_.id;
        // The reference lasts until the next makeMaps or TearDown. After a rebuild, go through
        // maps_ instead.
        return *maps_;
    }
    // Destroys the old service before building the new one, so two of them do not work on the same
    // selection at once.
    void makeMaps(std::function<LocationManager::Options()> location) {
        maps_.reset();
        maps_ = std::make_unique<MapBlockService>(
            *writer_, toasts_, selection_, [this] { return replay_.settings(); }, std::move(location));
    }
    // Reads the card again from the database, since a_ and b_ keep the state they had at
    // insertion. The card must exist, because the fetched result is dereferenced.
    QList<Block> blocksOf(const CardRecord& c) { return blocks(db_->fetchCard(c.id)->bodyJSON); }

    MapReplay replay_;
    test::NmeaFeed feed_;
    CardRecord a_, b_;
    // Declared last and so destroyed first, ahead of replay_, which the settings function reads.
    std::unique_ptr<MapBlockService> maps_;
};

TEST_F(MapBlockServiceTest, AddressPinsAndRoutesLandOnTheCardSelectedAtTheStart) {
    MapBlockService& maps = startMaps();
    awaitTask(maps.addMapBlock(QStringLiteral("Paris")));
    EXPECT_EQ(toasts_.last(), "Location added");
    QList<Block> list = blocksOf(a_);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].type, BlockType::Map);
    EXPECT_TRUE(list[0].data.isEmpty());
    EXPECT_EQ(list[0].metadata, (BlockMetadata{{"lat", "48.8566"}, {"lon", "2.3522"},
                                               {"address", QStringLiteral("Paris, Île-de-France")}}));

    // The selection moves while the origin is looked up: the route still lands on A.
    toasts_.clear();
    // The task is held in a variable so that the selection can change before it is awaited; the
    // target card must therefore be fixed when the call starts.
    auto task = maps.addMapRoute(QStringLiteral("Plain"), QStringLiteral("Paris"), QStringLiteral("driving"));
    selection_.cardID = b_.id;
    awaitTask(std::move(task));
    EXPECT_EQ(toasts_.last(), "Route added");
    list = blocksOf(a_);
    ASSERT_EQ(list.size(), 2);
    // Coordinates are stored as text: 12 becomes "12.0" and 0.00005 becomes "5e-05".
    EXPECT_EQ(list[1].metadata, (BlockMetadata{{"origin_lat", "12.0"},
                                               {"origin_lon", "5e-05"},
                                               {"origin_address", "Plain"},
                                               {"dest_lat", "48.8566"},
                                               {"dest_lon", "2.3522"},
                                               {"dest_address", QStringLiteral("Paris, Île-de-France")},
                                               {"route_mode", "driving"}}));
    EXPECT_TRUE(blocksOf(b_).isEmpty());
    // The stored search text follows the new block.
    EXPECT_TRUE(db_->fetchCard(a_.id)->bodyText.contains("Paris"));
}

TEST_F(MapBlockServiceTest, FailuresWriteNothing) {
    MapBlockService& maps = startMaps();
    // Caught by hand rather than with EXPECT_THROW, because the case and the message are checked
    // too.
    try {
        // The origin is found and the destination is not, so a route with one good end must leave
        // no block behind.
        awaitTask(maps.addMapRoute(QStringLiteral("Paris"), QStringLiteral("Atlantis"), QStringLiteral("driving")));
        FAIL() << "MapError expected";
    } catch (const MapBlockService::MapError& e) {
        EXPECT_EQ(e.errorCase(), MapBlockService::MapError::Case::geocodeFailed);
        EXPECT_EQ(e.message(), QStringLiteral("Address not found — try a more specific location."));
    }
    // The geocoder's own failure reaches the caller.
    replay_.geocoderStatus = 503;
    EXPECT_THROW(awaitTask(maps.addMapBlock(QStringLiteral("Paris"))), MapServiceError);
    // The geocoder has to work again here, or the next failure would not come from the unreadable
    // body.
    replay_.geocoderStatus = 200;
    // A body that cannot be read stays as it is, and the caller hears of it.
    CardRecord broken = *db_->fetchCard(b_.id);
    broken.bodyJSON = QStringLiteral("not a body");
    db_->updateCard(broken);
    selection_.cardID = b_.id;
    EXPECT_THROW(awaitTask(maps.addMapBlock(QStringLiteral("Paris"))), qn::Error);
    EXPECT_EQ(db_->fetchCard(b_.id)->bodyJSON, "not a body");
    EXPECT_TRUE(blocksOf(a_).isEmpty());
    // Errors travel to the caller as exceptions, and a toast is not raised for them as well.
    EXPECT_FALSE(toasts_.last());

    // A folder selected: nothing at all.
    selection_.cardID.reset();
    // The request count is taken before both calls, so an unchanged count shows that neither the
    // address nor the current-location variant asked a service.
    const int before = static_cast<int>(replay_.server.requests().size());
    awaitTask(maps.addMapBlock(QStringLiteral("Paris")));
    maps.addMapBlock();
    EXPECT_EQ(replay_.server.requests().size(), before);
    EXPECT_EQ(maps.locationManager(), nullptr);
}

TEST_F(MapBlockServiceTest, CurrentLocationPinsTheFixAndReportsFailures) {
    MapBlockService& maps = startMaps();
    replay_.reverse = nominatimPlace("Marienplatz", 48.1173, 11.5167, {{"city", "München"}, {"state", "Bayern"},
                                                                        {"country", "Deutschland"}});
    maps.addMapBlock();
    // The location manager exists while a fix is awaited and is gone once the outcome has been
    // reported, as the check after the toast shows.
    EXPECT_NE(maps.locationManager(), nullptr);
    // Positions are sent after the source has connected, so that there is a reader for them.
    ASSERT_TRUE(test::waitUntil([&] { return feed_.connected(); }, 5000));
    for (int s = 0; s < 4; ++s) feed_.send(test::rmc(40 + s));
    ASSERT_TRUE(test::waitUntil([&] { return toasts_.last().has_value(); }, 10000));
    EXPECT_EQ(toasts_.last(), "Location added");
    EXPECT_EQ(maps.locationManager(), nullptr);
    const QList<Block> list = blocksOf(a_);
    ASSERT_EQ(list.size(), 1);
    // Name, city and state make up the address; the country is left out.
    EXPECT_EQ(list[0].metadata->value("address"), QStringLiteral("Marienplatz, München, Bayern"));
    // Comparing five characters leaves the later digits of the converted position open.
    EXPECT_EQ(list[0].metadata->value("lat").left(5), "48.11");

    // No source: the reason is in the toast and nothing is written.
    toasts_.clear();
    // This destroys the service that maps refers to, which is why the call below uses maps_.
    makeMaps([] {
        LocationManager::Options l;
        l.source = [](QObject*) -> QGeoPositionInfoSource* { return nullptr; };
        return l;
    });
    selection_.cardID = a_.id;
    maps_->addMapBlock();
    ASSERT_TRUE(test::waitUntil([&] { return toasts_.last().has_value(); }, 5000));
    EXPECT_EQ(toasts_.last(), "Location unavailable: Location services are not available");
    // The one block is the pin from the first half of the test.
    EXPECT_EQ(blocksOf(a_).size(), 1);
}

}  // namespace
}  // namespace qn
