#include <gtest/gtest.h>

#include <QClipboard>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QMutex>
#include <atomic>
#include <semaphore>

#include "app/store/AppNotifier.h"
#include "config/QNKeychain.h"
#include "core/ProgramPool.h"
#include "ui/settings/SettingsTestSupport.h"
#include "support/ReplayServer.h"
#include "ui/settings/APIKeysSettingsTab.h"
#include "ui/settings/SettingsWidgets.h"

namespace qn::test {
namespace {

using ui::APIKeysSettingsTab;
using Kind = ui::CustomEndpointRules::StatusRow::Kind;

class APIKeysTab : public SettingsFixture {
protected:
    APIKeysSettingsTab* open(AppStore& store) {
        auto* tab = own(new APIKeysSettingsTab(store, services_));
        QSignalSpy loaded(tab, &APIKeysSettingsTab::loadFinished);
        EXPECT_TRUE(showAndExpose(tab));
        EXPECT_TRUE(waitUntil([&] { return !loaded.isEmpty(); }));
        return tab;
    }
    static bool saveAndWait(APIKeysSettingsTab* tab) {
        QSignalSpy saved(tab, &APIKeysSettingsTab::saveFinished);
        click(tab, QStringLiteral("saveButton"));
        if (!waitUntil([&] { return !saved.isEmpty(); })) return false;
        return saved.first().first().toBool();
    }
    static Kind statusKind(APIKeysSettingsTab* tab) {
        return static_cast<Kind>(childNamed<QWidget>(tab, QStringLiteral("customVerifyRow"))->property("statusKind").toInt());
    }
    static QString statusText(APIKeysSettingsTab* tab) {
        return childNamed<ui::SymbolLabel>(tab, QStringLiteral("customVerifyRow"))->text();
    }
    static QLineEdit* field(QWidget* tab, const char* name) { return childNamed<QLineEdit>(tab, QLatin1String(name)); }
};

TEST_F(APIKeysTab, KeysReachTheKeyringAsTypedAndTheHubTokenStays) {
    QN_REQUIRE_TEST_KEYRING();
    Config::saveCreds(Creds{.anthropicAPIKey = QStringLiteral("sk-ant-old"), .grokAPIKey = QStringLiteral("xai-old"),
                            .hfToken = QStringLiteral("hf_stored")},
                      configDir_, service_);
    Config::clearCredentialCache(service_);
    AppStore& store = startQuiet({card("A")});
    QSignalSpy reloads(&AppNotifier::instance(), &AppNotifier::mcpReloadNeeded);
    APIKeysSettingsTab* tab = open(store);
    EXPECT_EQ(field(tab, "anthropicKey")->text(), QStringLiteral("sk-ant-old"));
    EXPECT_EQ(field(tab, "anthropicKey")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field(tab, "grokKey")->text(), QStringLiteral("xai-old"));

    const QString longKey(10 * 1024, QLatin1Char('k'));
    typeInto(tab, QStringLiteral("anthropicKey"), QStringLiteral(" sk-ant-new "));
    field(tab, "openaiKey")->setText(longKey);
    typeInto(tab, QStringLiteral("grokKey"), QString());
    typeInto(tab, QStringLiteral("customBaseURL"), QStringLiteral("http://10.0.0.5:8000/v1"));
    typeInto(tab, QStringLiteral("deepgramKey"), QStringLiteral("dg-1"));
    ASSERT_TRUE(saveAndWait(tab));

    EXPECT_TRUE(childNamed<QWidget>(tab, QStringLiteral("savedMark"))->isVisible());
    EXPECT_EQ(keyringItem(QStringLiteral("anthropic")), QStringLiteral(" sk-ant-new "));
    EXPECT_EQ(keyringItem(QStringLiteral("openai")), longKey);
    EXPECT_EQ(keyringItem(QStringLiteral("grok")), std::nullopt);
    EXPECT_EQ(keyringItem(QStringLiteral("custom_base_url")), QStringLiteral("http://10.0.0.5:8000/v1"));
    EXPECT_EQ(keyringItem(QStringLiteral("deepgram")), QStringLiteral("dg-1"));
    EXPECT_EQ(keyringItem(QStringLiteral("hf_token")), QStringLiteral("hf_stored"));
    EXPECT_TRUE(waitUntil([&] { return !reloads.isEmpty(); }));
    // The mark goes after its time.
    EXPECT_TRUE(waitUntil([&] { return !childNamed<QWidget>(tab, QStringLiteral("savedMark"))->isVisible(); }));

    // Saving every field empty deletes the nine; the hub token still stays.
    for (const char* name : {"anthropicKey", "openaiKey", "customBaseURL", "deepgramKey"}) field(tab, name)->clear();
    ASSERT_TRUE(saveAndWait(tab));
    for (const char* account : {"anthropic", "openai", "grok", "custom_base_url", "deepgram", "youtube"}) {
        EXPECT_EQ(keyringItem(QLatin1String(account)), std::nullopt) << account;
    }
    EXPECT_EQ(keyringItem(QStringLiteral("hf_token")), QStringLiteral("hf_stored"));
}

TEST_F(APIKeysTab, UnreadableKeychainShowsItsErrorAndNothingCanBeSavedOverTheKeys) {
    std::atomic<bool> locked{true};
    std::atomic<int> saves{0};
    services_.loadCreds = [&]() -> Creds {
        if (locked) throw QNKeychain::Error(QNKeychain::statusLocked, QStringLiteral("The keyring is locked"));
        return Creds{.anthropicAPIKey = QStringLiteral("sk-ant-kept")};
    };
    services_.saveCreds = [&](const Creds&) { ++saves; };
    AppStore& store = startQuiet({card("A")});
    APIKeysSettingsTab* tab = open(store);

    auto* error = childNamed<QLabel>(tab, QStringLiteral("loadError"));
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), QStringLiteral("Error: The keyring is locked"));
    EXPECT_FALSE(childNamed<QPushButton>(tab, QStringLiteral("saveButton"))->isEnabled());
    field(tab, "customBaseURL")->setText(QStringLiteral("http://h"));
    field(tab, "customModelName")->setText(QStringLiteral("m"));
    EXPECT_FALSE(childNamed<QPushButton>(tab, QStringLiteral("testButton"))->isEnabled());
    EXPECT_FALSE(awaitTask(tab->save(false)));
    tab->runCustomTest();
    backgroundPool().waitForDone();
    EXPECT_EQ(saves, 0);

