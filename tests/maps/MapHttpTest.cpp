#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>

#include "maps/MapHttp.h"
#include "maps/TileCache.h"
#include "maps/WeatherRadar.h"
#include "maps/MapTypes.h"
#include "support/AwaitTask.h"
#include "support/HostileServer.h"
#include "support/TestEnv.h"
#include "support/Thrown.h"

namespace qn {
namespace {


// A tile server whose answer never ends is stopped at the cap while it streams, with the
// connection closed, and got to send no more than the cap and the buffers on the way.
TEST(MapHttp, AnEndlessAnswerStopsAtTheCap) {
    test::HostileServer server({test::endlessBody("image/png", test::Pace::flood, 1024LL * 1024 * 1024)});
    const qint64 cap = 8 * 1024 * 1024;
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/1/2/3.png").arg(server.port()));
    const MapServiceError e = test::thrownBy<MapServiceError>(
        [&] { test::awaitTask(mapHttpGet(url, "orvex-note test", 60'000, cap, CancelToken()), 60'000); });
    EXPECT_EQ(e.kind(), MapServiceError::Kind::decode);
    EXPECT_EQ(e.message(), "The map service's answer is too large.");
    EXPECT_TRUE(test::waitUntil([&] { return server.clientWentAway(); }, 10'000))
        << "the connection stayed open";
    EXPECT_LT(server.sent(), cap + test::kOvershoot) << server.sent();
}


// The radar picture and the map tiles take the same way: a server that never ends its
// status line is cut off at the bound, its connection closed, and the next picture or
// tile is fetched.
TEST(MapHttp, RadarAndTilesStopAtTheBoundsToo) {
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImage(4, 4, QImage::Format_ARGB32).save(&buffer, "PNG");
    }
    const test::HostileServer::Answer picture{
        "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " + QByteArray::number(png.size()) +
            "\r\nConnection: close\r\n\r\n" + png,
        {}, 0, true};
    const test::HostileCase endless = test::hostileCases(1024).first();
    {
        SCOPED_TRACE("radar");
        test::HostileServer server({endless.answer, picture});
        MapSettings settings;
        settings.radarBase = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.port()));
        settings.requestTimeoutMs = 60'000;
        const MapServiceError e = test::thrownBy<MapServiceError>(
            [&] { test::awaitTask(WeatherRadar::fetch(settings, GeoCoordinate{52.0, 13.0}, 1.0), 30'000); });
        EXPECT_TRUE(e.message().contains(endless.errorPart)) << e.what();
        EXPECT_TRUE(test::waitUntil([&] { return server.clientWentAway(); }, 10'000)) << "the connection stayed open";
        EXPECT_EQ(test::awaitTask(WeatherRadar::fetch(settings, GeoCoordinate{52.0, 13.0}, 1.0), 30'000).body, png);
    }
    {
        SCOPED_TRACE("tiles");
        test::HostileServer server({endless.answer, picture});
        const QTemporaryDir dir;
        MapSettings settings;
        settings.tileTemplate = QStringLiteral("http://127.0.0.1:%1/{z}/{x}/{y}.png").arg(server.port());
        settings.requestTimeoutMs = 60'000;
        const TileCache cache(settings, dir.path());
        EXPECT_FALSE(test::awaitTask(cache.tile(1, 0, 0), 30'000).has_value());
        EXPECT_TRUE(test::waitUntil([&] { return server.clientWentAway(); }, 10'000)) << "the connection stayed open";
        EXPECT_TRUE(test::awaitTask(cache.tile(1, 1, 0), 30'000).has_value());
    }
}

}  // namespace
}  // namespace qn
