/*
 * Checks how a provider key is verified: one model-list request goes to a local server standing in
 * for the provider, and the status, transfer error or refusal must come back as the exact result
 * and wording. The fixture pairs a replay server with a verifier whose fixed addresses all point
 * at it, so a test queues an answer, runs the check and then inspects the recorded request.
 * Timeouts and cancelling use a plain TCP server that stays silent, and concurrency uses one that
 * holds its answers back. The last tests look at the shared instance without contacting a real
 * provider.
 */
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <ostream>

#include "agent/services/ProviderVerifier.h"
#include "support/AwaitTask.h"
#include "support/ReplayServer.h"
#include "AgentTestHelpers.h"

namespace qn {

// GoogleTest finds this printer by argument-dependent lookup, so it stands in namespace qn and not
// in the unnamed namespace below, where that lookup would miss it. Failed comparisons then show
// the kind and its text instead of raw bytes.
void PrintTo(const ProviderVerification& v, std::ostream* os) {
    switch (v.kind()) {
        case ProviderVerification::Kind::verified:
            *os << "verified(via: " << v.via().toStdString() << ")";
            break;
        case ProviderVerification::Kind::failed:
            *os << "failed(reason: " << v.reason().toStdString() << ")";
            break;
        case ProviderVerification::Kind::verifying:
            *os << "verifying";
            break;
    }
}

namespace {

using test::awaitTask;
using test::RecordedRequest;
using test::ReplayResponse;
using test::ReplayServer;
using test::serviceData;
using Headers = QList<QPair<QByteArray, QByteArray>>;

const QString kVerifierKey = QStringLiteral("sk-test-SECRET-0123456789");
const QString kMissingBase =
    QStringLiteral("Custom endpoints need a baseURL. Add it in Settings \u2192 API Keys.");

// With one address for all five fixed providers, only the path and headers the verifier adds tell
// their requests apart.
ProviderVerifier::BaseAddresses allAt(const QUrl& base) {
    return {base, base, base, base, base};
}

// The headers a request carried that matter to the check (the rest are Qt's own).
Headers credentialHeaders(const RecordedRequest& r) {
    // The names are compared case-sensitively, so this relies on the server recording them in
    // lower case. Order and duplicates are kept, so a credential sent twice, or in another order
    // than expected, fails the list comparison.
    Headers out;
    for (const auto& [name, value] : r.headers) {
        if (name == "authorization" || name == "x-api-key" || name == "anthropic-version")
            out.append({name, value});
    }
    return out;
}

class ProviderVerifierTest : public ::testing::Test {
protected:
    // Must be declared before the verifier, whose initializer asks it for its address; members are
    // initialized in declaration order. Each test gets a fresh fixture, so the request list starts
    // empty.
    ReplayServer server;
    ProviderVerifier verifier{allAt(server.baseUrl()), 5000};