    // The next showing reads again.
    locked = false;
    tab->hide();
    QSignalSpy loaded(tab, &APIKeysSettingsTab::loadFinished);
    tab->show();
    ASSERT_TRUE(waitUntil([&] { return !loaded.isEmpty(); }));
    EXPECT_FALSE(error->isVisible());
    EXPECT_EQ(field(tab, "anthropicKey")->text(), QStringLiteral("sk-ant-kept"));
    EXPECT_TRUE(childNamed<QPushButton>(tab, QStringLiteral("saveButton"))->isEnabled());
}

TEST_F(APIKeysTab, FailedWritesAreReportedNotMarkedSaved) {
    std::atomic<int> loads{0};
    std::atomic<bool> failLaterLoads{false};
    std::atomic<int> saves{0};
    services_.loadCreds = [&]() -> Creds {
        if (++loads > 1 && failLaterLoads) throw QNKeychain::Error(QNKeychain::statusTimedOut, QStringLiteral("no answer"));
        return Creds{.hfToken = QStringLiteral("hf")};
    };
    services_.saveCreds = [&](const Creds&) {
        ++saves;
        throw QNKeychain::Error(QNKeychain::statusLocked, QStringLiteral("write refused"));
    };
    AppStore& store = startQuiet({card("A")});
    APIKeysSettingsTab* tab = open(store);
    field(tab, "anthropicKey")->setText(QStringLiteral("k"));
    EXPECT_FALSE(saveAndWait(tab));
    auto* error = childNamed<QLabel>(tab, QStringLiteral("saveError"));
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), QStringLiteral("Error: write refused"));
    EXPECT_FALSE(childNamed<QWidget>(tab, QStringLiteral("savedMark"))->isVisible());
    EXPECT_EQ(saves, 1);

    // The fresh read before a save fails: nothing is written at all.
    failLaterLoads = true;
    EXPECT_FALSE(saveAndWait(tab));
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(error->text(), QStringLiteral("Error: no answer"));
}

TEST_F(APIKeysTab, AStalledKeychainNeverFreezesTheWindow) {
    std::binary_semaphore release{0};
    services_.loadCreds = [&] {
        release.acquire();
        return Creds{.openaiAPIKey = QStringLiteral("sk-late")};
    };
    AppStore& store = startQuiet({card("A")});
    auto* tab = own(new APIKeysSettingsTab(store, services_));
    QSignalSpy loaded(tab, &APIKeysSettingsTab::loadFinished);
    ASSERT_TRUE(showAndExpose(tab));
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(5);
    EXPECT_TRUE(waitUntil([&] { return ticks >= 10; }, 5000));
    EXPECT_TRUE(loaded.isEmpty());
    EXPECT_FALSE(childNamed<QPushButton>(tab, QStringLiteral("saveButton"))->isEnabled());
    EXPECT_FALSE(field(tab, "openaiKey")->isEnabled());
    release.release();
    ASSERT_TRUE(waitUntil([&] { return !loaded.isEmpty(); }));
    EXPECT_EQ(field(tab, "openaiKey")->text(), QStringLiteral("sk-late"));
    EXPECT_TRUE(field(tab, "openaiKey")->isEnabled());
}

