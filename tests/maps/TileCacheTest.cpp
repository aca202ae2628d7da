// Map tiles kept on disk: fetched once from a loopback tile server, read from the cache
// folder afterwards; failures are not kept.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "MapReplay.h"
#include "maps/TileCache.h"
#include "support/AwaitTask.h"

namespace qn {
namespace {

using test::awaitTask;
using test::MapReplay;

TEST(TileCache, FetchesOnceThenReadsFromDisk) {
    MapReplay replay;
    replay.tileColour = QColor(200, 10, 30);
    QTemporaryDir dir;
    const TileCache cache(replay.settings(), dir.path());
    const auto first = awaitTask(cache.tile(3, 2, 5));
    ASSERT_TRUE(first);
    EXPECT_EQ(QColor(first->pixel(10, 10)), QColor(200, 10, 30));
    EXPECT_EQ(replay.requestsTo("/tiles/").size(), 1);
    EXPECT_EQ(replay.requestsTo("/tiles/").first().path, "/tiles/3/2/5.png");
    EXPECT_TRUE(QFile::exists(cache.pathFor(3, 2, 5)));

    // A second cache over the same folder (a later start) asks the server nothing.
    replay.tileColour = QColor(0, 0, 255);
    const TileCache again(replay.settings(), dir.path());
    const auto second = awaitTask(again.tile(3, 2, 5));
    ASSERT_TRUE(second);
    EXPECT_EQ(QColor(second->pixel(10, 10)), QColor(200, 10, 30));
    EXPECT_EQ(replay.requestsTo("/tiles/").size(), 1);

    // Another tile server has a folder of its own.
    MapSettings other = replay.settings();
    other.tileTemplate += QStringLiteral("?style=2");
    EXPECT_NE(TileCache(other, dir.path()).pathFor(3, 2, 5), cache.pathFor(3, 2, 5));
}

TEST(TileCache, FailuresAreNotKept) {
    QTemporaryDir dir;
    test::ReplayServer server;
    MapSettings settings;
    settings.tileTemplate = server.baseUrl().toString() + QStringLiteral("/t/{z}/{x}/{y}.png");
    settings.requestTimeoutMs = 5000;
    server.enqueue(test::ReplayResponse::withStatus(404, "missing", "text/plain"));
    server.enqueue(test::ReplayResponse::withStatus(200, "<html>not a tile</html>", "text/html"));
    const TileCache cache(settings, dir.path());
    EXPECT_FALSE(awaitTask(cache.tile(1, 0, 0)).has_value());
    EXPECT_FALSE(awaitTask(cache.tile(1, 0, 0)).has_value());
    EXPECT_FALSE(QFile::exists(cache.pathFor(1, 0, 0)));
    // Outside the zoom level, or with no tile server: nothing, and nothing asked.
    EXPECT_FALSE(awaitTask(cache.tile(1, 2, 0)).has_value());
    EXPECT_FALSE(awaitTask(cache.tile(1, -1, 0)).has_value());
    EXPECT_FALSE(awaitTask(TileCache(MapSettings{}, dir.path()).tile(0, 0, 0)).has_value());
    EXPECT_EQ(server.requests().size(), 2);
    // A closed port: nothing, quickly.
    MapSettings closed = settings;
    closed.tileTemplate = QStringLiteral("http://127.0.0.1:1/{z}/{x}/{y}.png");
    EXPECT_FALSE(awaitTask(TileCache(closed, dir.path()).tile(0, 0, 0)).has_value());
}

TEST(TileCache, CancellingStopsTheFetch) {
    QTemporaryDir dir;
    test::ReplayServer server;
    server.enqueue(test::ReplayResponse::withStatus(200, MapReplay::radarPicture(), "image/png").holdOpen());
    MapSettings settings;
    settings.tileTemplate = server.baseUrl().toString() + QStringLiteral("/{z}/{x}/{y}.png");
    CancelToken cancel;
    const TileCache cache(settings, dir.path());
    auto task = cache.tile(0, 0, 0, cancel);
    ASSERT_TRUE(server.waitForRequests(1));
    cancel.cancel();
    EXPECT_THROW(awaitTask(std::move(task)), CancelledError);
}

}  // namespace
}  // namespace qn
