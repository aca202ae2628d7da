// The HTTP map services against a loopback server answering in the geocoder's and the
// router's wire formats: what is asked, how answers are read, and how failures end.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>
#include <cmath>

#include "MapReplay.h"
#include "core/Cancel.h"
#include "maps/GeoDistance.h"
#include "maps/MapServices.h"
#include "support/AwaitTask.h"

namespace qn {
namespace {

using test::MapReplay;
using test::nominatimPlace;
using test::ReplayResponse;
using test::awaitTask;

// Address in the geocoder's own keys, shared by the geocode and searchNear tests. The geocode test
// expects road to come back as thoroughfare, city as locality, state as administrativeArea and
// postcode as postalCode.
const QJsonObject kParisAddress{{"tourism", "Eiffel Tower"}, {"house_number", "5"}, {"road", "Avenue Anatole France"},
                                {"city", "Paris"},          {"state", "Île-de-France"}, {"postcode", "75007"},
                                {"country", "France"},      {"country_code", "fr"}};

TEST(MapServices, GeocodeAsksTheSearchEndpointAndMapsTheFields) {
    MapReplay replay;
    // The second place has an empty name and an address without a city, so one answer covers both
    // the full mapping and the fallbacks for absent fields.
    replay.places.insert("Eiffel Tower, Paris",
                         QJsonArray{nominatimPlace("Eiffel Tower", 48.8583701, 2.2944813, kParisAddress, "attraction"),
                                    nominatimPlace("", 1, 2, QJsonObject{{"road", "Rue X"}, {"house_number", "3"}})});
    const MapServices services(replay.settings());
    const QList<Placemark> found = awaitTask(services.geocode("Eiffel Tower, Paris"));
    // An assertion and not an expectation, because the lines below index both entries.
    ASSERT_EQ(found.size(), 2);
    const Placemark& p = found[0];
    ASSERT_TRUE(p.location);
    // Exact equality on doubles: a coordinate has to come through the JSON without losing a digit.
    EXPECT_EQ(p.location->latitude, 48.8583701);
    EXPECT_EQ(p.location->longitude, 2.2944813);
    EXPECT_EQ(p.name, "Eiffel Tower");
    EXPECT_EQ(p.thoroughfare, "Avenue Anatole France");
    EXPECT_EQ(p.locality, "Paris");
    EXPECT_EQ(p.administrativeArea, QStringLiteral("Île-de-France"));
    EXPECT_EQ(p.postalCode, "75007");
    EXPECT_EQ(p.country, "France");
    // The display name takes the name, locality and state; road, house number, postcode and
    // country are left out.
    EXPECT_EQ(p.displayName(), QStringLiteral("Eiffel Tower, Paris, Île-de-France"));
    EXPECT_TRUE(p.title.startsWith("Eiffel Tower, 5, Avenue Anatole France"));
    // Without a name, the house number and road name the place.
    EXPECT_EQ(found[1].name, "3 Rue X");
    // A field the address does not hold stays unset, so it tests as false.
    EXPECT_FALSE(found[1].locality);

    const auto requests = replay.requestsTo("/search");
    ASSERT_EQ(requests.size(), 1);
    const QUrlQuery q = MapReplay::query(requests[0]);
    // FullyDecoded undoes the percent-encoding of the URL, which lets the comparison use the text
    // as it was passed in.
    EXPECT_EQ(q.queryItemValue("q", QUrl::FullyDecoded), "Eiffel Tower, Paris");
    EXPECT_EQ(q.queryItemValue("format"), "jsonv2");
    EXPECT_EQ(q.queryItemValue("addressdetails"), "1");
    EXPECT_EQ(q.queryItemValue("extratags"), "1");
    EXPECT_EQ(requests[0].header("user-agent"), "orvex-note-tests");

    // No place is registered under this text. Finding nothing is a successful empty list, while a
    // failed lookup throws.
    EXPECT_TRUE(awaitTask(services.geocode("nowhere")).isEmpty());
}

TEST(MapServices, ReverseGeocodeReadsOnePlaceOrNothing) {
    MapReplay replay;
    replay.reverse = nominatimPlace("", 48.85, 2.29, QJsonObject{{"city", "Paris"}, {"country", "France"}});
    const MapServices services(replay.settings());
    const auto found = awaitTask(services.reverseGeocode({48.85, 2.29}));
    ASSERT_EQ(found.size(), 1);
    // Without a name or state the locality stands alone; the country is not added.
    EXPECT_EQ(found[0].displayName(), "Paris");
    const QUrlQuery q = MapReplay::query(replay.requestsTo("/reverse").at(0));
    // Coordinates are written with seven decimals, so 48.85 is sent as 48.8500000.
    EXPECT_EQ(q.queryItemValue("lat"), "48.8500000");
    EXPECT_EQ(q.queryItemValue("lon"), "2.2900000");
    EXPECT_EQ(q.queryItemValue("format"), "jsonv2");

    // An object holding an error in place of a place is read as no result and does not throw. The
    // reassignment works because the replay answers later requests from the current value.
    replay.reverse = QJsonObject{{"error", "Unable to geocode"}};
    EXPECT_TRUE(awaitTask(services.reverseGeocode({0, -170})).isEmpty());
}

TEST(MapServices, SearchNearIsBoundedToTheBoxAndReadsPhoneAndCategory) {
    MapReplay replay;
    // The two places carry their number under different tags, "phone" and "contact:phone"; both
    // must end up in the item's phone field.
    replay.nearby.insert(
        "pizza", QJsonArray{nominatimPlace("Luigi", 48.86, 2.30, kParisAddress, "restaurant",
                                           QJsonObject{{"phone", "+33 1 23 45 67 89"}}),
                            nominatimPlace("Mario", 48.87, 2.31, kParisAddress, "fast_food",
                                           QJsonObject{{"contact:phone", "+33 9"}})});
    const MapServices services(replay.settings());
    // The third argument is the full width of the box in metres and the last one is the number of
    // results asked for.
    const auto items = awaitTask(services.searchNear("pizza", {48.0, 2.0}, 4000, 7));
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].name, "Luigi");
    EXPECT_EQ(items[0].phone, "+33 1 23 45 67 89");
    EXPECT_EQ(items[0].category, "restaurant");
    EXPECT_EQ(items[1].phone, "+33 9");
    ASSERT_TRUE(items[0].position);
    EXPECT_EQ(items[0].position->latitude, 48.86);

