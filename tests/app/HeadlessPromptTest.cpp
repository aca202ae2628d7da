// The program's prompt runner end to end: a child process with its own Secret Service
// (a key stored with secret-tool, as a user would), the replay server as the model
// provider, the JSON summary on standard output and what lands in the database.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>
#include <functional>
#include <memory>

#include "RunnerReplay.h"
#include "config/Config.h"
#include "config/McpServerList.h"
#include "spells/SpellTierStore.h"
#include "store/AppDatabase.h"
#include "support/NotebookLock.h"
#include "support/ReplayServer.h"
#include "support/StubbornServer.h"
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
        return run(args, key ? QList<QPair<QString, QString>>{{"anthropic", *key}} : QList<QPair<QString, QString>>{});
    }

    // The same with keys stored under the given keychain accounts; `watch` sees what the
    // program has written on standard error so far, each time more came.
    Outcome run(const QStringList& args, const QList<QPair<QString, QString>>& keys,
                const std::function<void(const QString&)>& watch = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("QN_IN_SERVICES");  // a session of its own, not the test run's
        env.insert("XDG_CONFIG_HOME", root_.filePath("home/.config"));
        env.insert("QN_DATA_DIR", data_);
        env.insert("ANTHROPIC_BASE_URL", server_.baseUrl().toString());
        env.insert("OPENAI_BASE_URL", server_.baseUrl().toString() + "/v1");
        env.insert("QN_PROGRAM", QStringLiteral(QN_ORVEX_NOTE_BIN));
        env.insert("QN_SERVICE", Config::defaultKeychainService);
        env.insert("QN_PID_FILE", root_.filePath("program.pid"));
        for (auto it = extraEnv_.cbegin(); it != extraEnv_.cend(); ++it) env.insert(it.key(), it.value());
        QFile::remove(root_.filePath("program.pid"));
        QString script;
        for (qsizetype i = 0; i < keys.size(); ++i) {
            const QString var = QStringLiteral("QN_KEY_%1").arg(i);
            env.insert(var, keys[i].second);
            script += "printf %s \"$" + var + "\" | secret-tool store --label='orvex-note " + keys[i].first +
                      "' xdg:schema org.qt.keychain user " + keys[i].first +
                      " server \"$QN_SERVICE\" type plaintext || exit 9\n";
        }
        if (!servers_.isEmpty()) {
            // The user's server list, in the session's own home.
            const QString config = root_.filePath("mcp");
            saveMCPServers(servers_, config);
            env.insert("QN_MCP_TOML", config + "/mcp.toml");
            script +=
                "mkdir -p \"$HOME/.config/orvex-note\" && cp \"$QN_MCP_TOML\" \"$HOME/.config/orvex-note/\" "
                "|| exit 9\n";
        }
        // The program keeps this shell's process id: the tests signal it.
        script += "echo $$ > \"$QN_PID_FILE\"\nexec \"$QN_PROGRAM\" \"$@\"\n";
        QProcess p;
        p.setProcessEnvironment(env);
        p.start("bash", QStringList{test::sourcePath("scripts/with-services.sh"), "bash", "-c", script, "run"} + args);
        EXPECT_TRUE(p.waitForStarted(30000));
        p.closeWriteChannel();
        // The replay server answers from this thread's event loop.
        QByteArray err;
        EXPECT_TRUE(test::waitUntil(
            [&] {
                const QByteArray more = p.readAllStandardError();
                if (!more.isEmpty()) {
                    err += more;
                    if (watch) watch(QString::fromUtf8(err));
                }
                return p.state() == QProcess::NotRunning;
            },
            240000));
        Outcome o;
        o.exitCode = p.exitCode();
        o.out = p.readAllStandardOutput();
        o.err = QString::fromUtf8(err + p.readAllStandardError());
        return o;
    }

    static QJsonObject summary(const Outcome& o) {
        EXPECT_TRUE(o.out.endsWith('\n'));
        EXPECT_EQ(o.out.count('\n'), 1) << o.out.constData();
        const QJsonDocument doc = QJsonDocument::fromJson(o.out);
        EXPECT_TRUE(doc.isObject()) << o.out.constData() << o.err.toStdString();
        return doc.object();
    }

    // The card a run without prompts made (empty, after a failure, when it made none).
    QString cardOfARunWithoutPrompts() {
        const Outcome first = run({"--run-prompt"}, std::nullopt);
        EXPECT_EQ(first.exitCode, 0) << first.err.toStdString();
        return summary(first).value("card_id").toString();
    }

    // The program's process id once it runs (0 before).
    pid_t programPid() const {
        QFile file(root_.filePath("program.pid"));
        if (!file.open(QIODevice::ReadOnly)) return 0;
        return static_cast<pid_t>(file.readAll().trimmed().toLongLong());
    }

    // The roles of the card's stored turns, oldest first.
    QStringList storedRoles(const QString& cardID) const {
        AppDatabase db(data_ + "/db.sqlite");
        QStringList roles;
        for (const TurnRecord& t : db.fetchTurns(db.fetchOrCreateThread(cardID).id)) roles.append(t.role);
        return roles;
    }

    // The names of the tools a model request offered.
    static QStringList offeredTools(const test::RecordedRequest& request) {
        QStringList names;
        for (const QJsonValue& tool : request.json().value("tools").toArray()) {
            names.append(tool.toObject().value("name").toString());
        }
        return names;
    }

    QTemporaryDir root_;
    QString data_;
    test::ReplayServer server_;
    QList<MCPServerConfig> servers_;  // the user's MCP servers, when any
    QHash<QString, QString> extraEnv_;  // more of the program's environment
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

