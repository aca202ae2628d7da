#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QThread>

#include "agent/Network.h"
#include "support/AwaitTask.h"
#include "support/ReplayServer.h"

namespace qn {
namespace {

using test::ReplayResponse;
using test::ReplayServer;

QNetworkRequest requestTo(const ReplayServer& server, const QString& path) {
    QUrl url = server.baseUrl();
    url.setPath(path);
    QNetworkRequest request(url);
    request.setRawHeader("content-type", "application/json");
    return request;
}

TEST(HttpStream, BodyIsReadAsItArrives) {
    ReplayServer server;
    // The first piece is sent, then the reply stays open: reading it must not wait
    // for the end of the body.
    ReplayResponse response = ReplayResponse::eventStream("data: first\n\n");
    response.holdOpen();
    server.enqueue(response);
    auto http = test::awaitTask(HttpStream::send("POST", requestTo(server, "/s"), "{}", CancelToken()));
    EXPECT_EQ(http->statusCode(), 200);
    EXPECT_EQ(http->header("content-type"), "text/event-stream");
    QByteArray got;
    while (got.size() < 13) got += test::awaitTask(http->read(), 5000);
    EXPECT_EQ(got, "data: first\n\n");
    http.reset();  // aborts the open transfer
    EXPECT_TRUE(test::waitUntil([&] { return server.abortedByClient() == 1; }, 5000));
}

TEST(HttpStream, RequestIsRecordedAndErrorBodiesStayReadable) {
    ReplayServer server;
    server.enqueue(ReplayResponse::withStatus(404, R"({"error":"nope"})"));
    server.enqueue(ReplayResponse::withStatus(200, "whole body", "text/plain"));
    QNetworkRequest request = requestTo(server, "/v1/x");
    request.setRawHeader("x-custom", "value");
    auto notFound = test::awaitTask(HttpStream::send("PUT", request, "payload", CancelToken()));
    EXPECT_TRUE(notFound->isHttp());
    EXPECT_EQ(notFound->statusCode(), 404);
    EXPECT_EQ(test::awaitTask(notFound->readAll()), R"({"error":"nope"})");

    QNetworkRequest withQuery = requestTo(server, "/y");
    QUrl url = withQuery.url();
    url.setQuery("q=1");
    withQuery.setUrl(url);
    auto ok = test::awaitTask(HttpStream::send("GET", withQuery, QByteArray(), CancelToken()));
    EXPECT_EQ(test::awaitTask(ok->readAll()), "whole body");
    EXPECT_EQ(test::awaitTask(ok->read()), QByteArray());  // stays at the end

    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[0].method, "PUT");
    EXPECT_EQ(server.requests()[0].path, "/v1/x");
    EXPECT_EQ(server.requests()[0].body, "payload");
    EXPECT_EQ(server.requests()[0].header("X-Custom"), QByteArray("value"));
    EXPECT_EQ(server.requests()[1].method, "GET");
    EXPECT_EQ(server.requests()[1].path, "/y?q=1");
}

TEST(HttpStream, CutBodyDeliversItsBytesThenFails) {
    ReplayServer server;
    server.enqueue(ReplayResponse::eventStream(QByteArray(4000, 'a'), 1000, 1).cutAfter(2500));
    auto http = test::awaitTask(HttpStream::send("POST", requestTo(server, "/s"), "{}", CancelToken()));
    QByteArray got;
    try {
        for (;;) {
            const QByteArray chunk = test::awaitTask(http->read());
            ASSERT_FALSE(chunk.isEmpty()) << "the cut body ended as if complete";
            got += chunk;
        }
    } catch (const TransportError& e) {
        EXPECT_TRUE(e.message().startsWith("Network error: ")) << e.what();
    }
    EXPECT_EQ(got, QByteArray(2500, 'a'));
}

TEST(HttpStream, CancelWhileWaitingForTheHead) {
    ReplayServer server;
    // The server answers nothing until the client is gone.
    server.setHandler([](const test::RecordedRequest&) {
        ReplayResponse r = ReplayResponse::eventStream("data: late\n\n");
        r.headPauseMs = 60000;
        return r;
    });
    CancelToken token;
    auto task = HttpStream::send("POST", requestTo(server, "/s"), "{}", token);
    ASSERT_TRUE(server.waitForRequests(1));
    token.cancel();
    EXPECT_THROW(test::awaitTask(std::move(task), 5000), CancelledError);
}

TEST(HttpStream, SilentServerTimesOut) {
    ReplayServer server;
    ReplayResponse slowHead = ReplayResponse::eventStream("data: late\n\n");
    slowHead.headPauseMs = 60000;
    server.enqueue(slowHead);
    ReplayResponse stalled = ReplayResponse::eventStream("data: first\n\n");
    stalled.holdOpen();
    server.enqueue(stalled);
    for (int i = 0; i < 2; ++i) {
        QNetworkRequest request = requestTo(server, "/s");
        request.setTransferTimeout(200);
        try {
            auto http = test::awaitTask(HttpStream::send("POST", request, "{}", CancelToken()), 5000);
            ASSERT_EQ(i, 1) << "the head came although the server sent none";
            EXPECT_EQ(test::awaitTask(http->read(), 5000), "data: first\n\n");
            test::awaitTask(http->read(), 5000);
            ADD_FAILURE() << "the stalled body ended";
        } catch (const TransportError& e) {
            EXPECT_EQ(e.message(), "Network error: the request timed out");
        }
    }
}

TEST(HttpStream, OneManagerPerThread) {
    QNetworkAccessManager* main = &networkAccessManager();
    EXPECT_EQ(main, &networkAccessManager());
    EXPECT_EQ(main->parent(), QCoreApplication::instance());
    QNetworkAccessManager* other = nullptr;
    QNetworkAccessManager* otherAgain = nullptr;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        other = &networkAccessManager();
        otherAgain = &networkAccessManager();
    }));
    thread->start();
    thread->wait();
    EXPECT_NE(other, nullptr);
    EXPECT_NE(other, main);
    EXPECT_EQ(other, otherAgain);
}

}  // namespace
}  // namespace qn
