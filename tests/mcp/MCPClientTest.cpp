/*
 * Runs the MCP client against a fake server, started as a child process in a mode chosen by the
 * argument of fakeServer, and against two npm servers. A test builds a client from server configs,
 * connects by name, lists or calls tools, then disconnects. The client's asynchronous calls return
 * tasks, and runTask drives one to its result or its exception. Expected failures go through
 * mcpErrorOf and are compared by message or kind. What a child received or did is read back from
 * files in the fixture's temporary directory, whose paths reach the child through its environment.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "McpTestSupport.h"
#include "mcp/MCPClient.h"
#include "mcp/MCPError.h"

using namespace std::chrono_literals;

namespace qn {
namespace {

using test::runTask;

// The parameter order differs from the struct's: transport is last here, where it can default to
// stdio, but second in MCPServerConfig.
MCPServerConfig server(const QString& name, const QStringList& command, const QMap<QString, QString>& env = {},
                       const QString& transport = "stdio") {
    return MCPServerConfig{name, transport, command, env};
}

// Gives a test its own temporary directory and checks afterwards that no child process is left.
// Clients are locals of the test body, so they are destroyed before TearDown looks; a child that
// outlives both disconnectAll and its client fails the test.
class MCPClientFake : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no client is built with a log
    // path in a directory that does not exist.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    void TearDown() override { EXPECT_TRUE(test::allChildrenExited()) << "a child was left running"; }

    // The timeout applies to the whole client, so a test that needs a short wait for one server
    // and a long one for another builds two clients. The 300 ms grace keeps tests quick when a
    // child does not end as soon as it is asked, as in the ignore-term mode.
    std::shared_ptr<MCPClient> client(const QList<MCPServerConfig>& servers,
                                      std::chrono::milliseconds timeout = 10s) {
        MCPClient::Options options;
        options.requestTimeout = timeout;
        options.transport.logPath = dir_.filePath("mcp.log");
        options.transport.terminateGrace = 300ms;
        return std::make_shared<MCPClient>(servers, options);
    }

    // Passed to the fake server as FAKE_RECORD. The handshake test reads the client's messages
    // back from it, one per line.
    QString record() const { return dir_.filePath("record.txt"); }

    // Removed with its files when the fixture is destroyed, which is after TearDown, so children
    // that are still ending keep their files.
    QTemporaryDir dir_;
};

TEST_F(MCPClientFake, RefusesUnknownNamesAndOtherTransportsWithoutStartingAnything) {
    // "web" has a command that could run, so its refusal must come from the transport alone.
    // "empty" has the default transport, so its refusal comes from the missing command.
    auto c = client({server("web", test::fakeServer("ok"), {}, "sse"), server("empty", {})});
    EXPECT_EQ(test::mcpErrorOf([&] { runTask(c->connect("nope")); }).message(), "MCP server not found: nope");
    const MCPError sse = test::mcpErrorOf([&] { runTask(c->connect("web")); });
    EXPECT_EQ(sse.kind(), MCPError::Kind::TransportError);
    EXPECT_EQ(sse.message(), "unsupported transport: sse");
    EXPECT_EQ(test::mcpErrorOf([&] { runTask(c->connect("empty")); }).message(), "empty command");
    EXPECT_EQ(StdioTransport::runningChildren(), 0);
    // "web" is configured, yet the message is the one for an unknown name: listTools and callTool
    // look among the connected servers, not the configured ones.
    EXPECT_EQ(test::mcpErrorOf([&] { runTask(c->listTools("web")); }).message(), "MCP server not found: web");
    EXPECT_EQ(test::mcpErrorOf([&] { runTask(c->callTool("web", "echo", QJsonObject{})); }).message(),
              "MCP server not found: web");
    c->disconnect("never-connected");  // does nothing
    EXPECT_TRUE(c->connectedServers().isEmpty());
}

TEST_F(MCPClientFake, HandshakeSendsExactlyInitializeThenInitializedThenTheListing) {
    auto c = client({server("fake", test::fakeServer("ok"), {{"FAKE_RECORD", record()}})});
    runTask(c->connect("fake"));
    EXPECT_EQ(c->connectedServers(), QStringList{"fake"});
    const QList<MCPToolDefinition> tools = runTask(c->listTools("fake"));
    ASSERT_EQ(tools.size(), 11);
    EXPECT_EQ(tools[0].name, "echo");
    EXPECT_EQ(tools[0].description, "Returns its arguments as JSON text");
    EXPECT_EQ(QJsonDocument::fromJson(tools[0].inputSchema).object(),
              (QJsonObject{{"type", "object"}, {"properties", QJsonObject{{"text", QJsonObject{{"type", "string"}}}}}}));
    // The comparison above parses the schema and so cannot see its spacing; this checks that the
    // text is compact. It relies on the fake's schema having no space inside a string either.
    EXPECT_FALSE(tools[0].inputSchema.contains(' '));
    // Disconnecting first ends the child, so the record is complete before it is read.
    runTask(c->disconnectAll());

    const QList<QByteArray> lines = test::readAll(record()).split('\n');
    // At least three, not exactly three: a newline after the last message makes split add an empty
    // piece.
    ASSERT_GE(lines.size(), 3);
    const QJsonObject init = QJsonDocument::fromJson(lines[0]).object();
    // Request ids start at 1 and go up by one per request. The notification on the second line
    // carries no id, so the listing on the third has id 2.
    EXPECT_EQ(init.value("id"), QJsonValue(1));
    EXPECT_EQ(init.value("method"), QJsonValue("initialize"));
    // Objects are compared by keys and values, so the order in which the members were sent does
    // not matter.
    EXPECT_EQ(init.value("params").toObject(),
              (QJsonObject{{"protocolVersion", "2024-11-05"},
                           {"capabilities", QJsonObject{}},
                           {"clientInfo", QJsonObject{{"name", "voziruridada"}, {"version", "1"}}}}));
    EXPECT_EQ(QJsonDocument::fromJson(lines[1]).object(),
              (QJsonObject{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}));
    const QJsonObject list = QJsonDocument::fromJson(lines[2]).object();
    EXPECT_EQ(list, (QJsonObject{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/list"}}));
}

TEST_F(MCPClientFake, ReadsToolListsLeniently) {
    auto c = client({server("weird", test::fakeServer("weird-tools"))});
    runTask(c->connect("weird"));
    const QList<MCPToolDefinition> tools = runTask(c->listTools("weird"));
    // inputSchema is kept as JSON text without a demand that it be an object: an array and a bare
    // null come through as they are. Code that reads a definition must therefore not take the
    // schema for an object.
    const QList<MCPToolDefinition> expected = {
        {"plain", "", "{}"},
        {"schema-array", "", R"([1,"two"])"},
        {"schema-null", "", "null"},
    };
    EXPECT_EQ(tools, expected);
    runTask(c->disconnectAll());
}

TEST_F(MCPClientFake, AFailedHandshakeStoresNothingAndEndsTheChild) {
    auto c = client({server("grumpy", test::fakeServer("init-error")), server("gone", test::fakeServer("exit-at-start"))},
                    20s);
    // A separate client with a 300 ms limit, since the mute server can only fail by timing out.
    // The 20 s of the other client leaves its two servers time to fail in their own way, so a
    // timeout cannot be mistaken for their error.
    auto impatient = client({server("mute", test::fakeServer("silent"))}, 300ms);
    const MCPError rpc = test::mcpErrorOf([&] { runTask(c->connect("grumpy")); });
    EXPECT_EQ(rpc.message(), "RPC error -32001: not today");
    // The server did answer, but with an error to initialize, so it must not count as connected.
    EXPECT_EQ(test::mcpErrorOf([&] { runTask(c->listTools("grumpy")); }).message(), "MCP server not found: grumpy");
    EXPECT_EQ(test::mcpErrorOf([&] { runTask(c->connect("gone")); }).kind(), MCPError::Kind::TransportError);
    EXPECT_EQ(test::mcpErrorOf([&] { runTask(impatient->connect("mute")); }).kind(), MCPError::Kind::Timeout);
    EXPECT_TRUE(c->connectedServers().isEmpty());
    EXPECT_TRUE(impatient->connectedServers().isEmpty());
    // Checked while both clients still exist, so the failed connect itself has to end the child,
    // not the client's destructor.
    EXPECT_TRUE(test::allChildrenExited());
}

TEST_F(MCPClientFake, CallsToolsAndReadsTheirResults) {
    auto c = client({server("fake", test::fakeServer("ok"))});
    runTask(c->connect("fake"));
    // The arguments are raw bytes, not a QJsonObject, so that text which is no JSON object can be
    // passed as well.
    struct Case {
        QString tool;
        QByteArray args;
        MCPToolResult expected;
    };
    // The first echo comes back with "n" before "text" because QJsonObject keeps its keys sorted.
    // An array, plain text and empty bytes are all sent as an empty object, hence "{}". In "mixed"
    // two text items are joined by a newline. "fail" is a tool's own failure and returns normally
    // with the flag set. "braces" has unbalanced braces and a quote inside a string, which must
    // not mislead the search for the end of a reply.
    const Case cases[] = {
        {"echo", R"({"text":"hi","n":[1,{"k":null}]})", {R"({"n":[1,{"k":null}],"text":"hi"})", false}},
        {"echo", "[1,2]", {"{}", false}},
        {"echo", "not json", {"{}", false}},
        {"echo", "", {"{}", false}},
        {"mixed", "{}", {"first\nsecond", false}},
        {"fail", "{}", {"it failed", true}},
        {"braces", "{}", {R"(a } b { c " } \ }} {{ "end)", false}},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(runTask(c->callTool("fake", k.tool, k.args)), k.expected) << k.tool.toStdString() << " "
                                                                             << k.args.constData();
    }
    // An RPC error or a reply without a content array throws, unlike the "fail" case above, where
    // the tool ran and reported its failure in the result.
    EXPECT_EQ(test::mcpErrorOf([&] { runTask(c->callTool("fake", "rpc-error", QJsonObject{})); }).message(),
              "RPC error -32000: tool blew up");
    EXPECT_EQ(test::mcpErrorOf([&] { runTask(c->callTool("fake", "no-content", QJsonObject{})); }).message(),
              "Malformed response: missing content array");
    // A failed call leaves the connection in place.
    EXPECT_EQ(runTask(c->callTool("fake", "echo", QJsonObject{{"a", 1}})).content, R"({"a":1})");
    runTask(c->disconnectAll());
    EXPECT_TRUE(c->connectedServers().isEmpty());
}

// A server whose log lines open a brace that never closes ("state={ partial") before every
// reply: the stray braces are dropped like the rest of the log text, and every reply is
// found at once.
TEST_F(MCPClientFake, AServerWhoseLogOpensABraceThatNeverClosesIsAnswered) {
    // A reply held back behind the open brace would show up as a timeout after 5 s.
    auto c = client({server("chatty", test::fakeServer("stray-brace"))}, 5s);
    runTask(c->connect("chatty"));
    EXPECT_EQ(runTask(c->listTools("chatty")).size(), 11);
    // Several calls, because the stray text comes before every reply and must not pile up. The
    // changing n ties each answer to its own call, and the open brace and quote in s put the same
    // characters inside a valid string.
    for (int n = 1; n <= 3; ++n) {
        const QJsonObject args{{"n", n}, {"s", "{ \"x"}};
        EXPECT_EQ(runTask(c->callTool("chatty", "echo", args)),
                  (MCPToolResult{QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact)), false}))
            << "call " << n;
    }
    EXPECT_EQ(runTask(c->callTool("chatty", "braces", QJsonObject{})).content, R"(a } b { c " } \ }} {{ "end)");
    runTask(c->disconnectAll());
}

// A server whose log line runs past the size limit without closing (a string or an
// array cut off): the next call's reply is found at once, and a call whose reply follows
// such a line while it waits gets that reply. (A limit of 4 MiB instead of the program's
// 32 MiB keeps a sanitizer build on a busy machine within the wait for a reply.)
TEST_F(MCPClientFake, ALogLinePastTheSizeLimitLosesNoReply) {
    // Built by hand because the fixture's client() has no way to set maxReplyBytes.
    MCPClient::Options options;
    options.requestTimeout = 30s;
    options.transport.logPath = dir_.filePath("mcp.log");
    options.transport.terminateGrace = 300ms;
    options.transport.maxReplyBytes = 4 * 1024 * 1024;
    auto c = std::make_shared<MCPClient>(QList<MCPServerConfig>{server("dumper", test::fakeServer("ok"))},
                                         options);
    runTask(c->connect("dumper"));
    // Above the limit of 4 * 1024 * 1024 = 4,194,304 bytes, so the dumped line is certain to pass
    // it.
    const qint64 bytes = 5'000'000;
    for (const QString kind : {"string", "array"}) {
        const QJsonObject dump{{"kind", kind}, {"bytes", bytes}};
        EXPECT_EQ(runTask(c->callTool("dumper", "dump", dump), 60000), (MCPToolResult{"dumped", false}))
            << kind.toStdString();
        // This call meets what the dump left behind: its reply must be found although the line
        // before it never closed.
        EXPECT_EQ(runTask(c->callTool("dumper", "echo", QJsonObject{{"after", kind}}), 60000),
                  (MCPToolResult{QString(R"({"after":"%1"})").arg(kind), false}))
            << kind.toStdString();
        // Here the oversized line arrives while the call is already waiting, ahead of the call's
        // own reply. Dropping the line must not drop the reply that follows it.
        EXPECT_EQ(runTask(c->callTool("dumper", "dump-before", dump), 60000),
                  (MCPToolResult{"after the dump", false}))
            << kind.toStdString();
    }
    // The log names the limit in bytes, so this text has to change together with maxReplyBytes
    // above.
    EXPECT_TRUE(test::readAll(dir_.filePath("mcp.log")).contains("larger than 4194304 bytes"));
    runTask(c->disconnectAll());
}

// Needs no server: extractToolResult is static and works on a parsed result object.
TEST(MCPClientResult, ExtractsTextItemsAndTheErrorFlag) {
    struct Case {
        const char* result;
        std::optional<MCPToolResult> expected;  // none: "missing content array"
    };
    // Items are skipped when their type is not exactly "text" or their text is not a string, so
    // {"text":5} and "TEXT" add nothing, not even an empty line. An item that is no object at all,
    // like "loose", spoils the whole result even after a good one. isError counts only as the
    // boolean true; the string "yes" reads as false. An empty content array is a valid, empty
    // answer.
    const Case cases[] = {
        {R"({"content":[]})", MCPToolResult{"", false}},
        {R"({"content":[{"type":"text","text":"a"},{"type":"image"},{"type":"text","text":"b"}]})",
         MCPToolResult{"a\nb", false}},
        {R"({"content":[{"type":"text","text":5},{"type":"TEXT","text":"x"},{"text":"y"}]})", MCPToolResult{"", false}},
        {R"({"isError":true,"content":[{"type":"text","text":"bad"}]})", MCPToolResult{"bad", true}},
        {R"({"isError":"yes","content":[{"type":"text","text":"t"}]})", MCPToolResult{"t", false}},
        {R"({"isError":true})", std::nullopt},
        {R"({"content":"text"})", std::nullopt},
        {R"({"content":[{"type":"text","text":"a"},"loose"]})", std::nullopt},
        {R"({"content":null})", std::nullopt},
    };
    for (const Case& c : cases) {
        const QJsonObject result = QJsonDocument::fromJson(c.result).object();
        if (c.expected) {
            EXPECT_EQ(MCPClient::extractToolResult(result), *c.expected) << c.result;
        } else {
            EXPECT_EQ(test::mcpErrorOf([&] { MCPClient::extractToolResult(result); }).message(),
                      "Malformed response: missing content array")
                << c.result;
        }
    }
}

TEST_F(MCPClientFake, DisconnectAllEndsWaitingCallsAndEveryChild) {
    // One child that ends when asked and one that ignores it, so disconnectAll has to deal with
    // both kinds in one go.
    auto c = client({server("a", test::fakeServer("ok")), server("b", test::fakeServer("ignore-term"))});
    runTask(c->connect("a"));
    runTask(c->connect("b"));
    EXPECT_EQ(StdioTransport::runningChildren(), 2);
    // The task is kept and not awaited, so the call is still open when disconnectAll runs. It is
    // awaited further down, where it must fail instead of hanging.
    auto waiting = c->callTool("a", "hang", QJsonObject{});
    QElapsedTimer clock;
    clock.start();
    runTask(c->disconnectAll());
    EXPECT_EQ(StdioTransport::runningChildren(), 0);  // disconnectAll waited for both
    const MCPError stopped = test::mcpErrorOf([&] { runTask(std::move(waiting)); });
    EXPECT_EQ(stopped.message(), "MCP server stopped");
    // Below the fixture's request timeout of 10 s, so the waiting call was ended by the disconnect
    // and not by its own limit.
    EXPECT_LT(clock.elapsed(), 8000);
    EXPECT_EQ(test::mcpErrorOf([&] { runTask(c->callTool("a", "echo", QJsonObject{})); }).message(),
              "MCP server not found: a");
}

TEST_F(MCPClientFake, DisconnectAllDuringAConnectLeavesNothingRunning) {
    // The silent server never completes the handshake, and 20 s is long enough that the connect is
    // still pending when the disconnect comes.
    auto c = client({server("slow", test::fakeServer("silent"))}, 20s);
    auto connecting = c->connect("slow");
    // Without this wait disconnectAll could run before the child exists, and the test would miss
    // the case it is for.
    ASSERT_TRUE(test::waitUntil([] { return StdioTransport::runningChildren() == 1; }));
    runTask(c->disconnectAll());
    EXPECT_EQ(test::mcpErrorOf([&] { runTask(std::move(connecting)); }).message(), "MCP server stopped");
    EXPECT_TRUE(c->connectedServers().isEmpty());
}

TEST_F(MCPClientFake, ASecondEntryOfTheSameNameUsesTheFirstCommandAndReplacesIt) {
    const QString pidA = dir_.filePath("a.pid");
    const QString pidB = dir_.filePath("b.pid");
    // The two entries differ only in their pid file, so the file that appears tells which entry
    // was started.
    auto c = client({server("dup", test::fakeServer("ok"), {{"FAKE_PIDFILE", pidA}}),
                     server("dup", test::fakeServer("ok"), {{"FAKE_PIDFILE", pidB}})});
    runTask(c->connect("dup"));
    // Read before the second connect, whose child writes its own pid to the same file.
    const QByteArray first = test::readAll(pidA);
    runTask(c->connect("dup"));
    EXPECT_FALSE(QFile::exists(pidB));
    EXPECT_NE(test::readAll(pidA), first);
    EXPECT_EQ(c->connectedServers(), QStringList{"dup"});
    // The replaced child is ended.
    EXPECT_TRUE(test::waitUntil([] { return StdioTransport::runningChildren() == 1; }));
    EXPECT_EQ(runTask(c->callTool("dup", "echo", QJsonObject{})).content, "{}");
    runTask(c->disconnectAll());
}

TEST_F(MCPClientFake, CancellationStopsAConnectOrCallAtOnce) {
    auto c = client({server("mute", test::fakeServer("silent")), server("fake", test::fakeServer("ok"))}, 20s);
    CancelToken connectCancel;
    // The lambda holds a copy of the token, and cancelling that copy stops the connect that was
    // given another, so copies share one state. The timer fires because runTask keeps the event
    // loop going.
    QTimer::singleShot(100, [connectCancel]() mutable { connectCancel.cancel(); });
    EXPECT_THROW(runTask(c->connect("mute", connectCancel)), CancelledError);
    EXPECT_TRUE(c->connectedServers().isEmpty());

    runTask(c->connect("fake"));
    CancelToken callCancel;
    QTimer::singleShot(100, [callCancel]() mutable { callCancel.cancel(); });
    EXPECT_THROW(runTask(c->callTool("fake", "hang", QJsonObject{}, callCancel)), CancelledError);
    // The server never answered the cancelled call, yet the connection stays and the next reply
    // goes to the right call.
    EXPECT_EQ(runTask(c->callTool("fake", "echo", QJsonObject{})).content, "{}");
    runTask(c->disconnectAll());
}

// ---------------------------------------------------------------- real npm servers

class MCPClientNpm : public MCPClientFake {
protected:
    // The base SetUp must be called by hand, as this one replaces it. Packages that are not
    // installed fail the test; they do not skip it.
    void SetUp() override {
        MCPClientFake::SetUp();
        ASSERT_TRUE(test::npmMcpServersInstalled());
    }
};

TEST_F(MCPClientNpm, TalksToTheReferenceServers) {
    // A fresh file in the test's own directory, so the memory server starts with an empty graph on
    // every run.
    const QString memoryFile = dir_.filePath("memory.jsonl");
    auto c = client({test::everythingServer(), test::memoryServer(memoryFile)}, 30s);
    runTask(c->connect("everything"));
    runTask(c->connect("memory"));

    const QList<MCPToolDefinition> tools = runTask(c->listTools("everything"));
    QStringList names;
    for (const auto& t : tools) names.append(t.name);
    EXPECT_TRUE(names.contains("echo")) << names.join(",").toStdString();
    EXPECT_TRUE(names.contains("get-sum"));
    const auto echo = std::find_if(tools.begin(), tools.end(), [](const auto& t) { return t.name == "echo"; });
    EXPECT_TRUE(QJsonDocument::fromJson(echo->inputSchema).object().value("properties").toObject().contains("message"));

    // The closing brace inside the message checks the splitting of replies against a real server
    // too.
    EXPECT_EQ(runTask(c->callTool("everything", "echo", QJsonObject{{"message", "hi } there"}})),
              (MCPToolResult{"Echo: hi } there", false}));
    EXPECT_EQ(runTask(c->callTool("everything", "get-sum", QByteArray(R"({"a":2,"b":40})"))).content,
              "The sum of 2 and 40 is 42.");
    // The string and the missing "b" do not fit the tool. The refusal arrives as a result with the
    // error flag, not as an exception; its wording belongs to the server, so only its presence is
    // checked.
    const MCPToolResult invalid = runTask(c->callTool("everything", "get-sum", QByteArray(R"({"a":"x"})")));
    EXPECT_TRUE(invalid.isError);
    EXPECT_FALSE(invalid.content.isEmpty());

    const QJsonObject entity{{"name", "Ada"}, {"entityType", "person"}, {"observations", QJsonArray{"wrote notes"}}};
    const MCPToolResult created =
        runTask(c->callTool("memory", "create_entities", QJsonObject{{"entities", QJsonArray{entity}}}));
    EXPECT_FALSE(created.isError) << created.content.toStdString();
    // A second call reads the entity back, which shows that the server kept it and did not merely
    // accept it.
    const MCPToolResult graph = runTask(c->callTool("memory", "read_graph", QJsonObject{}));
    EXPECT_TRUE(graph.content.contains("wrote notes")) << graph.content.toStdString();
    EXPECT_TRUE(test::readAll(memoryFile).contains("Ada"));  // the server's env reached it
    runTask(c->disconnectAll());
}

}  // namespace
}  // namespace qn