// The model named on the command line is the model of every turn, also when it is the
// old default that the start-up fix-up moves to another provider when its key is missing
// (here a keyless custom endpoint is configured, so the fix-up has somewhere to go).
TEST_F(HeadlessPrompt, TheModelNamedIsKeptForEveryTurnWithoutItsKey) {
    QDir().mkpath(root_.filePath("home/.config/orvex-note"));
    QFile conf(root_.filePath("home/.config/orvex-note/orvex-note.conf"));
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write("[General]\ncustom_endpoint_model=local-test-model\n");
    conf.close();
    const Outcome o = run({"--run-prompt", "--model", "anthropic/claude-haiku-4-5-20251001", "--text", "one", "--text", "two"},
                          QList<QPair<QString, QString>>{{"custom_base_url", server_.baseUrl().toString() + "/v1"}});
    ASSERT_EQ(o.exitCode, 0) << o.err.toStdString();
    const QJsonObject s = summary(o);
    EXPECT_EQ(s.value("model").toString(), "anthropic/claude-haiku-4-5-20251001");
    const QJsonArray turns = s.value("turns").toArray();
    ASSERT_EQ(turns.size(), 2);
    for (const QJsonValue& t : turns) {
        EXPECT_TRUE(t.toObject().value("error").toString().contains("No Anthropic API key configured"))
            << t.toObject().value("error").toString().toStdString();
    }
    // The start's check of the configured endpoint may ask for its models; no prompt goes there.
    for (const test::RecordedRequest& r : server_.requests()) {
        EXPECT_FALSE(r.path.contains("completions") || r.path.contains("responses")) << r.path.toStdString();
    }
    EXPECT_EQ(SpellTierStore(data_).readSpell(SpellTier::root())->model, "anthropic/claude-haiku-4-5-20251001");
}

// Every way a provider can fail a turn, in each wire format: the turn's "error" holds
// the whole text, standard error says "ERROR: " and its start, and a turn that ends
// normally afterwards keeps "error" empty.
TEST_F(HeadlessPrompt, ProviderFailuresAreReportedAsFailuresInEveryWireFormat) {
    const QString openAIKey = "sk-test-SECRET-KEY-0123456789";
    auto cut = [](const QByteArray& body, qsizetype bytes) {
        test::ReplayResponse r = test::ReplayResponse::eventStream(body, 100, 1);
        r.framing = test::ReplayResponse::Framing::contentLength;
        return r.cutAfter(bytes);
    };
    auto data = [](const QString& file) { return test::ReplayServer::dataFile("tests/agent/data/" + file); };
    struct Wire {
        const char* label;
        QString model;
        QList<QPair<QString, QString>> keys;
        QList<QPair<test::ReplayResponse, QString>> failures;  // the answer and a part of the error it gives
        test::ReplayResponse good;
        QString goodReply;
    };
    const QList<Wire> wires = {
        {"anthropic messages",
         "anthropic/claude-haiku-4-5-20251001",
         {{"anthropic", "sk-ant-test-key"}},
         {{test::ReplayResponse::withStatus(401, data("anthropic/error_401.json")), "401"},
          {test::ReplayResponse::withStatus(529, data("anthropic/error_529.json")), "529"},
          {test::ReplayResponse::eventStream(data("anthropic/overloaded_mid_stream.sse")), "Overloaded"},
          {cut(data("anthropic/tool_use.sse"), 1500), "Network error"}},
         test::ReplayResponse::eventStream(data("anthropic/text_only.sse")),
         kReplyText},
        {"chat completions",
         "openai/gpt-4o-mini",
         {{"openai", openAIKey}},
         // The provider echoes the start and the end of the key around stars.
         {{test::ReplayResponse::withStatus(
               401, R"({"error":{"message":"Incorrect API key provided: sk-test-SECR**********6789.","code":"invalid_api_key"}})"),
           "Incorrect API key provided"},
          {test::ReplayResponse::withStatus(529, data("anthropic/error_529.json")), "529"},
          {test::ReplayResponse::eventStream(data("openai/chat_error_event.sse")), "upstream overloaded"},
          {cut(data("openai/chat_text.sse"), 700), "Network error"}},
         test::ReplayResponse::eventStream(data("openai/chat_text.sse")),
         {}},
        {"responses",
         "openai/gpt-5",
         {{"openai", openAIKey}},
         {{test::ReplayResponse::withStatus(401, data("openai/error_401.json")), "401"},
          {test::ReplayResponse::withStatus(529, data("anthropic/error_529.json")), "529"},
          {test::ReplayResponse::eventStream(data("openai/responses_error_event.sse")), "server had an error"},
          {cut(data("openai/responses_reasoning.sse"), 1200), "Network error"}},
         test::ReplayResponse::eventStream(data("openai/responses_reasoning.sse")),
         {}},
    };
    for (const Wire& wire : wires) {
        SCOPED_TRACE(wire.label);
        for (const auto& failure : wire.failures) server_.enqueue(failure.first);
        server_.enqueue(wire.good);
        QStringList args{"--run-prompt", "--model", wire.model};
        for (qsizetype i = 0; i <= wire.failures.size(); ++i) args << "--text" << QStringLiteral("prompt %1").arg(i + 1);
        const qsizetype before = server_.requests().size();
        const Outcome o = run(args, wire.keys);
        ASSERT_EQ(o.exitCode, 0) << o.err.toStdString();
        EXPECT_EQ(server_.requests().size() - before, wire.failures.size() + 1);
        const QJsonArray turns = summary(o).value("turns").toArray();
        ASSERT_EQ(turns.size(), wire.failures.size() + 1);
        for (qsizetype i = 0; i < wire.failures.size(); ++i) {
            SCOPED_TRACE(i + 1);
            const QString error = turns[i].toObject().value("error").toString();
            EXPECT_TRUE(error.contains(wire.failures[i].second)) << error.toStdString();
            EXPECT_TRUE(o.err.contains(QStringLiteral("[mcp-serve] turn %1: ERROR: ").arg(i + 1) + error.left(120)))
                << o.err.toStdString();
            EXPECT_FALSE(o.err.contains(QStringLiteral("[mcp-serve] turn %1: ok").arg(i + 1)));
        }
        const QJsonObject last = turns.last().toObject();
        EXPECT_EQ(last.value("error").toString(), "");
        EXPECT_FALSE(last.value("reply").toString().isEmpty());
        if (!wire.goodReply.isEmpty()) {
            EXPECT_EQ(last.value("reply").toString(), wire.goodReply);
        }
        EXPECT_TRUE(o.err.contains(QStringLiteral("[mcp-serve] turn %1: ok\n").arg(turns.size()))) << o.err.toStdString();
        // No piece of a key of 8 characters or more in the summary, on standard error
        // or in the agent's log.
        QFile agentLog(data_ + "/logs/agent.log");
        ASSERT_TRUE(agentLog.open(QIODevice::ReadOnly));
        const QByteArray logged = agentLog.readAll();
        for (const auto& key : wire.keys) {
            for (qsizetype at = 0; at + 8 <= key.second.size(); ++at) {
                const QByteArray piece = key.second.mid(at, 8).toUtf8();
                EXPECT_FALSE(o.out.contains(piece)) << "in the summary: " << piece.constData();
                EXPECT_FALSE(o.err.toUtf8().contains(piece)) << "on standard error: " << piece.constData();
                EXPECT_FALSE(logged.contains(piece)) << "in the log: " << piece.constData();
            }
        }
    }
}

