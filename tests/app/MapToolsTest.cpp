// The map and route tools over a real database against loopback map services that
// answer in the geocoder's and router's wire formats.

#include <QTimer>

#include "ToolServerFixture.h"
#include "core/NumberText.h"
#include "maps/GeoDistance.h"
#include "maps/MapReplay.h"

namespace qn {
namespace {

using test::MapReplay;
using test::nominatimPlace;
using test::osrmRoute;
using test::ReplayResponse;

// Calls the map tools by name with JSON arguments and checks the returned JSON or error text, the
// blocks stored on the card and the requests that reached the loopback services. SetUp points the
// tool server at the replay and registers the places its geocoder knows; a test can then queue
// single answers on replay_.server or replay_.routes, which are used up in order, to force a slow
// or failing step. The writing tools look up places first and store a block last, so a failure on
// the way must leave both the card and mutations_ as they were.
class MapToolsTest : public test::ToolServerTest {
protected:
    // The base fixture must be up before rebuild replaces its server with one that takes its map
    // settings from the replay.
    void SetUp() override {
        ToolServerTest::SetUp();
        AppMCPServerSeams seams;
        seams.mapSettings = [this] { return replay_.settings(); };
        rebuild(std::move(seams));
        // The name and the city are both Boston, so the joined address repeats it: "Boston,
        // Boston, Massachusetts". The country is not part of it.
        replay_.places.insert("Boston", QJsonArray{nominatimPlace("Boston", 42.3601, -71.0589,
                                                                  {{"city", "Boston"}, {"state", "Massachusetts"},
                                                                   {"country", "United States"}})});
        replay_.places.insert("Cambridge", QJsonArray{nominatimPlace("", 42.3736, -71.1097,
                                                                     {{"city", "Cambridge"}, {"state", "Massachusetts"}})});
        // A place with none of name, locality and administrative area.
        replay_.places.insert("Somewhere", QJsonArray{nominatimPlace("", 12, 13, {{"country", "Nowhere Land"}})});
        // Unlike Somewhere, this place has no address parts, not even a country. map.geocode
        // treats the two differently.
        replay_.places.insert("Bare", QJsonArray{nominatimPlace("", 1.5, 2.5, {})});
    }
    // Keeps the card's block order and drops other kinds, so indexes into the result count map
    // blocks and not positions in the body.
    QList<Block> mapBlocks(const QString& cardID) {
        QList<Block> out;
        for (const Block& b : blocksOf(cardID))
            if (b.type == BlockType::Map || b.type == BlockType::MapSearch) out << b;
        return out;
    }
    // Counts forward and reverse lookups together, so that zero rules out both. Router requests
    // are not included.
    int geocoderRequests() const {
        return static_cast<int>(replay_.requestsTo("/search").size() + replay_.requestsTo("/reverse").size());
    }
    MapReplay replay_;
};

TEST_F(MapToolsTest, MapAddPinsAnAddressOrACoordinate) {
    // The text block is there to show that a pin is added after existing content and does not
    // replace it.
    putCard("c1", {textBlock("t", "hello")});
    const QJsonObject o = object(ok("map.add", R"({"address":"Boston","card_id":"c1"})"));
    // The reply carries coordinates as JSON numbers, while the block's metadata below holds the
    // same values as strings.
    EXPECT_EQ(o, (QJsonObject{{"status", "ok"}, {"address", "Boston, Boston, Massachusetts"},
                              {"lat", 42.3601}, {"lon", -71.0589}}));
    QList<Block> pins = mapBlocks("c1");
    ASSERT_EQ(pins.size(), 1);
    EXPECT_TRUE(pins[0].data.isEmpty());
    EXPECT_FALSE(pins[0].artifactID);
    EXPECT_EQ(pins[0].metadata, (BlockMetadata{{"lat", "42.3601"}, {"lon", "-71.0589"},
                                               {"address", "Boston, Boston, Massachusetts"}}));
    EXPECT_EQ(blocksOf("c1").first().id, "t");
    EXPECT_EQ(mutations_.load(), 1);

    // A readable pair wins over an address; with nothing found there the pair names it.
    setActive(QStringLiteral("c1"), std::nullopt);
    // Without a card_id the pin goes to the active card. The typed "12" and "-71" come back as
    // "12.0, -71.0" because the reverse lookup has no place to offer yet.
    EXPECT_EQ(object(ok("map.add", R"({"lat":"12","lon":"-71","address":"Boston"})")).value("address"), "12.0, -71.0");
    EXPECT_EQ(replay_.requestsTo("/reverse").size(), 1);
    // A town stands in for the city when the address has no city.
    replay_.reverse = nominatimPlace("", 12, -71, {{"town", "Harbour"}, {"state", "Coast"}});
    EXPECT_EQ(object(ok("map.add", R"({"lat":"12","lon":"-71"})")).value("address"), "Harbour, Coast");
    // The typed text names a place that has no usable parts.
    EXPECT_EQ(object(ok("map.add", R"({"address":"Somewhere"})")).value("address"), "Somewhere");
    pins = mapBlocks("c1");
    // Boston, the two coordinate pairs and Somewhere make four pins.
    ASSERT_EQ(pins.size(), 4);
    EXPECT_EQ(pins[1].metadata->value("lat"), "12.0");
}

TEST_F(MapToolsTest, MapAddRefusesBadInputBeforeAskingAnyService) {
    putCard("c1");
    // Coordinates count only as strings that parse completely to a finite number: JSON numbers, a
    // leading space and "nan" are treated as if nothing had been given. The card is checked in the
    // same early stage, as the last two rows show.
    const struct {
        const char* args;
        const char* error;
    } cases[] = {
        {R"({"card_id":"c1","lat":42.36,"lon":-71.06})", "Provide 'address' or both 'lat' and 'lon'"},
        {R"({"card_id":"c1","lat":" 42.36","lon":"-71.06"})", "Provide 'address' or both 'lat' and 'lon'"},
        {R"({"card_id":"c1","lat":"nan","lon":"1"})", "Provide 'address' or both 'lat' and 'lon'"},
        {R"({"card_id":"c1","address":""})", "Provide 'address' or both 'lat' and 'lon'"},
        {R"({"card_id":"nope","address":"Boston"})", "card not found: nope"},
        {R"({"address":"Boston"})", "no card selected"},
    };
    for (const auto& c : cases) EXPECT_EQ(call("map.add", c.args), (MCPToolResult{c.error, true})) << c.args;
    // Checked before the lookups below, which do reach the geocoder.
    EXPECT_EQ(geocoderRequests(), 0);
    // Atlantis is not among the registered places, so the geocoder answers properly but finds
    // nothing, and the message carries no further reason.
    EXPECT_EQ(call("map.add", R"({"card_id":"c1","address":"Atlantis"})"),
              (MCPToolResult{"Could not find location for address: Atlantis", true}));
    // A broken geocoder is the same failure, never a pin at 0, 0, and says how it broke.
    replay_.geocoderStatus = 503;
    EXPECT_EQ(call("map.add", R"({"card_id":"c1","address":"Boston"})"),
              (MCPToolResult{QString::fromUtf8("Could not find location for address: Boston — The map service "
                                               "answered HTTP 503."),
                             true}));
    EXPECT_TRUE(mapBlocks("c1").isEmpty());
    EXPECT_EQ(mutations_.load(), 0);
}

TEST_F(MapToolsTest, WritingToolsKeepWhatWasSavedWhileTheyWaitedAndNeverBreakABody) {
    putCard("c1", {textBlock("t", "first")});
    // The geocoder answers slowly; meanwhile the application saves a block.
    ReplayResponse slow = ReplayResponse::withStatus(200, QJsonDocument(replay_.places.value("Boston")).toJson());
    // The answer is held back for 300 ms and the edit fires after 100 ms, so the save lands while
    // the tool is waiting. The timer needs the waiting call to keep the event loop running.
    slow.headPauseMs = 300;
    replay_.server.enqueue(slow);
    QTimer::singleShot(100, [this] { db_->editCard("c1", [](QList<Block>& l) { l << textBlock("typed", "typed"); }); });
    ok("map.add", R"({"address":"Boston","card_id":"c1"})");
    const QList<Block> after = blocksOf("c1");
    // The expected order is t, typed, then the pin. A tool that wrote back the body it had read
    // before the lookup would lose the typed block and leave two.
    ASSERT_EQ(after.size(), 3);
    EXPECT_EQ(after[1].id, "typed");
    EXPECT_EQ(after[2].type, BlockType::Map);

    // A body that cannot be read is an error and stays as it was; a trashed card is written.
    putRawCard("broken", "not a body");
    // Both places can be geocoded, so the error has to come from the card's body.
    const MCPToolResult r = call("map.add_route", R"({"origin":"Boston","destination":"Cambridge","card_id":"broken"})");
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(card("broken").bodyJSON, "not a body");
    putCard("gone");
    // The card is in the trash but still in the database, and a tool given its ID writes to it all
    // the same.
    db_->softDeleteCard("gone", test::toolTime(0));
    ok("map.add", R"({"address":"Boston","card_id":"gone"})");
    EXPECT_EQ(mapBlocks("gone").size(), 1);
}

TEST_F(MapToolsTest, FindNearbyWritesASearchBlockAndReturnsTheResults) {
    putCard("c1");
    QJsonArray found;
    found.append(nominatimPlace("Luigi", 42.3611, -71.0589, {{"road", "Hanover St"}, {"city", "Boston"}}, "restaurant",
                                {{"phone", "+1 617 555 0100"}}));
    // A result without a latitude cannot be placed and is skipped, so three answers give a count
    // of 2 and Mario becomes results[1].
    QJsonObject noPosition = nominatimPlace("Ghost", 0, 0, {});
    noPosition.remove("lat");
    found.append(noPosition);
    found.append(nominatimPlace("Mario", 42.37, -71.06, {}, ""));
    replay_.nearby.insert("pizza", found);

    // The radius is passed as a string, like the coordinates of the other tools.
    const QJsonObject o =
        object(ok("map.find_nearby", R"({"query":"pizza","near":"Boston","radius_km":"2","card_id":"c1"})"));
    EXPECT_EQ(o.value("count"), 2);
    EXPECT_EQ(o.value("near"), "Boston, Boston, Massachusetts");
    EXPECT_EQ(o.value("query"), "pizza");
    const QJsonArray results = o.value("results").toArray();
    ASSERT_EQ(results.size(), 2);
    const QJsonObject first = results[0].toObject();
    EXPECT_EQ(first.value("name"), "Luigi");
    EXPECT_EQ(first.value("phone"), "+1 617 555 0100");
    EXPECT_EQ(first.value("category"), "restaurant");
    EXPECT_EQ(first.value("lat"), 42.3611);
    // The two points are 0.001 degrees of latitude apart, about 111 m or 0.07 miles. The distance
    // runs from the geocoded "near" point to the result.
    EXPECT_EQ(first.value("distance_mi"), milesTenths(geodesicDistance({42.3601, -71.0589}, {42.3611, -71.0589})));
    EXPECT_TRUE(first.value("address").toString().startsWith("Luigi, Hanover St"));
    EXPECT_FALSE(results[1].toObject().contains("category"));  // an empty category is none
    EXPECT_FALSE(results[1].toObject().contains("phone"));

    const QList<Block> blocks = mapBlocks("c1");
    ASSERT_EQ(blocks.size(), 1);
    EXPECT_EQ(blocks[0].type, BlockType::MapSearch);
    // The metadata keeps the resolved name of the place and not the typed "Boston", and the count
    // is stored as text.
    EXPECT_EQ(blocks[0].metadata, (BlockMetadata{{"query", "pizza"}, {"near", "Boston, Boston, Massachusetts"},
                                                 {"result_count", "2"}}));
    // The block holds the same array that the caller received, so the card can show the results
    // without another search.
    EXPECT_EQ(QJsonDocument::fromJson(blocks[0].data.textValue().toUtf8()).array(), results);

    // 2 km searches a box 4000 m wide: 2000 m each way.
    const QUrlQuery q = MapReplay::query(replay_.requestsTo("/search").last());
    const QStringList box = q.queryItemValue("viewbox").split(',');
    // Dividing by metres per degree of latitude turns 2000 m into about 0.018 degrees, so the edge
    // of the box lies near 42.378.
    EXPECT_NEAR(box[1].toDouble() - 42.3601, 2000 / 111320.0, 1e-5);
}

TEST_F(MapToolsTest, FindNearbyLimitsAndFailures) {
    putCard("c1");
    QJsonArray many;
    // Thirty places are more than the cap of 25, so the capped row is not limited by a lack of
    // results.
    for (int i = 0; i < 30; ++i) many.append(nominatimPlace(QStringLiteral("P%1").arg(i), 42.36, -71.05, {}));
    replay_.nearby.insert("cafe", many);
    // A limit above 25 is cut to 25, text that is not a number or overflows falls back to 10, and
    // zero or less gives an empty result. A null asked marks the rows where no search request may
    // go out.
    const struct {
        const char* limit;
        int count;
        const char* asked;
    } cases[] = {{"40", 25, "25"}, {"3", 3, "3"}, {"x", 10, "10"}, {"+2", 2, "2"},
                 {"99999999999999999999", 10, "10"}, {"-4", 0, nullptr}, {"0", 0, nullptr}};
    for (const auto& c : cases) {
        // Requests pile up over the loop, so each pass compares against its own starting count.
        const int before = static_cast<int>(replay_.requestsTo("/search").size());
        const QJsonObject o = object(ok("map.find_nearby", args({{"query", "cafe"}, {"near", "Boston"},
                                                                 {"limit", c.limit}, {"card_id", "c1"}})));
        EXPECT_EQ(o.value("count"), c.count) << c.limit;
        const auto searches = replay_.requestsTo("/search");
        if (c.asked) {
            ASSERT_EQ(searches.size(), before + 2) << c.limit;  // "near", then the search
            EXPECT_EQ(MapReplay::query(searches.last()).queryItemValue("limit"), c.asked);
        } else {
            EXPECT_EQ(searches.size(), before + 1) << c.limit;  // nothing to search for
        }
    }
    // The last row asked for 0 results. Even then a block is written, with an empty array and a
    // count of 0.
    const QList<Block> blocks = mapBlocks("c1");
    EXPECT_EQ(blocks.last().data.textValue(), "[]");
    EXPECT_EQ(blocks.last().metadata->value("result_count"), "0");

    EXPECT_EQ(call("map.find_nearby", R"({"query":"","near":"Boston","card_id":"c1"})"),
              (MCPToolResult{"'query' and 'near' are required", true}));
    EXPECT_EQ(call("map.find_nearby", R"({"query":"cafe","near":"Atlantis","card_id":"c1"})"),
              (MCPToolResult{"Could not geocode location: Atlantis", true}));
    // The two queued answers are used in order: the first serves the lookup of "near", the second
    // breaks the search itself. That yields the search message and not the geocoding one.
    replay_.server.enqueue(ReplayResponse::withStatus(200, QJsonDocument(replay_.places.value("Boston")).toJson()));
    replay_.server.enqueue(ReplayResponse::withStatus(500, "oops", "text/plain"));
    EXPECT_EQ(call("map.find_nearby", R"({"query":"cafe","near":"Boston","card_id":"c1"})"),
              (MCPToolResult{QString::fromUtf8("Search failed for 'cafe' near 'Boston' — The map service answered HTTP 500."),
                             true}));
}

TEST_F(MapToolsTest, GeocodeReverseAndDistanceWriteNothing) {
    putCard("c1");
    // The reply names the resolved place, not the typed text.
    EXPECT_EQ(object(ok("map.geocode", R"({"address":"Cambridge"})")),
              (QJsonObject{{"lat", 42.3736}, {"lon", -71.1097}, {"formatted_address", "Cambridge, Massachusetts"}}));
    // Only a country: the joined name is empty and stays so; no part at all: the text.
    EXPECT_EQ(object(ok("map.geocode", R"({"address":"Somewhere"})")).value("formatted_address"), "");
    EXPECT_EQ(object(ok("map.geocode", R"({"address":"Bare"})")).value("formatted_address"), "Bare");
    EXPECT_EQ(call("map.geocode", R"({"address":"Atlantis"})"), (MCPToolResult{"Could not geocode: Atlantis", true}));
    EXPECT_EQ(call("map.geocode", "{}"), (MCPToolResult{"missing argument: address", true}));
    // A geocoder that fails says how.
    replay_.server.enqueue(ReplayResponse::withStatus(503, "busy", "text/plain"));
    EXPECT_EQ(call("map.geocode", R"({"address":"Cambridge"})"),
              (MCPToolResult{QString::fromUtf8("Could not geocode: Cambridge — The map service answered HTTP 503."), true}));

    replay_.reverse = nominatimPlace("City Hall", 42.36, -71.06,
                                     {{"road", "Congress St"}, {"city", "Boston"}, {"state", "Massachusetts"},
                                      {"postcode", "02201"}, {"country", "United States"}});
    // The address field takes the place's name, not its road, and the formatted text joins name,
    // city and state without postcode or country.
    EXPECT_EQ(object(ok("map.reverse_geocode", R"({"lat":"42.36","lon":"-71.06"})")),
              (QJsonObject{{"address", "City Hall"}, {"city", "Boston"}, {"state", "Massachusetts"},
                           {"postal_code", "02201"}, {"country", "United States"},
                           {"formatted", "City Hall, Boston, Massachusetts"}}));
    // Nominatim reports a point without a result as an error object. The message repeats the
    // parsed numbers and not the typed text, so "12" reads 12.0 and "0.00005" reads 5e-05.
    replay_.reverse = QJsonObject{{"error", "Unable to geocode"}};
    EXPECT_EQ(call("map.reverse_geocode", R"({"lat":"12","lon":"0.00005"})"),
              (MCPToolResult{"Could not reverse geocode 12.0, 5e-05", true}));
    EXPECT_EQ(call("map.reverse_geocode", R"({"lat":" 1","lon":"2"})"),
              (MCPToolResult{"missing argument: lat and lon (as numeric strings)", true}));

    const int before = geocoderRequests();
    // A pair is accepted with or without a space after the comma, and from and to are returned
    // exactly as typed.
    const QJsonObject d = object(ok("map.distance", R"({"from":"40.7128, -74.0060","to":"34.0522,-118.2437"})"));
    // The expected miles and kilometres are both derived from the same metres, each converted on
    // its own.
    const double metres = geodesicDistance({40.7128, -74.0060}, {34.0522, -118.2437});
    EXPECT_EQ(d, (QJsonObject{{"distance_mi", milesTenths(metres)}, {"distance_km", kilometresTenths(metres)},
                              {"from", "40.7128, -74.0060"}, {"to", "34.0522,-118.2437"}}));
    EXPECT_EQ(geocoderRequests(), before);  // pairs need no geocoding
    EXPECT_EQ(object(ok("map.distance", R"({"from":"Boston","to":"Cambridge"})")).value("to"),
              "Cambridge, Massachusetts");
    // Three numbers are no pair: geocoded, and not found.
    EXPECT_EQ(call("map.distance", R"({"from":"1,2,3","to":"Boston"})"),
              (MCPToolResult{"Could not geocode 'from': 1,2,3", true}));
    EXPECT_EQ(call("map.distance", R"({"from":"Boston","to":"Atlantis"})"),
              (MCPToolResult{"Could not geocode 'to': Atlantis", true}));
    EXPECT_EQ(call("map.distance", R"({"from":"Boston"})"), (MCPToolResult{"missing argument: from and to", true}));
    // Covers the whole test: none of these tools may change a card, whether they succeed or fail.
    EXPECT_EQ(mutations_.load(), 0);
    EXPECT_TRUE(mapBlocks("c1").isEmpty());
}

TEST_F(MapToolsTest, EtaReportsRoadTimeAndDistance) {
    const QJsonObject o = object(ok("map.eta", R"({"origin":"Boston","destination":"Cambridge"})"));
    // Without a mode the tool drives, and the reply says so.
    EXPECT_EQ(o, (QJsonObject{{"duration_min", 9}, {"distance_mi", 6.2}, {"route_name", "Main Street"},
                              {"mode", "driving"}, {"origin", "Boston, Boston, Massachusetts"},
                              {"destination", "Cambridge, Massachusetts"}}));
    // Any mode but exactly "walking" (or "transit") drives; the text is echoed.
    EXPECT_EQ(object(ok("map.eta", R"({"origin":"Boston","destination":"Cambridge","mode":"Walking"})")).value("mode"),
              "Walking");
    // The third route request of this test. The one before it came from "Walking", whose capital
    // letter makes it a driving request.
    ok("map.eta", R"({"origin":"Boston","destination":"Cambridge","mode":"walking"})");
    const auto routes = replay_.requestsTo("/route/v1/");
    ASSERT_EQ(routes.size(), 3);
    EXPECT_TRUE(routes[1].path.startsWith("/route/v1/driving/"));
    EXPECT_TRUE(routes[2].path.startsWith("/route/v1/walking/"));
    EXPECT_EQ(call("map.eta", R"({"origin":"Boston","destination":"Cambridge","mode":"transit"})"),
              (MCPToolResult{QString::fromUtf8("Could not calculate route — Transit directions are not available"), true}));
    // Still three: transit is refused without asking the router.
    EXPECT_EQ(replay_.requestsTo("/route/v1/").size(), 3);
    // The router answers HTTP 400 here, but its NoRoute code is what counts, so the message says
    // that no route was found and does not mention the status.
    replay_.routes << ReplayResponse::withStatus(400, R"({"code":"NoRoute","message":"Impossible route"})");
    EXPECT_EQ(call("map.eta", R"({"origin":"Boston","destination":"Cambridge"})"),
              (MCPToolResult{QString::fromUtf8("Could not calculate route — No route was found."), true}));
    // A failed lookup names the end that could not be found, origin here and destination in the
    // next call.
    EXPECT_EQ(call("map.eta", R"({"origin":"Atlantis","destination":"Cambridge"})"),
              (MCPToolResult{"Could not geocode origin: Atlantis", true}));
    EXPECT_EQ(call("map.eta", R"({"origin":"Boston","destination":"Atlantis"})"),
              (MCPToolResult{"Could not geocode destination: Atlantis", true}));
    EXPECT_EQ(call("map.eta", R"({"origin":"Boston"})"),
              (MCPToolResult{"'origin' and 'destination' are required", true}));
}

TEST_F(MapToolsTest, MultiStopWritesStopsLegsAndTotalsFromRawSums) {
    putCard("c1");
    // Each leg is 1673.7 m, or 1.04 miles, and 299 s, or 4.98 minutes. These values sit where
    // rounding each leg before adding would give different totals from adding first.
    replay_.routes << ReplayResponse::withStatus(200, osrmRoute(1673.7, 299, "Leg A"))
                   << ReplayResponse::withStatus(200, osrmRoute(1673.7, 299, "Leg B"));
    // The number 5 is dropped from the stops without an error, and the unknown mode "bike" is kept
    // as given.
    const QJsonObject o =
        object(ok("map.multi_stop", R"({"stops":["Boston",5,"Cambridge","Somewhere"],"card_id":"c1","mode":"bike"})"));
    EXPECT_EQ(o.value("stops").toArray(),
              (QJsonArray{"Boston, Boston, Massachusetts", "Cambridge, Massachusetts", "Somewhere"}));
    // Three stops give two legs, each running from one stop to the next.
    const QJsonArray legs = o.value("legs").toArray();
    ASSERT_EQ(legs.size(), 2);
    // Miles are rounded to tenths, 1.04 to 1.0, but minutes are cut down to whole ones, 4.98 to 4.
    EXPECT_EQ(legs[0].toObject(), (QJsonObject{{"from", "Boston, Boston, Massachusetts"},
                                               {"to", "Cambridge, Massachusetts"},
                                               {"distance_mi", 1.0},
                                               {"duration_min", 4}}));
    // 3347.4 m is 2.08 miles, which rounds to 2.1.
    EXPECT_EQ(o.value("total_distance_mi"), 2.1);  // from the summed metres, not 1.0 + 1.0
    // 598 s is 9.97 minutes, cut down to 9.
    EXPECT_EQ(o.value("total_duration_min"), 9);   // 598 s, not 4 + 4

    const QList<Block> blocks = mapBlocks("c1");
    ASSERT_EQ(blocks.size(), 1);
    // Stops and legs are numbered from zero after the number 5 has been dropped, so Cambridge is
    // stop 1. Leg 0 joins stops 0 and 1. All values are text, including the counts.
    EXPECT_EQ(blocks[0].metadata, (BlockMetadata{{"stop_count", "3"},
                                                 {"total_distance_mi", "2.1"},
                                                 {"total_duration_min", "9"},
                                                 {"route_mode", "bike"},
                                                 {"stop_0_lat", "42.3601"},
                                                 {"stop_0_lon", "-71.0589"},
                                                 {"stop_0_address", "Boston, Boston, Massachusetts"},
                                                 {"stop_1_lat", "42.3736"},
                                                 {"stop_1_lon", "-71.1097"},
                                                 {"stop_1_address", "Cambridge, Massachusetts"},
                                                 {"stop_2_lat", "12.0"},
                                                 {"stop_2_lon", "13.0"},
                                                 {"stop_2_address", "Somewhere"},
                                                 {"leg_0_distance_mi", "1.0"},
                                                 {"leg_0_duration_min", "4"},
                                                 {"leg_1_distance_mi", "1.0"},
                                                 {"leg_1_duration_min", "4"}}));
}

TEST_F(MapToolsTest, MultiStopRefusesBadStopsBeforeAskingAnyService) {
    putCard("c1");
    QJsonArray tooMany;
    // One more than the 25 stops allowed.
    for (int i = 0; i < 26; ++i) tooMany.append("Boston");
    // The array's length and the number of strings in it are checked separately: "Boston" with 5
    // has two entries but a single address, and gets its own message. The card is checked before
    // any lookup as well.
    const struct {
        QJsonObject args;
        const char* error;
    } cases[] = {
        {{{"stops", "Boston"}, {"card_id", "c1"}}, "'stops' must be an array of at least 2 addresses"},
        {{{"stops", QJsonArray{"Boston"}}, {"card_id", "c1"}}, "'stops' must be an array of at least 2 addresses"},
        {{{"stops", QJsonArray{"Boston", 5}}, {"card_id", "c1"}}, "'stops' must contain at least 2 address strings"},
        {{{"stops", tooMany}, {"card_id", "c1"}}, "'stops' may hold at most 25 addresses; split the route into parts"},
        {{{"stops", QJsonArray{"Boston", "Cambridge"}}, {"card_id", "nope"}}, "card not found: nope"},
        {{{"stops", QJsonArray{"Boston", "Cambridge"}}}, "no card selected"},
    };
    for (const auto& c : cases) EXPECT_EQ(call("map.multi_stop", args(c.args)), (MCPToolResult{c.error, true}));
    EXPECT_EQ(geocoderRequests(), 0);

    // One stop that cannot be found fails the whole call; it is not skipped the way a non-string
    // entry is.
    EXPECT_EQ(call("map.multi_stop", R"({"stops":["Boston","","Cambridge"],"card_id":"c1"})"),
              (MCPToolResult{"Could not geocode stop: ", true}));
    // The first leg succeeds and the second does not, so the error names the ends of the second
    // leg.
    replay_.routes << ReplayResponse::withStatus(200, osrmRoute(100, 60, "x"))
                   << ReplayResponse::withStatus(400, R"({"code":"NoRoute","message":"Impossible route"})");
    EXPECT_EQ(call("map.multi_stop", R"({"stops":["Boston","Cambridge","Somewhere"],"card_id":"c1"})"),
              (MCPToolResult{QString::fromUtf8("Could not calculate route from Cambridge, Massachusetts to Somewhere — "
                                               "No route was found."),
                             true}));
    // A finished first leg must not leave a partial route on the card.
    EXPECT_TRUE(mapBlocks("c1").isEmpty());
    EXPECT_EQ(mutations_.load(), 0);
}

TEST_F(MapToolsTest, AddRouteStoresBothEndsAndTheMode) {
    putCard("c1");
    setActive(QStringLiteral("c1"), std::nullopt);
    // No card_id is given, so the route goes to the active card. The reply has the resolved names
    // but no coordinates; those are kept in the block.
    EXPECT_EQ(object(ok("map.add_route", R"({"origin":"Boston","destination":"Bare"})")),
              (QJsonObject{{"status", "ok"}, {"origin", "Boston, Boston, Massachusetts"}, {"destination", "Bare"}}));
    const QList<Block> blocks = mapBlocks("c1");
    ASSERT_EQ(blocks.size(), 1);
    // The same keys as the route block written by the map block service, with driving filled in
    // when no mode is given.
    EXPECT_EQ(blocks[0].metadata, (BlockMetadata{{"origin_lat", "42.3601"},
                                                 {"origin_lon", "-71.0589"},
                                                 {"origin_address", "Boston, Boston, Massachusetts"},
                                                 {"dest_lat", "1.5"},
                                                 {"dest_lon", "2.5"},
                                                 {"dest_address", "Bare"},
                                                 {"route_mode", "driving"}}));
    EXPECT_TRUE(replay_.requestsTo("/route/v1/").isEmpty());  // no directions are asked
    // The origin resolves first, so this checks that a route with one good end adds nothing to the
    // block already there.
    EXPECT_EQ(call("map.add_route", R"({"origin":"Boston","destination":"Atlantis","card_id":"c1"})"),
              (MCPToolResult{"Could not geocode destination: Atlantis", true}));
    EXPECT_EQ(mapBlocks("c1").size(), 1);
    // The card's search text names the route.
    EXPECT_TRUE(card("c1").bodyText.contains("Boston")) << card("c1").bodyText.toStdString();
}

}  // namespace
}  // namespace qn