    const QUrlQuery q = MapReplay::query(replay.requestsTo("/search").at(0));
    EXPECT_EQ(q.queryItemValue("bounded"), "1");
    EXPECT_EQ(q.queryItemValue("limit"), "7");
    // The corners are sent as west, north, east, south: box[1] and box[3] are latitudes, box[2] is
    // the eastern longitude.
    const QStringList box = q.queryItemValue("viewbox").split(',');
    ASSERT_EQ(box.size(), 4);
    // 2000 m each way: about 0.018 degrees of latitude, wider in longitude at 48°N.
    EXPECT_NEAR(box[1].toDouble() - 48.0, 0.01797, 1e-4);
    // 2000 m divided by about 111,319 m per degree gives 0.01797 degrees.
    EXPECT_NEAR(48.0 - box[3].toDouble(), 0.01797, 1e-4);
    // A degree of longitude shrinks with the cosine of the latitude. At 48 degrees that is about
    // 0.669, so the same 2000 m span 0.01797 / 0.669, about 0.0269 degrees.
    EXPECT_NEAR(box[2].toDouble() - 2.0, 0.01797 / std::cos(48.0 * M_PI / 180), 1e-4);

    // A limit of none asks nothing.
    EXPECT_TRUE(awaitTask(services.searchNear("pizza", {48.0, 2.0}, 4000, 0)).isEmpty());
    // Still the one request from the first search.
    EXPECT_EQ(replay.requestsTo("/search").size(), 1);
}

