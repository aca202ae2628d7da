/*
 * Checks the rules behind the map block and the map search panel as plain functions, without
 * building a widget. String metadata goes in, and a shape, texts, coordinates, a camera region or
 * a web link comes out, so most cases are tables of input and expected output. The link tests are
 * the exception: they depend on a process-wide environment variable and a stored setting, which
 * have to be set before the call and cleared afterwards. The search tests start from JSON text and
 * check how much of a malformed list survives.
 */
#include <gtest/gtest.h>

#include <QSettings>
#include <QUrlQuery>
#include <cmath>
#include <limits>

#include "ui/blocks/MapBlockRules.h"
#include "ui/blocks/MapSearchRules.h"

namespace qn::ui {
namespace {

// Keys and values are read as UTF-8, and every value stays a string. Numbers therefore reach the
// rules unparsed, which lets a case pass text such as "37,5" or "two".
BlockMetadata mapMeta(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    BlockMetadata m;
    for (const auto& [k, v] : pairs) m.insert(QString::fromUtf8(k), QString::fromUtf8(v));
    return m;
}

// The order of precedence is multi-stop, then route, then pin, then none. A stop count only wins
// from 2 upwards, and it needs no coordinates to do so. A route needs its coordinates complete:
// without dest_lat the block falls through to lat and lon, and to none if those are missing too.
// Number texts are read strictly, so a leading blank or a decimal comma makes a key unreadable.
TEST(MapBlockRules, ShapeFollowsTheFirstReadableKeys) {
    struct Case {
        const char* what;
        std::optional<BlockMetadata> metadata;
        MapShape shape;
    };
    const Case cases[] = {
        {"no metadata", std::nullopt, MapShape::none},
        {"unrelated keys", mapMeta({{"colour", "red"}}), MapShape::none},
        {"one stop is a pin", mapMeta({{"stop_count", "1"}, {"lat", "1.0"}, {"lon", "2.0"}}), MapShape::pin},
        {"negative stop count", mapMeta({{"stop_count", "-4"}, {"lat", "1.0"}, {"lon", "2.0"}}), MapShape::pin},
        {"unreadable stop count, route keys",
         mapMeta({{"stop_count", "two"}, {"origin_lat", "1"}, {"origin_lon", "2"}, {"dest_lat", "3"}, {"dest_lon", "4"}}),
         MapShape::route},
        {"route without dest_lat, pin keys",
         mapMeta({{"origin_lat", "1"}, {"origin_lon", "2"}, {"dest_lon", "4"}, {"lat", "5"}, {"lon", "6"}}), MapShape::pin},
        {"route without dest_lat", mapMeta({{"origin_lat", "1"}, {"origin_lon", "2"}, {"dest_lon", "4"}}), MapShape::none},
        {"lat with a blank", mapMeta({{"lat", " 37.0"}, {"lon", "2.0"}}), MapShape::none},
        {"lat with a comma", mapMeta({{"lat", "37,5"}, {"lon", "2.0"}}), MapShape::none},
        {"two stops", mapMeta({{"stop_count", "2"}}), MapShape::multiStop},
    };
    // The label is streamed into the failure message because all rows share this one line, and
    // EXPECT lets the remaining rows run after a mismatch.
    for (const Case& c : cases) EXPECT_EQ(MapBlockMetadata(c.metadata).shape(), c.shape) << c.what;
}

TEST(MapBlockRules, TitlesFallBackAndStopsAreBounded) {
    const MapBlockMetadata empty(std::nullopt);
    EXPECT_EQ(empty.pinTitle(), "Dropped pin");
    EXPECT_EQ(empty.originTitle(), "Start");
    EXPECT_EQ(empty.destTitle(), "End");
    // Stops are indexed from 0 but labelled from 1, so index 1 reads "Stop 2".
    EXPECT_EQ(empty.stopAddress(1), "Stop 2");
    const MapBlockMetadata legs(mapMeta({{"stop_count", "1000"}, {"leg_0_distance_mi", "12.3"},
                                      {"leg_0_duration_min", "12.5"}, {"leg_1_duration_min", "75"}}));
    EXPECT_EQ(legs.shownStops(), MapBlockMetadata::kMaxStops);
    EXPECT_EQ(legs.legDuration(0), 0);  // "12.5" is not an integer text
    EXPECT_EQ(legs.legDuration(1), 75);
    EXPECT_DOUBLE_EQ(legs.legDistance(0), 12.3);
    // Leg 5 has no keys at all, and an absent distance reads as 0, not as an error.
    EXPECT_DOUBLE_EQ(legs.legDistance(5), 0);
    // Stop 1 has no position and is skipped, so the three stops give two coordinates. An index
    // into stopCoords() is therefore not a stop number: entry 1 here is stop 2.
    const MapBlockMetadata gaps(mapMeta({{"stop_count", "3"}, {"stop_0_lat", "10"}, {"stop_0_lon", "20"},
                                      {"stop_2_lat", "11"}, {"stop_2_lon", "21"}}));
    EXPECT_EQ(gaps.stopCoords(), (QList<GeoCoordinate>{{10, 20}, {11, 21}}));
}

// Seconds are cut to whole minutes, not rounded: 59.9 gives 0 min, and 3725 is one hour plus 125
// seconds, shown as 1h 2m. Hours appear from 3600 on, even when the minutes are 0. NaN counts as
// zero, while a negative value keeps its sign.
TEST(MapBlockRules, Durations) {
    const std::pair<double, const char*> cases[] = {
        {59.9, "0 min"},  {3599, "59 min"}, {3600, "1h 0m"}, {3725, "1h 2m"},
        {std::nan(""), "0 min"}, {-120, "-2 min"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(formatDuration(seconds), text) << seconds;
    // Huge values never crash and still read as hours.
    EXPECT_TRUE(formatDuration(1e300).endsWith("m"));
    // The largest qint64 leaves no headroom, so any step that scales the minutes up as an integer
    // would overflow here.
    EXPECT_TRUE(formatMinutes(std::numeric_limits<qint64>::max()).endsWith("m"));
    // The distance comes in metres: 16093.4 / 1609.34 is 10.0 miles.
    EXPECT_EQ(routeDistanceText(16093.4, 3725), QStringLiteral("10.0 mi \u00b7 1h 2m"));
}

// A leg keeps plain minutes (75 min) while the total splits them into hours (1h 15m). The total
// disappears only when distance and duration are both zero; a single minute is enough to bring it
// back with 0.0 mi.
TEST(MapBlockRules, LegAndTotalTexts) {
    EXPECT_EQ(legText(12.3, 75), QStringLiteral("12.3 mi \u00b7 75 min"));
    EXPECT_EQ(legText(0, 0), QStringLiteral("0.0 mi \u00b7 0 min"));
    EXPECT_EQ(totalsText(12.34, 75), QStringLiteral("Total: 12.3 mi \u00b7 1h 15m"));
    EXPECT_EQ(totalsText(0.0, 0), std::nullopt);
    EXPECT_EQ(totalsText(0, 1), QStringLiteral("Total: 0.0 mi \u00b7 1 min"));
}

TEST(MapBlockRules, RegionsAndRouteKey) {
    const GeoCoordinate o{37.0, -122.0}, d{38.5, -121.25};
    // Whole degrees keep their ".0" in the key, and the origin comes before the destination, so
    // the way back would have a different key.
    EXPECT_EQ(routeKey(o, d), QStringLiteral("37.0,-122.0\u219238.5,-121.25"));
    // Each span is 1.5 times the extent plus 0.02 degrees. Latitude runs from 37 to 38.5, so 1.5 *
    // 1.5 + 0.02 = 2.27; longitude covers 0.75, which gives 1.145. The fixed part keeps two
    // identical points from producing a zero span.
    const MapRegion r = *fittingRegion({o, d});
    EXPECT_DOUBLE_EQ(r.centre.latitude, 37.75);
    EXPECT_DOUBLE_EQ(r.centre.longitude, -121.625);
    EXPECT_NEAR(r.latitudeSpan, 2.27, 1e-12);
    EXPECT_NEAR(r.longitudeSpan, 1.145, 1e-12);
    const MapRegion same = *fittingRegion({o, o});
    EXPECT_NEAR(same.latitudeSpan, 0.02, 1e-12);
    // The centre is the midpoint of the extremes, not the mean of the stops: longitudes 20, 25 and
    // 21 give 22.5, where the mean would be 22.
    const MapRegion stops = *fittingRegion({{10, 20}, {12, 25}, {11, 21}});
    EXPECT_DOUBLE_EQ(stops.centre.latitude, 11);
    EXPECT_DOUBLE_EQ(stops.centre.longitude, 22.5);
    EXPECT_NEAR(stops.latitudeSpan, 3.02, 1e-12);
    EXPECT_NEAR(stops.longitudeSpan, 7.52, 1e-12);
    EXPECT_FALSE(fittingRegion({}).has_value());
    EXPECT_EQ(pinRegion({1, 2}), (MapRegion{{1, 2}, 0.01, 0.01}));
}

// The variable belongs to the whole process, so TearDown clears it to keep the template out of
// later tests. It also runs when an ASSERT ends a test early.
class MapLinks : public ::testing::Test {
protected:
    void SetUp() override { qputenv("QN_MAPS_OPEN_URL", "https://maps.example/?{query}"); }
    void TearDown() override { qunsetenv("QN_MAPS_OPEN_URL"); }
};

TEST_F(MapLinks, PlaceTextsAreEncodedWhole) {
    // "&" and "=" in a place name would end the value: they are encoded like the rest.
    EXPECT_EQ(placeQuery(QStringLiteral("Caf\u00e9 & Bar, Paris")), "q=Caf%C3%A9%20%26%20Bar%2C%20Paris");
    EXPECT_EQ(placeQuery(QStringLiteral("a=b")), "q=a%3Db");
    // The comma between coordinates stays literal, while a comma inside a place name becomes %2C.
    EXPECT_EQ(routeQuery({37.0, -122.0}, {38.5, -121.25}), "saddr=37.0,-122.0&daddr=38.5,-121.25");
    EXPECT_EQ(placeAtQuery({40.0, -74.0}, QStringLiteral("Main Street Deli")), "ll=40.0,-74.0&q=Main%20Street%20Deli");
    const auto url = webMapURL(placeQuery(QStringLiteral("Dropped pin")));
    ASSERT_TRUE(url);
    // The query is already encoded when it enters the template; a second pass would turn %20 into
    // %2520.
    EXPECT_EQ(url->toString(QUrl::FullyEncoded), "https://maps.example/?q=Dropped%20pin");
    EXPECT_EQ(QUrlQuery(*url).queryItemValue("q", QUrl::FullyDecoded), "Dropped pin");
    const auto tricky = webMapURL(placeQuery(QStringLiteral("Tom & Jerry's = fun")));
    EXPECT_EQ(QUrlQuery(*tricky).queryItemValue("q", QUrl::FullyDecoded), "Tom & Jerry's = fun");
}

TEST_F(MapLinks, OnlyWebAddressesAreOpened) {
    for (const char* templ : {"javascript:alert({query})", "file:///tmp/{query}", "not a url {query}"}) {
        qputenv("QN_MAPS_OPEN_URL", templ);
        EXPECT_FALSE(webMapURL(QStringLiteral("q=x")).has_value()) << templ;
    }
    // With the variable cleared, the address can only come from the stored setting. Removing that
    // setting afterwards leaves neither source, and also keeps the value from reaching later
    // tests.
    qunsetenv("QN_MAPS_OPEN_URL");
    QSettings().setValue("maps/open_url_template", "https://other.example/maps?{query}");
    EXPECT_EQ(webMapURL(QStringLiteral("q=x"))->host(), "other.example");
    QSettings().remove("maps/open_url_template");
    EXPECT_TRUE(webMapURL(QStringLiteral("q=x")).has_value());  // the built-in default
}

// One element that is not an object empties the whole list, yet an empty object still counts as a
// result. Inside an object the reading is per field: a value of the wrong type is dropped and the
// entry stays.
TEST(MapSearchRules, ResultListReading) {
    const std::pair<std::optional<QString>, qsizetype> cases[] = {
        {std::nullopt, 0},
        {QStringLiteral("not json"), 0},
        {QStringLiteral("{\"name\":\"x\"}"), 0},
        {QStringLiteral("[{\"name\":\"a\"}, 1]"), 0},
        {QStringLiteral("[]"), 0},
        {QStringLiteral("[{\"name\":\"a\"},{}]"), 2},
    };
    for (const auto& [text, count] : cases) {
        const BlockData data = text ? BlockData::text(*text) : BlockData::empty();
        EXPECT_EQ(MapSearchRules::results(data).size(), count) << text.value_or("<none>").toStdString();
    }
    const auto list = MapSearchRules::results(BlockData::text(QStringLiteral(
        R"([{"name":"Main Street Deli","address":"1 Main St","lat":40,"lon":-74.0,"distance_mi":12,"phone":"+1 555"},)"
        R"({"name":7,"lat":"40","lon":-74,"distance_mi":"1.2"}])")));
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].distanceText(), QStringLiteral("12.0 mi"));
    EXPECT_TRUE(list[0].hasMarker());
    EXPECT_EQ(list[1].name, std::nullopt);          // a number is not a name
    EXPECT_EQ(list[1].position(), std::nullopt);     // a string is not a latitude
    EXPECT_EQ(list[1].distanceText(), std::nullopt);
    // Without a readable latitude there is no position, and so nothing to link to.
    EXPECT_FALSE(list[1].link().has_value());
}

TEST(MapSearchRules, HeaderToggleAndRegion) {
    EXPECT_EQ(MapSearchRules::title(std::nullopt), "Search");
    // Only a missing query falls back to "Search"; an empty one is kept as it is. The near line
    // and the badge instead treat empty text as absent.
    EXPECT_EQ(MapSearchRules::title(mapMeta({{"query", ""}})), "");
    EXPECT_EQ(MapSearchRules::nearLine(mapMeta({{"near", ""}})), std::nullopt);
    EXPECT_EQ(MapSearchRules::nearLine(mapMeta({{"near", "Boston"}})), QStringLiteral("near Boston"));
    EXPECT_EQ(MapSearchRules::badge(mapMeta({{"result_count", "1"}})), QStringLiteral("1 results"));
    EXPECT_EQ(MapSearchRules::badge(mapMeta({{"result_count", ""}})), std::nullopt);
    EXPECT_FALSE(MapSearchRules::hasToggle(3));
    EXPECT_TRUE(MapSearchRules::hasToggle(4));
    EXPECT_EQ(MapSearchRules::toggleText(4, false), "Show all 4 results");
    EXPECT_EQ(MapSearchRules::toggleText(4, true), "Show less");
    EXPECT_EQ(MapSearchRules::shownCount(4, false), 3);
    EXPECT_EQ(MapSearchRules::shownCount(4, true), 4);

    // The name has a default so that a case can pass nullopt explicitly to get a place without
    // one.
    auto at = [](double lat, double lon, std::optional<QString> name = QStringLiteral("p")) {
        MapSearchResult r;
        r.lat = lat;
        r.lon = lon;
        r.name = name;
        return r;
    };
    EXPECT_EQ(MapSearchRules::region({}), (MapRegion{{0, 0}, 0.1, 0.1}));
    // A place without a name has no marker and does not move the camera.
    EXPECT_EQ(MapSearchRules::region({at(5, 5, std::nullopt)}), (MapRegion{{0, 0}, 0.1, 0.1}));
    const MapRegion one = MapSearchRules::region({at(40.0, -74.0)});
    EXPECT_NEAR(one.latitudeSpan, 0.02, 1e-12);
    // The padding matches the block regions: an extent of 1 degree gives 1.5 + 0.02 = 1.52.
    const MapRegion two = MapSearchRules::region({at(40.0, -74.0), at(41.0, -73.0)});
    EXPECT_DOUBLE_EQ(two.centre.latitude, 40.5);
    EXPECT_DOUBLE_EQ(two.centre.longitude, -73.5);
    EXPECT_NEAR(two.latitudeSpan, 1.52, 1e-12);
}

}  // namespace
}  // namespace qn::ui