    ProviderVerification verify(const QString& provider, const QString& key,
                                std::optional<QUrl> base = std::nullopt) {
        return awaitTask(verifier.verify(provider, key, std::move(base)));
    }
    // Replaces the whole path of the server's address, so the argument needs its leading slash.
    QUrl at(const QString& path) const {
        QUrl url = server.baseUrl();
        url.setPath(path);
        return url;
    }
};

// An empty key separates the two groups of providers: a fixed one still sends an authorization
// header, expected as "Bearer" with nothing after it, while a custom endpoint sends no credential
// header at all. A key of only spaces and tabs counts as empty there.
TEST_F(ProviderVerifierTest, EachProviderListsItsModelsWithItsOwnHeaders) {
    struct Case {
        QString provider;
        QString key;
        std::optional<QString> base;  // "SERVER" stands for the replay server's address
        QByteArray path;
        Headers headers;
    };
    const QByteArray bearer = "Bearer " + kVerifierKey.toUtf8();
    const QList<Case> cases = {
        {"anthropic",
         kVerifierKey,
         std::nullopt,
         "/v1/models",
         {{"x-api-key", kVerifierKey.toUtf8()}, {"anthropic-version", "2023-06-01"}}},
        {"openai", kVerifierKey, std::nullopt, "/v1/models", {{"authorization", bearer}}},
        {"xai", kVerifierKey, std::nullopt, "/v1/models", {{"authorization", bearer}}},
        {"google-openai", kVerifierKey, std::nullopt, "/v1beta/openai/models", {{"authorization", bearer}}},
        {"openrouter", kVerifierKey, std::nullopt, "/api/v1/models", {{"authorization", bearer}}},
        // The fixed providers send the key as given, even an empty one.
        {"openai", "", std::nullopt, "/v1/models", {{"authorization", "Bearer"}}},
        // A base address given to a fixed provider is ignored.
        {"xai", kVerifierKey, "http://127.0.0.1:1/elsewhere", "/v1/models", {{"authorization", bearer}}},
        // Custom endpoints: one path component "models", with or without a final "/".
        {"custom", kVerifierKey, "SERVER/v1", "/v1/models", {{"authorization", bearer}}},
        {"custom", kVerifierKey, "SERVER/v1/", "/v1/models", {{"authorization", bearer}}},
        {"litellm", kVerifierKey, "SERVER", "/models", {{"authorization", bearer}}},
        {"litellm", "", "SERVER/proxy/v1", "/proxy/v1/models", {}},
        {"custom", " \t ", "SERVER/v1", "/v1/models", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.provider + " " + c.base.value_or("-")).toStdString());
        server.enqueue(ReplayResponse::withStatus(200, serviceData("verify_models_200.json")));
        std::optional<QUrl> base;
        // The replacement works on a copy because the case is const. "SERVER/v1" becomes the
        // replay server's address followed by "/v1"; the address with port 1 holds no marker and
        // stays as written, so following it would miss this server.
        if (c.base) base = QUrl(QString(*c.base).replace("SERVER", server.baseUrl().toString()));
        // Requests pile up over the loop, so each case is measured against the count before it.
        const qsizetype before = server.requests().size();

        EXPECT_EQ(verify(c.provider, c.key, base), ProviderVerification::verified(c.provider));

        // Exactly one request per check. It has to be an ASSERT, because last() on an empty list
        // is invalid.
        ASSERT_EQ(server.requests().size(), before + 1);
        const RecordedRequest& r = server.requests().last();
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.path, c.path);
        EXPECT_EQ(credentialHeaders(r), c.headers);
    }
}

// No answer is queued, as no request is expected. "Anthropic" with a capital shows that provider
// names match case-sensitively, and an empty QUrl counts the same as no base address.
TEST_F(ProviderVerifierTest, ChecksThatSendNothing) {
    struct Case {
        QString provider;
        std::optional<QUrl> base;
        QString reason;
    };
    const QList<Case> cases = {
        {"ollama", std::nullopt, "Unknown provider: ollama"},
        {"mlx-local", std::nullopt, "Unknown provider: mlx-local"},
        {"Anthropic", std::nullopt, "Unknown provider: Anthropic"},
        {"", std::nullopt, "Unknown provider: "},
        {"custom", std::nullopt, kMissingBase},
        {"litellm", std::nullopt, kMissingBase},
        {"custom", QUrl(), kMissingBase},
        // Only an http(s) server can be asked; a local file must never be read.
        {"custom", QUrl("file:///etc"), kMissingBase},
        {"litellm", QUrl("ftp://127.0.0.1/v1"), kMissingBase},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.provider.toStdString());
        // Run without and with a key, because the reason must depend on the provider and address
        // alone.
        EXPECT_EQ(verify(c.provider, "", c.base), ProviderVerification::failed(c.reason));
        EXPECT_EQ(verify(c.provider, kVerifierKey, c.base), ProviderVerification::failed(c.reason));
    }
    // One look at the end covers both calls of every case.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(ProviderVerifierTest, KeyThatWouldSplitAHeaderIsNeverSent) {
    const ProviderVerification refused = ProviderVerification::failed(
        "The key contains a line break or another control character. Enter it again in Settings \u2192 API "
        "Keys.");
    for (const QString& provider : QStringList{"anthropic", "openai", "custom"}) {
        // The explicit length 4 keeps the NUL inside the third key; without it the string would
        // end at "sk" and be an acceptable key. The lone line break must be refused even for
        // "custom", where a key of spaces and tabs passes as no key.
        for (const QString& key :
             {kVerifierKey + "\n", kVerifierKey + "\r\nX-Injected: yes", QString::fromUtf8("sk\0x", 4), QString("\n")}) {
            SCOPED_TRACE((provider + " " + key.toHtmlEscaped()).toStdString());
            EXPECT_EQ(verify(provider, key, server.baseUrl()), refused);
        }
    }
    EXPECT_TRUE(server.requests().isEmpty());
    // A tab is allowed inside a header value.
    server.enqueue(ReplayResponse::withStatus(200, ""));
    EXPECT_EQ(verify("openai", "sk\tkey"), ProviderVerification::verified("openai"));
}

