/*
 * Drives an MCP host against scripted child processes, and in the last test against two npm
 * servers, and checks the offered tools, call results, log text and surviving children. A test
 * writes mcp.toml into its own temporary folder, builds a host from the fixture's options, runs
 * load, reload or callTool to the end, and reads the outcome from the host and its log. Options
 * are changed before the host is built, while the configuration may be rewritten at any time and
 * counts from a following load or reload. After each fixture test, no child process may be left.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <stdexcept>

#include "McpTestSupport.h"
#include "core/Error.h"
#include "mcp/ExternalMCPHost.h"
#include "mcp/MCPError.h"
#include "mcp/MCPLog.h"

using namespace std::chrono_literals;

namespace qn {
namespace {

using test::runTask;

// Writes text as a TOML basic string. Only quotes and backslashes are escaped, so a"b\c becomes
// "a\"b\\c"; the text must not hold line breaks or other control characters.
QString tomlString(const QString& text) {
    QString out = "\"";
    for (const QChar c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The transport is always stdio, so each configured server is a command to be started as a child
// process.
MCPServerConfig serverConfig(const QString& name, const QStringList& command, const QMap<QString, QString>& env = {}) {
    return MCPServerConfig{name, "stdio", command, env};
}

// Gives each test its own temporary folder for configuration and log, so no test sees another's
// servers or log lines.
class ExternalMCPHostFake : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        options_.configDir = dir_.filePath("config");
        options_.logPath = dir_.filePath("data/logs/mcp.log");
        options_.requestTimeout = 15s;
        options_.terminateGrace = 300ms;
    }
    // Runs after the test body's locals are gone, the host among them, so it also covers the
    // children that the host's destructor has to end.
    void TearDown() override { EXPECT_TRUE(test::allChildrenExited()) << "a child was left running"; }

    // Writes "mcp.toml" the way a user would.
    void writeConfig(const QList<MCPServerConfig>& servers) {
        QString text = "# test servers\n";
        for (const MCPServerConfig& s : servers) {
            // Each part of the command is quoted as an array element of its own, so a path with
            // spaces stays one argument.
            QStringList command;
            for (const QString& part : s.command) command.append(tomlString(part));
            text += "\n[[server]]\nname = " + tomlString(s.name) + "\ntransport = " + tomlString(s.transport) +
                    "\ncommand = [" + command.join(", ") + "]\n";
            // In TOML a [server.env] table belongs to the latest [[server]] entry, so it has to be
            // written before the next server begins.
            if (!s.env.isEmpty()) {
                text += "[server.env]\n";
                for (auto it = s.env.cbegin(); it != s.env.cend(); ++it) {
                    text += tomlString(it.key()) + " = " + tomlString(it.value()) + "\n";
                }
            }
        }
        // The folder does not exist until the first call here. A host loaded before that finds no
        // configuration file at all.
        QDir().mkpath(*options_.configDir);
        QFile file(*options_.configDir + "/mcp.toml");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
    }

    // The signal is connected before the host is handed out, so loadingStates_ holds the very
    // first change. The lambda captures the fixture, which must therefore outlive the host.
    std::unique_ptr<ExternalMCPHost> makeHost() {
        auto host = std::make_unique<ExternalMCPHost>(options_);
        QObject::connect(host.get(), &ExternalMCPHost::isLoadingChanged,
                         [this](bool loading) { loadingStates_.append(loading); });
        return host;
    }

    // Skipping empty parts drops the piece after the final line feed, so the size of the list is
    // the number of log lines.
    QStringList logLines() const {
        return QString::fromUtf8(test::readAll(*options_.logPath)).split('\n', Qt::SkipEmptyParts);
    }

    // Keeps the host's order and its duplicates: two servers with the same tools give each name
    // twice.
    static QStringList toolNames(const ExternalMCPHost& host) {
        QStringList names;
        for (const auto& t : host.tools()) names.append(t.name);
        return names;
    }

    // The arguments are raw JSON text. A failed call is expected as a result with isError set, not
    // as an exception, so the tests compare whole results.
    static MCPToolResult call(ExternalMCPHost& host, const QString& tool, const QByteArray& args = "{}") {
        return runTask(host.callTool(tool, args));
    }

    QTemporaryDir dir_;
    ExternalMCPHost::Options options_;
    QList<bool> loadingStates_;
};

// The names in the order the fake server lists them. There are eleven, the count that the expected
// log lines spell out as "11 tools", or 22 for two servers.
const QStringList kFakeTools = {"echo",  "fail", "mixed", "env",       "braces",     "crash",
                                "hang",  "late", "rpc-error", "no-content", "unterminated"};

// Covers both forms of an empty configuration: no file for the first load, and a file without
// servers for the second.
TEST_F(ExternalMCPHostFake, AnEmptyConfigurationChangesNothing) {
    auto host = makeHost();
    // Calling a tool before a load is allowed and gives an ordinary error result.
    EXPECT_EQ(call(*host, "echo"), (MCPToolResult{"unknown external tool: echo", true}));
    runTask(host->load());
    // With no servers the log gets this one line; there is no closing "load() done" line.
    EXPECT_EQ(logLines(), QStringList{"[ExternalMCP] load() — 0 server(s) in config"});
    writeConfig({});
    runTask(host->load());
    // With nothing to connect, the loading flag never flips and no signal is sent.
    EXPECT_TRUE(loadingStates_.isEmpty());
    EXPECT_FALSE(host->isLoading());
    EXPECT_EQ(host->client(), nullptr);
    EXPECT_TRUE(host->tools().isEmpty());
    EXPECT_EQ(test::fileMode(*options_.logPath), 0600);
}

// A wait for the servers' tools: at once without a load, and after a load that was
// started and not awaited, once a server that takes a second to list its tools (and one
// that cannot start) are done, with the listed tools in place.
TEST_F(ExternalMCPHostFake, LoadSettledResumesOnceEveryServerListedItsToolsOrFailed) {
    auto host = makeHost();
    runTask(host->loadSettled());
    writeConfig({serverConfig("slow", test::fakeServer("slow-list")), serverConfig("gone", {"/nonexistent/server"})});
    // The load is started but not awaited. It is under way as soon as the call returns, which the
    // next line checks.
    auto loading = host->load();
    EXPECT_TRUE(host->isLoading());
    runTask(host->loadSettled());
    EXPECT_FALSE(host->isLoading());
    EXPECT_EQ(toolNames(*host), kFakeTools);
    // The load's own task is still run to its end, so an error in it would surface here.
    runTask(std::move(loading));
    writeConfig({});
    runTask(host->reload());
}

TEST_F(ExternalMCPHostFake, LoadsEveryServerAndRoutesEachToolToTheLastServerOfferingIt) {
    // Handed to both servers through their environment and searched for in the log further down.
    const QString secret = "sk-test-0123456789abcdef";
    writeConfig({serverConfig("alpha", test::fakeServer("ok"), {{"WHO", "alpha"}, {"API_TOKEN", secret}}),
                 serverConfig("beta", test::fakeServer("garbage"), {{"WHO", "beta"}, {"API_TOKEN", secret}})});
    auto host = makeHost();
    runTask(host->load());
    // The flag goes up once and down once for the whole load, not once for each server.
    EXPECT_EQ(loadingStates_, (QList<bool>{true, false}));
    // The tool list keeps the entries of both servers, 22 in all, while the map holds each name
    // once. Later servers overwrite earlier ones there, so "echo" leads to beta.
    EXPECT_EQ(toolNames(*host), kFakeTools + kFakeTools);
    EXPECT_EQ(host->toolServerMap().value("echo"), "beta");
    EXPECT_EQ(host->toolServerMap().size(), kFakeTools.size());
    ASSERT_NE(host->client(), nullptr);
    EXPECT_EQ(StdioTransport::runningChildren(), 2);

    // The tool returns a variable from its own process's environment, so the answer tells which
    // child handled the call.
    EXPECT_EQ(call(*host, "env", R"({"name":"WHO"})"), (MCPToolResult{"beta", false}));
    // A closing brace inside a JSON string must not be taken for the end of the object.
    EXPECT_EQ(call(*host, "echo", R"({"text":"a } b"})"), (MCPToolResult{R"({"text":"a } b"})", false}));
    // The server's own error result passes through unchanged.
    EXPECT_EQ(call(*host, "fail"), (MCPToolResult{"it failed", true}));
    // A protocol failure is wrapped with "tool error:" and the debug form of the error, unlike the
    // server's own result above.
    EXPECT_EQ(call(*host, "rpc-error"), (MCPToolResult{R"(tool error: rpcError(code: -32000, message: "tool blew up"))", true}));
    EXPECT_EQ(call(*host, "no-content"), (MCPToolResult{R"(tool error: malformedResponse("missing content array"))", true}));
    EXPECT_EQ(call(*host, "nope"), (MCPToolResult{"unknown external tool: nope", true}));

    // The log shows the command joined with spaces and nothing of the environment.
    const QString command = test::fakeServer("ok").join(' ');
    const QStringList expected = {
        "[ExternalMCP] load() — 2 server(s) in config",
        "[ExternalMCP] connecting to alpha: " + command,
        "[ExternalMCP] connecting to beta: " + test::fakeServer("garbage").join(' '),
        "[ExternalMCP] ✓ alpha — 11 tools: " + kFakeTools.join(", "),
        "[ExternalMCP] ✓ beta — 11 tools: " + kFakeTools.join(", "),
        "[ExternalMCP] load() done — total external tools: 22",
    };
    // The connecting lines follow the configuration, but the two success lines come in the order
    // the servers finish.
    QStringList lines = logLines();
    // The two servers answer in either order.
    if (lines.size() > 4 && lines[3].contains("beta")) lines.swapItemsAt(3, 4);
    EXPECT_EQ(lines, expected);
    EXPECT_FALSE(test::readAll(*options_.logPath).contains(secret.toUtf8()));
    EXPECT_EQ(test::fileMode(*options_.logPath), 0600);
    runTask(host->reload());  // with the same configuration
    // Two and not four: a reload replaces the children even when the configuration is unchanged.
    EXPECT_EQ(StdioTransport::runningChildren(), 2);
    EXPECT_EQ(call(*host, "env", R"({"name":"WHO"})"), (MCPToolResult{"beta", false}));
    writeConfig({});
    runTask(host->reload());
}

// Four ways to fail stand before the one working server: a path that does not exist, a child that
// exits at once, an error in reply to initialization, and a program name that cannot be found.
TEST_F(ExternalMCPHostFake, BrokenServersDoNotStopTheOthers) {
    writeConfig({serverConfig("missing", {dir_.filePath("no/such/server"), "--stdio"}),
                 serverConfig("gone", test::fakeServer("exit-at-start")), serverConfig("grumpy", test::fakeServer("init-error")),
                 serverConfig("nameless", {"no-such-program-qn-test"}), serverConfig("fine", test::fakeServer("ok"))});
    auto host = makeHost();
    runTask(host->load());
    EXPECT_EQ(toolNames(*host), kFakeTools);
    EXPECT_EQ(host->toolServerMap().value("echo"), "fine");
    // The failed servers' children are ended (they may take a moment to exit).
    EXPECT_TRUE(test::waitUntil([] { return StdioTransport::runningChildren() == 1; }));

    const QStringList lines = logLines();
    // Returns the first log line with the given start, or an empty string if there is none, so
    // emptiness serves below as the test for absence.
    const auto lineFor = [&](const QString& prefix) {
        for (const QString& l : lines) {
            if (l.startsWith("[ExternalMCP] " + prefix)) return l;
        }
        return QString();
    };
    // The connecting line is written before the attempt, so it is there even for servers that
    // cannot be started.
    for (const char* name : {"missing", "gone", "grumpy", "nameless", "fine"}) {
        EXPECT_FALSE(lineFor(QString("connecting to ") + name + ": ").isEmpty()) << name;
    }
    EXPECT_TRUE(lineFor("✗ missing — transportError(\"could not start ").endsWith("\")")) << lineFor("✗ missing").toStdString();
    // A child that exits at once may be noticed through its exit code or through a failed write to
    // its input, whichever happens first. Either message is accepted.
    EXPECT_TRUE(lineFor("✗ gone — transportError(\"MCP server exited with code 3\")").size() ||
                lineFor("✗ gone — transportError(\"could not write").size())
        << lineFor("✗ gone").toStdString();
    EXPECT_EQ(lineFor("✗ grumpy"), "[ExternalMCP] ✗ grumpy — rpcError(code: -32001, message: \"not today\")");
    EXPECT_TRUE(lineFor("✗ nameless — transportError(\"").size()) << lineFor("✗ nameless").toStdString();
    EXPECT_TRUE(lineFor("✓ fine — 11 tools: echo, ").size());
    EXPECT_EQ(lines.last(), "[ExternalMCP] load() done — total external tools: 11");
    writeConfig({});
    runTask(host->reload());
}

TEST_F(ExternalMCPHostFake, AServerRepeatingItsTokenInAnErrorDoesNotPutItInTheLog) {
    const QString token = "ghp_secretTokenValue42";
    // This value begins with the shorter token. Hiding the shorter one first would leave
    // "[redacted]-and-more" in the log, so the longer value has to be replaced first.
    const QString longer = token + "-and-more";
    // FAKE_ERROR_ECHO names the variables that the fake server repeats in its error message.
    writeConfig({serverConfig("leaky", test::fakeServer("init-error"),
                        {{"FAKE_ERROR_ECHO", "API_TOKEN_FULL,API_TOKEN,LEVEL"},
                         {"API_TOKEN", token},
                         {"API_TOKEN_FULL", longer},
                         {"LEVEL", "debug"}})});
    auto host = makeHost();
    runTask(host->load());
    const QByteArray log = test::readAll(*options_.logPath);
    EXPECT_FALSE(log.contains(token.toUtf8())) << log.constData();
    EXPECT_FALSE(log.contains("secretToken")) << log.constData();
    // The longer value is hidden whole; short values stay readable.
    const QStringList lines = logLines();
    // Load, connecting, failure and done: four lines, with the failure at index 2.
    ASSERT_EQ(lines.size(), 4) << log.constData();
    EXPECT_EQ(lines[2], "[ExternalMCP] ✗ leaky — rpcError(code: -32001, message: \"not today: "
                        "API_TOKEN_FULL=[redacted] API_TOKEN=[redacted] LEVEL=debug\")");
    EXPECT_TRUE(host->tools().isEmpty());
}

// A server's error message of 200,000 characters ending in a line feed, a line dressed
// as a log line and a terminal escape: one line, escaped and cut.
TEST_F(ExternalMCPHostFake, AServersErrorMessageIsOneEscapedLineCut) {
    writeConfig({serverConfig("forger", test::fakeServer("init-error"), {{"FAKE_ERROR_FORGE", "1"}})});
    auto host = makeHost();
    runTask(host->load());
    const QByteArray log = test::readAll(*options_.logPath);
    // The bound is on the whole log, so the long message cannot have been written in full
    // anywhere.
    EXPECT_LT(log.size(), 2048) << log.left(2048).constData();
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 4) << log.left(2048).constData();
    // A raw line feed in the message would produce a line without this prefix.
    for (const QString& line : lines) EXPECT_TRUE(line.startsWith("[ExternalMCP] ")) << line.toStdString();
    EXPECT_TRUE(
        lines[2].startsWith("[ExternalMCP] ✗ forger — rpcError(code: -32001, message: \"not todayyyyy"))
        << lines[2].toStdString();
    // The cut text ends in an ellipsis and the number of characters left out.
    EXPECT_TRUE(QRegularExpression(R"(yyyy… \(\d+ more characters\)$)").match(lines[2]).hasMatch())
        << lines[2].toStdString();
}

// Tools' names are the server's text too: the line naming them is one line, escaped and
// cut, and every tool is offered all the same.
TEST_F(ExternalMCPHostFake, ToolNamesReachTheLogEscapedAndCut) {
    writeConfig({serverConfig("forger", test::fakeServer("forged-names"))});
    auto host = makeHost();
    runTask(host->load());
    // The cut applies to the log line only; the host still offers every tool.
    EXPECT_EQ(host->tools().size(), 1001);
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 4) << test::readAll(*options_.logPath).left(4096).constData();
    for (const QString& line : lines) EXPECT_TRUE(line.startsWith("[ExternalMCP] ")) << line.toStdString();
    EXPECT_TRUE(
        lines[2].startsWith("[ExternalMCP] ✓ forger — 1001 tools: "
                            "a\\n[2020-01-01 00:00:00 +0000] QNMCP: forged\\u{202e}, tool-0, tool-1, "))
        << lines[2].toStdString();
    EXPECT_TRUE(QRegularExpression(R"(… \(\d+ more characters\)$)").match(lines[2]).hasMatch())
        << lines[2].toStdString();
    EXPECT_LT(lines[2].size(), kMaxLogLineChars);
}

TEST_F(ExternalMCPHostFake, SilentServersTimeOutSideBySide) {
    // Long enough for a node server to start on a busy machine.
    options_.requestTimeout = 4s;
    // Each silent server uses up the full 4 s. One after another the three would need 12 s, beyond
    // the bound of 10,000 ms below; side by side they take about 4 s.
    writeConfig({serverConfig("mute1", test::fakeServer("silent")), serverConfig("mute2", test::fakeServer("silent")),
                 serverConfig("mute3", test::fakeServer("silent")), serverConfig("fine", test::fakeServer("ok"))});
    auto host = makeHost();
    QElapsedTimer clock;
    clock.start();
    auto loading = host->load();
    EXPECT_TRUE(host->isLoading());
    runTask(std::move(loading));
    // One after another this would take at least three timeouts.
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_FALSE(host->isLoading());
    EXPECT_EQ(toolNames(*host), kFakeTools);
    int timeouts = 0;
    // The condition is a bool and adds one for each line that has both the right start and the
    // right end.
    for (const QString& line : logLines()) timeouts += line.startsWith("[ExternalMCP] ✗ mute") && line.endsWith(" — timeout");
    EXPECT_EQ(timeouts, 3);
    writeConfig({});
    runTask(host->reload());
}

TEST_F(ExternalMCPHostFake, FailedCallsBecomeErrorResultsAndAReloadRecovers) {
    options_.requestTimeout = 3s;  // long enough for a node server to start on a busy machine
    // 64 * 1024 is 65536, the figure that comes back in the error text for the unterminated reply.
    options_.maxReplyBytes = 64 * 1024;
    writeConfig({serverConfig("fake", test::fakeServer("ok"))});
    auto host = makeHost();
    runTask(host->load());
    EXPECT_EQ(call(*host, "hang"), (MCPToolResult{"tool error: timeout", true}));
    // A call that timed out does not spoil the connection: the next one is answered normally.
    EXPECT_EQ(call(*host, "echo"), (MCPToolResult{"{}", false}));
    EXPECT_EQ(call(*host, "unterminated"),
              (MCPToolResult{R"(tool error: malformedResponse("reply larger than 65536 bytes"))", true}));
    // Starts a fresh child, so the crash below is independent of the oversized reply before it.
    runTask(host->reload());
    EXPECT_EQ(call(*host, "crash"), (MCPToolResult{R"(tool error: transportError("MCP server crashed"))", true}));
    // After a crash, a later call reports the same error; the host does not restart the server
    // until a reload.
    EXPECT_EQ(call(*host, "echo"), (MCPToolResult{R"(tool error: transportError("MCP server crashed"))", true}));
    EXPECT_EQ(StdioTransport::runningChildren(), 0);
    runTask(host->reload());
    EXPECT_EQ(call(*host, "echo"), (MCPToolResult{"{}", false}));
    writeConfig({});
    runTask(host->reload());
}

TEST_F(ExternalMCPHostFake, AReloadWithAnEmptiedConfigurationClearsEverything) {
    writeConfig({serverConfig("fake", test::fakeServer("ok"))});
    auto host = makeHost();
    int toolsChanged = 0;
    // Counts the signal. The load must send it exactly once, while the reload may send it more
    // than once, hence the looser check after it.
    QObject::connect(host.get(), &ExternalMCPHost::toolsChanged, [&] { ++toolsChanged; });
    runTask(host->load());
    EXPECT_EQ(toolsChanged, 1);
    writeConfig({});
    runTask(host->reload());
    EXPECT_GE(toolsChanged, 2);
    EXPECT_EQ(host->client(), nullptr);
    EXPECT_TRUE(host->tools().isEmpty());
    EXPECT_TRUE(host->toolServerMap().isEmpty());
    EXPECT_FALSE(host->isLoading());
    // A removed tool is reported just like one that never existed.
    EXPECT_EQ(call(*host, "echo"), (MCPToolResult{"unknown external tool: echo", true}));
    EXPECT_EQ(StdioTransport::runningChildren(), 0);
}

TEST_F(ExternalMCPHostFake, AReloadDuringALoadLeavesNoSupersededChildren) {
    // Longer than the 10 s bounds below, so waiting out the silent server instead of cancelling
    // would fail the test.
    options_.requestTimeout = 20s;
    writeConfig({serverConfig("mute", test::fakeServer("silent")), serverConfig("old", test::fakeServer("ok"), {{"WHO", "old"}})});
    auto host = makeHost();
    auto firstLoad = host->load();
    // Both children must be running before the reload, or there would be nothing for it to
    // supersede.
    ASSERT_TRUE(test::waitUntil([] { return StdioTransport::runningChildren() == 2; }));
    EXPECT_TRUE(host->isLoading());

    writeConfig({serverConfig("new", test::fakeServer("ok"), {{"WHO", "new"}})});
    QElapsedTimer clock;
    clock.start();
    runTask(host->reload());
    EXPECT_LT(clock.elapsed(), 10000);
    runTask(std::move(firstLoad));  // ends at once: it was cancelled
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_FALSE(host->isLoading());
    EXPECT_EQ(toolNames(*host), kFakeTools);
    // Both configurations offer the same tool names; only the variable tells the new child from
    // the old one.
    EXPECT_EQ(call(*host, "env", R"({"name":"WHO"})").content, "new");
    // Superseded children may need a moment to exit, so the count is polled.
    EXPECT_TRUE(test::waitUntil([] { return StdioTransport::runningChildren() == 1; }));

    // Two reloads and a load racing each other: the last to start wins and only its
    // children stay.
    writeConfig({serverConfig("mute", test::fakeServer("silent")), serverConfig("x", test::fakeServer("ok"), {{"WHO", "x"}})});
    auto r1 = host->reload();
    auto l2 = host->load();
    // The file is rewritten after two operations have been started, so the answer "y" can only
    // come from the configuration written last.
    writeConfig({serverConfig("y", test::fakeServer("ok"), {{"WHO", "y"}})});
    auto r3 = host->reload();
    // The winner is awaited first. The two superseded tasks must still finish, and finishing late
    // must not disturb the winner's state.
    runTask(std::move(r3));
    runTask(std::move(r1));
    runTask(std::move(l2));
    EXPECT_FALSE(host->isLoading());
    EXPECT_EQ(call(*host, "env", R"({"name":"WHO"})").content, "y");
    EXPECT_TRUE(test::waitUntil([] { return StdioTransport::runningChildren() == 1; }));
    EXPECT_TRUE(QString::fromUtf8(test::readAll(*options_.logPath)).contains("load() cancelled"));
    writeConfig({});
    runTask(host->reload());
}

TEST_F(ExternalMCPHostFake, ALoadOverALoadedHostEndsTheReplacedChildren) {
    writeConfig({serverConfig("a", test::fakeServer("ok")), serverConfig("b", test::fakeServer("ok"))});
    auto host = makeHost();
    runTask(host->load());
    const auto first = host->client();
    // A second load on a loaded host replaces its client, and the first pair of children has to
    // go: two remain, not four.
    runTask(host->load());
    EXPECT_NE(host->client(), first);
    EXPECT_TRUE(test::waitUntil([] { return StdioTransport::runningChildren() == 2; }));
    EXPECT_EQ(call(*host, "echo").content, "{}");
    writeConfig({});
    runTask(host->reload());
}

TEST_F(ExternalMCPHostFake, DestroyingTheHostEndsEveryChild) {
    options_.requestTimeout = 20s;
    writeConfig({serverConfig("fine", test::fakeServer("ok"))});
    auto host = makeHost();
    runTask(host->load());
    // The second configuration adds a child that ignores the request to terminate, so ending it
    // needs more than asking.
    writeConfig({serverConfig("fine", test::fakeServer("ok")), serverConfig("mute", test::fakeServer("ignore-term"))});
    auto pending = host->reload();
    // The host is destroyed with the reload still in flight. No polling follows: the children must
    // be gone once the destructor returns.
    host.reset();
    EXPECT_TRUE(test::allChildrenExited());
    // The task outlives its host and must still come to an end.
    runTask(std::move(pending));
}

TEST_F(ExternalMCPHostFake, LogsUnderTheDataDirectoryByDefault) {
    const QString data = dir_.filePath("qn-data");
    // Set before the host is made and removed after its load. The variable applies to the whole
    // process and would otherwise leak into later tests.
    qputenv("QN_DATA_DIR", data.toUtf8());
    // With no path given, the host has to choose the log file itself.
    options_.logPath.reset();
    QDir().mkpath(data + "/logs");
    QFile old(data + "/logs/mcp.log");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("[ExternalMCP] earlier line\n");
    old.close();
    // These flags amount to 0644, so finding 0600 at the end shows that the host narrows the mode
    // of a log that already exists.
    ASSERT_TRUE(QFile::setPermissions(old.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                          QFileDevice::ReadGroup | QFileDevice::ReadOther));
    auto host = makeHost();
    runTask(host->load());
    qunsetenv("QN_DATA_DIR");
    EXPECT_EQ(host->logPath(), data + "/logs/mcp.log");
    // The earlier line is still there: the host appends and does not truncate.
    EXPECT_EQ(test::readAll(data + "/logs/mcp.log"),
              "[ExternalMCP] earlier line\n[ExternalMCP] load() — 0 server(s) in config\n");
    EXPECT_EQ(test::fileMode(data + "/logs/mcp.log"), 0600);
}

// A case without values gives its bare name, and text values are quoted and escaped, so a line
// feed becomes a backslash and an n. Exceptions that are not an MCPError give their plain message.
TEST(ExternalMCPHostDebugForm, NamesTheErrorCaseWithItsValues) {
    struct Case {
        std::exception_ptr error;
        QString expected;
    };
    // Exception pointers let one table hold errors of unrelated types.
    const Case cases[] = {
        {std::make_exception_ptr(MCPError::timeout()), "timeout"},
        {std::make_exception_ptr(MCPError::notImplemented()), "notImplemented"},
        {std::make_exception_ptr(MCPError::serverNotFound("srv")), R"(serverNotFound("srv"))"},
        {std::make_exception_ptr(MCPError::transportError("empty command")), R"(transportError("empty command"))"},
        {std::make_exception_ptr(MCPError::rpcError(-32601, "say \"hi\"\n")),
         R"(rpcError(code: -32601, message: "say \"hi\"\n"))"},
        {std::make_exception_ptr(MCPError::malformedResponse("not a JSON object")),
         R"(malformedResponse("not a JSON object"))"},
        {std::make_exception_ptr(Error("Disk full.")), "Disk full."},
        {std::make_exception_ptr(std::runtime_error("boom")), "boom"},
    };
    for (const Case& c : cases) EXPECT_EQ(ExternalMCPHost::debugDescription(c.error), c.expected);
}

// ---------------------------------------------------------------- real npm servers

class ExternalMCPHostNpm : public ExternalMCPHostFake {};

TEST_F(ExternalMCPHostNpm, LoadsListsCallsAndReloadsTheReferenceServers) {
    // Missing npm packages fail the test; they do not skip it.
    ASSERT_TRUE(test::npmMcpServersInstalled());
    options_.requestTimeout = 30s;
    // The store lies in the test's folder and outlives the server process, which the reload below
    // depends on.
    const QString memoryFile = dir_.filePath("memory-store/graph.jsonl");
    QDir().mkpath(dir_.filePath("memory-store"));
    writeConfig({test::everythingServer(), test::memoryServer(memoryFile)});
    auto host = makeHost();
    // The limit for the whole load, 60,000 ms, is twice the timeout of a single request, which
    // leaves room for slow starts.
    runTask(host->load(), 60000);
    const QStringList names = toolNames(*host);
    ASSERT_TRUE(names.contains("echo")) << names.join(",").toStdString();
    ASSERT_TRUE(names.contains("create_entities"));
    EXPECT_EQ(host->toolServerMap().value("echo"), "everything");
    EXPECT_EQ(host->toolServerMap().value("read_graph"), "memory");
    EXPECT_EQ(names.indexOf("echo") < names.indexOf("create_entities"), true);  // configuration order

    EXPECT_EQ(call(*host, "echo", R"({"message":"from the host"})"), (MCPToolResult{"Echo: from the host", false}));
    const MCPToolResult bad = call(*host, "get-sum", R"({"a":"two"})");
    EXPECT_TRUE(bad.isError);
    // The refusal of the bad arguments is the server's own result, so it must not carry the prefix
    // the host puts on its own errors.
    EXPECT_FALSE(bad.content.startsWith("tool error:")) << bad.content.toStdString();
    const MCPToolResult created =
        call(*host, "create_entities",
             R"({"entities":[{"name":"Grace","entityType":"person","observations":["likes compilers"]}]})");
    EXPECT_FALSE(created.isError) << created.content.toStdString();

    // The reload replaces both processes. What read_graph returns afterwards must have come from
    // the file, not from a server's memory.
    runTask(host->reload(), 60000);
    EXPECT_EQ(toolNames(*host), names);
    EXPECT_EQ(StdioTransport::runningChildren(), 2);
    const MCPToolResult graph = call(*host, "read_graph");
    EXPECT_TRUE(graph.content.contains("likes compilers")) << graph.content.toStdString();
    EXPECT_EQ(call(*host, "get-sum", R"({"a":20,"b":22})").content, "The sum of 20 and 22 is 42.");
    // The store's path is part of the memory server's setup and must not appear in the log.
    EXPECT_FALSE(test::readAll(*options_.logPath).contains("graph.jsonl"));

    writeConfig({});
    runTask(host->reload());
    EXPECT_EQ(call(*host, "echo"), (MCPToolResult{"unknown external tool: echo", true}));
}

}  // namespace
}  // namespace qn