TEST_F(HeadlessPrompt, AUsersOwnServerOnPort8080Answers) {
    test::ReplayServer own(8080);
    if (!own.isListening()) GTEST_SKIP() << "127.0.0.1:8080 is taken by another program on this machine";
    own.setHandler([](const test::RecordedRequest& r) {
        if (r.path == "/v1/chat/completions") {
            return test::ReplayResponse::eventStream(test::ReplayServer::dataFile("tests/agent/data/openai/chat_text.sse"));
        }
        return test::ReplayResponse::withStatus(404, "{}");
    });
    const Outcome o = run({"--run-prompt", "--model", "custom/tiny-local", "--text", "hello"},
                          QList<QPair<QString, QString>>{{"custom_base_url", "http://127.0.0.1:8080/v1"}});
    ASSERT_EQ(o.exitCode, 0) << o.err.toStdString();
    const QJsonArray turns = summary(o).value("turns").toArray();
    ASSERT_EQ(turns.size(), 1);
    EXPECT_EQ(turns[0].toObject().value("error").toString(), "");
    EXPECT_EQ(turns[0].toObject().value("reply").toString(), QString::fromUtf8("Hello, wörld — 👋"));
    ASSERT_EQ(own.requests().size(), 1);
    EXPECT_EQ(own.requests()[0].json().value("model").toString(), "tiny-local");
}

// The user's servers are started with the run; the first prompt waits until a server
// that takes a second to list its tools has listed them, so the model is offered them.
TEST_F(HeadlessPrompt, TheFirstPromptIsOfferedTheToolsOfAServerThatListsThemLate) {
    const QString node = QStandardPaths::findExecutable("node");
    if (node.isEmpty()) GTEST_SKIP() << "node is not installed";
    servers_ = {MCPServerConfig{
        "slow", "stdio", {node, test::sourcePath("tests/mcp/data/fake-server.js"), "slow-list"}, {}}};
    const Outcome o = run({"--run-prompt", "--text", "hello", "--text", "again"}, QString("sk-ant-test-key"));
    ASSERT_EQ(o.exitCode, 0) << o.err.toStdString();
    ASSERT_EQ(server_.requests().size(), 2);
    for (const test::RecordedRequest& request : server_.requests()) {
        const QStringList offered = offeredTools(request);
        EXPECT_TRUE(offered.contains("echo") && offered.contains("late")) << offered.join(", ").toStdString();
    }
}