// Any 2xx status verifies, whatever the body says. Otherwise the trimmed body follows the status
// after a dash, and a body that is blank or not valid UTF-8 leaves the status alone.
TEST_F(ProviderVerifierTest, StatusDecidesAndTheBodyExplainsARefusal) {
    // The provider echoes the key's first eight characters ("sk-test-****6789"): a
    // piece that long is masked too.
    const QString openAIBody = QString::fromUtf8(serviceData("verify_openai_401.json"))
                                   .trimmed()
                                   .replace("sk-test-****", "[redacted]****");
    // 450 user-perceived characters, each "e" with a combining acute accent.
    QString accented;
    // Each round adds two UTF-16 units, 900 in all. The expected text keeps 800 of them, which is
    // 400 whole characters: the limit counts what a reader sees, and a cut must not part a letter
    // from its accent.
    for (int i = 0; i < 450; ++i) accented += QStringLiteral("e\u0301");
    struct Case {
        int status;
        QByteArray body;
        ProviderVerification expected;
    };
    const QList<Case> cases = {
        {200, "", ProviderVerification::verified("openai")},
        {204, "", ProviderVerification::verified("openai")},
        {299, "not even json", ProviderVerification::verified("openai")},
        {401, serviceData("verify_openai_401.json"), ProviderVerification::failed("HTTP 401 \u2014 " + openAIBody)},
        {500, "", ProviderVerification::failed("HTTP 500")},
        {500, " \r\n\t \n", ProviderVerification::failed("HTTP 500")},
        {403, "\n  Forbidden  \n", ProviderVerification::failed("HTTP 403 \u2014 Forbidden")},
        {404, "\xff\xfe bad bytes", ProviderVerification::failed("HTTP 404")},
        {300, "", ProviderVerification::failed("HTTP 300")},
        {429, accented.toUtf8(), ProviderVerification::failed("HTTP 429 \u2014 " + accented.left(800))},
        // A provider that echoes the key back must not put it on the screen.
        {401, ("bad key " + kVerifierKey + " for this org").toUtf8(),
         ProviderVerification::failed("HTTP 401 \u2014 bad key [redacted] for this org")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        server.enqueue(ReplayResponse::withStatus(c.status, c.body));
        const ProviderVerification result = verify("openai", kVerifierKey);
        EXPECT_EQ(result, c.expected);
        EXPECT_FALSE(result.reason().contains(kVerifierKey));
    }
}

TEST_F(ProviderVerifierTest, AnthropicRefusalNamesTheProvidersError) {
    server.enqueue(ReplayResponse::withStatus(401, serviceData("verify_anthropic_401.json")));
    EXPECT_EQ(verify("anthropic", kVerifierKey),
              ProviderVerification::failed("HTTP 401 \u2014 " +
                                           QString::fromUtf8(serviceData("verify_anthropic_401.json")).trimmed()));
}

TEST_F(ProviderVerifierTest, RedirectIsNotFollowed) {
    server.enqueue(ReplayResponse::withStatus(307, "").header("Location", at("/elsewhere").toEncoded()));
    // This second answer is bait: a followed redirect would collect it and come out as verified
    // instead of "HTTP 307".
    server.enqueue(ReplayResponse::withStatus(200, ""));
    EXPECT_EQ(verify("openrouter", kVerifierKey), ProviderVerification::failed("HTTP 307"));
    EXPECT_EQ(server.requests().size(), 1);
}

// The status had already arrived, so the result is "HTTP 502", with neither the fragment of the
// body nor a network error in it.
TEST_F(ProviderVerifierTest, RefusalWhoseBodyIsCutOffShowsTheStatusAlone) {
    server.enqueue(ReplayResponse::withStatus(502, R"({"error":"upstream went away while we wrote this"})")
                       .cutAfter(12));
    EXPECT_EQ(verify("xai", kVerifierKey), ProviderVerification::failed("HTTP 502"));
}

TEST_F(ProviderVerifierTest, TransferFailuresBecomeReasonsWithoutTheKey) {
    // Nothing listens on the address of a server that was closed.
    QUrl closed;
    {
        QTcpServer probe;
        // Port 0 lets the system pick a free port. The probe closes at the end of this block, so
        // the later connection finds no listener.
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        // Both %1 places take the key, once as the password and once in the query, so an error
        // text that quoted the address would reveal it.
        closed =
            QUrl(QStringLiteral("http://user:%1@127.0.0.1:%2/v1?key=%1").arg(kVerifierKey).arg(probe.serverPort()));
    }
    const ProviderVerification refused = verify("custom", kVerifierKey, closed);
    ASSERT_TRUE(refused.isFailed());
    EXPECT_TRUE(refused.reason().startsWith("Network error: ")) << refused.reason().toStdString();
    EXPECT_FALSE(refused.reason().contains(kVerifierKey)) << refused.reason().toStdString();
}

TEST_F(ProviderVerifierTest, SilentServerTimesOut) {
    // Accepts the connection and never answers.
    QTcpServer silent;
    // The system completes the connection for a listening socket even though the test never
    // accepts it, so the check gets as far as waiting for an answer.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    // The limit of 300 is well below the 5000 that awaitTask allows, so the verifier's own timeout
    // ends the call.
    const ProviderVerifier quick(allAt(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()))),
                                 300);
    EXPECT_EQ(awaitTask(quick.verify("anthropic", kVerifierKey, std::nullopt), 5000),
              ProviderVerification::failed("Network error: the request timed out"));
}

