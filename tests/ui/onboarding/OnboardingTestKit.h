#pragma once

// What the first-run flow's tests share: the key checker aimed at a replay server that
// answers each key as its provider would, the keyring as a user fills it
// (secret-tool), private PulseAudio daemons, and a store over a fresh notebook.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "agent/services/ProviderVerifier.h"
#include "app/AppStoreFixture.h"
#include "config/Config.h"
#include "config/KeychainAccounts.h"
#include "support/ReplayServer.h"
#include "support/PulseDaemon.h"
#include "support/TestEnv.h"
#include "ui/onboarding/OnboardingState.h"

namespace qn::test {

// The keyring through the command a user would type, under a service of this test
// process alone (test processes run side by side on one keyring).
struct Keyring {
    static const QString& service() {
        static const QString name = Config::defaultKeychainService + QStringLiteral(".onboarding-test-%1").arg(QCoreApplication::applicationPid());
        return name;
    }
    static bool store(const QString& account, const QString& value) {
        QProcess p;
        p.start("secret-tool", {"store", "--label=orvex-note " + account, "xdg:schema", "org.qt.keychain", "user", account,
                                "server", service(), "type", "plaintext"});
        p.write(value.toUtf8());
        p.closeWriteChannel();
        return p.waitForFinished(10000) && p.exitCode() == 0;
    }
    // The stored text, or nothing when the account has no item.
    static std::optional<QString> lookup(const QString& account) {
        QProcess p;
        p.start("secret-tool", {"lookup", "xdg:schema", "org.qt.keychain", "user", account, "server",
                                service(), "type", "plaintext"});
        if (!p.waitForFinished(10000) || p.exitCode() != 0) return std::nullopt;
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    static void clearAll() {
        for (const QString& account : config_detail::kCredsAccounts) {
            QProcess p;
            p.start("secret-tool", {"clear", "xdg:schema", "org.qt.keychain", "user", account, "server",
                                    service(), "type", "plaintext"});
            p.waitForFinished(10000);
        }
        Config::clearCredentialCaches();
    }
    static bool available() { return !QStandardPaths::findExecutable("secret-tool").isEmpty(); }
};

// A replay server standing in for every provider's model list. Each key decides its
// answer: keys starting "good" are accepted, others refused with the provider's own
// 401 body; "slow" in a key delays the answer by `slowMs`.
class ProviderReplay {
public:
    explicit ProviderReplay(int slowMs = 400) : slowMs_(slowMs) {
        server.setHandler([this](const RecordedRequest& r) {
            const QString key = keyOf(r);
            if (onRequest) onRequest(key);
            ReplayResponse answer =
                key.startsWith("good")
                    ? ReplayResponse::withStatus(200, R"({"object":"list","data":[{"id":"m","object":"model"}]})")
                    : ReplayResponse::withStatus(401, R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})");
            if (key.contains("slow")) answer.headPauseMs = slowMs_;
            return answer;
        });
    }
    // The key a request carried (from either header).
    static QString keyOf(const RecordedRequest& r) {
        if (auto k = r.header("x-api-key")) return QString::fromUtf8(*k);
        if (auto a = r.header("authorization")) return QString::fromUtf8(a->mid(7));
        return {};
    }
    QStringList keysAsked() const {
        QStringList out;
        for (const RecordedRequest& r : server.requests()) out.append(keyOf(r));
        return out;
    }

    ReplayServer server;
    ProviderVerifier verifier{{server.baseUrl(), server.baseUrl(), server.baseUrl(), server.baseUrl(), server.baseUrl()}, 5000};
    std::function<void(const QString& key)> onRequest;

private:
    int slowMs_;
};

// A store over a fresh notebook and the flow's state over it, its checks aimed at the
// replay server and its keyring calls at the real keyring.
class OnboardingFixture : public AppStoreFixture {
protected:
    void SetUp() override {
        AppStoreFixture::SetUp();
        if (!Keyring::available()) GTEST_SKIP() << "secret-tool is missing";
        Keyring::clearAll();
    }
    void TearDown() override {
        state_.reset();
        waitUntil([] { return false; }, 20);
        Keyring::clearAll();
        qunsetenv("PULSE_SERVER");
        AppStoreFixture::TearDown();
    }
    ui::OnboardingState::Options stateOptions() {
        ui::OnboardingState::Options o;
        o.verifier = &replay_.verifier;
        o.keychainService = Keyring::service();
        o.requestScreenCapture = [this] { ++screenRequests_; };
        o.relaunch = [this] { ++relaunches_; };
        o.screenRecheckMs = 0;
        return o;
    }
    ui::OnboardingState& makeState(ui::OnboardingState::Options o) {
        state_ = std::make_unique<ui::OnboardingState>(store_ ? *store_ : start(), std::move(o));
        return *state_;
    }
    ui::OnboardingState& makeState() { return makeState(stateOptions()); }
    bool keychainIdle(int ms = 15000) {
        return waitUntil([&] { return state_->keychainCallsInFlight() == 0; }, ms);
    }

    ProviderReplay replay_;
    std::unique_ptr<ui::OnboardingState> state_;
    int screenRequests_ = 0;
    int relaunches_ = 0;
};

}  // namespace qn::test
