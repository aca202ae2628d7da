/*
 * Runs the page fetch, the guard that judges addresses, and the image address finder against a
 * scripted HTTP server on this machine. A test queues answers or sets a handler, awaits a fetch
 * through a guard that lets loopback through on that server's port alone, then checks the result
 * or the error's exact text. Counting the requests the server recorded shows whether a refused
 * address was ever asked. Other tests need no server: they feed addresses to the guard,
 * unresolvable names to the resolvers, or HTML text to the image address finder.
 */
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QFile>
#include <QHostInfo>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTimer>
#include <QCoro/QCoroTimer>

#include "agent/turns/AgentError.h"
#include "agent/turns/Network.h"
#include "ingest/FetchGuard.h"
#include "ingest/URLIngestor.h"
#include "support/AwaitTask.h"
#include "support/Thrown.h"
#include "support/ReplayServer.h"
#include "support/TestResolver.h"

namespace qn {
namespace {

using test::awaitTask;
using test::thrownBy;
using test::ReplayResponse;
using test::ReplayServer;
using Reason = URLPolicy::Reason;

// The default type names no charset, so a page built this way is decoded by its own meta tag or,
// failing that, as UTF-8.
ReplayResponse page(const QByteArray& body, const QByteArray& contentType = "text/html") {
    return ReplayResponse::withStatus(200, body, contentType);
}

// The location goes into the header as given, so a test can send a bare path, a full address or a
// scheme the guard must turn down.
ReplayResponse redirect(int status, const QByteArray& location) {
    return ReplayResponse::withStatus(status, QByteArray(), "text/plain").header("Location", location);
}

// Googletest builds a new fixture for each test, so the queue and the recorded requests start
// empty and the exact request counts below hold.
class FetchTest : public ::testing::Test {
protected:
    ReplayServer server;
    // Built from the server's port, so `server` has to stay declared above it: members are
    // initialised in the order of their declaration.
    URLIngestor ingestor{test::testGuard(server.port())};
    // Joins by plain concatenation, so the path must begin with a slash.
    QUrl at(const QString& path) const { return QUrl(server.baseUrl().toString() + path); }
};

TEST_F(FetchTest, SendsTheBrowserIdentityAndConvertsThePage) {
    server.enqueue(page("<html><head><title>T</title></head><body><nav>menu</nav><p>Hello <b>there</b></p></body></html>"));
    // The title and the paragraph run together with no break, the nav element is dropped, and the
    // bold text becomes Markdown.
    EXPECT_EQ(awaitTask(ingestor.fetch(at("/article"))), "THello **there**");
    const test::RecordedRequest& r = server.requests().last();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, "/article");
    EXPECT_EQ(r.header("user-agent"), URLIngestor::userAgent());
    // Pins the length of the identity string, so an edit to it, even by one character, fails here
    // and has to be deliberate.
    EXPECT_EQ(URLIngestor::userAgent().size(), 117);
}

// The charset is looked for in the header, then in the page's meta tags; with none found, or an
// unknown one, the bytes are read as UTF-8.
TEST_F(FetchTest, DecodesByTheDeclaredCharsetElseUtf8) {
    struct Case {
        const char* name;
        QByteArray body;
        QByteArray contentType;
        QString text;
    };
    // Byte E9 is é in both Latin-1 and windows-1252, while 93 and 94 are curly quotes in
    // windows-1252 only. Read as UTF-8, E9 opens a three-byte sequence that the "!" after it
    // cannot continue, so it becomes one U+FFFD and the "!" survives. C3 A9 is é in valid UTF-8.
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
        // fetchHTML gives the decoded page before any conversion, which is why the expected texts
        // still hold their meta tags.
        EXPECT_EQ(awaitTask(ingestor.fetchHTML(at("/p"))).html, c.text);
    }
}

