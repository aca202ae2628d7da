// The one-shot location service over Qt Positioning's NMEA plugin fed from a loopback
// socket, and over small sources that stand in for a refusing or missing platform.

#include <gtest/gtest.h>

#include <QTimer>
#include <QVariantMap>

#include "NmeaFeed.h"
#include "core/Cancel.h"
#include "maps/LocationManager.h"
#include "support/AwaitTask.h"

namespace qn {
namespace {

using test::awaitTask;
using test::NmeaFeed;
using test::rmc;
using test::waitUntil;

// The default of 150 ms per update makes time-outs come quickly, while the 20 s deadline stays far
// enough away that the retry count, not the deadline, ends a request.
LocationManager::Options nmeaOptions(const NmeaFeed& feed, int updateTimeoutMs = 150) {
    LocationManager::Options o;
    // The factory captures this copy by value, so it holds no reference to the feed.
    const QByteArray source = feed.source();
    o.source = [source](QObject* parent) {
        QVariantMap params{{"nmea.source", QString::fromLatin1(source)}};
        return QGeoPositionInfoSource::createSource("nmea", params, parent);
    };
    o.updateTimeoutMs = updateTimeoutMs;
    o.deadlineMs = 20000;
    return o;
}

// Starts the request and returns once the feed has a reader.
struct Request {
    // Shared with the running task, so the result still has a place to land after start() returns
    // its Request by value.
    std::shared_ptr<test::detail::AwaitState<GeoCoordinate>> state = std::make_shared<test::detail::AwaitState<GeoCoordinate>>();
};

// Waiting for the reader lets a test send sentences straight after this returns. A feed without a
// reader after 5 s is recorded as a failure, but the Request is still returned.
Request start(LocationManager& manager, const NmeaFeed& feed, CancelToken cancel = {}) {
    Request r;
    test::detail::drive<GeoCoordinate>(manager.currentLocation(cancel), r.state);
    EXPECT_TRUE(waitUntil([&] { return feed.connected(); }, 5000));
    return r;
}

TEST(LocationManager, AnswersWithTheFirstFixFromTheFeed) {
    NmeaFeed feed;
    LocationManager manager(nmeaOptions(feed, 5000));
    Request r = start(manager, feed);
    // Void sentences are no fix: the request keeps waiting.
    for (int s = 0; s < 3; ++s) feed.send(rmc(s, false));
    // The valid sentences come 200 ms later, well inside the 5000 ms update time, so the void ones
    // alone must not have ended the request.
    QTimer::singleShot(200, [&] {
        for (int s = 10; s < 14; ++s) feed.send(rmc(s));
    });
    ASSERT_TRUE(waitUntil([&] { return r.state->done; }, 8000));
    ASSERT_FALSE(r.state->error);
    EXPECT_NEAR(r.state->value->latitude, 48.1173, 1e-4);
    EXPECT_NEAR(r.state->value->longitude, 11.516667, 1e-4);
}

TEST(LocationManager, TenTimeoutsAreAbsorbedAndTheEleventhFails) {
    {
        NmeaFeed feed;
        LocationManager manager(nmeaOptions(feed));
        // Each retry is fed another void sentence, so the attempt after it has no fix either. Only
        // the tenth retry is followed, 10 ms later, by valid ones, numbered 20 to 23 to stay above
        // the void 1 to 10.
        QObject::connect(&manager, &LocationManager::retried, [&](int n) {
            feed.send(rmc(n, false));
            if (n == 10) QTimer::singleShot(10, [&] { for (int s = 20; s < 24; ++s) feed.send(rmc(s)); });
        });
        Request r = start(manager, feed);
        ASSERT_TRUE(waitUntil([&] { return r.state->done; }, 15000));
        EXPECT_FALSE(r.state->error);
        EXPECT_EQ(manager.unknownRetries(), 10);
    }
    {
        NmeaFeed feed;
        LocationManager manager(nmeaOptions(feed));
        // No fix ever comes here: ten time-outs are each retried, and the eleventh ends the
        // request with an error, leaving the count at 10. Eleven waits of 150 ms make 1.65 s, far
        // below the 20 s deadline.
        QObject::connect(&manager, &LocationManager::retried, [&](int n) { feed.send(rmc(n, false)); });
        Request r = start(manager, feed);
        ASSERT_TRUE(waitUntil([&] { return r.state->done; }, 15000));
        // Rethrowing a null exception pointer is undefined, so the test must stop here if there is
        // no error.
        ASSERT_TRUE(r.state->error);
        try {
            std::rethrow_exception(r.state->error);
        } catch (const LocationError& e) {
            EXPECT_EQ(e.code(), LocationError::Code::unknown);
        }
        EXPECT_EQ(manager.unknownRetries(), 10);
    }
}

TEST(LocationManager, SilenceEndsAtTheDeadlineAndCancellingEndsAtOnce) {
    NmeaFeed feed;
    auto options = nmeaOptions(feed, 10000);
    // 300 ms is far below the 10 s update time, so the deadline comes before any time-out could be
    // retried.
    options.deadlineMs = 300;
    LocationManager manager(options);
    Request r = start(manager, feed);
    ASSERT_TRUE(waitUntil([&] { return r.state->done; }, 5000));
    try {
        std::rethrow_exception(r.state->error);
    } catch (const LocationError& e) {
        EXPECT_EQ(e.code(), LocationError::Code::deadline);
    }

    NmeaFeed feed2;
    // The update time of 10 s and the deadline of 20 s both lie beyond the 2 s wait below, so only
    // the cancel can end this request in time.
    LocationManager second(nmeaOptions(feed2, 10000));
    CancelToken cancel;
    Request c = start(second, feed2, cancel);
    cancel.cancel();
    ASSERT_TRUE(waitUntil([&] { return c.state->done; }, 2000));
    EXPECT_THROW(std::rethrow_exception(c.state->error), CancelledError);
}

// A source that refuses access, as a platform does when the user said no.
class RefusingSource : public QGeoPositionInfoSource {
public:
    explicit RefusingSource(QObject* parent) : QGeoPositionInfoSource(parent) {}
    void setUpdateInterval(int) override {}
    QGeoPositionInfo lastKnownPosition(bool) const override { return {}; }
    PositioningMethods supportedPositioningMethods() const override { return AllPositioningMethods; }
    int minimumUpdateInterval() const override { return 0; }
    Error error() const override { return AccessError; }
    void startUpdates() override {}
    void stopUpdates() override { ++stops; }
    void requestUpdate(int) override {
        // The zero timer reports the refusal from the event loop, after requestUpdate() has
        // returned. With this as context, the call is dropped if the source is destroyed first.
        QTimer::singleShot(0, this, [this] { Q_EMIT errorOccurred(AccessError); });
    }
    // Static because the factory creates the source and the test keeps no pointer to it; the test
    // resets it before its request.
    static inline int stops = 0;
};

TEST(LocationManager, DeniedAndMissingSourcesFailWithTheirTexts) {
    LocationManager::Options refusing;
    refusing.source = [](QObject* parent) { return new RefusingSource(parent); };
    LocationManager denied(refusing);
    RefusingSource::stops = 0;
    try {
        awaitTask(denied.currentLocation());
        FAIL() << "denied expected";
    } catch (const LocationError& e) {
        EXPECT_EQ(e.code(), LocationError::Code::denied);
    }
    EXPECT_GE(RefusingSource::stops, 1);  // updates stop with the answer

    LocationManager::Options none;
    // A null source stands for a platform that has no positioning at all.
    none.source = [](QObject*) -> QGeoPositionInfoSource* { return nullptr; };
    LocationManager missing(none);
    try {
        awaitTask(missing.currentLocation());
        FAIL() << "unavailable expected";
    } catch (const LocationError& e) {
        EXPECT_EQ(e.code(), LocationError::Code::unavailable);
        EXPECT_EQ(e.message(), "Location services are not available");
    }
}

}  // namespace
}  // namespace qn
