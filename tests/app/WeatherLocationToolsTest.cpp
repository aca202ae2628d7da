// weather.radar_snapshot against loopback radar, tile and geocoder services, and
// app.current_location over an NMEA feed.

#include <QCryptographicHash>
#include <QFile>
#include <QImage>

#include "ToolServerFixture.h"
#include "core/NumberText.h"
#include "maps/MapReplay.h"
#include "maps/NmeaFeed.h"

namespace qn {
namespace {

using test::MapReplay;
using test::nominatimPlace;
using test::ReplayResponse;

// Runs the weather and location tools end to end: a test places settings or a position source in
// AppMCPServerSeams, rebuilds the server and calls a tool by name. It then reads the answer and,
// for the radar, the card's blocks, the stored artifact and the requests that replay_ recorded.
// The weather fixture makes card c1 active with one text block, so a call without card_id adds its
// photo there. The seams hold lambdas that capture the fixture and read replay_ when called, so a
// test can change a reply between calls without another rebuild.
class WeatherToolTest : public test::ToolServerTest {
protected:
    void SetUp() override {
        ToolServerTest::SetUp();
        // The variable is process-wide. It is set before rebuild() so that the server under test
        // finds it, and TearDown removes it so that it does not leak into later tests.
        qputenv("QN_DATA_DIR", QFile::encodeName(dataDir_));
        AppMCPServerSeams seams;
        seams.mapSettings = [this] { return replay_.settings(); };
        rebuild(std::move(seams));
        putCard("c1", {textBlock("t", "weather")});
        setActive(QStringLiteral("c1"), std::nullopt);
    }
    void TearDown() override {
        qunsetenv("QN_DATA_DIR");
        ToolServerTest::TearDown();
    }
    MapReplay replay_;
};

TEST_F(WeatherToolTest, StoresTheRadarOverTheMapAsAPhoto) {
    // The coordinates go in as strings and come back as numbers. With no address given, the pair
    // itself becomes the location label.
    const QJsonObject o = object(ok("weather.radar_snapshot", R"({"lat":"42.36","lon":"-71.06"})"));
    EXPECT_EQ(o, (QJsonObject{{"status", "ok"}, {"location", "42.36, -71.06"}, {"lat", 42.36}, {"lon", -71.06}}));

    const auto radar = replay_.requestsTo("/eventdriven/");
    ASSERT_EQ(radar.size(), 1);
    // The box is the point plus and minus the default radius of 3 degrees, as west, south, east,
    // north: -71.06 - 3 = -74.06, 42.36 - 3 = 39.36, -71.06 + 3 = -68.06 and 42.36 + 3 = 45.36.
    EXPECT_EQ(radar[0].path.toStdString(),
              "/eventdriven/rest/services/radar/radar_base_reflectivity_time/ImageServer/exportImage"
              "?bbox=-74.06,39.36,-68.06,45.36&bboxSR=4326&imageSR=4326&size=800,600&format=png32&f=image");
    EXPECT_FALSE(replay_.requestsTo("/tiles/").isEmpty());

    const QList<Block> blocks = blocksOf("c1");
    // Block 0 is the text block from SetUp; the photo is appended after it.
    ASSERT_EQ(blocks.size(), 2);
    const Block& photo = blocks[1];
    EXPECT_EQ(photo.type, BlockType::Photo);
    // The picture is not kept inside the block: data stays empty and artifactID leads to the
    // stored file.
    EXPECT_TRUE(photo.data.isEmpty());
    EXPECT_EQ(photo.metadata, (BlockMetadata{{"source", "NOAA radar"}, {"location", "42.36, -71.06"},
                                             {"lat", "42.36"}, {"lon", "-71.06"}, {"radius", "3.0"}}));
    ASSERT_TRUE(photo.artifactID);
    const auto artifact = db_->fetchArtifact(*photo.artifactID);
    ASSERT_TRUE(artifact);
    EXPECT_EQ(artifact->cardID, "c1");
    EXPECT_EQ(artifact->kind, "image/png");
    EXPECT_EQ(artifact->mimeType, "image/png");
    EXPECT_EQ(artifact->filename, "radar_" + *photo.artifactID + ".png");
    // This is compared as text, so key order and number format count. Coordinates are numbers
    // here, while the block's metadata above holds them as strings.
    EXPECT_EQ(artifact->metadataJSON,
              R"({"source":"NOAA","location":"42.36, -71.06","lat":42.36,"lon":-71.06})");
    QFile blob(artifact->blobPath);
    ASSERT_TRUE(blob.open(QIODevice::ReadOnly));
    const QByteArray stored = blob.readAll();
    EXPECT_TRUE(artifact->blobPath.startsWith(dataDir_ + "/blobs/"));
    // Size and hash are worked out from the file read back from disk, so the database row must
    // describe exactly the bytes that were written.
    EXPECT_EQ(artifact->sizeBytes, stored.size());
    EXPECT_EQ(artifact->sha256, QCryptographicHash::hash(stored, QCryptographicHash::Sha256).toHex());
    // The composite: the map picture's size, not the radar body as received.
    QImage picture;
    ASSERT_TRUE(picture.loadFromData(stored, "PNG"));
    EXPECT_EQ(picture.size(), QSize(800, 600));
    EXPECT_NE(stored, MapReplay::radarPicture());
    // Adding the artifact and the block counts as one mutation for the whole call.
    EXPECT_EQ(mutations_.load(), 1);
}

TEST_F(WeatherToolTest, PlaceAndRadiusRules) {
    // Boston gets its label from city and state. Bare has no address parts, so its label falls
    // back to the text that was asked for.
    replay_.places.insert("Boston", QJsonArray{nominatimPlace("", 42.36, -71.06, {{"city", "Boston"}, {"state", "MA"}})});
    replay_.places.insert("Bare", QJsonArray{nominatimPlace("", 40, -70, {})});
    ok("weather.radar_snapshot", R"({"lat":"42.36","lon":"-71.06","radius_deg":"10"})");
    // Requests pile up in replay_, so last() picks the newest. Radius 10 gives -71.06 - 10 =
    // -81.06 and 42.36 - 10 = 32.36, up to -61.06 and 52.36.
    EXPECT_EQ(MapReplay::query(replay_.requestsTo("/eventdriven/").last()).queryItemValue("bbox"),
              "-81.06,32.36,-61.06,52.36");
    EXPECT_EQ(blocksOf("c1").last().metadata->value("radius"), "10.0");
    // An unreadable pair falls through to the address; an unreadable radius is 3.0.
    EXPECT_EQ(object(ok("weather.radar_snapshot", R"({"lat":"42.36","lon":"west","address":"Boston","radius_deg":"wide"})"))
                  .value("location"),
              "Boston, MA");
    EXPECT_EQ(blocksOf("c1").last().metadata->value("radius"), "3.0");
    // Here the radius is a JSON number rather than a string, so it is not read and the default of
    // 3.0 applies.
    EXPECT_EQ(object(ok("weather.radar_snapshot", R"({"address":"Bare","radius_deg":4})")).value("location"), "Bare");
    EXPECT_EQ(blocksOf("c1").last().metadata->value("radius"), "3.0");

    // Coordinates given as JSON numbers count as absent, and so does a pair with a non-finite
    // value such as inf. Either way the call then needs an address.
    const struct {
        const char* args;
        const char* error;
    } cases[] = {
        {R"({"lat":42.36,"lon":-71.06})", "Provide 'lat'+'lon' or 'address'"},
        {R"({"lat":"42.36","lon":"west"})", "Provide 'lat'+'lon' or 'address'"},
        {R"({"lat":"inf","lon":"1"})", "Provide 'lat'+'lon' or 'address'"},
        {R"({"address":"Atlantis"})", "Could not geocode: Atlantis"},
        {R"({"lat":"1","lon":"2","card_id":"nope"})", "card not found: nope"},
    };
    // An unchanged count shows that these calls are refused before the radar service is asked, the
    // unknown card included.
    const int radarBefore = static_cast<int>(replay_.requestsTo("/eventdriven/").size());
    for (const auto& c : cases) EXPECT_EQ(call("weather.radar_snapshot", c.args), (MCPToolResult{c.error, true})) << c.args;
    EXPECT_EQ(replay_.requestsTo("/eventdriven/").size(), radarBefore);
}

TEST_F(WeatherToolTest, RadarAnswersThatAreNoPictureAreErrors) {
    // With its 13 bytes of tags the page is 1014 bytes long, more than the 1000-byte body that is
    // reported as empty. That way this case reaches the check for the kind of content instead.
    QByteArray noise(1001, 'x');
    // Two cases sit on a limit: a body of exactly 1000 bytes still counts as empty, and 16 MiB
    // plus one byte is the smallest answer that is too large.
    const struct {
        ReplayResponse answer;
        const char* error;
    } cases[] = {
        {ReplayResponse::withStatus(404, "not here", "text/plain"), "NOAA radar returned HTTP 404"},
        {ReplayResponse::withStatus(200, QByteArray(1000, 'x'), "image/png"),
         "NOAA returned an empty image — location may be outside US radar coverage"},
        {ReplayResponse::withStatus(200, "<html>" + noise + "</html>", "text/html"), "NOAA radar returned no image"},
        {ReplayResponse::withStatus(200, QByteArray(16 * 1024 * 1024 + 1, 'x'), "image/png"),
         "The map service's answer is larger than 16 MiB."},
    };
    for (const auto& c : cases) {
        replay_.radar = c.answer;
        EXPECT_EQ(call("weather.radar_snapshot", R"({"lat":"42.36","lon":"-71.06"})"), (MCPToolResult{c.error, true}));
    }
    // The loop reuses one card, so anything left behind by any failed call would show here. Only
    // the text block from SetUp may remain.
    EXPECT_EQ(blocksOf("c1").size(), 1);
    EXPECT_EQ(db_->countArtifacts(), 0);
    EXPECT_EQ(mutations_.load(), 0);
}

TEST_F(WeatherToolTest, WithoutAMapTheRadarIsStoredAlone) {
    // The reply is a known picture, so the stored bytes can be compared with it exactly.
    replay_.radar = ReplayResponse::withStatus(200, MapReplay::radarPicture(), "image/png");
    AppMCPServerSeams seams;
    seams.mapSettings = [this] {
        MapSettings s = replay_.settings();
        // Tiles are asked for under a path meant to have none. Without a base map there is nothing
        // to compose, and the radar body is stored byte for byte.
        s.tileTemplate = replay_.server.baseUrl().toString() + "/missing/{z}/{x}/{y}.png";
        return s;
    };
    rebuild(std::move(seams));
    ok("weather.radar_snapshot", R"({"lat":"42.36","lon":"-71.06"})");
    const auto artifact = db_->fetchArtifact(*blocksOf("c1").last().artifactID);
    ASSERT_TRUE(artifact);
    QFile blob(artifact->blobPath);
    ASSERT_TRUE(blob.open(QIODevice::ReadOnly));
    EXPECT_EQ(blob.readAll(), MapReplay::radarPicture());
}

class LocationToolTest : public test::ToolServerTest {
protected:
    // Builds a server whose position source is Qt's nmea plugin reading from the given feed. The
    // source name is copied into the lambdas, so they hold no reference to the feed object, but
    // the feed must still be alive while a test sends through it.
    void useFeed(test::NmeaFeed& feed) {
        AppMCPServerSeams seams;
        seams.mapSettings = [this] { return replay_.settings(); };
        const QByteArray source = feed.source();
        seams.location = [source] {
            LocationManager::Options o;
            o.source = [source](QObject* parent) {
                return QGeoPositionInfoSource::createSource(
                    "nmea", QVariantMap{{"nmea.source", QString::fromLatin1(source)}}, parent);
            };
            o.updateTimeoutMs = 5000;
            o.deadlineMs = 10000;
            return o;
        };
        rebuild(std::move(seams));
    }
    // Starts the call without waiting for it, because the answer depends on sentences that can
    // only be sent once the tool has connected. The state is shared, so a call that finishes after
    // the wait has given up still writes to live memory. If no value arrives, the result is an
    // error reading "no answer".
    MCPToolResult locate(test::NmeaFeed& feed) {
        auto state = std::make_shared<test::detail::AwaitState<MCPToolResult>>();
        test::detail::drive<MCPToolResult>(server_.dispatch("app.current_location", "{}"), state);
        EXPECT_TRUE(test::waitUntil([&] { return feed.connected(); }, 5000));
        for (int s = 0; s < 4; ++s) feed.send(test::rmc(30 + s));
        EXPECT_TRUE(test::waitUntil([&] { return state->done; }, 10000));
        return state->value.value_or(MCPToolResult{"no answer", true});
    }
    MapReplay replay_;
};

TEST_F(LocationToolTest, AnswersThePositionAndItsAddress) {
    test::NmeaFeed feed;
    useFeed(feed);
    // These coordinates belong to the geocoder's reply; the ones checked below come from the feed.
    // NMEA writes degrees and minutes, so 11 degrees 31 minutes is 11 + 31/60 = 11.516667.
    replay_.reverse = nominatimPlace("Marienplatz", 48.1173, 11.5167,
                                     {{"city", "München"}, {"state", "Bayern"}, {"country", "Deutschland"}});
    const MCPToolResult r = locate(feed);
    ASSERT_FALSE(r.isError) << r.content.toStdString();
    const QJsonObject o = object(r.content);
    EXPECT_NEAR(o.value("lat").toDouble(), 48.1173, 1e-4);
    EXPECT_NEAR(o.value("lon").toDouble(), 11.516667, 1e-4);
    EXPECT_EQ(o.value("address"), QStringLiteral("Marienplatz, München, Bayern, Deutschland"));

    // Without an address the coordinates name the place.
    test::NmeaFeed second;
    // Rebuilding ties the server to the second feed; the first server was bound to the first
    // feed's source.
    useFeed(second);
    replay_.reverse = QJsonObject{{"error", "Unable to geocode"}};
    const QJsonObject bare = object(locate(second).content);
    // The expected text is built from the numbers in the answer itself, so it checks the format
    // and not the exact digits of the fix.
    EXPECT_EQ(bare.value("address").toString(),
              numberText(bare.value("lat").toDouble()) + ", " + numberText(bare.value("lon").toDouble()));
}

TEST_F(LocationToolTest, NoSourceIsAnErrorResult) {
    AppMCPServerSeams seams;
    seams.location = [] {
        LocationManager::Options o;
        // A factory that returns null stands for a machine without positioning. The tool turns
        // that into an error result.
        o.source = [](QObject*) -> QGeoPositionInfoSource* { return nullptr; };
        return o;
    };
    rebuild(std::move(seams));
    EXPECT_EQ(call("app.current_location"), (MCPToolResult{"Location services are not available", true}));
}

}  // namespace
}  // namespace qn
