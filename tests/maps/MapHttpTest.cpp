#include <gtest/gtest.h>

#include "maps/MapHttp.h"
#include "maps/MapTypes.h"
#include "support/AwaitTask.h"
#include "support/EndlessServer.h"
#include "support/TestEnv.h"
#include "support/Thrown.h"

namespace qn {
namespace {

using test::EndlessServer;

// A tile server whose answer never ends is stopped at the cap while it streams, with the
// connection closed, and got to send no more than the cap and the buffers on the way.
TEST(MapHttp, AnEndlessAnswerStopsAtTheCap) {
    EndlessServer server("image/png", EndlessServer::Pace::flood, 1024LL * 1024 * 1024);
    const qint64 cap = 8 * 1024 * 1024;
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/1/2/3.png").arg(server.port()));
    const MapServiceError e = test::thrownBy<MapServiceError>(
        [&] { test::awaitTask(mapHttpGet(url, "orvex-note test", 60'000, cap, CancelToken()), 60'000); });
    EXPECT_EQ(e.kind(), MapServiceError::Kind::decode);
    EXPECT_EQ(e.message(), "The map service's answer is too large.");
    EXPECT_TRUE(test::waitUntil([&] { return server.clientWentAway(); }, 10'000))
        << "the connection stayed open";
    EXPECT_LT(server.sent(), cap + test::kDirectOvershoot) << server.sent();
}

}  // namespace
}  // namespace qn