// The program itself (another notebook's headless server) listed among the user's
// servers: the run starts that one copy, and the copy starts none of the servers, so
// no further copy follows. A copy started by a copy would end at once, after counting
// itself.
TEST_F(HeadlessPrompt, ACopyOfTheProgramListedAsAServerStartsNoFurtherCopy) {
    const QString copies = root_.filePath("copies.txt");
    const QString other = root_.filePath("other");
    QDir().mkpath(other);
    const QString script =
        "echo $$ >> \"$QN_SELF_COUNT\"\n"
        "[ -z \"$QN_SELF_DEPTH\" ] || exit 1\n"
        "QN_SELF_DEPTH=1 exec \"$QN_SELF_PROGRAM\" --mcp-serve\n";
    servers_ = {MCPServerConfig{"self",
                                "stdio",
                                {"/bin/sh", "-c", script},
                                {{"QN_DATA_DIR", other},
                                 {"QN_SELF_COUNT", copies},
                                 {"QN_SELF_PROGRAM", QStringLiteral(QN_ORVEX_NOTE_BIN)}}}};
    const Outcome o = run({"--run-prompt", "--text", "hello"}, QString("sk-ant-test-key"));
    ASSERT_EQ(o.exitCode, 0) << o.err.toStdString();
    QFile log(data_ + "/logs/mcp.log");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("[ExternalMCP] ✓ self — ")) << "the copy served its tools";
    QFile count(copies);
    ASSERT_TRUE(count.open(QIODevice::ReadOnly));
    EXPECT_EQ(count.readAll().count('\n'), 1) << "copies started";
    // The copy's own notebook never started a server.
    QFile copyLog(other + "/logs/mcp.log");
    EXPECT_FALSE(copyLog.open(QIODevice::ReadOnly) && copyLog.readAll().contains("[ExternalMCP]"));
}

// The program listed as one of its own servers, in each of its modes: the run starts
// that one copy, and the copy, knowing it was started as a server, starts none of the
// user's servers (a copy started by a copy would count itself and end at once). A copy
// on the desktop runs until the run ends it with its server's group; the wrapper ends
// once the copy's log says what it did about its servers.
TEST_F(HeadlessPrompt, TheProgramListedAsItsOwnServerStartsOneCopyInEveryMode) {
    struct Case {
        const char* name;
        QStringList args;
        QString start;  // how the wrapper starts the copy ("$@": the mode's switches)
    };
    const QString waitForTheLog =
        "\"$QN_SELF_PROGRAM\" \"$@\" </dev/null >/dev/null 2>&1 &\n"
        "echo $! > \"$QN_SELF_COUNT.copy\"\n"
        "grep -q -m1 -e 'started as' -e '✓' -e '✗' <(tail -n +1 -F \"$QN_DATA_DIR/logs/mcp.log\" "
        "2>/dev/null)\n";
    const Case cases[] = {
        {"--run-prompt", {"--run-prompt", "--text", "hi"}, "exec \"$QN_SELF_PROGRAM\" \"$@\"\n"},
        {"the desktop", {}, waitForTheLog},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString copies = dir.filePath("copies.txt");
        const QString other = dir.filePath("other");
        QDir().mkpath(other);
        const QString script =
            "echo $$ >> \"$QN_SELF_COUNT\"\n"
            "[ -z \"$QN_SELF_DEPTH\" ] || exit 1\n"
            "export QN_SELF_DEPTH=1\n" +
            c.start;
        servers_ = {MCPServerConfig{"self",
                                    "stdio",
                                    QStringList{"/bin/bash", "-c", script, "self"} + c.args,
                                    {{"QN_DATA_DIR", other},
                                     {"QT_QPA_PLATFORM", "offscreen"},
                                     {"QN_SELF_COUNT", copies},
                                     {"QN_SELF_PROGRAM", QStringLiteral(QN_ORVEX_NOTE_BIN)}}}};
        const Outcome o = run({"--run-prompt", "--text", "hello"}, QString("sk-ant-test-key"));
        EXPECT_EQ(o.exitCode, 0) << o.err.toStdString();
        QFile count(copies);
        ASSERT_TRUE(count.open(QIODevice::ReadOnly));
        EXPECT_EQ(count.readAll().count('\n'), 1) << "copies started";
        QFile copyLog(other + "/logs/mcp.log");
        ASSERT_TRUE(copyLog.open(QIODevice::ReadOnly));
        const QByteArray said = copyLog.readAll();
        EXPECT_TRUE(
            said.contains("[ExternalMCP] load() — started as an MCP server of another program: none of the "
                          "servers in config is started\n"))
            << said.constData();
        EXPECT_FALSE(said.contains("connecting to")) << said.constData();
        // A copy still running when the run ended was ended with its server's group.
        QFile copyPid(copies + ".copy");
        if (copyPid.open(QIODevice::ReadOnly)) {
            const pid_t pid = static_cast<pid_t>(copyPid.readAll().trimmed().toLongLong());
            const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
            if (fd >= 0) {
                pollfd ended{fd, POLLIN, 0};
                EXPECT_EQ(::poll(&ended, 1, 10000), 1) << "the copy outlived the run";
                ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
                ::close(fd);
            }
        }
    }
}

