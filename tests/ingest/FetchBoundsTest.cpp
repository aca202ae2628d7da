#include <gtest/gtest.h>
#include <zlib.h>

#include "agent/turns/AgentError.h"
#include "agent/turns/Network.h"
#include "ingest/FetchGuard.h"
#include "ingest/URLIngestor.h"
#include "support/AwaitTask.h"
#include "support/HostileServer.h"
#include "support/TestEnv.h"
#include "support/TestResolver.h"
#include "support/Thrown.h"

namespace qn {
namespace {

using test::awaitTask;
using test::HostileServer;
using test::thrownBy;

// A body without a length that never ends is refused at the cap while it streams, the
// connection is closed at once, and the server got to send no more than the cap and the
// buffers on the way (a page through the page fetch; a picture as the image fetches
// make it, with a smaller cap).
TEST(FetchBoundsTest, EndlessBodiesStopAtTheCapAndTheConnectionCloses) {
    const qint64 serverLimit = 1024LL * 1024 * 1024;
    {
        SCOPED_TRACE("page");
        HostileServer server({test::endlessBody("text/html", test::Pace::flood, serverLimit)});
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
        HostileServer server({test::endlessBody("image/png", test::Pace::flood, serverLimit)});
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
    HostileServer server({test::endlessBody("text/html", test::Pace::trickle, 120)});
    FetchOptions options;
    options.deadlineMs = 1500;
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/").arg(server.port()));
    const TransportError e = thrownBy<TransportError>(
        [&] { awaitTask(test::testGuard(server.port()).get(url, options), 20'000); });
    EXPECT_EQ(e.message(), "Network error: the request timed out");
    EXPECT_EQ(e.code(), TransportError::Code::timedOut);
    EXPECT_TRUE(test::waitUntil([&] { return server.clientWentAway(); }, 10'000))
        << "the connection stayed open";
    EXPECT_LT(server.sent(), 200);  // the head and a few bytes
}

QByteArray compressed(const QByteArray& text, int windowBits) { return HostileServer::compressed(text, windowBits); }

// The fetch decodes what it asked for itself: gzip (every member), deflate as a zlib
// stream and bare, with a length or chunked (the connection then kept open: the answer
// is whole at its end, with no wait for the deadline) or to the end of the connection; a
// coded body cut short is an error (the connection's, when the body ran to its close or
// the close came within its length; the coding's, when the body arrived whole as framed),
// as are bytes after a deflate stream and a coding it did not ask for.
TEST(FetchBoundsTest, CompressedAnswersAreDecoded) {
    QByteArray text;
    for (int i = 0; text.size() < 300'000; ++i) text += "line " + QByteArray::number(i) + " of the page\n";
    auto chunkedBody = [](const QByteArray& bytes) {
        QByteArray out;
        for (qsizetype at = 0; at < bytes.size(); at += 1000) {
            const QByteArray piece = bytes.mid(at, 1000);
            out += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
        }
        return out + "0\r\n\r\n";
    };
    const QByteArray gzip = compressed(text, 31);
    const QByteArray zlib = compressed(text, 15);
    const QByteArray bare = compressed(text, -15);
    const QByteArray start = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n";
    struct Case {
        const char* name;
        QByteArray answer;
        QString error;  // empty: the text comes back
        bool keptOpen = false;
    };
    const QList<Case> cases{
        {"gzip with a length",
         start + "Content-Encoding: gzip\r\nContent-Length: " + QByteArray::number(gzip.size()) + "\r\n\r\n" + gzip, {},
         true},
        {"zlib deflate, chunked", start + "Content-Encoding: deflate\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                      chunkedBody(zlib), {}, true},
        {"bare deflate to the end", start + "Content-Encoding: deflate\r\nConnection: close\r\n\r\n" + bare, {}},
        {"no coding", start + "Content-Length: " + QByteArray::number(text.size()) + "\r\n\r\n" + text, {}},
        {"gzip cut short", start + "Content-Encoding: gzip\r\nConnection: close\r\n\r\n" + gzip.left(gzip.size() / 2),
         QStringLiteral("Network error: the server closed the connection before the whole reply arrived")},
        {"the connection closed within the length of gzip",
         start + "Content-Encoding: gzip\r\nContent-Length: " + QByteArray::number(gzip.size()) + "\r\n\r\n" +
             gzip.left(gzip.size() / 2),
         QStringLiteral("Network error: the server closed the connection before the whole reply arrived")},
        // The whole body arrived as its framing says; what was cut is its coding.
        {"gzip cut within its length",
         start + "Content-Encoding: gzip\r\nContent-Length: " + QByteArray::number(gzip.size() / 2) + "\r\n\r\n" +
             gzip.left(gzip.size() / 2),
         QStringLiteral("Network error: the response's body arrived whole, but its gzip coding was cut short"), true},
        {"deflate cut within its chunks",
         start + "Content-Encoding: Deflate\r\nTransfer-Encoding: chunked\r\n\r\n" + chunkedBody(zlib.left(zlib.size() - 4)),
         QStringLiteral("Network error: the response's body arrived whole, but its deflate coding was cut short"), true},
        {"a coding not asked for", start + "Content-Encoding: br\r\nConnection: close\r\n\r\nxyz",
         QStringLiteral("Network error: the response's content coding \"br\" is not supported")},
        {"two gzip members", start + "Content-Encoding: gzip\r\nConnection: close\r\n\r\n" +
                                 compressed(text.left(100'000), 31) + compressed(text.mid(100'000), 31), {}},
        {"bytes after a deflate stream",
         start + "Content-Encoding: deflate\r\nConnection: close\r\n\r\n" + zlib + "trailing",
         QStringLiteral("Network error: the response's body is not valid in its content coding")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::HostileServer server({{c.answer, {}, 0, !c.keptOpen}});
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/").arg(server.port()));
        FetchOptions options;
        options.deadlineMs = 20'000;
        auto fetch = [&] { return awaitTask(test::testGuard(server.port()).get(url, options), 10'000); };
        if (c.error.isEmpty()) {
            EXPECT_EQ(fetch().body, text);
        } else {
            EXPECT_EQ(thrownBy<Error>(fetch).message().toStdString(), c.error.toStdString());
        }
    }
    // A coded answer without a body is an empty body.
    test::HostileServer server({{start + "Content-Encoding: gzip\r\nContent-Length: 0\r\n\r\n", {}, 0, false}});
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/").arg(server.port()));
    EXPECT_EQ(awaitTask(test::testGuard(server.port()).get(url, FetchOptions()), 10'000).body, QByteArray());
}

}  // namespace
}  // namespace qn