TEST_F(ProviderVerifierTest, CancellingEndsAWaitingCheckAtOnce) {
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    // A limit of 60'000 lies far beyond the 5000 waited below, so only the cancel can end the
    // check in time.
    const ProviderVerifier slow(allAt(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()))),
                                60'000);
    CancelToken cancel;
    auto task = slow.verify("openai", kVerifierKey, std::nullopt, cancel);
    // Waits until the connection has arrived, so that the cancel meets a check under way and not
    // one that has yet to start.
    ASSERT_TRUE(test::waitUntil([&] { return silent.hasPendingConnections(); }, 5000));
    cancel.cancel();
    EXPECT_EQ(awaitTask(std::move(task), 5000), ProviderVerification::failed("Cancelled."));
}

// Holds every request until told to answer, so a test decides the order of answers.
class HeldServer : public QObject {
public:
    HeldServer() {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting connections, so the queue is
            // drained each time.
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                    // A request head may arrive in pieces, so bytes are gathered per socket until
                    // the blank line that ends it. What follows the head stays in the inbox as the
                    // start of a next request.
                    QByteArray& inbox = inboxes_[socket];
                    inbox += socket->readAll();
                    const qsizetype end = inbox.indexOf("\r\n\r\n");
                    if (end < 0) return;
                    held_.append({socket, inbox.left(end)});
                    inbox.remove(0, end + 4);
                });
            }
        });
    }
    QUrl baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort())); }
    qsizetype heldCount() const { return held_.size(); }
    // Answers the held request whose head contains `marker` with `status`.
    void answer(const QByteArray& marker, int status) {
        // The first match is answered and stays in the list, so heldCount() counts every head
        // received, and a marker has to occur in one request only.
        for (const auto& [socket, head] : held_) {
            if (!head.contains(marker)) continue;
            // The zero Content-Length lets the client see the answer as complete while the
            // connection stays open.
            socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Length: 0\r\n\r\n");
            socket->flush();
            return;
        }
        ADD_FAILURE() << "no held request with " << marker.toStdString();
    }

