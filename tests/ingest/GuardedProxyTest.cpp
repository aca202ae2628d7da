#include <gtest/gtest.h>

#include <QUrl>
#include <QTcpSocket>
#include <algorithm>
#include <memory>
#include <vector>

#include "ingest/GuardedProxy.h"
#include "support/HostileServer.h"
#include "support/ReplayServer.h"
#include "support/TestEnv.h"
#include "support/TestResolver.h"

namespace qn {
namespace {

using test::ReplayResponse;
using test::ReplayServer;
using Reason = URLPolicy::Reason;

// A client of the proxy on this thread (whose event loop the proxy needs).
class ProxyClient {
public:
    explicit ProxyClient(const GuardedProxy& proxy) {
        socket_.connectToHost(QHostAddress::LocalHost, proxy.port());
        test::waitUntil([&] { return socket_.state() == QAbstractSocket::ConnectedState; }, 5000);
    }
    // Sends `bytes`; returns what came back once `until` holds of it, or the proxy closed.
    QByteArray exchange(const QByteArray& bytes, const std::function<bool(const QByteArray&)>& until) {
        socket_.write(bytes);
        test::waitUntil(
            [&] {
                received_ += socket_.readAll();
                return until(received_) || socket_.state() == QAbstractSocket::UnconnectedState;
            },
            10'000);
        return std::exchange(received_, QByteArray());
    }
    QByteArray exchange(const QByteArray& bytes, qsizetype size) {
        return exchange(bytes, [size](const QByteArray& b) { return b.size() >= size; });
    }
    bool closed() {
        return test::waitUntil([&] { return socket_.state() == QAbstractSocket::UnconnectedState; }, 10'000);
    }

private:
    QTcpSocket socket_;
    QByteArray received_;
};

bool headEnds(const QByteArray& b) {
    return b.contains("\r\n\r\n");
}

// The proxy's user name and secret, as its address hands them out.
QByteArray proxyUser(const GuardedProxy& proxy) { return QUrl(proxy.url()).userName().toUtf8(); }
QByteArray proxySecret(const GuardedProxy& proxy) { return QUrl(proxy.url()).password().toUtf8(); }

// The proxy's secret as an HTTP CONNECT request carries it.
QByteArray authorization(const GuardedProxy& proxy) {
    return "Proxy-Authorization: Basic " + (proxyUser(proxy) + ":" + proxySecret(proxy)).toBase64() + "\r\n";
}

QByteArray connectRequest(const GuardedProxy& proxy, const QByteArray& target) {
    return "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n" + authorization(proxy) + "\r\n";
}

// A SOCKS5 greeting offering user name and password, and that secret (RFC 1929).
QByteArray socksLogin(const QByteArray& user, const QByteArray& password) {
    return QByteArray("\x05\x01\x02\x01", 4) + char(user.size()) + user + char(password.size()) + password;
}
QByteArray socksLogin(const GuardedProxy& proxy) { return socksLogin(proxyUser(proxy), proxySecret(proxy)); }

// Both ways of asking for a tunnel reach a checked address and carry the bytes both
// ways; a name the guard refuses gets the protocol's refusal and is remembered.
TEST(GuardedProxyTest, TunnelsToCheckedAddressesOnly) {
    ReplayServer server;
    server.setHandler([](const test::RecordedRequest&) {
        return ReplayResponse::withStatus(200, "through", "text/plain");
    });
    const QByteArray port = QByteArray::number(server.port());
    const QByteArray get = "GET /x HTTP/1.1\r\nHost: loopback.test\r\nConnection: close\r\n\r\n";
    {
        SCOPED_TRACE("HTTP CONNECT");
        const GuardedProxy proxy(test::testGuard(server.port()));
        ProxyClient client(proxy);
        EXPECT_EQ(client.exchange(connectRequest(proxy, "loopback.test:" + port), headEnds),
                  "HTTP/1.1 200 Connection established\r\n\r\n");
        const QByteArray reply =
            client.exchange(get, [](const QByteArray& b) { return b.endsWith("through"); });
        EXPECT_TRUE(reply.startsWith("HTTP/1.1 200")) << reply.toStdString();
        EXPECT_TRUE(reply.endsWith("through")) << reply.toStdString();
        EXPECT_EQ(proxy.refusal(), std::nullopt);
    }
    {
        SCOPED_TRACE("SOCKS5 by name");
        const GuardedProxy proxy(test::testGuard(server.port()));
        ProxyClient client(proxy);
        EXPECT_EQ(client.exchange(socksLogin(proxy), 4), QByteArray("\x05\x02\x01\x00", 4));
        const QByteArray name = "loopback.test";
        const QByteArray request = QByteArray("\x05\x01\x00\x03", 4) + char(name.size()) + name +
                                   char(server.port() >> 8) + char(server.port() & 0xFF);
        EXPECT_EQ(client.exchange(request, 10).left(2), QByteArray("\x05\x00", 2));
        const QByteArray reply =
            client.exchange(get, [](const QByteArray& b) { return b.endsWith("through"); });
        EXPECT_TRUE(reply.endsWith("through")) << reply.toStdString();
    }
    const qsizetype served = server.requests().size();
    EXPECT_EQ(served, 2);
    {
        SCOPED_TRACE("a loopback service on another port");
        const GuardedProxy proxy(test::testGuard(quint16(server.port() + 1)));
        ProxyClient client(proxy);
        const QByteArray reply = client.exchange(connectRequest(proxy, "loopback.test:" + port), headEnds);
        EXPECT_TRUE(reply.startsWith("HTTP/1.1 403 ")) << reply.toStdString();
        EXPECT_TRUE(client.closed());
        EXPECT_EQ(proxy.refusal(), Reason::loopbackHost());
    }
    {
        SCOPED_TRACE("SOCKS5 to a written private address");
        const GuardedProxy proxy(test::testGuard(server.port()));
        ProxyClient client(proxy);
        client.exchange(socksLogin(proxy), 4);
        const QByteArray request = QByteArray("\x05\x01\x00\x01\x0a\x00\x00\x01\x00\x50", 10);
        EXPECT_EQ(client.exchange(request, 10).left(2), QByteArray("\x05\x02", 2));
        EXPECT_EQ(proxy.refusal(), Reason::privateNetwork());
    }
    {
        SCOPED_TRACE("a name nobody knows");
        const GuardedProxy proxy(test::testGuard(server.port()));
        ProxyClient client(proxy);
        const QByteArray reply = client.exchange(connectRequest(proxy, "nowhere.test:443"), headEnds);
        EXPECT_TRUE(reply.startsWith("HTTP/1.1 502 ")) << reply.toStdString();
        EXPECT_EQ(proxy.unresolvedHost(), "nowhere.test");
    }
    EXPECT_EQ(server.requests().size(), served) << "a refused tunnel reached the server";
}

// Anything but a tunnel request is answered with a refusal or the connection closed.
TEST(GuardedProxyTest, OnlyTunnelRequestsAreServed) {
    const GuardedProxy proxy(test::strictTestGuard());
    struct Case {
        const char* name;
        QByteArray sent;
        QByteArray answerStart;  // empty: closed without an answer
    };
    const QList<Case> cases{
        {"a forwarded request", "GET http://public.test/ HTTP/1.1\r\nHost: public.test\r\n" + authorization(proxy) + "\r\n",
         "HTTP/1.1 405 "},
        {"a CONNECT without a port", "CONNECT public.test HTTP/1.1\r\n" + authorization(proxy) + "\r\n", "HTTP/1.1 502 "},
        {"bytes after the request", connectRequest(proxy, "public.test:443") + "GET", ""},
        {"SOCKS5 with GSSAPI only", QByteArray("\x05\x01\x01", 3), QByteArray("\x05\xff", 2)},
        {"SOCKS5 BIND", socksLogin(proxy) + QByteArray("\x05\x02\x00\x01\x01\x02\x03\x04\x00\x50", 10),
         QByteArray("\x05\x02\x01\x00\x05\x07", 6)},
        {"an endless request line", QByteArray(4096, 'A'), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProxyClient client(proxy);
        const QByteArray answer = client.exchange(c.sent, c.answerStart.isEmpty() ? 1 : c.answerStart.size());
        EXPECT_TRUE(answer.startsWith(c.answerStart)) << answer.toHex().toStdString();
        EXPECT_TRUE(client.closed());
    }
    EXPECT_EQ(proxy.refusal(), std::nullopt);
}


// Other programs on this machine may connect too: connections that never send a request
// neither keep a client of ours out when they hold every place, nor stay long.
TEST(GuardedProxyTest, IdleConnectionsOfOthersNeitherStarveNorStay) {
    ReplayServer server;
    server.setHandler([](const test::RecordedRequest&) { return ReplayResponse::withStatus(200, "through", "text/plain"); });
    const GuardedProxy proxy(test::testGuard(server.port()));
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 80; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, proxy.port());
    }
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return std::all_of(idle.begin(), idle.end(),
                               [](const auto& s) { return s->state() != QAbstractSocket::ConnectingState; });
        },
        10'000));
    ProxyClient client(proxy);
    const QByteArray port = QByteArray::number(server.port());
    EXPECT_EQ(client.exchange(connectRequest(proxy, "loopback.test:" + port), headEnds),
              "HTTP/1.1 200 Connection established\r\n\r\n");
    const QByteArray reply = client.exchange("GET / HTTP/1.1\r\nHost: loopback.test\r\nConnection: close\r\n\r\n",
                                             [](const QByteArray& b) { return b.endsWith("through"); });
    EXPECT_TRUE(reply.endsWith("through")) << reply.toStdString();
    // The idle ones end within a few seconds.
    EXPECT_TRUE(test::waitUntil(
        [&] {
            return std::all_of(idle.begin(), idle.end(),
                               [](const auto& s) { return s->state() == QAbstractSocket::UnconnectedState; });
        },
        15'000));
}


// A tunnel whose client opens with a TLS record cannot be read: its server's bytes are
// bounded as a whole (the cap and an allowance for the head and the records), and the
// tunnel ends on both sides once they pass it.
TEST(GuardedProxyTest, ATlsTunnelEndsAtItsBound) {
    const qint64 cap = 1024 * 1024;
    test::HostileServer server({{"", QByteArray(64 * 1024, 'x'), 512LL * 1024 * 1024}});
    const GuardedProxy proxy(test::testGuard(server.port()), cap);
    ProxyClient client(proxy);
    const QByteArray port = QByteArray::number(server.port());
    EXPECT_EQ(client.exchange(connectRequest(proxy, "loopback.test:" + port), headEnds),
              "HTTP/1.1 200 Connection established\r\n\r\n");
    // A handshake record's first byte; the test server answers at the blank line.
    client.exchange(QByteArray("\x16\x03\x01\r\n\r\n"), [](const QByteArray&) { return false; });
    EXPECT_TRUE(client.closed());
    ASSERT_TRUE(proxy.overrun().has_value());
    EXPECT_EQ(proxy.overrun()->bound, ResponseMeter::Bound::body);
    EXPECT_TRUE(test::waitUntil([&] { return server.clientWentAway(); }, 10'000)) << "the connection stayed open";
    EXPECT_LT(server.sent(), cap + ResponseMeter::kTlsAllowanceBytes + test::kOvershoot) << server.sent();
}


// Another program on this machine that connects without the proxy's secret gets no
// tunnel, whichever way it asks and whatever it offers instead; the fetch's own client,
// which has the secret, goes through.
TEST(GuardedProxyTest, AClientWithoutTheSecretIsRefused) {
    ReplayServer server;
    server.setHandler([](const test::RecordedRequest&) { return ReplayResponse::withStatus(200, "ours", "text/plain"); });
    const GuardedProxy proxy(test::testGuard(server.port()));
    const QByteArray target = "loopback.test:" + QByteArray::number(server.port());
    const QByteArray name = "loopback.test";
    const QByteArray socksRequest = QByteArray("\x05\x01\x00\x03", 4) + char(name.size()) + name +
                                    char(server.port() >> 8) + char(server.port() & 0xFF);
    const QByteArray wrongBasic = "Proxy-Authorization: Basic " + QByteArray("orvex-note:guess").toBase64() + "\r\n";
    struct Case {
        const char* name;
        QByteArray sent;
        QByteArray answerStart;
    };
    const QList<Case> cases{
        {"HTTP CONNECT without credentials", "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n",
         "HTTP/1.1 407 "},
        {"HTTP CONNECT with a wrong password", "CONNECT " + target + " HTTP/1.1\r\n" + wrongBasic + "\r\n",
         "HTTP/1.1 407 "},
        {"SOCKS5 without authentication", QByteArray("\x05\x01\x00", 3) + socksRequest, QByteArray("\x05\xff", 2)},
        {"SOCKS5 with a wrong password", socksLogin("orvex-note", "guess") + socksRequest,
         QByteArray("\x05\x02\x01\x01", 4)},
        {"SOCKS5 with the user name alone", socksLogin(proxyUser(proxy), "") + socksRequest,
         QByteArray("\x05\x02\x01\x01", 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProxyClient client(proxy);
        const QByteArray answer = client.exchange(c.sent, c.answerStart.size());
        EXPECT_TRUE(answer.startsWith(c.answerStart)) << answer.toHex().toStdString();
        EXPECT_TRUE(client.closed());
    }
    EXPECT_TRUE(server.requests().isEmpty()) << "a client without the secret reached the server";

    ProxyClient ours(proxy);
    EXPECT_EQ(ours.exchange(connectRequest(proxy, target), headEnds), "HTTP/1.1 200 Connection established\r\n\r\n");
    const QByteArray reply = ours.exchange("GET / HTTP/1.1\r\nHost: " + target + "\r\nConnection: close\r\n\r\n",
                                           [](const QByteArray& b) { return b.endsWith("ours"); });
    EXPECT_TRUE(reply.endsWith("ours")) << reply.toStdString();
}

}  // namespace
}  // namespace qn
