// The radar request and the headless map picture: tiles from a loopback tile server,
// the screen blend, and the radar export address.

#include <gtest/gtest.h>

#include "MapReplay.h"
#include "maps/MapPicture.h"
#include "maps/WeatherRadar.h"
#include "support/AwaitTask.h"

namespace qn {
namespace {

using test::awaitTask;
using test::MapReplay;

TEST(WeatherRadar, AsksTheExportWithTheBoxAroundThePlace) {
    const QUrl url = WeatherRadar::imageURL(QUrl("https://radar.example"), {42.36, -71.06}, 3.0);
    EXPECT_EQ(url.toString(QUrl::FullyEncoded).toStdString(),
              "https://radar.example/eventdriven/rest/services/radar/radar_base_reflectivity_time/ImageServer/"
              "exportImage?bbox=-74.06,39.36,-68.06,45.36&bboxSR=4326&imageSR=4326&size=800,600&format=png32&f=image");
    EXPECT_EQ(QUrlQuery(WeatherRadar::imageURL(QUrl("https://radar.example/"), {42.36, -71.06}, 10).query())
                  .queryItemValue("bbox"),
              "-81.06,32.36,-61.06,52.36");
}

TEST(MapPicture, DrawsTheBoxFromTilesHeadless) {
    MapReplay replay;
    replay.tileColour = QColor(10, 200, 30);
    const auto picture = awaitTask(MapPicture::render({42.36, -71.06}, 6.0, QSize(800, 600), replay.settings()));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->size(), QSize(800, 600));
    EXPECT_EQ(QColor(picture->pixel(0, 0)), QColor(10, 200, 30));
    EXPECT_EQ(QColor(picture->pixel(799, 599)), QColor(10, 200, 30));
    const auto tiles = replay.requestsTo("/tiles/");
    ASSERT_FALSE(tiles.isEmpty());
    EXPECT_LE(tiles.size(), 64);
    const int z = MapPicture::zoomFor(6.0, 800);
    EXPECT_TRUE(tiles[0].path.startsWith("/tiles/" + QByteArray::number(z) + "/")) << tiles[0].path.toStdString();
    EXPECT_EQ(z, 8);  // 800 px over 6 degrees is 133 px a degree; zoom 8 has 182, zoom 7 91

    // Nothing to draw: no span, or tiles that cannot be had.
    EXPECT_FALSE(awaitTask(MapPicture::render({42.36, -71.06}, 0.0, QSize(800, 600), replay.settings())));
    EXPECT_FALSE(awaitTask(MapPicture::render({42.36, -71.06}, -6.0, QSize(800, 600), replay.settings())));
    MapSettings broken = replay.settings();
    broken.tileTemplate = replay.server.baseUrl().toString() + "/missing/{z}/{x}/{y}.png";
    EXPECT_FALSE(awaitTask(MapPicture::render({42.36, -71.06}, 6.0, QSize(800, 600), broken)));
}

TEST(MapPicture, CompositeUsesTheScreenBlend) {
    QImage map(4, 2, QImage::Format_ARGB32);
    map.fill(QColor(100, 50, 0));
    QImage radar(2, 1, QImage::Format_ARGB32);
    radar.setPixel(0, 0, qRgb(0, 0, 0));        // screen with black keeps the map
    radar.setPixel(1, 0, qRgb(255, 255, 255));  // with white gives white
    const auto png = MapPicture::compositeScreen(map, test::pngOf(radar));
    ASSERT_TRUE(png);
    QImage out;
    ASSERT_TRUE(out.loadFromData(*png, "PNG"));
    EXPECT_EQ(out.size(), QSize(4, 2));  // the radar is stretched over the map
    EXPECT_EQ(QColor(out.pixel(0, 0)), QColor(100, 50, 0));
    EXPECT_EQ(QColor(out.pixel(3, 1)), QColor(255, 255, 255));

    EXPECT_FALSE(MapPicture::compositeScreen(map, "<html>error</html>"));
}

}  // namespace
}  // namespace qn