TEST_F(APIKeysTab, APastedLineBreakIsDroppedFromAKey) {
    services_.loadCreds = [] { return Creds{}; };
    AppStore& store = startQuiet({card("A")});
    APIKeysSettingsTab* tab = open(store);
    QApplication::clipboard()->setText(QStringLiteral("sk-pasted-123\n"));
    QLineEdit* key = field(tab, "anthropicKey");
    key->setFocus();
    key->paste();
    EXPECT_EQ(key->text(), QStringLiteral("sk-pasted-123"));
}

// ---- The custom endpoint ----

class CustomEndpoint : public APIKeysTab {
protected:
    void SetUp() override {
        APIKeysTab::SetUp();
        services_.loadCreds = [this] { return stored(); };
        services_.saveCreds = [this](const Creds& c) {
            QMutexLocker lock(&mutex_);
            stored_ = c;
        };
        // A short time-out stands in for the verifier's 15 seconds.
        services_.verifier = std::make_shared<ProviderVerifier>(ProviderVerifier::BaseAddresses::defaults(), 400);
    }
    // The server's address without its scheme, as a user might type it.
    QString typedAddress() const { return server_.baseUrl().toString().mid(7) + QStringLiteral("/v1/"); }
    void runTest(APIKeysSettingsTab* tab) {
        QSignalSpy finished(tab, &APIKeysSettingsTab::testFinished);
        click(tab, QStringLiteral("testButton"));
        ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }));
    }
    static bool verifiedFlag() { return QSettings().value(QStringLiteral("custom_endpoint_verified")).toBool(); }

    Creds stored() {
        QMutexLocker lock(&mutex_);
        return stored_;
    }

    QMutex mutex_;
    Creds stored_;
    ReplayServer server_;
};

TEST_F(CustomEndpoint, EachOutcomeShowsInTheStatusRow) {
    AppStore& store = startQuiet({card("A")});
    APIKeysSettingsTab* tab = open(store);
    EXPECT_EQ(statusText(tab), QStringLiteral("Fill in Base URL + Model name to enable Test."));
    EXPECT_FALSE(childNamed<QPushButton>(tab, QStringLiteral("testButton"))->isEnabled());
    typeInto(tab, QStringLiteral("customBaseURL"), typedAddress());
    typeInto(tab, QStringLiteral("customModelName"), QStringLiteral("qwen2.5:14b"));
    typeInto(tab, QStringLiteral("customAPIKey"), QStringLiteral(" key "));
    EXPECT_EQ(QSettings().value(QStringLiteral("custom_endpoint_model")).toString(), QStringLiteral("qwen2.5:14b"));
    EXPECT_EQ(statusText(tab), QStringLiteral("Not tested yet \u2014 click Test to verify."));

    const QByteArray kilobyte(1024, 'e');
    struct Case {
        const char* name;
        ReplayResponse response;
        Kind kind;
        QString text;  // empty: any text
    } cases[] = {
        {"ok", ReplayResponse::withStatus(200, R"({"data":[]})"), Kind::connected,
         QStringLiteral("Connected to qwen2.5:14b.")},
        {"refused", ReplayResponse::withStatus(401, R"({"error":"unauthorized"})"), Kind::failed,
         QStringLiteral("HTTP 401 \u2014 {\"error\":\"unauthorized\"}")},
        {"long error", ReplayResponse::withStatus(500, kilobyte, "text/plain"), Kind::failed,
         QStringLiteral("HTTP 500 \u2014 ") + QString(160 - 11, QLatin1Char('e'))},
        {"silence", [] {
             ReplayResponse r;
             r.headPauseMs = 60000;
             return r;
         }(),
         Kind::failed, {}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.enqueue(c.response);
        runTest(tab);
        EXPECT_EQ(statusKind(tab), c.kind);
        if (!c.text.isEmpty()) {
            EXPECT_EQ(statusText(tab), c.text);
        }
        EXPECT_FALSE(statusText(tab).isEmpty());
        EXPECT_EQ(verifiedFlag(), c.kind == Kind::connected);
    }
    // A connection cut before any answer.
    QTcpServer cutter;
    ASSERT_TRUE(cutter.listen(QHostAddress::LocalHost));
    QObject::connect(&cutter, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = cutter.nextPendingConnection()) s->abort();
    });
    const QString saved = field(tab, "customBaseURL")->text();
    field(tab, "customBaseURL")->setText(QStringLiteral("127.0.0.1:%1/v1").arg(cutter.serverPort()));
    runTest(tab);
    EXPECT_EQ(statusKind(tab), Kind::failed);
    EXPECT_FALSE(statusText(tab).isEmpty());
    EXPECT_FALSE(verifiedFlag());
    field(tab, "customBaseURL")->setText(saved);

    // The address was rewritten and stored, the key sent as typed to the models list.
    EXPECT_EQ(field(tab, "customBaseURL")->text(), server_.baseUrl().toString() + QStringLiteral("/v1"));
    backgroundPool().waitForDone();
    EXPECT_EQ(stored().customAPIKey, QStringLiteral(" key "));
    ASSERT_FALSE(server_.requests().isEmpty());
    EXPECT_EQ(server_.requests().first().path, QByteArray("/v1/models"));
    EXPECT_EQ(server_.requests().first().header("authorization")->trimmed(), QByteArray("Bearer  key"));
}

