#include <gtest/gtest.h>

#include <QHostAddress>
#include <QHostInfo>

#include "agent/turns/AgentError.h"
#include "agent/turns/Network.h"
#include "ingest/FetchGuard.h"
#include "ingest/URLIngestor.h"
#include "support/AwaitTask.h"
#include "support/Thrown.h"
#include "support/ReplayServer.h"

namespace qn {
namespace {

using test::awaitTask;
using test::thrownBy;
using test::ReplayResponse;
using test::ReplayServer;
using Reason = URLPolicy::Reason;

ReplayResponse page(const QByteArray& body, const QByteArray& contentType = "text/html") {
    return ReplayResponse::withStatus(200, body, contentType);
}

ReplayResponse redirect(int status, const QByteArray& location) {
    return ReplayResponse::withStatus(status, QByteArray(), "text/plain").header("Location", location);
}

class FetchTest : public ::testing::Test {
protected:
    ReplayServer server;
    URLIngestor ingestor{FetchGuard(true)};
    QUrl at(const QString& path) const { return QUrl(server.baseUrl().toString() + path); }
};

TEST_F(FetchTest, SendsTheBrowserIdentityAndConvertsThePage) {
    server.enqueue(page("<html><head><title>T</title></head><body><nav>menu</nav><p>Hello <b>there</b></p></body></html>"));
    EXPECT_EQ(awaitTask(ingestor.fetch(at("/article"))), "THello **there**");
    const test::RecordedRequest& r = server.requests().last();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, "/article");
    EXPECT_EQ(r.header("user-agent"), URLIngestor::userAgent());
    EXPECT_EQ(URLIngestor::userAgent().size(), 117);
}

TEST_F(FetchTest, DecodesByTheDeclaredCharsetElseUtf8) {
    struct Case {
        const char* name;
        QByteArray body;
        QByteArray contentType;
        QString text;
    };
    const std::vector<Case> cases{
        {"header charset", "caf\xe9", "text/html; charset=ISO-8859-1", QStringLiteral("café")},
        {"meta charset", "<meta charset=\"windows-1252\">caf\xe9 \x93q\x94", "text/html",
         QStringLiteral("<meta charset=\"windows-1252\">café “q”")},
        {"http-equiv", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=latin1\">\xe9", "text/html",
         QStringLiteral("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=latin1\">é")},
        {"none: UTF-8 with replacement", "caf\xe9!", "text/html", QStringLiteral("caf\uFFFD!")},
        {"unknown charset: UTF-8", "caf\xc3\xa9", "text/html; charset=x-no-such", QStringLiteral("café")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(page(c.body, c.contentType));
        EXPECT_EQ(awaitTask(ingestor.fetchHTML(at("/p"))).html, c.text);
    }
}

TEST_F(FetchTest, FollowsRedirectsThroughTheGuard) {
    server.enqueue(redirect(301, "/step2"));
    server.enqueue(redirect(302, (server.baseUrl().toString() + "/final").toUtf8()));
    server.enqueue(page("<p>done</p>"));
    const URLIngestor::Page result = awaitTask(ingestor.fetchHTML(at("/start")));
    EXPECT_EQ(result.html, "<p>done</p>");
    EXPECT_EQ(result.finalURL, at("/final"));
    ASSERT_EQ(server.requests().size(), 3);
    EXPECT_EQ(server.requests()[1].path, "/step2");

    struct Refused {
        QByteArray location;
        QString text;
    };
    for (const Refused& c : {Refused{"http://10.1.2.3/admin", "Network error: refused: private network addresses are not allowed"},
                             Refused{"http://169.254.169.254/latest", "Network error: refused: link-local addresses are not allowed"},
                             Refused{"file:///etc/passwd", "Network error: refused: scheme 'file' not allowed (only http/https)"},
                             Refused{"http://localhost./", "Network error: refused: loopback addresses are not allowed"}}) {
        SCOPED_TRACE(c.location.toStdString());
        const int before = static_cast<int>(server.requests().size());
        server.enqueue(redirect(307, c.location));
        const AgentError e = thrownBy<AgentError>([&] { awaitTask(ingestor.fetchHTML(at("/go"))); });
        EXPECT_EQ(e.message(), c.text);
        EXPECT_EQ(server.requests().size(), before + 1);
    }
}

TEST_F(FetchTest, StopsLongRedirectChainsAndLargeBodies) {
    server.setHandler([&](const test::RecordedRequest&) { return redirect(302, "/again"); });
    const Error tooMany = thrownBy<Error>([&] { awaitTask(ingestor.fetchHTML(at("/loop"))); });
    EXPECT_EQ(tooMany.message(), "Network error: more than 10 redirects");
    EXPECT_EQ(server.requests().size(), 11);
    server.setHandler(nullptr);

    ReplayResponse endless;
    endless.headers = {{"Content-Type", "text/html"}};
    for (int i = 0; i < 64; ++i) endless.chunks << test::ReplayChunk{QByteArray(64 * 1024, 'a')};
    endless.holdOpen();
    server.enqueue(endless);
    FetchOptions small;
    small.maxBytes = 1024 * 1024;
    small.tooLargeText = QStringLiteral("too big");
    const FetchLimitError big = thrownBy<FetchLimitError>([&] { awaitTask(FetchGuard(true).get(at("/endless"), small)); });
    EXPECT_EQ(big.message(), "too big");
    EXPECT_TRUE(test::waitUntil([&] { return server.abortedByClient() >= 1; }));
}

TEST_F(FetchTest, ReportsNonSuccessAndTheRealGuardRefusesThisMachine) {
    server.enqueue(ReplayResponse::withStatus(404, "<p>missing</p>", "text/html"));
    const AgentError notFound = thrownBy<AgentError>([&] { awaitTask(ingestor.fetch(at("/gone"))); });
    EXPECT_EQ(notFound.message(), "Network error: non-2xx response");

    const URLIngestor real;
    const AgentError refused = thrownBy<AgentError>([&] { awaitTask(real.fetch(at("/page"))); });
    EXPECT_EQ(refused.message(), "Network error: refused: loopback addresses are not allowed");
    EXPECT_EQ(server.requests().size(), 1) << "the refused fetch reached the server";

    // A name this machine resolves itself (to a loopback or a private address).
    const QString hostName = QHostInfo::localHostName();
    if (!hostName.isEmpty() && !QHostInfo::fromName(hostName).addresses().isEmpty()) {
        const URLRefusedError e = thrownBy<URLRefusedError>(
            [&] { awaitTask(FetchGuard().check(QUrl("http://" + hostName + ":" + QString::number(server.port())))); });
        EXPECT_NE(e.reason().kind(), Reason::Kind::invalidScheme);
    }
}

TEST(FetchGuardTest, JudgesResolvedAddresses) {
    struct Case {
        const char* address;
        std::optional<Reason> reason;
    };
    const std::vector<Case> cases{
        {"93.184.216.34", std::nullopt},
        {"8.8.8.8", std::nullopt},
        {"2606:4700::1111", std::nullopt},
        {"127.0.0.1", Reason::loopbackHost()},
        {"127.5.5.5", Reason::loopbackHost()},
        {"0.0.0.0", Reason::loopbackHost()},
        {"::", Reason::loopbackHost()},
        {"::1", Reason::loopbackHost()},
        {"10.0.0.1", Reason::privateNetwork()},
        {"172.20.0.1", Reason::privateNetwork()},
        {"192.168.0.10", Reason::privateNetwork()},
        {"100.64.0.1", Reason::privateNetwork()},
        {"100.127.255.255", Reason::privateNetwork()},
        {"100.128.0.1", std::nullopt},
        {"169.254.1.1", Reason::linkLocal()},
        {"fe80::1", Reason::linkLocal()},
        {"febf::1", Reason::linkLocal()},
        {"fec0::1", Reason::privateNetwork()},
        {"fd12::1", Reason::privateNetwork()},
        {"::ffff:127.0.0.1", Reason::loopbackHost()},
        {"::ffff:8.8.8.8", Reason::privateNetwork()},
    };
    const FetchGuard guard;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(guard.addressRefusal(QHostAddress(QString::fromLatin1(c.address))), c.reason);
    }
    const FetchGuard testing(true);
    EXPECT_EQ(testing.addressRefusal(QHostAddress("127.0.0.1")), std::nullopt);
    EXPECT_EQ(testing.addressRefusal(QHostAddress("::1")), std::nullopt);
    EXPECT_EQ(testing.addressRefusal(QHostAddress("10.0.0.1")), Reason::privateNetwork());

    for (const char* url : {"http://localhost./", "http://a.localhost/", "http://A.LOCALHOST.:80/"}) {
        SCOPED_TRACE(url);
        const URLRefusedError e = thrownBy<URLRefusedError>([&] { awaitTask(testing.check(QUrl(url))); });
        EXPECT_EQ(e.reason(), Reason::loopbackHost());
    }
}

TEST(ImageURLsTest, ListsAbsoluteImageAddressesInOrder) {
    const QUrl base("https://example.com:8443/blog/post.html");
    const QString html = QStringLiteral(
        "<img class=a src=\"/img/a.png\"><IMG data-src=\"lazy.jpg\" alt=x>"
        "<img src='single.gif'><img srcset=\"s.png 2x\" src=\"//cdn.example.net/b.webp\">"
        "<img src=\"data:image/png;base64,AAAA\"><img src=\"/img/a.png\">"
        "<img src=\"  http://other.example/c.jpg\t\">"
        "<meta content=\"https://example.com/og2.png\" property=\"og:image\">"
        "<meta property=\"og:image\" content=\"https://example.com/og.png\">");
    QStringList got;
    for (const QUrl& u : URLIngestor::extractImageURLs(html, base)) got << u.toString();
    EXPECT_EQ(got, QStringList({"https://example.com:8443/img/a.png", "https://example.com:8443/blog/lazy.jpg",
                                "https://cdn.example.net/b.webp", "http://other.example/c.jpg",
                                "https://example.com:8443/blog/single.gif", "https://example.com/og.png",
                                "https://example.com/og2.png"}));

    QString many;
    for (int i = 0; i < 100; ++i) many += QStringLiteral("<img src=\"/i/%1.png\">").arg(i);
    const QList<QUrl> first = URLIngestor::extractImageURLs(many, base);
    ASSERT_EQ(first.size(), 60);
    EXPECT_EQ(first.last().toString(), "https://example.com:8443/i/59.png");
}

TEST(ImageURLsTest, ResolvesAgainstThePageKeepingItsPort) {
    struct Case {
        const char* base;
        const char* src;
        const char* expected;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/a/b", "/img/x.png", "http://127.0.0.1:8080/img/x.png"},
        {"http://127.0.0.1:8080/a/b", "img/x.png", "http://127.0.0.1:8080/a/img/x.png"},
        {"http://127.0.0.1:8080/a/b", "../x.png", "http://127.0.0.1:8080/x.png"},
        {"http://[::1]:9000/page", "/x.png", "http://[::1]:9000/x.png"},
        {"https://example.com/a/b", "/img/x.png?s=2", "https://example.com/img/x.png?s=2"},
        {"https://example.com:8443/a", "//cdn.example.net/b.webp", "https://cdn.example.net/b.webp"},
        {"https://example.com:8443/a", "http://other.example:81/c.jpg", "http://other.example:81/c.jpg"},
    };
    for (const Case& c : cases) {
        const QList<QUrl> got =
            URLIngestor::extractImageURLs(QStringLiteral("<img src=\"%1\">").arg(QLatin1String(c.src)), QUrl(c.base));
        ASSERT_EQ(got.size(), 1) << c.base << " " << c.src;
        EXPECT_EQ(got.first().toString(), QLatin1String(c.expected)) << c.base << " " << c.src;
    }
}

}  // namespace
}  // namespace qn