// Every one of the user's servers ends with the run, also one that ignores SIGTERM and
// the end of its input, and what it started in its group: asked, then ended after a
// short grace.
TEST_F(HeadlessPrompt, TheUsersServersEndWithTheRunEvenOnesThatIgnoreTheEnd) {
    test::StubbornServer stubborn(root_.filePath("stubborn.pids"));
    servers_ = {MCPServerConfig{"stubborn", "stdio", stubborn.command(), {}}};
    const Outcome o = run({"--run-prompt", "--text", "hello"}, QString("sk-ant-test-key"));
    EXPECT_EQ(o.exitCode, 0) << o.err.toStdString();
    ASSERT_TRUE(stubborn.watch(0)) << "the server was not started";
    EXPECT_EQ(stubborn.stillRunning(), 0) << "of the server and its grandchild";
    QFile log(data_ + "/logs/mcp.log");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("[ExternalMCP] ✓ stubborn — 0 tools")) << "it was loaded";
}

TEST_F(HeadlessPrompt, AMissingKeyIsAFailureInEveryWireFormat) {
    for (const QString model : {"anthropic/claude-haiku-4-5-20251001", "openai/gpt-5"}) {
        SCOPED_TRACE(model.toStdString());
        const Outcome o = run({"--run-prompt", "--model", model, "--text", "one"}, std::nullopt);
        ASSERT_EQ(o.exitCode, 0) << o.err.toStdString();
        const QJsonArray turns = summary(o).value("turns").toArray();
        ASSERT_EQ(turns.size(), 1);
        const QString error = turns[0].toObject().value("error").toString();
        EXPECT_TRUE(error.contains("API key")) << error.toStdString();
        EXPECT_TRUE(o.err.contains("[mcp-serve] turn 1: ERROR: " + error.left(120))) << o.err.toStdString();
    }
    EXPECT_TRUE(server_.requests().isEmpty());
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


// Another program holds the notebook as the runner opens the card's conversation, past
// the writer's wait: held until the program ends, the turn's error says its conversation
// was not stored and the status is 1; released as soon as the program said it could not
// read it, the prompt reads it again, waiting, and the whole turn is stored.
// Either way standard output holds the summary as its one line.
TEST_F(HeadlessPrompt, AConversationUnderAnotherProgramsLockIsStoredOrItsLossIsTheTurnsError) {
    const QString cardID = cardOfARunWithoutPrompts();
    ASSERT_FALSE(cardID.isEmpty());
    const QString dbPath = data_ + "/db.sqlite";

    struct Case {
        const char* name;
        bool heldToTheEnd;
    };
    for (const Case& c : {Case{"held until the program ends", true},
                          Case{"released once the conversation could not be read", false}}) {
        SCOPED_TRACE(c.name);
        test::NotebookLock lock(dbPath);
        ASSERT_TRUE(lock.acquire());
        bool released = false;
        const Outcome o = run({"--run-prompt", "--card", cardID, "--text", "hello"},
                              QList<QPair<QString, QString>>{{"anthropic", "sk-ant-test-key"}}, [&](const QString& err) {
                                  if (c.heldToTheEnd || released) return;
                                  if (!err.contains("[AgentRunner] loadConversation error: the notebook is busy")) return;
                                  released = lock.release();
                              });
        if (c.heldToTheEnd) {
            ASSERT_TRUE(lock.release());
        }
        EXPECT_TRUE(o.err.contains("[AgentRunner] loadConversation error: the notebook is busy")) << o.err.toStdString();
        const QJsonObject s = summary(o);
        const QJsonArray turns = s.value("turns").toArray();
        ASSERT_EQ(turns.size(), 1);
        const QString error = turns[0].toObject().value("error").toString();

        AppDatabase db(dbPath);
        QStringList roles;
        for (const TurnRecord& t : db.fetchTurns(db.fetchOrCreateThread(cardID).id)) roles.append(t.role);
        if (c.heldToTheEnd) {
            EXPECT_EQ(o.exitCode, 1);
            EXPECT_TRUE(error.contains("the conversation was not stored")) << error.toStdString();
            EXPECT_TRUE(error.contains("the notebook is busy")) << error.toStdString();
            EXPECT_TRUE(o.err.contains("[mcp-serve] turn 1: ERROR: ")) << o.err.toStdString();
            EXPECT_TRUE(roles.isEmpty());
        } else {
            EXPECT_EQ(o.exitCode, 0) << o.err.toStdString();
            EXPECT_EQ(error, "");
            EXPECT_EQ(turns[0].toObject().value("reply").toString(), kReplyText);
            EXPECT_EQ(roles, (QStringList{"user", "assistant"}));
        }
    }
}

// Another program takes the notebook as the model is first asked and keeps it past the
// whole wait of the conversation's records, so the turns' records wait and then land one
// right after another while the prompt runner waits for them. Both turns are stored, no
// run is left running, and standard output holds the summary as its one line.
TEST_F(HeadlessPrompt, RecordsLandingTogetherAfterALongLockStoreBothTurns) {
    const QString cardID = cardOfARunWithoutPrompts();
    ASSERT_FALSE(cardID.isEmpty());
    const QString dbPath = data_ + "/db.sqlite";

    // Past the records' 5 s wait, so the first turn's records are tried again.
    constexpr int kHoldMs = 6000;
    test::NotebookLock lock(dbPath);
    bool taken = false;
    bool released = false;
    QTimer release;
    release.setSingleShot(true);
    QObject::connect(&release, &QTimer::timeout, [&] { released = lock.release(); });
    server_.setHandler([&](const test::RecordedRequest& r) {
        if (!taken) {
            taken = lock.acquire();
            release.start(kHoldMs);
        }
        if (r.path.startsWith("/v1/messages")) {
            return test::ReplayResponse::eventStream(
                test::ReplayServer::dataFile("tests/agent/data/anthropic/text_only.sse"), 64);
        }
        return test::ReplayResponse::withStatus(404, "{}");
    });
    const Outcome o = run({"--run-prompt", "--card", cardID, "--text", "hi", "--text", "again"},
                          QList<QPair<QString, QString>>{{"anthropic", "sk-ant-test-key"}});
    ASSERT_TRUE(taken);
    EXPECT_TRUE(released) << "the program ended before the lock went: " << o.err.toStdString();
    EXPECT_EQ(o.exitCode, 0) << o.err.toStdString();
    const QJsonArray turns = summary(o).value("turns").toArray();
    ASSERT_EQ(turns.size(), 2);
    for (const QJsonValue& t : turns) {
        EXPECT_EQ(t.toObject().value("reply").toString(), kReplyText);
        EXPECT_EQ(t.toObject().value("error").toString(), "");
    }

    AppDatabase db(dbPath);
    QStringList roles;
    for (const TurnRecord& t : db.fetchTurns(db.fetchOrCreateThread(cardID).id)) roles.append(t.role);
    EXPECT_EQ(roles, (QStringList{"user", "assistant", "user", "assistant"}));
    const QList<test::RunRow> runs = test::readRuns(dbPath);
    ASSERT_EQ(runs.size(), 2);
    for (const test::RunRow& r : runs) EXPECT_EQ(r.status, "finished") << r.id.toStdString();
}

// The model's answers of a run whose prompts each make one tool call: a call of
// "card.list_recent" first, the answer after its result.
test::ReplayResponse toolThenText(int request, int chunkSize = 64, int pauseMs = 0) {
    if (request % 2 == 1) {
        const test::ScriptedCall call{QStringLiteral("call_%1").arg(request), "card.list_recent",
                                      R"({"limit":5})"};
        return test::ReplayResponse::eventStream(test::anthropicReply("Looking now.", {call}), chunkSize,
                                                 pauseMs);
    }
    return test::ReplayResponse::eventStream(test::anthropicReply("Done here."), chunkSize, pauseMs);
}

// Another program takes the notebook as the model is first asked and holds it until the
// last prompt's run has ended, far past each record's own wait: the records of every turn
// (the call, its result, the answer, the run's end) land while the summary waits for them,
// so every turn is reported stored, the status is 0, and the notebook holds every turn
// once and in order.
TEST_F(HeadlessPrompt, TurnsStoredBeforeTheSummaryIsWrittenAreReportedStored) {
    const QString cardID = cardOfARunWithoutPrompts();
    ASSERT_FALSE(cardID.isEmpty());
    const QString dbPath = data_ + "/db.sqlite";

    test::NotebookLock lock(dbPath);
    bool taken = false;
    bool released = false;
    int asked = 0;
    server_.setHandler([&](const test::RecordedRequest&) {
        if (!taken) taken = lock.acquire();
        return toolThenText(++asked);
    });
    const Outcome o =
        run({"--run-prompt", "--card", cardID, "--text", "one", "--text", "two", "--text", "three"},
            QList<QPair<QString, QString>>{{"anthropic", "sk-ant-test-key"}}, [&](const QString& err) {
                if (!released && err.contains("[mcp-serve] turn 3: ")) released = lock.release();
            });
    ASSERT_TRUE(taken);
    ASSERT_TRUE(released) << o.err.toStdString();
    EXPECT_EQ(o.exitCode, 0) << o.err.toStdString();
    EXPECT_FALSE(o.err.contains("not stored")) << o.err.toStdString();
    const QJsonArray turns = summary(o).value("turns").toArray();
    ASSERT_EQ(turns.size(), 3);
    for (const QJsonValue& t : turns) {
        EXPECT_EQ(t.toObject().value("error").toString(), "");
        EXPECT_TRUE(t.toObject().value("reply").toString().contains("Done here."))
            << t.toObject().value("reply").toString().toStdString();
    }
    EXPECT_EQ(asked, 6);
    const QStringList oneTurn{"user", "assistant", "tool", "assistant"};
    EXPECT_EQ(storedRoles(cardID), oneTurn + oneTurn + oneTurn);
    const QList<test::RunRow> runs = test::readRuns(dbPath);
    ASSERT_EQ(runs.size(), 3);
    for (const test::RunRow& r : runs) EXPECT_EQ(r.status, "finished") << r.id.toStdString();
}

// Another program takes the notebook as the second prompt's model is asked and keeps it
// past the summary's wait (shortened here): the first turn, stored before, is reported
// stored; the second says its conversation was not stored, on standard error too, and the
// status is 1.
TEST_F(HeadlessPrompt, OnlyATurnWhoseRecordsAreNotStoredIsReportedNotStored) {
    const QString cardID = cardOfARunWithoutPrompts();
    ASSERT_FALSE(cardID.isEmpty());
    const QString dbPath = data_ + "/db.sqlite";

    extraEnv_.insert("QN_TEST_RECORDS_WAIT_MS", "1000");
    test::NotebookLock lock(dbPath);
    int asked = 0;
    bool taken = false;
    server_.setHandler([&](const test::RecordedRequest&) {
        if (++asked == 2) taken = lock.acquire();
        return test::ReplayResponse::eventStream(test::anthropicReply("Done here."), 64);
    });
    const Outcome o = run({"--run-prompt", "--card", cardID, "--text", "one", "--text", "two"},
                          QList<QPair<QString, QString>>{{"anthropic", "sk-ant-test-key"}});
    ASSERT_TRUE(taken);
    ASSERT_TRUE(lock.release());
    EXPECT_EQ(o.exitCode, 1) << o.err.toStdString();
    const QJsonArray turns = summary(o).value("turns").toArray();
    ASSERT_EQ(turns.size(), 2);
    EXPECT_EQ(turns[0].toObject().value("error").toString(), "");
    EXPECT_TRUE(turns[1].toObject().value("error").toString().startsWith("the conversation was not stored: "))
        << turns[1].toObject().value("error").toString().toStdString();
    EXPECT_TRUE(o.err.contains("[mcp-serve] turn 2: ERROR: the conversation was not stored: "))
        << o.err.toStdString();
    EXPECT_FALSE(o.err.contains("[mcp-serve] turn 1: ERROR")) << o.err.toStdString();
    // The second prompt went to the notebook before the lock; its answer never did.
    EXPECT_EQ(storedRoles(cardID), (QStringList{"user", "assistant", "user"}));
}

// SIGTERM, SIGHUP or SIGINT while the first of three prompts runs (its model's answer, a
// tool call, still streaming; another program holding the notebook): no tool round and no
// prompt starts after it, the run's row ends "error" saying why, the prompts after it are
// not sent, and the status is 1 with standard error naming each. With the notebook free
// again after the signal, what the turn stored gets its end; held to the end, the turn
// says its conversation was not stored.
TEST_F(HeadlessPrompt, ASignalStopsTheRunAndSaysWhatDidNotRun) {
    struct Case {
        const char* name;
        int signal;
        bool releasedAfterTheSignal;
    };
    for (const Case& c :
         {Case{"SIGTERM", SIGTERM, true}, Case{"SIGHUP", SIGHUP, true}, Case{"SIGINT", SIGINT, false}}) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        if (c.releasedAfterTheSignal)
            extraEnv_.remove("QN_TEST_RECORDS_WAIT_MS");
        else
            extraEnv_.insert("QN_TEST_RECORDS_WAIT_MS", "1000");
        const QString dbPath = data_ + "/db.sqlite";
        test::NotebookLock lock(dbPath);
        bool taken = false;
        bool signalled = false;
        bool released = false;
        int asked = 0;
        server_.setHandler([&](const test::RecordedRequest&) {
            if (++asked == 1) {
                taken = lock.acquire();
                signalled = programPid() > 0 && ::kill(programPid(), c.signal) == 0;
            }
            // Slowly: the signal comes while the answer streams.
            return toolThenText(asked, 16, 20);
        });
        const Outcome o =
            run({"--run-prompt", "--text", "one", "--text", "two", "--text", "three"},
                QList<QPair<QString, QString>>{{"anthropic", "sk-ant-test-key"}}, [&](const QString& err) {
                    if (c.releasedAfterTheSignal && !released &&
                        err.contains("[mcp-serve] turn 3: ERROR: not sent: "))
                        released = lock.release();
                });
        if (!c.releasedAfterTheSignal) released = lock.release();
        ASSERT_TRUE(taken && signalled && released) << o.err.toStdString();
        EXPECT_EQ(o.exitCode, 1) << o.err.toStdString();
        EXPECT_EQ(asked, 1) << "no model round after the signal";

        const QJsonObject s = summary(o);
        const QString cardID = s.value("card_id").toString();
        ASSERT_FALSE(cardID.isEmpty());
        const QJsonArray turns = s.value("turns").toArray();
        ASSERT_EQ(turns.size(), 3);
        const QString why = name + " asked the program to end";
        const QString stopped = turns[0].toObject().value("error").toString();
        EXPECT_TRUE(stopped.startsWith("stopped: " + why)) << stopped.toStdString();
        for (int i : {1, 2}) {
            EXPECT_EQ(turns[i].toObject().value("error").toString(), "not sent: " + why);
            EXPECT_TRUE(
                o.err.contains(QStringLiteral("[mcp-serve] turn %1: ERROR: not sent: ").arg(i + 1) + why))
                << o.err.toStdString();
        }

        AppDatabase db(dbPath);
        const QString threadID = db.fetchOrCreateThread(cardID).id;
        QList<test::RunRow> runs = test::readRuns(dbPath);
        runs.removeIf([&](const test::RunRow& r) { return r.threadID != threadID; });
        ASSERT_EQ(runs.size(), 1);
        EXPECT_EQ(storedRoles(cardID).value(0), "user");
        if (c.releasedAfterTheSignal) {
            EXPECT_FALSE(stopped.contains("not stored")) << stopped.toStdString();
            EXPECT_EQ(runs[0].status, "error");
            EXPECT_TRUE(runs[0].errorMessage.value_or("").contains(why));
        } else {
            EXPECT_TRUE(stopped.contains("the conversation was not stored")) << stopped.toStdString();
            EXPECT_TRUE(o.err.contains("[mcp-serve] turn 1: ERROR: the conversation was not stored"))
                << o.err.toStdString();
        }
    }
}