TEST_F(CustomEndpoint, ALateResultNeverVerifiesAnotherAddress) {
    AppStore& store = startQuiet({card("A")});
    APIKeysSettingsTab* tab = open(store);
    typeInto(tab, QStringLiteral("customBaseURL"), server_.baseUrl().toString());
    typeInto(tab, QStringLiteral("customModelName"), QStringLiteral("m"));

    // The address changes while its test runs: the success that arrives counts for nothing.
    ReplayResponse slow = ReplayResponse::withStatus(200, "{}");
    slow.headPauseMs = 200;
    server_.enqueue(slow);
    QSignalSpy finished(tab, &APIKeysSettingsTab::testFinished);
    click(tab, QStringLiteral("testButton"));
    EXPECT_EQ(statusKind(tab), Kind::testing);
    field(tab, "customBaseURL")->setText(QStringLiteral("http://10.9.9.9/v1"));
    EXPECT_EQ(statusKind(tab), Kind::idle);
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }));
    EXPECT_EQ(statusKind(tab), Kind::idle);
    EXPECT_FALSE(verifiedFlag());

    // A newer test replaces an older one: the older's late success is dropped.
    field(tab, "customBaseURL")->setText(server_.baseUrl().toString());
    server_.enqueue(slow);
    server_.enqueue(ReplayResponse::withStatus(404, "no"));
    finished.clear();
    click(tab, QStringLiteral("testButton"));
    click(tab, QStringLiteral("testButton"));
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 2; }));
    EXPECT_EQ(statusKind(tab), Kind::failed);
    EXPECT_EQ(statusText(tab), QStringLiteral("HTTP 404 \u2014 no"));
    EXPECT_FALSE(verifiedFlag());
}

TEST_F(CustomEndpoint, AStoredVerifiedFlagShowsUntilACustomFieldChanges) {
    stored_.customBaseURL = QStringLiteral("http://h:1/v1");
    stored_.customAPIKey = QStringLiteral("k");
    QSettings().setValue(QStringLiteral("custom_endpoint_model"), QStringLiteral("m"));
    QSettings().setValue(QStringLiteral("custom_endpoint_verified"), true);
    AppStore& store = startQuiet({card("A")});
    APIKeysSettingsTab* tab = open(store);
    // Filling the fields from the keychain is not an edit.
    EXPECT_EQ(statusKind(tab), Kind::savedVerified);
    EXPECT_EQ(field(tab, "customModelName")->text(), QStringLiteral("m"));
    QTest::keyClicks(field(tab, "customModelName"), QStringLiteral("2"));
    EXPECT_EQ(QSettings().value(QStringLiteral("custom_endpoint_model")).toString(), QStringLiteral("m2"));
    EXPECT_FALSE(verifiedFlag());
    EXPECT_EQ(statusText(tab), QStringLiteral("Not tested yet \u2014 click Test to verify."));

    // An address that cannot parse: the message, not verified, nothing stored.
    stored_ = Creds{};
    field(tab, "customBaseURL")->setText(QStringLiteral("http://:80"));
    click(tab, QStringLiteral("testButton"));
    EXPECT_EQ(statusKind(tab), Kind::failed);
    EXPECT_TRUE(statusText(tab).startsWith(QStringLiteral("That base URL didn't parse.")));
    backgroundPool().waitForDone();
    EXPECT_EQ(stored(), Creds{});
}

}  // namespace
}  // namespace qn::test
