// The program's prompt runner end to end: a child process with its own Secret Service
// (a key stored with secret-tool, as a user would), the replay server as the model
// provider, the JSON summary on standard output and what lands in the database.

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "config/Config.h"
#include "spells/SpellTierStore.h"
#include "store/AppDatabase.h"
#include "support/ReplayServer.h"
#include "support/TestEnv.h"

namespace qn {
namespace {

const QString kReplyText = QString::fromUtf8("Here is the café list — naïve ✓ 日本語 🎉\nSecond line with \"quotes\".");

class HeadlessPrompt : public ::testing::Test {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable("secret-tool").isEmpty() ||
            QStandardPaths::findExecutable("dbus-run-session").isEmpty()) {
            GTEST_SKIP() << "secret-tool or dbus-run-session is missing";
        }
        ASSERT_TRUE(root_.isValid());
        data_ = root_.filePath("data");
        QDir().mkpath(data_);
        QDir().mkpath(root_.filePath("home/.config"));
        server_.setHandler([this](const test::RecordedRequest& r) {
            if (r.path.startsWith("/v1/messages")) {
                return test::ReplayResponse::eventStream(test::ReplayServer::dataFile("tests/agent/data/anthropic/text_only.sse"), 64);
            }
            return test::ReplayResponse::withStatus(404, "{}");
        });
    }

    struct Outcome {
        int exitCode = -1;
        QByteArray out;
        QString err;
    };

    // Runs the program inside a Secret Service session of its own, with `key` stored as
    // the Anthropic key first when given.
    Outcome run(const QStringList& args, const std::optional<QString>& key) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("QN_IN_SERVICES");  // a session of its own, not the test run's
        env.insert("XDG_CONFIG_HOME", root_.filePath("home/.config"));
        env.insert("QN_DATA_DIR", data_);
        env.insert("ANTHROPIC_BASE_URL", server_.baseUrl().toString());
        env.insert("QN_PROGRAM", QStringLiteral(QN_ORVEX_NOTE_BIN));
        env.insert("QN_KEY", key.value_or(QString()));
        env.insert("QN_SERVICE", Config::defaultKeychainService);
        QString script;
        if (key) {
            script += "printf %s \"$QN_KEY\" | secret-tool store --label='orvex-note anthropic' "
                      "xdg:schema org.qt.keychain user anthropic server \"$QN_SERVICE\" type plaintext || exit 9\n";
        }
        script += "exec \"$QN_PROGRAM\" \"$@\"\n";
        QProcess p;
        p.setProcessEnvironment(env);
        p.start("bash", QStringList{test::sourcePath("scripts/with-services.sh"), "bash", "-c", script, "run"} + args);
        EXPECT_TRUE(p.waitForStarted(30000));
        p.closeWriteChannel();
        // The replay server answers from this thread's event loop.
        EXPECT_TRUE(test::waitUntil([&] { return p.state() == QProcess::NotRunning; }, 240000));
        Outcome o;
        o.exitCode = p.exitCode();
        o.out = p.readAllStandardOutput();
        o.err = QString::fromUtf8(p.readAllStandardError());
        return o;
    }

    static QJsonObject summary(const Outcome& o) {
        EXPECT_TRUE(o.out.endsWith('\n'));
        EXPECT_EQ(o.out.count('\n'), 1) << o.out.constData();
        const QJsonDocument doc = QJsonDocument::fromJson(o.out);
        EXPECT_TRUE(doc.isObject()) << o.out.constData() << o.err.toStdString();
        return doc.object();
    }

    QTemporaryDir root_;
    QString data_;
    test::ReplayServer server_;
};

