// What happens when the Secret Service is missing, locked or hung. Each case runs this
// test binary again in a child process with its own session bus, so that the bus of the
// other tests stays untouched: the parent test ("KeychainUnavailable.*") prepares the
// bus and checks the child's exit; the child test ("KeychainChild.*") does the work and
// runs only when the parent asks for it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <map>

#include "config/Config.h"
#include "config/ConfigTestSupport.h"
#include "config/QNKeychain.h"
#include "support/TestEnv.h"

namespace qn {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using test::MessageCapture;

const QString kCanary = QStringLiteral("sk-canary-7f3a9c-do-not-leak");

// ---- Parent side ----

struct ChildRun {
    int exitCode = -1;
    QString output;
};

// Runs KeychainChild.<name> in a child process with `env`. With `ownKeyring`, the
// child runs inside a fresh private session with its own unlocked keyring.
ChildRun runChild(const QString& name, QProcessEnvironment env, bool ownKeyring) {
    env.insert("QN_CONFIG_CHILD", name);
    for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION"}) env.remove(var);
    QString program = QCoreApplication::applicationFilePath();
    QStringList args{"--gtest_filter=KeychainChild." + name};
    if (ownKeyring) {
        env.remove("QN_IN_SERVICES");
        args.prepend(program);
        program = QStringLiteral(QN_CONFIG_TEST_SERVICES_SCRIPT);
    }
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    ChildRun run;
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        run.output = "child timed out\n";
    }
    run.output += QString::fromLocal8Bit(p.readAll());
    if (p.exitStatus() == QProcess::NormalExit) run.exitCode = p.exitCode();
    return run;
}

void expectChildPassed(const QString& name, const ChildRun& run) {
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_THAT(run.output.toStdString(), HasSubstr(("[       OK ] KeychainChild." + name).toStdString()))
        << run.output.toStdString();
    EXPECT_THAT(run.output.toStdString(), HasSubstr("[  PASSED  ] 1 test."));
}

// A private session bus that nothing but its clients is on: no Secret Service, and no
// service files, so nothing can be started on demand.
class BareBus {
public:
    BareBus() {
        const QString conf = dir_.path() + "/bus.conf";
        QFile f(conf);
        if (!f.open(QIODevice::WriteOnly)) return;
        f.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%1/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)").arg(dir_.path()).toUtf8());
        f.close();
        daemon_.setProcessChannelMode(QProcess::SeparateChannels);
        daemon_.start("dbus-daemon", {"--config-file=" + conf, "--nofork", "--print-address=1"});
        if (!daemon_.waitForStarted(10000)) return;
        QElapsedTimer t;
        t.start();
        while (!daemon_.canReadLine() && t.elapsed() < 10000) daemon_.waitForReadyRead(200);
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~BareBus() {
        if (daemon_.state() != QProcess::NotRunning) {
            daemon_.kill();
            daemon_.waitForFinished(5000);
        }
    }
    QString address() const { return address_; }

private:
    QTemporaryDir dir_;
    QProcess daemon_;
    QString address_;
};

TEST(KeychainUnavailable, NoSessionBusAtAll) {
    QTemporaryDir tmp;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + tmp.path() + "/no-bus-here");
    expectChildPassed("Unavailable", runChild("Unavailable", env, false));
}

TEST(KeychainUnavailable, SessionBusWithoutSecretService) {
    BareBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
    expectChildPassed("Unavailable", runChild("Unavailable", env, false));
}

TEST(KeychainUnavailable, SecretServiceThatNeverAnswers) {
    BareBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
    expectChildPassed("Hung", runChild("Hung", env, false));
}

TEST(KeychainUnavailable, LockedKeyring) {
    expectChildPassed("Locked", runChild("Locked", QProcessEnvironment::systemEnvironment(), true));
}

// ---- Child side ----

class KeychainChild : public ::testing::Test {
protected:
public:
    void unavailable();
    void hung();
    void locked();

protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        dir = tmp.path();
        Config::clearCredentialCaches();
    }

    void writeLegacyCreds() {
        QFile f(dir + "/creds.toml");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("anthropic_api_key = \"" + kCanary.toUtf8() + "\"\n");
    }

    // Runs `op`, which must throw QNKeychain::Error; returns the error's status and text.
    template <typename Op>
    std::pair<int, QString> failure(const char* what, Op op) {
        try {
            op();
        } catch (const QNKeychain::Error& e) {
            EXPECT_THAT(e.message().toStdString(), Not(HasSubstr(kCanary.toStdString()))) << what;
            EXPECT_THAT(std::string(e.what()), Not(HasSubstr(kCanary.toStdString()))) << what;
            return {e.osStatus(), e.message()};
        } catch (const std::exception& e) {
            ADD_FAILURE() << what << " threw something else: " << e.what();
            return {0, {}};
        }
        ADD_FAILURE() << what << " did not fail";
        return {0, {}};
    }

    // Nothing anywhere in the (isolated) home or the configuration directory holds the
    // secret: there is no plaintext fallback.
    void expectNoPlaintextCopy(const MessageCapture& capture) {
        EXPECT_EQ(test::filesContaining(test::isolatedHome(), kCanary.toUtf8()), QStringList());
        EXPECT_EQ(test::filesContaining(dir, kCanary.toUtf8()), QStringList{dir + "/creds.toml"});
        for (const QString& line : capture.messages()) {
            EXPECT_THAT(line.toStdString(), Not(HasSubstr(kCanary.toStdString())));
        }
    }

    QTemporaryDir tmp;
    QString dir;
    const QString service = test::uniqueService();
};