private:
    QTcpServer server_;
    // The socket pointers here and in held_ do not own: the sockets are children of server_ and
    // live no longer than it does.
    QHash<QTcpSocket*, QByteArray> inboxes_;
    QList<QPair<QTcpSocket*, QByteArray>> held_;
};

TEST(ProviderVerifierAll, ChecksRunAtTheSameTimeAndARepeatedProviderKeepsOneResult) {
    HeldServer held;
    const ProviderVerifier verifier(allAt(held.baseUrl()), 10'000);
    // Five entries make four requests, since "mlx-local" is refused without one, and four results,
    // since "openai" appears twice.
    auto task = verifier.verifyAll({
        {"openai", "key-a", std::nullopt},
        {"openai", "key-b", std::nullopt},
        {"xai", "key-x", std::nullopt},
        {"anthropic", "key-n", std::nullopt},
        {"mlx-local", "", std::nullopt},
    });
    // Every request is in flight before any is answered: checks made one after the
    // other would wait here for ever.
    ASSERT_TRUE(test::waitUntil([&] { return held.heldCount() == 4; }, 5000));
    // Answers go out in a different order from the list, so a result matched by arrival would land
    // under the wrong provider. Each key serves as the marker because it travels in its request's
    // headers. Both "openai" checks get 200, so the test does not depend on which result is kept.
    held.answer("key-n", 401);
    held.answer("key-x", 204);
    held.answer("key-a", 200);
    held.answer("key-b", 200);

    const QHash<QString, ProviderVerification> results = awaitTask(std::move(task), 5000);
    EXPECT_EQ(results.size(), 4);
    EXPECT_EQ(results.value("openai"), ProviderVerification::verified("openai"));
    EXPECT_EQ(results.value("xai"), ProviderVerification::verified("xai"));
    EXPECT_EQ(results.value("anthropic"), ProviderVerification::failed("HTTP 401"));
    EXPECT_EQ(results.value("mlx-local"), ProviderVerification::failed("Unknown provider: mlx-local"));
}

TEST(ProviderVerifierAll, EmptyListGivesEmptyMap) {
    EXPECT_TRUE(awaitTask(ProviderVerifier::shared().verifyAll({})).isEmpty());
}

TEST(ProviderVerifierShared, OneInstanceForEveryThread) {
    ProviderVerifier* main = &ProviderVerifier::shared();
    ProviderVerifier* other = nullptr;
    std::unique_ptr<QThread> thread(QThread::create([&] { other = &ProviderVerifier::shared(); }));
    thread->start();
    // Waiting for the thread to finish makes it safe to read the pointer it wrote.
    thread->wait();
    EXPECT_EQ(main, other);
}

TEST(ProviderVerifierShared, DefaultAddressesAreTheProvidersOwn) {
    const ProviderVerifier& shared = ProviderVerifier::shared();
    struct Case {
        QString provider;
        QString url;
    };
    for (const Case& c :
         {Case{"anthropic", "https://api.anthropic.com/v1/models"},
          Case{"openai", "https://api.openai.com/v1/models"}, Case{"xai", "https://api.x.ai/v1/models"},
          Case{"google-openai", "https://generativelanguage.googleapis.com/v1beta/openai/models"},
          Case{"openrouter", "https://openrouter.ai/api/v1/models"}}) {
        // Only builds the request and reads its address; nothing is sent, so the real addresses
        // can be checked offline.
        const auto request = shared.request(c.provider, kVerifierKey, std::nullopt);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->url.toString(), c.url);
    }
}

}  // namespace
}  // namespace qn