TEST_F(HeadlessPrompt, TwoPromptsThroughTheAgentGiveTheSummaryAndAStoredThread) {
    const Outcome o = run({"--run-prompt", "--text", "hello", "--text", "and again"}, QString("sk-ant-test-key"));
    ASSERT_EQ(o.exitCode, 0) << o.err.toStdString();
    const QJsonObject s = summary(o);
    EXPECT_EQ(s.value("model").toString(), "anthropic/claude-haiku-4-5-20251001");
    const QString cardID = s.value("card_id").toString();
    ASSERT_FALSE(cardID.isEmpty());
    const QJsonArray turns = s.value("turns").toArray();
    ASSERT_EQ(turns.size(), 2);
    EXPECT_EQ(turns[0].toObject().value("prompt").toString(), "hello");
    EXPECT_EQ(turns[1].toObject().value("prompt").toString(), "and again");
    for (const QJsonValue& t : turns) {
        EXPECT_EQ(t.toObject().value("reply").toString(), kReplyText);
        EXPECT_EQ(t.toObject().value("error").toString(), "");
        EXPECT_EQ(t.toObject().value("timed_out"), QJsonValue(false));
    }
    EXPECT_TRUE(s.value("cards_after").toArray().contains(QJsonValue("Smoke Agent")));

    ASSERT_EQ(server_.requests().size(), 2);
    EXPECT_EQ(server_.requests()[0].header("x-api-key"), QByteArray("sk-ant-test-key"));
    EXPECT_TRUE(o.err.contains("[mcp-serve] card " + cardID + " — model=anthropic/claude-haiku-4-5-20251001 — 2 turn(s)\n"))
        << o.err.toStdString();
    EXPECT_TRUE(o.err.contains("[mcp-serve] turn 1: ok\n"));
    EXPECT_TRUE(o.err.contains("[mcp-serve] turn 2: ok\n"));
    EXPECT_FALSE(o.err.contains("sk-ant-test-key")) << "no secret in a log line";

    AppDatabase db(data_ + "/db.sqlite");
    const auto card = db.fetchCard(cardID);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->title, "Smoke Agent");
    const QList<TurnRecord> stored = db.fetchTurns(db.fetchOrCreateThread(cardID).id);
    QStringList roles;
    for (const TurnRecord& t : stored) roles.append(t.role);
    EXPECT_EQ(roles, (QStringList{"user", "assistant", "user", "assistant"}));
}

TEST_F(HeadlessPrompt, AModelWithoutAKeyReportsEachTurnsErrorAndGoesOn) {
    const Outcome o = run({"--run-prompt", "--model", "openai/gpt-4o-mini", "--text", "one", "--text", "two"}, std::nullopt);
    ASSERT_EQ(o.exitCode, 0) << o.err.toStdString();
    const QJsonObject s = summary(o);
    EXPECT_EQ(s.value("model").toString(), "openai/gpt-4o-mini");
    const QJsonArray turns = s.value("turns").toArray();
    ASSERT_EQ(turns.size(), 2);
    for (const QJsonValue& t : turns) {
        EXPECT_FALSE(t.toObject().value("error").toString().isEmpty());
        EXPECT_EQ(t.toObject().value("timed_out"), QJsonValue(false));
    }
    EXPECT_TRUE(o.err.contains("[mcp-serve] turn 1: ERROR: ")) << o.err.toStdString();
    EXPECT_TRUE(o.err.contains("[mcp-serve] turn 2: ERROR: ")) << o.err.toStdString();
    EXPECT_TRUE(server_.requests().isEmpty());
    EXPECT_EQ(SpellTierStore(data_).readSpell(SpellTier::root())->model, "openai/gpt-4o-mini");
}

TEST_F(HeadlessPrompt, NoPromptsAndAGivenCard) {
    const Outcome first = run({"--run-prompt"}, std::nullopt);
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    const QJsonObject s = summary(first);
    EXPECT_TRUE(s.value("turns").toArray().isEmpty());
    EXPECT_TRUE(first.err.contains(" — 0 turn(s)\n")) << first.err.toStdString();
    const QString cardID = s.value("card_id").toString();

    const Outcome second = run({"--run-prompt", "--card", cardID}, std::nullopt);
    ASSERT_EQ(second.exitCode, 0);
    const QJsonObject again = summary(second);
    EXPECT_EQ(again.value("card_id").toString(), cardID) << "no second card is made";
    int smoke = 0;
    for (const QJsonValue& t : again.value("cards_after").toArray()) smoke += t.toString() == "Smoke Agent";
    EXPECT_EQ(smoke, 1);
}

}  // namespace
}  // namespace qn
