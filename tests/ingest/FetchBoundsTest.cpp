#include <gtest/gtest.h>

#include "agent/turns/AgentError.h"
#include "agent/turns/Network.h"
#include "ingest/FetchGuard.h"
#include "ingest/URLIngestor.h"
#include "support/AwaitTask.h"
#include "support/EndlessServer.h"
#include "support/TestEnv.h"
#include "support/TestResolver.h"
#include "support/Thrown.h"

namespace qn {
namespace {

using test::awaitTask;
using test::EndlessServer;
using test::thrownBy;

// A body without a length that never ends is refused at the cap while it streams, the
// connection is closed at once, and the server got to send no more than the cap and the
// buffers on the way (a page through the page fetch; a picture as the image fetches
// make it, with a smaller cap).
TEST(FetchBoundsTest, EndlessBodiesStopAtTheCapAndTheConnectionCloses) {
    const qint64 serverLimit = 1024LL * 1024 * 1024;
    {
        SCOPED_TRACE("page");
        EndlessServer server("text/html", EndlessServer::Pace::flood, serverLimit);
        const URLIngestor ingestor(test::testGuard(server.port()));
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/page").arg(server.port()));
        const Error e = thrownBy<Error>([&] { awaitTask(ingestor.fetchHTML(url), 60'000); });
        EXPECT_EQ(e.message(), "Network error: the page is larger than 32 MiB");
        EXPECT_TRUE(test::waitUntil([&] { return server.clientWentAway(); }, 10'000))
            << "the connection stayed open";
        EXPECT_GT(server.sent(), URLIngestor::kMaxPageBytes);
        EXPECT_LT(server.sent(), URLIngestor::kMaxPageBytes + test::kOvershoot) << server.sent();
    }
    {
        SCOPED_TRACE("picture");
        EndlessServer server("image/png", EndlessServer::Pace::flood, serverLimit);
        FetchOptions options;
        options.maxBytes = 4 * 1024 * 1024;
        options.tooLargeText = QStringLiteral("the image is larger than 4 MiB");
        const QUrl url(QStringLiteral("http://loopback.test:%1/photo.png").arg(server.port()));
        const FetchLimitError e = thrownBy<FetchLimitError>(
            [&] { awaitTask(test::testGuard(server.port()).get(url, options), 60'000); });
        EXPECT_EQ(e.message(), "the image is larger than 4 MiB");
        EXPECT_TRUE(test::waitUntil([&] { return server.clientWentAway(); }, 10'000))
            << "the connection stayed open";
        EXPECT_LT(server.sent(), options.maxBytes + test::kOvershoot) << server.sent();
    }
}

// A server that sends a byte a second never lets the idle time-out fire: the fetch's
// deadline ends it, with the time-out's text, and closes the connection.
TEST(FetchBoundsTest, ATrickleEndsAtTheDeadline) {
    EndlessServer server("text/html", EndlessServer::Pace::trickle, 120);
    FetchOptions options;
    options.deadlineMs = 1500;
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/").arg(server.port()));
    const TransportError e = thrownBy<TransportError>(
        [&] { awaitTask(test::testGuard(server.port()).get(url, options), 20'000); });
    EXPECT_EQ(e.message(), "Network error: the request timed out");
    EXPECT_EQ(e.code(), QNetworkReply::TimeoutError);
    EXPECT_TRUE(test::waitUntil([&] { return server.clientWentAway(); }, 10'000))
        << "the connection stayed open";
    EXPECT_LT(server.sent(), 20);
}

}  // namespace
}  // namespace qn
