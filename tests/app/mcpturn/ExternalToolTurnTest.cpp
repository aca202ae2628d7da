// The desktop's agent calling a tool of a server the user added: the central state over a
// fresh data folder, the user's server list holding two npm MCP servers (the reference
// server with "echo", the memory server with "read_graph") and one of the tests' own whose
// log lines on its output open braces that never close ("mixed"), loaded as Settings' Reload
// does, and the replay server as a custom endpoint without a key. Each case is one turn
// on the card: a streamed reply calls the tool, the tool's result goes back to the model
// and the turn ends with the model's answer.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include "../AppStoreFixture.h"
#include "../RunnerReplay.h"
#include "agent/turns/ToolNames.h"
#include "config/McpServerList.h"
#include "mcp/ExternalMCPHost.h"
#include "mcp/StdioTransport.h"
#include "support/AwaitTask.h"
#include "support/NpmPackages.h"
#include "support/ReplayServer.h"

namespace qn {
namespace {

using test::ReplayResponse;

// Generous bounds on waits, not expectations of speed: the case also runs under memcheck.
constexpr int kServersLoadMs = 180000;
constexpr int kTurnMs = 180000;

QByteArray sse(const QJsonObject& data) { return "data: " + QJsonDocument(data).toJson(QJsonDocument::Compact) + "\n\n"; }

QJsonObject delta(const QJsonObject& delta, const QJsonValue& finish = QJsonValue::Null) {
    return QJsonObject{{"id", "c"},
                       {"choices", QJsonArray{QJsonObject{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}}}};
}

// A chat-completion stream that calls one tool, its arguments in the given pieces (the
// first chunk carries the id and the name, each later one the next piece).
QByteArray toolCallReply(const QString& callID, const QString& tool, const QStringList& argumentPieces) {
    QByteArray body = sse(delta(QJsonObject{{"role", "assistant"}, {"content", ""}}));
    for (qsizetype i = 0; i < argumentPieces.size(); ++i) {
        QJsonObject function{{"arguments", argumentPieces.at(i)}};
        QJsonObject call{{"index", 0}, {"function", function}};
        if (i == 0) {
            function.insert("name", ToolNameTable::safeForm(tool));
            call = QJsonObject{{"index", 0}, {"id", callID}, {"type", "function"}, {"function", function}};
        }
        body += sse(delta(QJsonObject{{"tool_calls", QJsonArray{call}}}));
    }
    QJsonObject last = delta(QJsonObject(), "tool_calls");
    last.insert("usage", QJsonObject{{"prompt_tokens", 10}, {"completion_tokens", 5}});
    return body + sse(last) + "data: [DONE]\n\n";
}

// The content of the tool message answering `callID` in a chat-completion request.
QString toolMessageContent(const QJsonObject& request, const QString& callID) {
    for (const QJsonValue& message : request.value("messages").toArray()) {
        const QJsonObject m = message.toObject();
        if (m.value("role") == "tool" && m.value("tool_call_id") == callID) return m.value("content").toString();
    }
    return QString();
}

class ExternalToolTurnTest : public test::AppStoreFixture {
protected:
    void SetUp() override {
        AppStoreFixture::SetUp();
        ASSERT_TRUE(server_.isListening());
        ASSERT_TRUE(test::npmMcpServersInstalled());
        // The memory server's graph: one entity, in a file of this test's own.
        const QString graph = dir_.filePath("memory.jsonl");
        QFile file(graph);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"type":"entity","name":"Milk","entityType":"grocery","observations":["two litres"]})"
                   "\n");
        file.close();
        // The user's server list, as the Servers tab saves it.
        configDir_ = dir_.filePath("config");
        QDir().mkpath(configDir_);
        const MCPServerConfig chatty{QStringLiteral("chatty"), QStringLiteral("stdio"),
                                     {test::nodeProgram(), QStringLiteral(QN_FAKE_MCP_SERVER), QStringLiteral("stray-brace")},
                                     {}};
        saveMCPServers({chatty, test::everythingServer(), test::memoryServer(graph)}, configDir_);
        // A custom endpoint on this machine without a key.
        creds_.customBaseURL = server_.baseUrl().toString() + "/v1";
        QSettings().setValue("custom_endpoint_model", "local-model");
    }

    void TearDown() override {
        AppStoreFixture::TearDown();  // the store ends the servers' children
        EXPECT_TRUE(test::waitUntil([] { return StdioTransport::runningChildren() == 0; }, kServersLoadMs))
            << "a server's child outlived the store";
    }

    AppStore& startWithServers() {
        AppStore::Options o = options();
        ExternalMCPHost::Options host = *o.externalHost;
        host.configDir = configDir_;
        host.requestTimeout = std::chrono::milliseconds(kTurnMs);
        host.terminateGrace = std::chrono::milliseconds(300);
        o.externalHost = host;
        prepareQuiet({card_});
        store_ = std::make_unique<AppStore>(o);
        waitForCardList(*store_);
        return *store_;
    }

    test::ReplayServer server_;
    CardRecord card_ = card("Groceries");
    QString configDir_;
};

