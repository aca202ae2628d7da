// Every byte a connection brings for a response counts against the response's bounds, not
// only the head and body the library hands over: TLS records, their padding and session
// tickets, HTTP/2 frames, their padding and control frames. A flood of them ends the call
// with the framing bound named, the connection closed, within the bound (the bytes the
// server got onto the wire are checked, never a clock), and the next call is answered.
// Answers that bring a little besides a large body are read whole.

#include <gtest/gtest.h>

#include "net/HttpClient.h"
#include "support/AwaitTask.h"
#include "support/HostileServer.h"

namespace qn {
namespace {

using test::HostileServer;
using Transport = HostileServer::Transport;

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kCap = 4 * kMiB;
// What a response may bring besides its body (the client's slack).
constexpr qint64 kSlack = 1 * kMiB;

// One HTTP/2 frame.
QByteArray frame(quint8 type, quint8 flags, quint32 stream, const QByteArray& payload) {
    QByteArray out;
    const auto length = quint32(payload.size());
    out.append(char(length >> 16)).append(char(length >> 8)).append(char(length));
    out.append(char(type)).append(char(flags));
    out.append(char(stream >> 24)).append(char(stream >> 16)).append(char(stream >> 8)).append(char(stream));
    return out + payload;
}

enum FrameType : quint8 { kData = 0x0, kHeaders = 0x1, kSettings = 0x4, kPing = 0x6, kWindowUpdate = 0x8 };
enum FrameFlag : quint8 { kEndStream = 0x1, kAck = 0x1, kEndHeaders = 0x4, kPadded = 0x8 };

// The server's settings, its acknowledgement of the client's, and the head of the answer
// on the client's first stream (":status: 200", indexed).
QByteArray h2Head() {
    return frame(kSettings, 0, 0, {}) + frame(kSettings, kAck, 0, {}) + frame(kHeaders, kEndHeaders, 1, "\x88");
}

// `piece` repeated to about 64 KiB: one write of the server.
QByteArray block(const QByteArray& piece) { return piece.repeated(qsizetype(64 * 1024 / piece.size()) + 1); }

const QByteArray kHttp11Head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";

HostileServer::Answer okAnswer(Transport transport) {
    // Held open (and what the client sends read) until the client goes: a close with its
    // window updates unread would reset the connection under the answer.
    if (transport == Transport::h2) return {h2Head() + frame(kData, kEndStream, 1, "ok"), {}, 0, false};
    return test::plainAnswer("ok");
}

struct Flood {
    const char* name;
    Transport transport;
    HostileServer::Answer answer;
};

QList<Flood> floods() {
    const qint64 endless = test::kEndless;
    HostileServer::Answer padded{kHttp11Head, "x", endless};
    padded.recordPadding = 16 * 1024;
    HostileServer::Answer tickets{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", {}, endless};
    tickets.tickets = true;
    const auto h2Flood = [&](const QByteArray& piece) {
        HostileServer::Answer answer{h2Head(), block(piece), endless};
        answer.drain = true;
        return answer;
    };
    return {
        {"a body byte per TLS record", Transport::tls, {kHttp11Head, "x", endless}},
        {"a body byte per TLS record padded to 16 KiB", Transport::tls, padded},
        {"TLS session tickets after the head", Transport::tls, tickets},
        {"empty padded DATA frames", Transport::h2,
         h2Flood(frame(kData, kPadded, 1, QByteArray(1, char(255)) + QByteArray(255, '\0')))},
        {"PING frames", Transport::h2, h2Flood(frame(kPing, 0, 0, "pingping"))},
        // Many settings a frame: the library answers each frame, and a read of frames
        // that each want an answer is a flood it stops on its own.
        {"SETTINGS frames", Transport::h2,
         h2Flood(frame(kSettings, 0, 0, QByteArray("\x00\x03\x00\x00\x00\x64", 6).repeated(30)))},
        {"WINDOW_UPDATE frames", Transport::h2, h2Flood(frame(kWindowUpdate, 0, 0, QByteArray("\x00\x00\x00\x01", 4)))},
    };
}

// The body of a GET of `url` (cap kCap), or the error it ended with.
struct Reply {
    QByteArray body;
    std::optional<ResponseBoundError::Bound> bound;
    QString error;
};

Reply get(const QString& url) {
    HttpCall call;
    call.url = QUrl(url);
    call.maxBodyBytes = kCap;
    call.deadlineMs = 30'000;
    Reply reply;
    try {
        reply.body = test::awaitTask([](HttpCall c) -> QCoro::Task<QByteArray> {
            auto transfer = co_await HttpTransfer::start(std::move(c), CancelToken());
            co_return co_await transfer->readAll();
        }(std::move(call)), 60'000);
    } catch (const ResponseBoundError& e) {
        reply.bound = e.bound();
        reply.error = e.message();
    } catch (const Error& e) {
        reply.error = e.message();
    }
    return reply;
}

TEST(ConnectionBytes, FloodsOfWhatIsNotHeadOrBodyEndWithinTheBound) {
    for (const Flood& flood : floods()) {
        SCOPED_TRACE(flood.name);
        HostileServer server({flood.answer, okAnswer(flood.transport)}, flood.transport);
        const Reply reply = get(server.url());
        EXPECT_EQ(reply.bound, ResponseBoundError::Bound::framing) << reply.error.toStdString();
        EXPECT_TRUE(reply.error.contains("the response's head and framing are too large for its body"))
            << reply.error.toStdString();
        // (A wait to look, not a bound of the program's: a flooding server on a slow machine
        // under valgrind takes seconds to see the close.)
        EXPECT_TRUE(test::waitUntil([&] { return server.clientWentAway(); }, 30'000)) << "the connection stayed open";
        // What the bound lets in (the slack, and as much again as the little body that
        // came) and what the sockets on the way hold.
        EXPECT_LE(server.wireSent(), 2 * kSlack + test::kOvershoot);
        const Reply next = get(server.url());
        EXPECT_EQ(next.body, "ok") << next.error.toStdString();
    }
}

TEST(ConnectionBytes, LargeBodiesAndSmallRecordsAreReadWhole) {
    const QByteArray large(3 * kMiB, 'L');
    // 256 bytes per TLS record: about a tenth more on the wire than the body.
    HostileServer::Answer smallRecords{kHttp11Head, QByteArray(256, 's'), kHttp11Head.size() + 2 * kMiB, true};
    struct Good {
        const char* name;
        Transport transport;
        HostileServer::Answer answer;
        QByteArray body;
    };
    const QList<Good> goods{
        {"a large body over TLS", Transport::tls, test::plainAnswer(large, "application/octet-stream"), large},
        {"a body in small TLS records", Transport::tls, smallRecords, QByteArray(2 * kMiB, 's')},
        {"a large body in HTTP/2 frames", Transport::h2,
         {h2Head() + frame(kData, 0, 1, QByteArray(16 * 1024, 'L')).repeated(48) + frame(kData, kEndStream, 1, "!"),
          {}, 0, false},
         QByteArray(48 * 16 * 1024, 'L') + "!"},
    };
    for (const Good& good : goods) {
        SCOPED_TRACE(good.name);
        HostileServer server({good.answer}, good.transport);
        const Reply reply = get(server.url());
        EXPECT_EQ(reply.body.size(), good.body.size()) << reply.error.toStdString();
        EXPECT_TRUE(reply.body == good.body);
    }
}

}  // namespace
}  // namespace qn
