// The store's map block operations against loopback map services and an NMEA feed.

#include "AppStoreFixture.h"
#include "maps/MapReplay.h"
#include "maps/NmeaFeed.h"
#include "support/AwaitTask.h"
#include "app/store/MapBlockService.h"
#include "app/store/AppStoreOptions.h"
#include "support/StoreDatabase.h"

namespace qn {
namespace {

using test::AppStoreFixture;
using test::awaitTask;
using test::MapReplay;
using test::nominatimPlace;

// Drives the store's map block operations from lookup to stored block: addresses go to a replayed
// geocoder on loopback, positions come from an NMEA feed, and the results are read back from the
// database and the toast. startMaps wires both into the store's options, saves two cards and
// selects the first, so it must run before any request or read. Changing replay_ between calls
// changes what the next lookup meets. The replay and the feed belong to the fixture and outlive
// the store, which TearDown drops first.
class AppStoreMaps : public AppStoreFixture {
protected:
    AppStore& startMaps() {
        // Paris has two candidates and the tests expect the first one's coordinates, so the order
        // in this array matters. Its empty name makes the address come from city and state.
        replay_.places.insert("Paris", QJsonArray{nominatimPlace("", 48.8566, 2.3522,
                                                                 {{"city", "Paris"}, {"state", "Île-de-France"}}),
                                                  nominatimPlace("Elsewhere", 1, 1, {})});
        replay_.places.insert("Plain", QJsonArray{nominatimPlace("", 12, 0.00005, {})});
        a_ = card("A");
        b_ = card("B");
        AppStore::Options o = options();
        o.mapSettings = [this] { return replay_.settings(); };
        // The lambdas can run after startMaps has returned, when this local is gone, so both
        // capture it by value.
        const QByteArray source = feed_.source();
        o.location = [source] {
            LocationManager::Options l;
            l.source = [source](QObject* parent) {
                // Qt's nmea plugin reads its sentences from the place named in nmea.source. The
                // parent passed in owns the new source.
                return QGeoPositionInfoSource::createSource(
                    "nmea", QVariantMap{{"nmea.source", QString::fromLatin1(source)}}, parent);
            };
            l.updateTimeoutMs = 5000;
            l.deadlineMs = 10000;
            return l;
        };
        // The cards must be stored before the store opens the database. startQuiet would not do
        // here, because it starts with the plain options() and so without the replay and the feed.
        prepareQuiet({a_, b_});
        store_ = std::make_unique<AppStore>(o);
        waitForCardList(*store_);
        store_->setSelection(SidebarSelection::card(a_.id));
        return *store_;
    }
    // Reads the saved row, not the store's list in memory. The card must be stored, as the result
    // is dereferenced.
    QList<Block> blocksOf(const CardRecord& c) { return blocks(test::storeDb(*store_)->fetchCard(c.id)->bodyJSON); }

    MapReplay replay_;
    test::NmeaFeed feed_;
    CardRecord a_, b_;
};

TEST_F(AppStoreMaps, AddressPinsAndRoutesLandOnTheCardSelectedAtTheStart) {
    AppStore& store = startMaps();
    awaitTask(store.maps().addMapBlock(QStringLiteral("Paris")));
    EXPECT_EQ(store.toastMessage(), "Location added");
    QList<Block> list = blocksOf(a_);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].type, BlockType::Map);
    EXPECT_TRUE(list[0].data.isEmpty());
    EXPECT_EQ(list[0].metadata, (BlockMetadata{{"lat", "48.8566"}, {"lon", "2.3522"},
                                               {"address", QStringLiteral("Paris, Île-de-France")}}));

    // The selection moves while the origin is looked up: the route still lands on A.
    store.setToastMessage(std::nullopt);
    // The task is held, not awaited, so that the selection can change while it is under way.
    auto task = store.maps().addMapRoute(QStringLiteral("Plain"), QStringLiteral("Paris"), QStringLiteral("driving"));
    store.setSelection(SidebarSelection::card(b_.id));
    awaitTask(std::move(task));
    EXPECT_EQ(store.toastMessage(), "Route added");
    list = blocksOf(a_);
    ASSERT_EQ(list.size(), 2);
    // Coordinates are stored as text: Plain's 12 becomes "12.0" and its 0.00005 becomes "5e-05".
    // Its address is the query itself, since the reply has neither a name nor address parts.
    EXPECT_EQ(list[1].metadata, (BlockMetadata{{"origin_lat", "12.0"},
                                               {"origin_lon", "5e-05"},
                                               {"origin_address", "Plain"},
                                               {"dest_lat", "48.8566"},
                                               {"dest_lon", "2.3522"},
                                               {"dest_address", QStringLiteral("Paris, Île-de-France")},
                                               {"route_mode", "driving"}}));
    EXPECT_TRUE(blocksOf(b_).isEmpty());
    // The stored search text follows the new block.
    EXPECT_TRUE(test::storeDb(store)->fetchCard(a_.id)->bodyText.contains("Paris"));
}