TEST_F(ExternalToolTurnTest, AStreamedCallOfAUsersServerToolGoesToTheModelAndTheTurnEnds) {
    AppStore& store = startWithServers();
    // What Settings' Reload does.
    ExternalMCPHost* host = store.externalMCPHost();
    ASSERT_TRUE(host);
    test::awaitTask(host->reload(), kServersLoadMs);
    EXPECT_EQ(host->toolServerMap().value("echo"), "everything");
    EXPECT_EQ(host->toolServerMap().value("read_graph"), "memory");
    EXPECT_EQ(host->toolServerMap().value("mixed"), "chatty") << "its stray braces did not hide its tools";

    store.activateRunner(card_.id);
    AgentRunner* runner = store.agentRunner();
    ASSERT_TRUE(runner);

    struct Case {
        const char* name;
        const char* tool;
        QStringList argumentPieces;
        int streamChunkBytes;  // how the server writes the stream (0: one write)
        const char* resultHolds;
    };
    const Case cases[] = {
        {"echo, its arguments in one piece", "echo", {R"({"message":"hello from the card"})"}, 0,
         "Echo: hello from the card"},
        {"echo, its arguments in pieces", "echo", {R"({"mes)", R"(sage":"hello )", R"(in pieces"})"}, 23,
         "Echo: hello in pieces"},
        {"read_graph, no arguments", "read_graph", {"{}"}, 0, "two litres"},
        {"read_graph, its arguments in pieces", "read_graph", {"{", "}"}, 11, "Milk"},
        {"mixed, from a server whose log opens braces", "mixed", {"{}"}, 0, "first"},
        {"mixed again, the server still heard", "mixed", {"{}"}, 0, "second"},
    };
    int turn = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++turn;
        const QString callID = QStringLiteral("call_%1").arg(turn);
        const QString answer = QStringLiteral("Answer %1.").arg(turn);
        const qsizetype before = server_.requests().size();
        server_.enqueue(ReplayResponse::eventStream(toolCallReply(callID, c.tool, c.argumentPieces), c.streamChunkBytes));
        server_.enqueue(ReplayResponse::eventStream(test::openAIReply(answer)));

        runner->send(QStringLiteral("Turn %1").arg(turn));
        ASSERT_TRUE(test::waitUntil([&] { return !runner->hasActiveRun(); }, kTurnMs)) << "the turn did not end";

        // Both rounds went to the custom endpoint without a key; the second carried the
        // server's result for the call.
        ASSERT_EQ(server_.requests().size(), before + 2);
        for (qsizetype i = before; i < before + 2; ++i) {
            const test::RecordedRequest& request = server_.requests().at(i);
            EXPECT_EQ(request.path, "/v1/chat/completions");
            EXPECT_EQ(request.json().value("model").toString(), "local-model");
            EXPECT_FALSE(request.header("authorization").has_value());
        }
        const QString result = toolMessageContent(server_.requests().at(before + 1).json(), callID);
        EXPECT_TRUE(result.contains(QLatin1String(c.resultHolds))) << result.toStdString();
        EXPECT_FALSE(result.startsWith("tool error")) << result.toStdString();

        // The turn ended with the model's answer.
        ASSERT_FALSE(runner->messages().isEmpty());
        EXPECT_EQ(runner->messages().last().content, answer);
        ASSERT_TRUE(runner->messages().last().toolCalls.has_value());
        ASSERT_EQ(runner->messages().last().toolCalls->size(), 1);
        EXPECT_EQ(runner->messages().last().toolCalls->at(0).name, QLatin1String(c.tool));
    }
    const QList<test::RunRow> runs = test::readRuns(dbPath());
    ASSERT_EQ(runs.size(), qsizetype(std::size(cases)));
    for (const test::RunRow& run : runs) EXPECT_EQ(run.status, "finished") << run.errorMessage.value_or(QString()).toStdString();
}

}  // namespace
}  // namespace qn