// SIGTERM while two tool-calling prompts run, another program holding the notebook from
// the model's first answer until after the program has ended (far past the signal's
// wait), and a user's server that ignores SIGTERM: the records' waits for the lock never
// hold the signal back, so the run ends the way a signal ends it, within the watchdog's
// bound: one complete summary line saying what did not run and was not stored, then the
// server ended, status 1 and no line saying that something was lost.
TEST_F(HeadlessPrompt, ASignalWhileAnotherProgramKeepsTheNotebookPastTheWaitEndsWithTheSummary) {
    test::StubbornServer stubborn(root_.filePath("stubborn.pids"));
    servers_ = {MCPServerConfig{"stubborn", "stdio", stubborn.command(), {}}};
    test::NotebookLock lock(data_ + "/db.sqlite");
    bool taken = false;
    bool signalled = false;
    int asked = 0;
    // Some seconds into the run, as a user's kill would come: the records of the first
    // answer have met the lock and wait for it, and the answer after the tool's result
    // still streams (slowly).
    QTimer signal;
    signal.setSingleShot(true);
    QObject::connect(&signal, &QTimer::timeout,
                     [&] { signalled = programPid() > 0 && ::kill(programPid(), SIGTERM) == 0; });
    server_.setHandler([&](const test::RecordedRequest&) {
        ++asked;
        if (asked == 1) taken = lock.acquire();
        if (asked == 2) signal.start(1500);
        return toolThenText(asked, 16, 100);
    });
    const Outcome o = run({"--run-prompt", "--text", "one", "--text", "two"},
                          QList<QPair<QString, QString>>{{"anthropic", "sk-ant-test-key"}});
    const bool released = lock.release();
    ASSERT_TRUE(taken && signalled && released) << o.err.toStdString();
    EXPECT_FALSE(o.err.contains("still running after a signal asked it to end")) << o.err.toStdString();
    EXPECT_EQ(o.exitCode, 1) << o.err.toStdString();

    EXPECT_EQ(asked, 2) << "no model round after the signal";

    const QJsonArray turns = summary(o).value("turns").toArray();
    ASSERT_EQ(turns.size(), 2);
    const QString why = "SIGTERM asked the program to end";
    const QString first = turns[0].toObject().value("error").toString();
    EXPECT_TRUE(first.startsWith("stopped: " + why)) << first.toStdString();
    EXPECT_TRUE(first.contains("the conversation was not stored: ")) << first.toStdString();
    EXPECT_EQ(turns[1].toObject().value("error").toString(), "not sent: " + why);
    EXPECT_TRUE(o.err.contains("[mcp-serve] turn 1: ERROR: the conversation was not stored: "))
        << o.err.toStdString();
    EXPECT_TRUE(o.err.contains("[mcp-serve] " + why + ": 1 prompt(s) stopped, 1 not sent"))
        << o.err.toStdString();
    ASSERT_TRUE(stubborn.watch(0)) << "the server was not started";
    EXPECT_EQ(stubborn.stillRunning(), 0) << "of the server and its grandchild";
}