TEST(MapServices, DirectionsAskTheProfileAndReadTheFirstRoute) {
    MapReplay replay;
    // Queued answers are used up in order: the route goes to the walking call and the 400 to the
    // driving call. The points are given as longitude, latitude, the order the router uses.
    replay.routes << ReplayResponse::withStatus(200, test::osrmRoute(16093.4, 3725, "A 6, Rue B", {{2.0, 48.0}, {2.5, 48.5}}));
    replay.routes << ReplayResponse::withStatus(400, R"({"code":"NoRoute","message":"Impossible route between points"})");
    const MapServices services(replay.settings());
    const Route r = awaitTask(services.directions({48.0, 2.0}, {48.5, 2.5}, TravelMode::walking));
    EXPECT_EQ(r.metres, 16093.4);
    EXPECT_EQ(r.seconds, 3725);
    EXPECT_EQ(r.name, "A 6, Rue B");
    ASSERT_EQ(r.polyline.size(), 2);
    // GeoCoordinate is latitude first, so the wire pair 2.5, 48.5 must come out swapped.
    EXPECT_EQ(r.polyline[1], (GeoCoordinate{48.5, 2.5}));
    const QByteArray path = replay.requestsTo("/route/v1/").at(0).path;
    // The request path needs the swap too: longitude comes before latitude in each pair, and a
    // semicolon separates start from destination.
    EXPECT_TRUE(path.startsWith("/route/v1/walking/2.0000000,48.0000000;2.5000000,48.5000000?")) << path.toStdString();

    // A 400 whose body carries the code NoRoute is reported as noRoute, not as a plain status
    // error.
    try {
        awaitTask(services.directions({48.0, 2.0}, {10, 10}, TravelMode::driving));
        FAIL() << "no route expected";
    } catch (const MapServiceError& e) {
        EXPECT_EQ(e.kind(), MapServiceError::Kind::noRoute);
    }
    EXPECT_TRUE(replay.requestsTo("/route/v1/").at(1).path.startsWith("/route/v1/driving/"));

    // Transit is refused without asking anyone.
    try {
        awaitTask(services.directions({48.0, 2.0}, {48.5, 2.5}, TravelMode::transit));
        FAIL() << "transit must fail";
    } catch (const MapServiceError& e) {
        EXPECT_EQ(e.message(), "Transit directions are not available");
    }
    // The count is unchanged by the transit call, which shows that it never reached the router.
    EXPECT_EQ(replay.requestsTo("/route/v1/").size(), 2);
}

TEST(MapServices, FailuresAreErrorsNeverEmptyAnswers) {
    MapReplay replay;
    const MapServices services(replay.settings());
    // Runs a task to its end and returns the kind of the MapServiceError it threw. An exception of
    // another type is not caught here and fails the test by itself.
    const auto kindOf = [&](auto task) {
        try {
            awaitTask(std::move(task));
        } catch (const MapServiceError& e) {
            return e.kind();
        }
        ADD_FAILURE() << "expected a MapServiceError";
        // None of the expectations below asks for unsupported, so a task that ends without an
        // error fails the comparison as well.
        return MapServiceError::Kind::unsupported;
    };
    // Each answer is queued just before the call that uses it up. This one has a good status but
    // is not JSON at all; the next is valid JSON of the wrong shape. Both count as decode errors.
    replay.server.enqueue(ReplayResponse::withStatus(200, "<html>maintenance</html>", "text/html"));
    EXPECT_EQ(kindOf(services.geocode("x")), MapServiceError::Kind::decode);
    replay.server.enqueue(ReplayResponse::withStatus(200, R"({"not":"a list"})"));
    EXPECT_EQ(kindOf(services.geocode("x")), MapServiceError::Kind::decode);
    replay.server.enqueue(ReplayResponse::withStatus(429, "Too Many Requests", "text/plain"));
    EXPECT_EQ(kindOf(services.geocode("x")), MapServiceError::Kind::status);
    // A reply that breaks off counts as a network error, although its text would not parse either.
    // The transport failure takes precedence over decoding.
    replay.server.enqueue(ReplayResponse::withStatus(200, R"([{"lat":"1","lon":"2","name":"a"},{"lat":)").cutAfter(20));
    EXPECT_EQ(kindOf(services.geocode("x")), MapServiceError::Kind::network);
    // The reply is held open, so only the 200 ms limit set below can end the call.
    replay.server.enqueue(ReplayResponse::withStatus(200, test::osrmRoute(10, 10, "x")).holdOpen());
    MapSettings quick = replay.settings();
    quick.requestTimeoutMs = 200;
    // The temporary service lives until the end of the full expression, so it outlasts the wait
    // inside kindOf.
    EXPECT_EQ(kindOf(MapServices(quick).directions({1, 2}, {3, 4}, TravelMode::driving)), MapServiceError::Kind::timeout);

    // Nothing listening.
    MapSettings closed = replay.settings();
    closed.geocoderBase = QUrl("http://127.0.0.1:1");
    EXPECT_EQ(kindOf(MapServices(closed).geocode("x")), MapServiceError::Kind::network);
}