TEST_F(AppStoreMaps, FailuresWriteNothing) {
    AppStore& store = startMaps();
    // A try block instead of EXPECT_THROW, because the error's case and message are checked as
    // well.
    try {
        // Only the destination is unknown to the replay. One end that resolves is not enough, and
        // no half route is written.
        awaitTask(store.maps().addMapRoute(QStringLiteral("Paris"), QStringLiteral("Atlantis"), QStringLiteral("driving")));
        FAIL() << "MapError expected";
    } catch (const MapBlockService::MapError& e) {
        EXPECT_EQ(e.errorCase(), MapBlockService::MapError::Case::geocodeFailed);
        EXPECT_EQ(e.message(), QStringLiteral("Address not found — try a more specific location."));
    }
    // The geocoder's own failure reaches the caller.
    replay_.geocoderStatus = 503;
    // A 503 arrives as MapServiceError, not as the MapError of an address without a match, so a
    // caller can tell the two apart.
    EXPECT_THROW(awaitTask(store.maps().addMapBlock(QStringLiteral("Paris"))), MapServiceError);
    replay_.geocoderStatus = 200;
    // A body that cannot be read stays as it is, and the caller hears of it.
    CardRecord broken = *test::storeDb(store)->fetchCard(b_.id);
    // There is no block list here to append to; the error must come before anything is written
    // over the text.
    broken.bodyJSON = QStringLiteral("not a body");
    test::storeDb(store)->updateCard(broken);
    store.setSelection(SidebarSelection::card(b_.id));
    EXPECT_THROW(awaitTask(store.maps().addMapBlock(QStringLiteral("Paris"))), qn::Error);
    EXPECT_EQ(test::storeDb(store)->fetchCard(b_.id)->bodyJSON, "not a body");
    // Card A was selected during the two earlier failures, so its empty body covers both.
    EXPECT_TRUE(blocksOf(a_).isEmpty());
    EXPECT_FALSE(store.toastMessage());

    // A folder selected: nothing at all.
    store.setSelection(SidebarSelection::folder(QStringLiteral("root")));
    // Earlier steps have already sent requests, so only a change in the number counts.
    const int before = static_cast<int>(replay_.server.requests().size());
    awaitTask(store.maps().addMapBlock(QStringLiteral("Paris")));
    store.maps().addMapBlock();
    EXPECT_EQ(replay_.server.requests().size(), before);
    // A null manager shows that the form without an address did not begin to look for a position.
    EXPECT_EQ(store.maps().locationManager(), nullptr);
}

TEST_F(AppStoreMaps, CurrentLocationPinsTheFixAndReportsFailures) {
    AppStore& store = startMaps();
    replay_.reverse = nominatimPlace("Marienplatz", 48.1173, 11.5167, {{"city", "München"}, {"state", "Bayern"},
                                                                        {"country", "Deutschland"}});
    // There is no task to await here: the position arrives later through the event loop, and the
    // toast is the sign that the work has ended.
    store.maps().addMapBlock();
    EXPECT_NE(store.maps().locationManager(), nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return feed_.connected(); }, 5000));
    for (int s = 0; s < 4; ++s) feed_.send(test::rmc(40 + s));
    ASSERT_TRUE(test::waitUntil([&] { return store.toastMessage().has_value(); }, 10000));
    EXPECT_EQ(store.toastMessage(), "Location added");
    // The manager lives for one request: present after the call, null again once the pin is
    // stored.
    EXPECT_EQ(store.maps().locationManager(), nullptr);
    const QList<Block> list = blocksOf(a_);
    ASSERT_EQ(list.size(), 1);
    // The name leads, then city and state; the country in the reply is left out.
    EXPECT_EQ(list[0].metadata->value("address"), QStringLiteral("Marienplatz, München, Bayern"));
    EXPECT_EQ(list[0].metadata->value("lat").left(5), "48.11");

    // No source: the reason is in the toast and nothing is written.
    store.setToastMessage(std::nullopt);
    AppStore::Options o = options();
    o.location = [] {
        LocationManager::Options l;
        l.source = [](QObject*) -> QGeoPositionInfoSource* { return nullptr; };
        return l;
    };
    // The old store goes before the new one is built, so that the two do not hold the same
    // database at once. The reference named store is dangling from here on, hence store_ below.
    store_.reset();
    store_ = std::make_unique<AppStore>(o);
    waitForCardList(*store_);
    store_->setSelection(SidebarSelection::card(a_.id));
    store_->maps().addMapBlock();
    ASSERT_TRUE(test::waitUntil([&] { return store_->toastMessage().has_value(); }, 5000));
    EXPECT_EQ(store_->toastMessage(), "Location unavailable: Location services are not available");
    // The new store opened the same database, so the pin from the first half is still there and is
    // the only block.
    EXPECT_EQ(blocksOf(a_).size(), 1);
}

}  // namespace
}  // namespace qn