// No Secret Service reachable: every operation fails with an error that names it.
void KeychainChild::unavailable() {
    QNKeychain::setTimeout(std::chrono::seconds(20));
    MessageCapture capture;
    ASSERT_NO_FATAL_FAILURE(writeLegacyCreds());
    Creds creds;
    creds.anthropicAPIKey = kCanary;

    const std::pair<int, QString> results[] = {
        failure("loadCreds", [&] { Config::loadCreds(dir, service); }),
        failure("loadCreds again (nothing was cached)", [&] { Config::loadCreds(dir, service); }),
        failure("loadS3Config", [&] { Config::loadS3Config(dir, service); }),
        failure("saveCreds", [&] { Config::saveCreds(creds, dir, service); }),
        failure("saveS3Config", [&] { Config::saveS3Config(S3Config{"b", "r", "k", kCanary}, dir, service); }),
        failure("write", [&] { QNKeychain::write(service, "anthropic", kCanary); }),
        failure("read", [&] { QNKeychain::read(service, "anthropic"); }),
        failure("readMany", [&] { QNKeychain::readMany(service, {"grok", "anthropic", "openai"}); }),
        failure("delete", [&] { QNKeychain::deleteItem(service, "anthropic"); }),
    };
    for (const auto& [status, message] : results) {
        EXPECT_NE(status, 0);
        EXPECT_THAT(message.toStdString(), HasSubstr("Secret Service (org.freedesktop.secrets)"));
    }
    EXPECT_THAT(results[0].second.toStdString(), HasSubstr("\"anthropic\""));
    EXPECT_THAT(results[0].second.toStdString(),
                HasSubstr("no Secret Service (org.freedesktop.secrets) is running on the session bus"));
    EXPECT_THAT(results[7].second.toStdString(), HasSubstr("\"grok\""));  // the first account asked for
    // The legacy file was neither imported nor moved aside, nor deleted by the failed save.
    EXPECT_TRUE(QFileInfo::exists(dir + "/creds.toml"));
    EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList{"creds.toml"});
    expectNoPlaintextCopy(capture);
}

// A fake Secret Service that takes every call and never answers.
class SilentObject : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage&, const QDBusConnection&) override { return true; }
};

void KeychainChild::hung() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    SilentObject silent;
    ASSERT_TRUE(bus.registerVirtualObject("/", &silent, QDBusConnection::SubPath));
    ASSERT_TRUE(bus.registerService("org.freedesktop.secrets"));

    QNKeychain::setTimeout(std::chrono::milliseconds(300));
    QElapsedTimer t;
    t.start();
    const auto [status, message] = failure("loadCreds", [&] { Config::loadCreds(dir, service); });
    EXPECT_EQ(status, QNKeychain::statusTimedOut);
    EXPECT_THAT(message.toStdString(), HasSubstr("Secret Service (org.freedesktop.secrets) did not answer within 300 ms"));
    // Later calls wait behind the hung one and give up just as quickly; a batch of
    // reads waits once for all of them.
    EXPECT_EQ(failure("readMany", [&] { QNKeychain::readMany(service, {"grok", "anthropic", "openai"}); }).first,
              QNKeychain::statusTimedOut);
    EXPECT_EQ(failure("saveCreds", [&] { Config::saveCreds(Creds{.grokAPIKey = kCanary}, dir, service); }).first,
              QNKeychain::statusTimedOut);
    EXPECT_LT(t.elapsed(), 5000);
}