TEST(MapServices, CancellingEndsAWaitingRequestAtOnce) {
    MapReplay replay;
    // An answer far out of reach: only the cancel can end the call before the wait's own
    // bound.
    ReplayResponse slow = ReplayResponse::withStatus(200, "[]");
    slow.headPauseMs = 600'000;
    replay.server.enqueue(slow);
    const MapServices services(replay.settings());
    CancelToken cancel;
    // The lambda holds a copy of the token, so copies must share one cancelled state for this to
    // reach the running call. It is mutable because a captured copy is const otherwise. The timer
    // fires from the event loop, that is, while the task is being awaited.
    QTimer::singleShot(100, [cancel]() mutable { cancel.cancel(); });
    EXPECT_THROW(awaitTask(services.geocode("x", cancel)), CancelledError);
}

TEST(MapServices, GeocoderRequestsKeepTheirInterval) {
    MapReplay replay;
    MapSettings s = replay.settings();
    // Three requests have two gaps of 150 ms, 300 ms in all. The bound of 298 gives away one
    // millisecond per gap, and being a lower bound only, it holds on a slow machine too.
    s.geocoderIntervalMs = 150;
    const MapServices services(s);
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < 3; ++i) awaitTask(services.geocode("x"));
    // Three requests, two intervals between them (a millisecond of timer rounding allowed).
    EXPECT_GE(t.elapsed(), 298);
}

TEST(GeoDistance, MeasuresOnTheEllipsoid) {
    // Vincenty's own worked example (Flinders Peak to Buninyong): 54972.271 m.
    const GeoCoordinate flinders{-(37 + 57 / 60.0 + 3.72030 / 3600), 144 + 25 / 60.0 + 29.52440 / 3600};
    // Degrees, minutes and seconds are summed first and negated as a whole, here to about
    // -37.6528. With the minus on the degrees alone the minutes would count northwards and give
    // about -36.3472.
    const GeoCoordinate buninyong{-(37 + 39 / 60.0 + 10.15610 / 3600), 143 + 55 / 60.0 + 35.38390 / 3600};
    EXPECT_NEAR(geodesicDistance(flinders, buninyong), 54972.271, 0.001);
    // One degree along the equator is longer than one degree of latitude starting there. A sphere
    // would give the same figure for both, so the pair shows that the flattening is taken into
    // account.
    EXPECT_NEAR(geodesicDistance({0, 0}, {0, 1}), 111319.49, 0.01);
    EXPECT_NEAR(geodesicDistance({0, 0}, {1, 0}), 110574.39, 0.01);
    // Exactly zero is expected. Vincenty's formulas divide by the sine of the angular separation,
    // which is zero for coincident points.
    EXPECT_EQ(geodesicDistance({48.1, 11.5}, {48.1, 11.5}), 0);
    // Nearly antipodal points still give a distance near half the meridian's length.
    const double antipodal = geodesicDistance({0, 0}, {0.5, 179.7});
    // Vincenty's iteration can fail to converge for points this close to opposite, so the result
    // is first checked to be a number and then held to a range around 20,000 km.
    EXPECT_TRUE(std::isfinite(antipodal));
    EXPECT_GT(antipodal, 19.9e6);
    EXPECT_LT(antipodal, 20.1e6);
    // An invalid coordinate must show in the result and not turn into a plausible distance.
    EXPECT_TRUE(std::isnan(geodesicDistance({NAN, 0}, {0, 0})));
}

}  // namespace
}  // namespace qn