TEST_F(FetchTest, FollowsRedirectsThroughTheGuard) {
    server.enqueue(redirect(301, "/step2"));
    // The first redirect gives a path, to be resolved against the current address, and this one a
    // full address; both forms must be followed.
    server.enqueue(redirect(302, (server.baseUrl().toString() + "/final").toUtf8()));
    server.enqueue(page("<p>done</p>"));
    const URLIngestor::Page result = awaitTask(ingestor.fetchHTML(at("/start")));
    EXPECT_EQ(result.html, "<p>done</p>");
    EXPECT_EQ(result.finalURL, at("/final"));
    // One request each for /start, /step2 and /final. It is an ASSERT because the next check
    // indexes the list.
    ASSERT_EQ(server.requests().size(), 3);
    EXPECT_EQ(server.requests()[1].path, "/step2");

    struct Refused {
        QByteArray location;
        QString text;
    };
    // Each target breaks a different rule. The last has a trailing dot, which must not hide the
    // name localhost, and no port, so it means port 80.
    for (const Refused& c : {Refused{"http://10.1.2.3/admin", "Network error: refused: private network addresses are not allowed"},
                             Refused{"http://169.254.169.254/latest", "Network error: refused: link-local addresses are not allowed"},
                             Refused{"file:///etc/passwd", "Network error: refused: scheme 'file' not allowed (only http/https)"},
                             Refused{"http://localhost./", "Network error: refused: loopback addresses are not allowed"}}) {
        SCOPED_TRACE(c.location.toStdString());
        // The server's record keeps growing over the loop, so each round compares with its own
        // starting count: the one request added is /go itself.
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
    // The first request and the ten redirects followed make 11; the redirect in the eleventh
    // answer is the one refused.
    EXPECT_EQ(server.requests().size(), 11);
    // Takes the handler away before the test goes back to a queued answer.
    server.setHandler(nullptr);

    ReplayResponse endless;
    endless.headers = {{"Content-Type", "text/html"}};
    // 64 pieces of 64 KiB are 4 MiB, four times the cap set below. As the connection is then held
    // open, the fetch cannot end by reaching the end of the body, only by hitting the cap.
    for (int i = 0; i < 64; ++i) endless.chunks << test::ReplayChunk{QByteArray(64 * 1024, 'a')};
    endless.holdOpen();
    server.enqueue(endless);
    FetchOptions small;
    small.maxBytes = 1024 * 1024;
    small.tooLargeText = QStringLiteral("too big");
    // Asks the guard directly, since the small cap and its text travel in the options that get()
    // takes.
    const FetchLimitError big = thrownBy<FetchLimitError>([&] { awaitTask(test::testGuard(server.port()).get(at("/endless"), small)); });
    EXPECT_EQ(big.message(), "too big");
    // The refusal must also drop the connection, not leave the server holding it.
    EXPECT_TRUE(test::waitUntil([&] { return server.abortedByClient() >= 1; }));
}

// A body of exactly the cap comes back whole, with a length or chunked, in pieces that
// do not fall on the buffer's steps; one byte more is refused with the caller's text
// either way, and a body shorter than its length is an error, not a short body.
TEST_F(FetchTest, ABodyAtTheCapIsWholeAndOneMoreByteIsRefused) {
    FetchOptions options;
    // The odd 5 bytes keep the cap off any round buffer size.
    options.maxBytes = 3 * 1024 * 1024 + 5;
    options.tooLargeText = QStringLiteral("too big");
    // One byte over the cap, so every case can take its body from the front of this one buffer.
    QByteArray full(options.maxBytes + 1, Qt::Uninitialized);
    // The pattern repeats every 2048 bytes, and a piece of 333,333 bytes is 1557 bytes off a
    // multiple of that, so a lost or swapped piece shows up in the comparison. An even fill would
    // hide it.
    for (qsizetype i = 0; i < full.size(); ++i) full[i] = char((i * 7919) >> 3);
    struct Case {
        const char* name;
        ReplayResponse::Framing framing;
        qsizetype size;
        bool cut;
        QString error;  // empty: the body comes back whole
    };
    const QString cutText = QStringLiteral("Network error: the server closed the connection before the whole reply arrived");
    const std::vector<Case> cases{
        {"the cap, with a length", ReplayResponse::Framing::contentLength, options.maxBytes, false, {}},
        {"the cap, chunked", ReplayResponse::Framing::chunked, options.maxBytes, false, {}},
        {"a byte more, with a length", ReplayResponse::Framing::contentLength, options.maxBytes + 1, false, "too big"},
        {"a byte more, chunked", ReplayResponse::Framing::chunked, options.maxBytes + 1, false, "too big"},
        {"shorter than its length", ReplayResponse::Framing::contentLength, 2 * 1024 * 1024, true, cutText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray body = full.left(c.size);
        ReplayResponse answer;
        answer.headers = {{"Content-Type", "image/png"}};
        answer.framing = c.framing;
        // A body of exactly the cap, 3,145,733 bytes, goes out as nine pieces of 333,333 and a
        // last one of 145,736.
        for (qsizetype at = 0; at < body.size(); at += 333'333) answer.chunks << test::ReplayChunk{body.mid(at, 333'333)};
        // Stops a single byte early, the smallest shortfall a fetch could mistake for a whole
        // body.
        if (c.cut) answer.cutAfter(body.size() - 1);
        server.enqueue(answer);
        // Kept as a callable so that the same fetch can be awaited for its body or handed to
        // thrownBy for its error.
        auto fetch = [&] { return awaitTask(test::testGuard(server.port()).get(at("/picture.png"), options), 30'000); };
        if (c.error.isEmpty()) {
            const QByteArray got = fetch().body;
            // The sizes are compared apart and the contents as a bool, so a failure prints two
            // numbers and not megabytes of bytes.
            EXPECT_EQ(got.size(), body.size());
            EXPECT_TRUE(got == body) << "the body differs from the one sent";
        } else {
            EXPECT_EQ(thrownBy<Error>(fetch).message(), c.error);
        }
    }
}

TEST_F(FetchTest, ReportsNonSuccessAndTheRealGuardRefusesThisMachine) {
    // The 404 carries a readable HTML body, yet the fetch must fail and not return the error
    // page's text.
    server.enqueue(ReplayResponse::withStatus(404, "<p>missing</p>", "text/html"));
    const AgentError notFound = thrownBy<AgentError>([&] { awaitTask(ingestor.fetch(at("/gone"))); });
    EXPECT_EQ(notFound.message(), "Network error: non-2xx response");

    // Default-built, so no loopback port is permitted, although the server is listening at the
    // very address asked for.
    const URLIngestor real;
    const AgentError refused = thrownBy<AgentError>([&] { awaitTask(real.fetch(at("/page"))); });
    EXPECT_EQ(refused.message(), "Network error: refused: loopback addresses are not allowed");
    // The one request is the 404 above.
    EXPECT_EQ(server.requests().size(), 1) << "the refused fetch reached the server";

    // A name this machine resolves itself (to a loopback or a private address).
    const QString hostName = QHostInfo::localHostName();
    // Skipped on a machine that cannot resolve its own name, as there is then no address to judge.
    if (!hostName.isEmpty() && !QHostInfo::fromName(hostName).addresses().isEmpty()) {
        const URLRefusedError e = thrownBy<URLRefusedError>(
            [&] { awaitTask(FetchGuard().check(QUrl("http://" + hostName + ":" + QString::number(server.port())))); });
        // The name may lead to a loopback or a private address depending on the machine, so the
        // exact reason cannot be pinned; only a complaint about the scheme is ruled out.
        EXPECT_NE(e.reason().kind(), Reason::Kind::invalidScheme);
    }
}

// Judges ready-made addresses, so nothing is looked up or connected to.
TEST(FetchGuardTest, JudgesResolvedAddresses) {
    struct Case {
        const char* address;
        // nullopt means the address is allowed.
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
        EXPECT_EQ(guard.addressRefusal(QHostAddress(QString::fromLatin1(c.address)), 80), c.reason);
    }
    // A test's guard lets loopback through on its server's port only.
    const FetchGuard testing = FetchGuard::permittingLoopbackPort(8080);
    EXPECT_EQ(testing.addressRefusal(QHostAddress("127.0.0.1"), 8080), std::nullopt);
    EXPECT_EQ(testing.addressRefusal(QHostAddress("::1"), 8080), std::nullopt);
    EXPECT_EQ(testing.addressRefusal(QHostAddress("127.0.0.1"), 8081), Reason::loopbackHost());
    EXPECT_EQ(testing.addressRefusal(QHostAddress("::ffff:127.0.0.1"), 8080), Reason::loopbackHost());
    EXPECT_EQ(testing.addressRefusal(QHostAddress("10.0.0.1"), 8080), Reason::privateNetwork());
    EXPECT_EQ(testing.urlRefusal(QUrl("http://127.0.0.1:8080/")), std::nullopt);
    // Without a port the address means 80, which is not the permitted 8080.
    EXPECT_EQ(testing.urlRefusal(QUrl("http://127.0.0.1/")), Reason::loopbackHost());
    EXPECT_EQ(testing.urlRefusal(QUrl("http://localhost:8080/")), Reason::loopbackHost());

    // A trailing dot, a subdomain and capital letters are other spellings of localhost and must
    // meet the same refusal.
    for (const char* url : {"http://localhost./", "http://a.localhost/", "http://A.LOCALHOST.:80/"}) {
        SCOPED_TRACE(url);
        const URLRefusedError e = thrownBy<URLRefusedError>([&] { awaitTask(testing.check(QUrl(url))); });
        EXPECT_EQ(e.reason(), Reason::loopbackHost());
    }
}

// The guard of a test that permits its page server's port: every way from there to
// another loopback port, and every name that resolves to this machine, is refused
// before a request, and the service behind it hears nothing.
TEST_F(FetchTest, NoWayLeadsToAnotherLoopbackService) {
    // Also on loopback but on a port of its own, so the fixture's guard does not permit it. The
    // handler would answer any request that got through, and the list of requests would show it.
    ReplayServer secret;
    secret.setHandler([](const test::RecordedRequest&) { return page("secret"); });
    const QByteArray port = QByteArray::number(secret.port());
    const QString loopback = QStringLiteral("Network error: refused: loopback addresses are not allowed");
    for (const QByteArray& location : {secret.baseUrl().toString().toUtf8() + "/secret", "http://[::1]:" + port + "/secret",
                                       "http://loopback.test:" + port + "/secret", "http://mixed.test:" + port + "/",
                                       "http://0.0.0.0:" + port + "/", "http://[::ffff:127.0.0.1]:" + port + "/"}) {
        SCOPED_TRACE(location.toStdString());
        // Each address is tried twice: as a redirect from the permitted server, then asked for
        // directly. The direct try needs no queued answer because it must fail before any request.
        server.enqueue(redirect(302, location));
        const AgentError e = thrownBy<AgentError>([&] { awaitTask(ingestor.fetchHTML(at("/go"))); });
        EXPECT_EQ(e.message(), loopback);
        const AgentError direct = thrownBy<AgentError>([&] { awaitTask(ingestor.fetchHTML(QUrl(QString::fromUtf8(location)))); });
        EXPECT_EQ(direct.message(), loopback);
    }
    EXPECT_TRUE(secret.requests().isEmpty()) << "a refused address was asked";
}

// Unresolvable names, again and again in one process: through the test resolver on the
// whole fetch path, and through the system's resolver (a name it rejects without asking
// any name server), also with the lookup cancelled while it runs.
TEST(FetchSafetyTest, UnresolvableHostsAgainAndAgain) {
    const URLIngestor pages(test::strictTestGuard());
    // The ASSERTs in the loop stop at the first bad round and so spare sixty copies of one
    // failure.
    for (int i = 0; i < 60; ++i) {
        const TransportError e = thrownBy<TransportError>([&] { awaitTask(pages.fetchHTML(QUrl("https://no-such-host.invalid/page"))); });
        ASSERT_EQ(e.message(), "Network error: could not resolve the host no-such-host.invalid");
        ASSERT_EQ(e.code(), TransportError::Code::hostNotFound);
    }
    // A label too long for any name server: refused by the system's resolver at once.
    const QString unaskable = QString(70, u'x') + QStringLiteral(".invalid");
    // A name the hosts file answers, when this machine's name is in it.
    QString listed;
    // Splitting on whitespace makes the test look for the machine's name as a whole word, not as
    // part of a longer one. If the file cannot be read, `listed` stays empty and the loop below
    // skips it.
    QFile hosts(QStringLiteral("/etc/hosts"));
    if (hosts.open(QIODevice::ReadOnly) &&
        QString::fromUtf8(hosts.readAll()).split(QRegularExpression(QStringLiteral("\\s+"))).contains(QHostInfo::localHostName()))
        listed = QHostInfo::localHostName();
    for (const QString& name : {unaskable, listed}) {
        if (name.isEmpty()) continue;
        SCOPED_TRACE(name.toStdString());
        for (int i = 0; i < 60; ++i) {
            // A failed lookup gives an empty list, not an exception: the 70-letter label, over the
            // 63 that DNS allows, must give none, and the listed name at least one address.
            ASSERT_EQ(awaitTask(FetchGuard::systemLookup(name, CancelToken())).isEmpty(), name == unaskable);
            CancelToken cancel;
            // A QCoro task starts running when it is called, so the lookup is already under way
            // when the cancel comes.
            auto lookup = FetchGuard::systemLookup(name, cancel);
            cancel.cancel();
            // Either side may win the race, so both an answer and CancelledError are accepted; a
            // crash, a hang or another exception is not.
            try {
                awaitTask(std::move(lookup));  // answered before the cancel arrived
            } catch (const CancelledError&) {
            }
        }
    }
    // An address written out in digits comes back as itself.
    EXPECT_EQ(awaitTask(FetchGuard::systemLookup(QStringLiteral("127.0.0.1"), CancelToken())),
              QList<QHostAddress>({QHostAddress(QHostAddress::LocalHost)}));
}

// A resolver that answers only when cancelled.
QCoro::Task<QList<QHostAddress>> stalledLookup(CancelToken cancel) {
    // Ten minutes, far beyond the five seconds the caller below waits, so only a cancel can end
    // the lookup in time.
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(600'000);
    // Declared after `wake`, so it is destroyed first and the timer outlives the scope that refers
    // to it. The queued call restarts the timer on its own thread, where a QTimer must be started,
    // whichever thread cancels.
    const CancelScope onCancel(cancel, [&wake] {
        QMetaObject::invokeMethod(&wake, [&wake] { wake.start(0); }, Qt::QueuedConnection);
    });
    co_await wake;
    // After a cancel the timer fires at once, and this turns the wake-up into CancelledError
    // instead of an empty answer.
    cancel.throwIfCancelled();
    co_return QList<QHostAddress>();
}

// A refused connection, a body cut short and a cancel at each stage end the fetch with
// an error, never a crash or a hang.
TEST_F(FetchTest, RefusedResetAndCancelledFetchesEndCleanly) {
    QTcpServer closed;
    // Port 0 lets the system pick a free port. Closing the listener then leaves a port number
    // where nothing answers.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 closedPort = closed.serverPort();
    closed.close();
    // The guard must permit the closed port; otherwise the guard would refuse the fetch, and the
    // connection would never be tried.
    const FetchGuard refusing = test::testGuard(closedPort);
    for (int i = 0; i < 20; ++i) {
        const TransportError e = thrownBy<TransportError>(
            [&] { awaitTask(refusing.get(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort)), FetchOptions())); });
        ASSERT_EQ(e.code(), TransportError::Code::connectionRefused) << e.message().toStdString();
    }

    for (int i = 0; i < 20; ++i) {
        // Only 1000 of the 65,536 bytes are sent before the cut.
        server.enqueue(page(QByteArray(64 * 1024, 'a')).cutAfter(1000));
        thrownBy<TransportError>([&] { awaitTask(ingestor.fetchHTML(at("/cut"))); });
    }

    CancelToken before;
    // Cancelled before the fetch begins, so no answer is queued for it.
    before.cancel();
    thrownBy<CancelledError>([&] { awaitTask(ingestor.fetchHTML(at("/never"), before)); });

    ReplayResponse open = page("<p>begun");
    open.framing = ReplayResponse::Framing::chunked;
    // The body begins but never ends, so nothing but the cancel can finish this fetch.
    server.enqueue(open.holdOpen());
    CancelToken midBody;
    auto reading = ingestor.fetchHTML(at("/slow"), midBody);
    // Cancelling only once the request has reached the server puts the cancel in the answer stage,
    // not the lookup or the connecting.
    ASSERT_TRUE(server.waitForRequests(static_cast<int>(server.requests().size()) + 1));
    midBody.cancel();
    thrownBy<CancelledError>([&] { awaitTask(std::move(reading), 5000); });

    const int asked = static_cast<int>(server.requests().size());
    CancelToken midLookup;
    // The same permitted port, but with a resolver that stalls, which holds the fetch in its
    // lookup stage.
    const FetchGuard stalled = test::testGuard(server.port()).withResolver(
        [](QString, CancelToken cancel) { return stalledLookup(cancel); });
    auto resolving = stalled.get(QUrl(QStringLiteral("http://public.test:%1/").arg(server.port())), FetchOptions(), midLookup);
    // The lambda's copy of the token must share its state with `midLookup` for the cancel to reach
    // the fetch. The delay lets the wait below begin first.
    QTimer::singleShot(50, [midLookup]() mutable { midLookup.cancel(); });
    thrownBy<CancelledError>([&] { awaitTask(std::move(resolving), 5000); });
    // The fetch was stopped while resolving, so no request may have gone out.
    EXPECT_EQ(server.requests().size(), asked);
}

TEST(ImageURLsTest, ListsAbsoluteImageAddressesInOrder) {
    // The port and the folder both matter: lazy.jpg must land in /blog/ on 8443, while the address
    // starting with // takes only the scheme and goes to the other host without the port.
    const QUrl base("https://example.com:8443/blog/post.html");
    const QString html = QStringLiteral(
        "<img class=a src=\"/img/a.png\"><IMG data-src=\"lazy.jpg\" alt=x>"
        "<img src='single.gif'><img srcset=\"s.png 2x\" src=\"//cdn.example.net/b.webp\">"
        "<img src=\"data:image/png;base64,AAAA\"><img src=\"/img/a.png\">"
        "<img src=\"  http://other.example/c.jpg\t\">"
        "<meta content=\"https://example.com/og2.png\" property=\"og:image\">"
        "<meta property=\"og:image\" content=\"https://example.com/og.png\">");
    QStringList got;
    // The order goes by form first, then by place in the page: double-quoted img sources,
    // single-quoted ones, og:image with property first, then with content first. That is why
    // single.gif follows c.jpg and og.png precedes og2.png. The data: address, the srcset entry
    // and the second a.png are left out, and the spaces around c.jpg are trimmed.
    for (const QUrl& u : URLIngestor::extractImageURLs(html, base)) got << u.toString();
    EXPECT_EQ(got, QStringList({"https://example.com:8443/img/a.png", "https://example.com:8443/blog/lazy.jpg",
                                "https://cdn.example.net/b.webp", "http://other.example/c.jpg",
                                "https://example.com:8443/blog/single.gif", "https://example.com/og.png",
                                "https://example.com/og2.png"}));

    QString many;
    for (int i = 0; i < 100; ++i) many += QStringLiteral("<img src=\"/i/%1.png\">").arg(i);
    const QList<QUrl> first = URLIngestor::extractImageURLs(many, base);
    // The list stops at 60 addresses, so of images 0 to 99 the last one kept is 59.
    ASSERT_EQ(first.size(), 60);
    EXPECT_EQ(first.last().toString(), "https://example.com:8443/i/59.png");
}

TEST(ImageURLsTest, ResolvesAgainstThePageKeepingItsPort) {
    struct Case {
        const char* base;
        const char* src;
        const char* expected;
    };
    // A relative path starts from the page's folder: for /a/b that is /a/, so img/x.png gives
    // /a/img/x.png and ../x.png gives /x.png. The base's port is kept only while the host stays
    // the base's; an address naming another host uses its own port or none.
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
        // An ASSERT, because first() on an empty list is not allowed.
        ASSERT_EQ(got.size(), 1) << c.base << " " << c.src;
        EXPECT_EQ(got.first().toString(), QLatin1String(c.expected)) << c.base << " " << c.src;
    }
}

}  // namespace
}  // namespace qn