// Locks the default collection of the (fresh, private) keyring without a prompt.
void lockDefaultCollection() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage alias = QDBusMessage::createMethodCall("org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                        "org.freedesktop.Secret.Service", "ReadAlias");
    alias << QString("default");
    const QDBusMessage aliasReply = bus.call(alias);
    ASSERT_EQ(aliasReply.type(), QDBusMessage::ReplyMessage) << aliasReply.errorMessage().toStdString();
    const QDBusObjectPath path = qvariant_cast<QDBusObjectPath>(aliasReply.arguments().constFirst());
    QDBusMessage lock = QDBusMessage::createMethodCall("org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                       "org.freedesktop.Secret.Service", "Lock");
    lock << QVariant::fromValue(QList<QDBusObjectPath>{path});
    const QDBusMessage reply = bus.call(lock);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
}

// How many items the Secret Service holds for `service`, locked ones included (the
// attribute name is the one QtKeychain gives the service).
int storedItemCount(const QString& service) {
    QDBusMessage search = QDBusMessage::createMethodCall("org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                         "org.freedesktop.Secret.Service", "SearchItems");
    QMap<QString, QString> attributes{{"server", service}};
    search << QVariant::fromValue(attributes);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(search);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) return -1;
    int count = 0;
    for (const QVariant& list : reply.arguments()) {
        count += qdbus_cast<QList<QDBusObjectPath>>(list).size();
    }
    return count;
}

// A locked keyring whose unlock prompt cannot be shown: reads fail instead of coming
// back empty, and no save can wipe the stored credentials.
void KeychainChild::locked() {
    QN_REQUIRE_TEST_KEYRING();
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QNKeychain::setTimeout(std::chrono::seconds(20));
    MessageCapture capture;
    Creds stored;
    stored.anthropicAPIKey = kCanary;
    stored.grokAPIKey = "grok-stored";
    Config::saveCreds(stored, dir, service);
    Config::saveS3Config(S3Config{"b", "r", "k", "s"}, dir, service);
    const int itemsBefore = storedItemCount(service);
    ASSERT_EQ(itemsBefore, 2 + 6);  // two keys; bucket, region, key id, secret and the two flags
    ASSERT_NO_FATAL_FAILURE(lockDefaultCollection());

    // The entry the save cached still answers, and a save that fails leaves it as it was.
    EXPECT_EQ(Config::loadCreds(dir, service), stored);
    failure("saveCreds over a cached entry", [&] { Config::saveCreds(Creds{.openaiAPIKey = "new"}, dir, service); });
    EXPECT_EQ(Config::loadCreds(dir, service), stored);
    EXPECT_EQ(Config::loadS3Config(dir, service), (S3Config{"b", "r", "k", "s"}));

    Config::clearCredentialCaches();
    ASSERT_NO_FATAL_FAILURE(writeLegacyCreds());

    const auto [status, message] = failure("loadCreds", [&] { Config::loadCreds(dir, service); });
    EXPECT_EQ(status, QNKeychain::statusLocked);
    EXPECT_THAT(message.toStdString(), HasSubstr("locked"));
    EXPECT_THAT(message.toStdString(), HasSubstr("org.freedesktop.secrets"));
    failure("loadCreds again (nothing was cached)", [&] { Config::loadCreds(dir, service); });
    failure("loadS3Config", [&] { Config::loadS3Config(dir, service); });
    EXPECT_EQ(failure("readMany", [&] { QNKeychain::readMany(service, {"grok", "never_written"}); }).first,
              QNKeychain::statusLocked);

    // What a settings page would save after a load that came back empty.
    failure("saveCreds of nothing", [&] { Config::saveCreds(Creds::empty(), dir, service); });
    failure("saveCreds of one new key", [&] { Config::saveCreds(Creds{.openaiAPIKey = "new"}, dir, service); });
    failure("deleteAll", [&] { QNKeychain::deleteAll(service); });
    EXPECT_EQ(storedItemCount(service), itemsBefore);
    EXPECT_TRUE(QFileInfo::exists(dir + "/creds.toml"));
    expectNoPlaintextCopy(capture);
}

class KeychainChildRun : public KeychainChild {
public:
    explicit KeychainChildRun(void (KeychainChild::*body)()) : body_(body) {}
    void TestBody() override { (this->*body_)(); }

private:
    void (KeychainChild::*body_)();
};

// Registers the one child test this process was started for, if any.
const bool kChildRegistered = [] {
    const QByteArray which = qgetenv("QN_CONFIG_CHILD");
    static const std::map<QByteArray, void (KeychainChild::*)()> bodies{
        {"Unavailable", &KeychainChild::unavailable},
        {"Hung", &KeychainChild::hung},
        {"Locked", &KeychainChild::locked},
    };
    const auto it = bodies.find(which);
    if (it == bodies.end()) return false;
    ::testing::RegisterTest("KeychainChild", it->first.constData(), nullptr, nullptr, __FILE__, __LINE__,
                            [body = it->second]() -> KeychainChild* { return new KeychainChildRun(body); });
    return true;
}();

}  // namespace
}  // namespace qn
