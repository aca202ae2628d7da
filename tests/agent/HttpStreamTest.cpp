#include <gtest/gtest.h>

#include <QBuffer>

#include "agent/turns/Network.h"
#include "support/AwaitTask.h"
#include "support/ReplayServer.h"

namespace qn {
namespace {

using test::ReplayResponse;
using test::ReplayServer;

HttpCall requestTo(const ReplayServer& server, const QString& path, QByteArray verb = "POST", QByteArray body = "{}") {
    HttpCall request;
    request.verb = std::move(verb);
    request.url = server.baseUrl();
    request.url.setPath(path);
    request.headers.append({QByteArray("content-type"), QByteArray("application/json")});
    request.body = std::move(body);
    return request;
}

TEST(HttpStream, BodyIsReadAsItArrives) {
    ReplayServer server;
    // The first piece is sent, then the reply stays open: reading it must not wait
    // for the end of the body.
    ReplayResponse response = ReplayResponse::eventStream("data: first\n\n");
    response.holdOpen();
    server.enqueue(response);
    auto http = test::awaitTask(HttpStream::send(requestTo(server, "/s"), CancelToken()));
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
    HttpCall request = requestTo(server, "/v1/x", "PUT", "payload");
    request.headers.append({QByteArray("x-custom"), QByteArray("value")});
    auto notFound = test::awaitTask(HttpStream::send(std::move(request), CancelToken()));
    EXPECT_TRUE(notFound->isHttp());
    EXPECT_EQ(notFound->statusCode(), 404);
    EXPECT_EQ(test::awaitTask(notFound->readAll()), R"({"error":"nope"})");

    HttpCall withQuery = requestTo(server, "/y", "GET", QByteArray());
    withQuery.url.setQuery("q=1");
    auto ok = test::awaitTask(HttpStream::send(std::move(withQuery), CancelToken()));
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

// Reads `http` to its end; returns the bytes that came before the TransportError, or
// fails the test when the body ended as if whole.
QByteArray bytesBeforeTheFailure(HttpStream& http) {
    QByteArray got;
    try {
        for (;;) {
            const QByteArray chunk = test::awaitTask(http.read());
            if (chunk.isEmpty()) {
                ADD_FAILURE() << "the cut body ended as if complete";
                return got;
            }
            got += chunk;
        }
    } catch (const TransportError& e) {
        EXPECT_TRUE(e.message().startsWith("Network error: ")) << e.what();
        EXPECT_EQ(e.code(), TransportError::Code::connectionClosed) << e.what();
    }
    return got;
}

// Qt 6.4 may finish a reply whose server closed the connection early as if it were
// whole: on a busy machine, when the rest of the reply and the close arrive together
// while the request is still being settled (seen mostly with error statuses). A body
// that announces its length is counted, so the cut is a failure however Qt reports it.
TEST(HttpStream, BodyShorterThanItsLengthFailsAfterItsBytes) {
    struct Case {
        const char* label;
        int status;
        qsizetype size;
        qsizetype cut;
        int chunkSize;
        int pauseMs;
    };
    const QList<Case> cases = {
        {"arriving over time", 200, 4000, 2500, 1000, 1},
        {"arriving at once with the close", 200, 4000, 2500, 0, 0},
        {"error status", 500, 4000, 2500, 0, 0},
        {"short error body", 502, 50, 12, 0, 0},
    };
    for (const Case& c : cases) {
        // The close races Qt's reading of the bytes: a few rounds meet both outcomes.
        for (int round = 0; round < 5; ++round) {
            SCOPED_TRACE(testing::Message() << c.label << ", round " << round);
            ReplayServer server;
            ReplayResponse response = ReplayResponse::eventStream(QByteArray(c.size, 'a'), c.chunkSize, c.pauseMs);
            response.status = c.status;
            response.framing = ReplayResponse::Framing::contentLength;
            server.enqueue(response.cutAfter(c.cut));
            auto http = test::awaitTask(
                HttpStream::send(requestTo(server, "/s", "POST", QByteArray(2000, '{')), CancelToken()));
            EXPECT_EQ(http->statusCode(), c.status);
            EXPECT_EQ(bytesBeforeTheFailure(*http), QByteArray(c.cut, 'a'));
        }
    }
}

TEST(HttpStream, WholeBodiesEndCleanlyWhateverTheirCoding) {
    ReplayServer server;
    server.enqueue(ReplayResponse::withStatus(200, "exact", "text/plain"));
    server.enqueue(ReplayResponse::withStatus(204, QByteArray()));
    // "ok" deflated is longer than "ok": the decoded bytes are handed out, which must not
    // be taken for a short body.
    server.enqueue(
        ReplayResponse::withStatus(200, qCompress(QByteArray("ok")).mid(4), "text/plain").header("Content-Encoding",
                                                                                                 "deflate"));
    for (const QByteArray& expected : {QByteArray("exact"), QByteArray(), QByteArray("ok")}) {
        auto http = test::awaitTask(HttpStream::send(requestTo(server, "/x", "GET", QByteArray()), CancelToken()));
        EXPECT_EQ(test::awaitTask(http->readAll()), expected);
    }
}

TEST(HttpStream, BodyIsSentFromADevice) {
    ReplayServer server;
    server.enqueue(ReplayResponse::withStatus(201, "stored", "text/plain"));
    QByteArray payload(300 * 1024, '\0');
    for (qsizetype i = 0; i < payload.size(); ++i) payload[i] = char(i * 31 % 251);
    auto device = std::make_unique<QBuffer>();
    device->setData(payload);
    ASSERT_TRUE(device->open(QIODevice::ReadOnly));
    HttpCall request = requestTo(server, "/upload", "PUT", QByteArray());
    request.bodyDevice = std::move(device);
    auto http = test::awaitTask(HttpStream::send(std::move(request), CancelToken()));
    EXPECT_EQ(http->statusCode(), 201);
    EXPECT_EQ(test::awaitTask(http->readAll()), "stored");
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].method, "PUT");
    EXPECT_EQ(server.requests()[0].header("content-length"), QByteArray::number(payload.size()));
    EXPECT_TRUE(server.requests()[0].body == payload);
}

// Qt would follow the redirect with every header of the request, keys included, and
// report the first answer's status over the second answer's body.
TEST(HttpStream, RedirectIsTheAnswerAndTheRequestGoesNowhereElse) {
    ReplayServer first;
    ReplayServer elsewhere;
    elsewhere.setHandler([](const test::RecordedRequest&) { return ReplayResponse::withStatus(200, "moved here"); });
    QUrl target = elsewhere.baseUrl();
    target.setPath("/v1/messages");
    for (const int status : {301, 302, 307, 308}) {
        SCOPED_TRACE(status);
        first.enqueue(ReplayResponse::withStatus(status, "see there", "text/plain").header("Location", target.toEncoded()));
        HttpCall request = requestTo(first, "/v1/messages");
        request.headers.append({QByteArray("x-api-key"), QByteArray("SECRET")});
        auto http = test::awaitTask(HttpStream::send(std::move(request), CancelToken()));
        EXPECT_EQ(http->statusCode(), status);
        EXPECT_EQ(http->header("location"), target.toEncoded());
        EXPECT_EQ(test::awaitTask(http->readAll()), "see there");
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(elsewhere.requests().isEmpty());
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
    auto task = HttpStream::send(requestTo(server, "/s"), token);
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
        HttpCall request = requestTo(server, "/s");
        request.noProgressMs = 200;
        try {
            auto http = test::awaitTask(HttpStream::send(std::move(request), CancelToken()), 5000);
            ASSERT_EQ(i, 1) << "the head came although the server sent none";
            EXPECT_EQ(test::awaitTask(http->read(), 5000), "data: first\n\n");
            test::awaitTask(http->read(), 5000);
            ADD_FAILURE() << "the stalled body ended";
        } catch (const TransportError& e) {
            EXPECT_TRUE(e.message().startsWith("Network error: the request timed out")) << e.what();
        }
    }
}

}  // namespace
}  // namespace qn
