#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <memory>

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
    EXPECT_EQ(e.message(), "The map service's answer is larger than 8 MiB.");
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

// A map service that takes every connection and never answers.
class SilentService {
public:
    SilentService() {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) open_ << s;
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/search?q=x").arg(server_.serverPort())); }
    int connections() const { return int(open_.size()); }

private:
    QTcpServer server_;
    QList<QPointer<QTcpSocket>> open_;
};

// One map call still running: when it ended, and how.
struct RunningCall {
    QElapsedTimer since;
    qint64 endedAfterMs = -1;
    QString error;
};

QCoro::Task<void> runCall(std::shared_ptr<RunningCall> call, QUrl url, int timeoutMs, CancelToken cancel) {
    try {
        co_await mapHttpGet(url, "orvex-note test", timeoutMs, 1024 * 1024, cancel);
        call->error = QStringLiteral("answered");
    } catch (const MapServiceError& e) {
        call->error = e.message();
    } catch (const CancelledError&) {
        call->error = QStringLiteral("cancelled");
    }
    call->endedAfterMs = call->since.elapsed();
}

std::shared_ptr<RunningCall> startCall(const QUrl& url, int timeoutMs, CancelToken cancel = {}) {
    auto call = std::make_shared<RunningCall>();
    call->since.start();
    runCall(call, url, timeoutMs, std::move(cancel));
    return call;
}

// More calls than run at once against a service that never answers: a call that waits
// for its turn ends with its time-out named while it still waits, the calls that hold
// the turns (with a time far out of reach) still running; its time counts from the
// call, its wait included.
TEST(MapHttp, ACallThatWaitsItsTurnEndsWithinItsTimeFromTheCall) {
    SilentService service;
    CancelToken holding;
    std::vector<std::shared_ptr<RunningCall>> holders;
    for (int i = 0; i < 6; ++i) holders.push_back(startCall(service.url(), 600'000, holding));
    ASSERT_TRUE(test::waitUntil([&] { return service.connections() == 6; }, 10'000));
    std::vector<std::shared_ptr<RunningCall>> waiting;
    for (int i = 0; i < 2; ++i) waiting.push_back(startCall(service.url(), 1500));
    ASSERT_TRUE(test::waitUntil(
        [&] { return std::all_of(waiting.begin(), waiting.end(), [](const auto& c) { return c->endedAfterMs >= 0; }); },
        60'000));
    for (const auto& call : waiting) EXPECT_EQ(call->error, "The map service did not answer within 1.5 s.");
    EXPECT_TRUE(std::all_of(holders.begin(), holders.end(), [](const auto& c) { return c->endedAfterMs < 0; }));
    EXPECT_EQ(service.connections(), 6) << "a call that waited got a turn";
    holding.cancel();
    ASSERT_TRUE(test::waitUntil(
        [&] { return std::all_of(holders.begin(), holders.end(), [](const auto& c) { return c->endedAfterMs >= 0; }); },
        10'000));
}

// A call waiting for its turn ends at once when it is cancelled; the calls that hold
// the turns go on.
TEST(MapHttp, CancellingEndsTheWaitForATurnAtOnce) {
    SilentService service;
    const int timeoutMs = 20'000;
    CancelToken running;
    std::vector<std::shared_ptr<RunningCall>> holders;
    for (int i = 0; i < 6; ++i) holders.push_back(startCall(service.url(), timeoutMs, running));
    ASSERT_TRUE(test::waitUntil([&] { return service.connections() == 6; }, 10'000));
    CancelToken cancel;
    const auto waiting = startCall(service.url(), timeoutMs, cancel);
    test::waitUntil([] { return false; }, 100);  // the call is waiting
    EXPECT_EQ(waiting->endedAfterMs, -1);
    EXPECT_EQ(service.connections(), 6);
    cancel.cancel();
    ASSERT_TRUE(test::waitUntil([&] { return waiting->endedAfterMs >= 0; }, 5000));
    // Not the time-out, which is far off: the cancel ended the wait.
    EXPECT_EQ(waiting->error, "cancelled");
    EXPECT_TRUE(std::all_of(holders.begin(), holders.end(), [](const auto& c) { return c->endedAfterMs < 0; }));

    // A turn given back goes to the next waiter, not to the cancelled one.
    const auto next = startCall(service.url(), timeoutMs, running);
    running.cancel();
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return next->endedAfterMs >= 0 &&
                   std::all_of(holders.begin(), holders.end(), [](const auto& c) { return c->endedAfterMs >= 0; });
        },
        10'000));
    EXPECT_EQ(next->error, "cancelled");
}

}  // namespace
}  // namespace qn