// A signal while the run waits for the user's servers to list their tools (one that never
// answers): no prompt is sent, standard error says why and the status is 1.
TEST_F(HeadlessPrompt, ASignalWhileTheServersListTheirToolsSendsNoPrompt) {
    const QString node = QStandardPaths::findExecutable("node");
    if (node.isEmpty()) GTEST_SKIP() << "node is not installed";
    servers_ = {MCPServerConfig{
        "silent", "stdio", {node, test::sourcePath("tests/mcp/data/fake-server.js"), "silent"}, {}}};
    for (const auto& [name, number] : {std::pair<QString, int>{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}}) {
        SCOPED_TRACE(name.toStdString());
        bool signalled = false;
        const Outcome o =
            run({"--run-prompt", "--text", "hello"},
                QList<QPair<QString, QString>>{{"anthropic", "sk-ant-test-key"}}, [&](const QString& err) {
                    // The start line comes right before the wait.
                    if (!signalled && err.contains(" turn(s)\n"))
                        signalled = ::kill(programPid(), number) == 0;
                });
        ASSERT_TRUE(signalled);
        EXPECT_EQ(o.exitCode, 1) << o.err.toStdString();
        EXPECT_TRUE(
            o.err.contains("[mcp-serve] " + name +
                           " asked the program to end while the MCP servers were listing their tools"))
            << o.err.toStdString();
        EXPECT_TRUE(o.err.contains("[mcp-serve] turn 1: ERROR: not sent: " + name)) << o.err.toStdString();
        const QJsonArray turns = summary(o).value("turns").toArray();
        ASSERT_EQ(turns.size(), 1);
        EXPECT_EQ(turns[0].toObject().value("error").toString(),
                  "not sent: " + name + " asked the program to end");
    }
    EXPECT_TRUE(server_.requests().isEmpty());
}

}  // namespace
}  // namespace qn
