// A keychain that answers late (its Secret Service stopped, as one waiting for its password
// is), on a machine whose Qt thread pool has two threads: the window keeps painting while
// the keys are read, and keys that arrive after the start's read gave up still decide the
// root model. The keychain is this test's own: the body runs in a child process inside a
// fresh session with its own keyring (scripts/with-services.sh), since stopping the
// shared one would stall every other test.

#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QScopeGuard>
#include <QThreadPool>
#include <atomic>
#include <chrono>
#include <csignal>
#include <optional>
#include <stdexcept>

#include "AppStoreFixture.h"
#include "agent/turns/InferenceBackend.h"
#include "config/Config.h"
#include "config/QNKeychain.h"

namespace qn {
namespace {

constexpr char kChildVariable[] = "QN_SILENT_KEYCHAIN_CHILD";
const QString kSeededModel = QStringLiteral("anthropic/claude-haiku-4-5-20251001");

// The process that serves the session's Secret Service, or 0.
pid_t secretServiceProcess() {
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    if (!bus) return 0;
    const QDBusReply<uint> pid = bus->servicePid(QStringLiteral("org.freedesktop.secrets"));
    return pid.isValid() ? static_cast<pid_t>(pid.value()) : 0;
}

class SilentKeychainChild : public test::AppStoreFixture {
public:
    void TestBody() override;
};

void SilentKeychainChild::TestBody() {
    QThreadPool::globalInstance()->setMaxThreadCount(2);
    const QString service = QStringLiteral("org.orvexnote.test.silent-keychain");
    const QString legacyDir = dir_.filePath("config");
    // A first start with only a keyless custom endpoint set up: the start seeds the root
    // spell with the old default model while no keys are known.
    QSettings().setValue("custom_endpoint_model", "bars-model");
    Creds stored;
    stored.customBaseURL = "http://127.0.0.1:9/v1";
    Config::saveCreds(stored, legacyDir, service);
    Config::clearCredentialCaches();

    const pid_t keyring = secretServiceProcess();
    ASSERT_GT(keyring, 0) << "no Secret Service on the session bus";
    const std::chrono::milliseconds timeout = QNKeychain::timeout();
    QNKeychain::setTimeout(std::chrono::seconds(5));
    ASSERT_EQ(::kill(keyring, SIGSTOP), 0);
    const auto restore = qScopeGuard([&] {
        ::kill(keyring, SIGCONT);
        QNKeychain::setTimeout(timeout);
        Config::clearCredentialCaches();
    });

    std::atomic<int> begun{0};
    std::atomic<int> ended{0};
    const auto read = [&, service, legacyDir] {
        ++begun;
        const auto counted = qScopeGuard([&] { ++ended; });
        return Config::loadCreds(legacyDir, service);
    };
    std::optional<ModelID> asked;  // the model a prompt was sent to
    AppStore::Options o = options();
    o.loadCreds = read;
    o.runner.loadCreds = read;
    o.runner.makeBackend = [&](const ModelID& model, const Creds&) -> std::shared_ptr<InferenceBackend> {
        asked = model;
        throw std::runtime_error("no model is called in this test");
    };
    store_ = std::make_unique<AppStore>(std::move(o));
    waitForCardList(*store_);
    // A second read beside the start's: together they would hold both of Qt's threads.
    auto secondRead = store_->loadCredsInBackground();
    ASSERT_TRUE(test::waitUntil([&] { return begun == 2; })) << "the reads did not begin";

    // While both wait for the keychain, Qt's pool runs work and a large fill (which Qt's
    // painting splits over that pool, waiting for the parts) ends.
    std::atomic<bool> ran{false};
    QThreadPool::globalInstance()->start([&ran] { ran = true; });
    QImage canvas(1024, 1024, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        painter.fillRect(canvas.rect(), QColor(20, 40, 60, 128));
    }
    EXPECT_EQ(ended, 0) << "painted only once the keychain gave up";
    EXPECT_TRUE(test::waitUntil([&] { return ran.load(); }));
    EXPECT_EQ(ended, 0) << "Qt's pool ran its work only once the keychain gave up";

    // Both reads give up: no keys are known, and the root model stays as seeded.
    ASSERT_TRUE(test::waitUntil([&] { return ended == 2; }, 60'000));
    settle();
    EXPECT_EQ(store_->spellTierStore().readSpell(SpellTier::root())->model, kSeededModel);

    // The keychain answers. A prompt's own read brings the keys: the root model is judged
    // then, and the prompt goes to the custom endpoint.
    ASSERT_EQ(::kill(keyring, SIGCONT), 0);
    ASSERT_TRUE(store_->selection());
    store_->activateRunner(store_->selection()->id);
    AgentRunner* runner = store_->agentRunner();
    ASSERT_TRUE(runner);
    runner->send("hello");
    ASSERT_TRUE(test::waitUntil([&] { return !runner->hasActiveRun(); }, 60'000)) << "the run did not end";
    ASSERT_TRUE(asked) << "no backend was asked for";
    EXPECT_EQ(asked->qualified(), "custom/bars-model");
    EXPECT_EQ(store_->spellTierStore().readSpell(SpellTier::root())->model, "custom/bars-model");
    EXPECT_EQ(runner->effectiveModelID().providerShortName(), "Custom") << "what the badge shows";
}

// Registers the child's body only in the process started for it.
const bool kChildRegistered = [] {
    if (qgetenv(kChildVariable) != "1") return false;
    ::testing::RegisterTest("SilentKeychainChild", "Run", nullptr, nullptr, __FILE__, __LINE__,
                            []() -> ::testing::Test* { return new SilentKeychainChild; });
    return true;
}();

TEST(SilentKeychain, TheWindowPaintsAndLateKeysStillChooseTheModel) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kChildVariable, "1");
    env.remove("QN_IN_SERVICES");  // a session and a keyring of the child's own
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral(QN_APP_TEST_SERVICES_SCRIPT),
                {QCoreApplication::applicationFilePath(), "--gtest_filter=SilentKeychainChild.Run"});
    const bool finished = child.waitForFinished(240'000);
    if (!finished) {
        child.kill();
        child.waitForFinished();
    }
    const std::string output = child.readAll().toStdString();
    ASSERT_TRUE(finished) << output;
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output;
    EXPECT_EQ(child.exitCode(), 0) << output;
    EXPECT_NE(output.find("[       OK ] SilentKeychainChild.Run"), std::string::npos) << output;
}

}  // namespace
}  // namespace qn
