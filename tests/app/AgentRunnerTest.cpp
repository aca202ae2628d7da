#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTimer>
#include <semaphore>
#include <sys/stat.h>

#include "app/runner/DefaultModel.h"
#include "app/runner/SlashCommands.h"
#include "config/Config.h"
#include "core/Clock.h"
#include "mcp/MCPError.h"
#include "RunnerFixture.h"
#include "support/NotebookLock.h"
#include "app/runner/ToolCallRecords.h"

namespace qn {
namespace {

using test::ReplayResponse;
using test::RunnerFixture;
using test::ScriptedCall;
using test::roles;
using Role = AgentMessage::Role;

// ---------------------------------------------------------------- slash commands

TEST(AgentRunnerSlashTest, Table) {
    const ModelID current("anthropic", "claude-sonnet-4-6");
    struct Case {
        QString text;
        SlashParseResult expected;
    };
    const Case cases[] = {
        {"hello", SlashParseResult::send("hello")},
        {"/model", SlashParseResult::utility("Current model: anthropic/claude-sonnet-4-6")},
        {"/model extra words", SlashParseResult::utility("Current model: anthropic/claude-sonnet-4-6")},
        {"/MODEL", SlashParseResult::utility("Current model: anthropic/claude-sonnet-4-6")},
        {"/claude", SlashParseResult::utility("Usage: /claude <your message>")},
        {"/grok", SlashParseResult::utility("Usage: /grok <your message>")},
        {"/claude  \t ", SlashParseResult::utility("Usage: /claude <your message>")},
        {"/CLAUDE  hi", SlashParseResult::send("/CLAUDE  hi", ModelID("anthropic", "claude-opus-4-7"))},
        {"/claude\thi", SlashParseResult::send("/claude\thi")},  // a tab does not end the command word
        {"/grok hi", SlashParseResult::send("/grok hi", ModelID("xai", "grok-4"))},
        {"/gpt hi", SlashParseResult::send("/gpt hi", ModelID("openai", "gpt-5"))},
        {"/openai hi", SlashParseResult::send("/openai hi", ModelID("openai", "gpt-5"))},
        {"/gemini hi", SlashParseResult::send("/gemini hi", ModelID("google-openai", "gemini-2.5-pro"))},
        {"/custom hi", SlashParseResult::send("/custom hi", ModelID("custom", "default"))},
        {"/local hi", SlashParseResult::send("/local hi", ModelID("mlx-local", "mlx-community/Qwen2.5-7B-Instruct-4bit"))},
        {"/ollama hi", SlashParseResult::send("/ollama hi", ModelID("ollama", "qwen2.5:7b"))},
        {"/unknown hi", SlashParseResult::send("/unknown hi")},
        {"/", SlashParseResult::send("/")},
    };
    int asked = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(parseSlashCommand(c.text, [&] { ++asked; return current; }), c.expected) << c.text.toStdString();
    }
    EXPECT_EQ(asked, 3);  // only "/model" asks for the current model

    QSettings().setValue("custom_endpoint_model", "llama3:70b");
    EXPECT_EQ(parseSlashCommand("/custom hi", [&] { return current; }),
              SlashParseResult::send("/custom hi", ModelID("custom", "llama3:70b")));
    QSettings().remove("custom_endpoint_model");
}

TEST(AgentRunnerDefaultModelTest, FirstProviderWithAKey) {
    struct Case {
        Creds creds;
        QString custom;
        QString expected;
    };
    Creds anthropic;
    anthropic.anthropicAPIKey = "k";
    anthropic.openaiAPIKey = "k";
    Creds blankAnthropic;
    blankAnthropic.anthropicAPIKey = " \t";
    blankAnthropic.grokAPIKey = "k";
    blankAnthropic.openaiAPIKey = "k";
    Creds google;
    google.googleAPIKey = "k";
    Creds openrouter;
    openrouter.openrouterAPIKey = "k";
    Creds custom;
    custom.customBaseURL = "http://127.0.0.1:9/v1";
    custom.customAPIKey = "k";
    const Case cases[] = {
        {Creds(), {}, "anthropic/claude-haiku-4-5-20251001"},
        {anthropic, {}, "anthropic/claude-haiku-4-5-20251001"},
        {blankAnthropic, {}, "openai/gpt-4o-mini"},
        {google, {}, "google-openai/gemini-2.5-flash"},
        {openrouter, {}, "openrouter/openai/gpt-4o-mini"},
        {custom, {}, "anthropic/claude-haiku-4-5-20251001"},
        {custom, " my-model ", "custom/ my-model "},
        {custom, "  ", "anthropic/claude-haiku-4-5-20251001"},
    };
    for (const Case& c : cases) {
        QSettings settings;
        if (c.custom.isEmpty()) settings.remove("custom_endpoint_model");
        else settings.setValue("custom_endpoint_model", c.custom);
        settings.sync();
        EXPECT_EQ(pickDefaultModelID(c.creds).qualified(), c.expected);
    }
    QSettings().remove("custom_endpoint_model");
}

TEST(AgentRunnerCapTest, CountsUserPerceivedCharacters) {
    EXPECT_EQ(AgentRunner::capToolResult(QString(50000, 'a')), QString(50000, 'a'));
    EXPECT_EQ(AgentRunner::capToolResult(QString(50001, 'a')),
              QString(50000, 'a') + QString::fromUtf8("\n\n…[truncated: original was 50001 characters]"));

    // 50000 accented letters written as letter + combining accent: 100000 UTF-16 units,
    // yet not too long.
    const QString accented = QStringLiteral("e\u0301").repeated(50000);
    EXPECT_EQ(AgentRunner::capToolResult(accented), accented);

    // One more, as emoji with skin tone (four UTF-16 units each): the cut keeps whole
    // emoji and counts them as one character each.
    const QString emoji = QStringLiteral("\U0001F44B\U0001F3FD").repeated(50001);
    const QString capped = AgentRunner::capToolResult(emoji);
    EXPECT_EQ(capped, QStringLiteral("\U0001F44B\U0001F3FD").repeated(50000) +
                          QString::fromUtf8("\n\n…[truncated: original was 50001 characters]"));
}

// ---------------------------------------------------------------- the runner

class AgentRunnerTest : public ::testing::Test {
protected:
    RunnerFixture fx;

    // A registry with test tools.
    MCPServer registry() {
        MCPServer server;
        server.registerTool(MCPServerTool{
            "test.echo", "Echo", R"({"type":"object"})",
            [this](QJsonObject args) -> QCoro::Task<QString> {
                ++dispatches;
                if (!args.contains("text")) throw MCPError::transportError("missing argument: text");
                co_return args.value("text").toString();
            }});
        server.registerTool(MCPServerTool{"test.big", "Big", R"({"type":"object"})",
                                          [](QJsonObject args) -> QCoro::Task<QString> {
                                              co_return QString(args.value("n").toInt(), QLatin1Char('z'));
                                          }});
        server.registerTool(MCPServerTool{"test.stop", "Stop", R"({"type":"object"})",
                                          [this](QJsonObject) -> QCoro::Task<QString> {
                                              if (onStop) onStop();
                                              co_return QStringLiteral("stopped");
                                          }});
        return server;
    }

    std::unique_ptr<AgentRunner> runnerWithTools() {
        auto runner = fx.cardRunner();
        runner->setMcpServer(registry());
        return runner;
    }

    int dispatches = 0;
    std::function<void()> onStop;
};

TEST_F(AgentRunnerTest, BlankPromptChangesNothing) {
    auto runner = fx.cardRunner();
    int streaming = 0;
    QObject::connect(runner.get(), &AgentRunner::isStreamingChanged, [&] { ++streaming; });
    runner->send(" \n\t \r\n");
    EXPECT_FALSE(runner->hasActiveRun());
    EXPECT_TRUE(runner->messages().isEmpty());
    EXPECT_EQ(streaming, 0);
    EXPECT_TRUE(fx.turns(*runner).isEmpty());
    EXPECT_TRUE(fx.server.requests().isEmpty());
}

TEST_F(AgentRunnerTest, TextAnswerStoresOneUserAndOneAssistantTurnAndAFinishedRun) {
    fx.enqueue("Hello there, traveller.", {}, 120, 34);
    auto runner = fx.cardRunner();
    int streaming = 0;
    QObject::connect(runner.get(), &AgentRunner::isStreamingChanged, [&] { ++streaming; });
    RunnerFixture::sendAndWait(*runner, "  Say hello \n");

    const QList<TurnRecord> turns = fx.turns(*runner);
    ASSERT_EQ(roles(turns), (QStringList{"user", "assistant"}));
    EXPECT_EQ(turns.at(0).body, "Say hello");
    EXPECT_EQ(turns.at(0).runID, std::nullopt);
    EXPECT_EQ(turns.at(1).body, "Hello there, traveller.");
    EXPECT_EQ(turns.at(1).toolCallsJSON, std::nullopt);
    EXPECT_EQ(turns.at(1).modelID, QStringLiteral("anthropic/claude-sonnet-4-6"));
    EXPECT_LT(turns.at(0).createdAt, turns.at(1).createdAt);

    const QList<test::RunRow> runs = fx.runs();
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs.at(0).status, "finished");
    EXPECT_EQ(runs.at(0).inputTokens, 120);
    EXPECT_EQ(runs.at(0).outputTokens, 34);
    EXPECT_EQ(runs.at(0).cacheRead, 0);
    EXPECT_EQ(runs.at(0).cacheCreation, 0);
    EXPECT_TRUE(runs.at(0).costIsNull);
    EXPECT_EQ(runs.at(0).errorMessage, std::nullopt);
    EXPECT_EQ(runs.at(0).model, "anthropic/claude-sonnet-4-6");
    EXPECT_EQ(turns.at(1).runID, runs.at(0).id);

    ASSERT_EQ(runner->messages().size(), 2);
    EXPECT_EQ(runner->messages().at(0).id, turns.at(0).id);
    EXPECT_EQ(runner->messages().at(1).content, "Hello there, traveller.");
    EXPECT_EQ(runner->messages().at(1).modelID, QStringLiteral("anthropic/claude-sonnet-4-6"));
    EXPECT_EQ(runner->streamingModelLabel(), "Claude");
    EXPECT_FALSE(runner->isStreaming());
    EXPECT_FALSE(runner->streamStartedAt());
    EXPECT_FALSE(runner->firstTokenAt());
    EXPECT_EQ(streaming, 2);  // on, then off

    // The request: the system prompt names the card, the key went in a header only.
    const test::RecordedRequest& request = fx.server.requests().at(0);
    EXPECT_EQ(request.header("x-api-key"), fx.creds.anthropicAPIKey->toUtf8());
    EXPECT_TRUE(fx.requestText(0).contains("You are currently in:"));
    EXPECT_TRUE(fx.requestText(0).contains("Trip"));
    EXPECT_FALSE(fx.log().contains(test::kAnthropicKey));
    EXPECT_TRUE(fx.log().contains(QString::fromUtf8("[Agent] loop start — card=C1 model=anthropic/claude-sonnet-4-6 tools=0")));
    EXPECT_TRUE(fx.log().contains(QString::fromUtf8("[Agent] loop exit — done")));
}

TEST_F(AgentRunnerTest, CallsWithEndTurnAreStoredButNotRun) {
    fx.server.enqueue(ReplayResponse::eventStream(test::anthropicReply(
        "Done.", {ScriptedCall{"c1", "test.echo", R"({"text":"x"})"}}, 10, 5, "end_turn")));
    auto runner = runnerWithTools();
    RunnerFixture::sendAndWait(*runner, "go");
    EXPECT_EQ(dispatches, 0);
    const QList<TurnRecord> turns = fx.turns(*runner);
    ASSERT_EQ(roles(turns), (QStringList{"user", "assistant"}));
    const auto calls = ToolCallRecords::decodeToolCalls(turns.at(1).toolCallsJSON);
    ASSERT_TRUE(calls && calls->size() == 1);
    EXPECT_EQ(calls->at(0).name, "test.echo");
    EXPECT_EQ(fx.runs().at(0).status, "finished");
    EXPECT_EQ(fx.server.requests().size(), 1);
}

TEST_F(AgentRunnerTest, EmptyAnswerAddsNothing) {
    fx.enqueue(QString());
    auto runner = fx.cardRunner();
    RunnerFixture::sendAndWait(*runner, "anything?");
    EXPECT_EQ(roles(fx.turns(*runner)), QStringList{"user"});
    EXPECT_EQ(runner->agentHistory().size(), 1);
    ASSERT_EQ(runner->messages().size(), 2);
    EXPECT_EQ(runner->messages().at(1).content, QString());
    EXPECT_EQ(runner->messages().at(1).modelID, std::nullopt);
    EXPECT_EQ(fx.runs().at(0).status, "finished");
}

TEST_F(AgentRunnerTest, ThirdIdenticalCallIsRefusedADifferentInputIsNot) {
    const QByteArray same = R"({"text":"hi"})";
    fx.enqueue("Calling.", {ScriptedCall{"a", "test.echo", same}, ScriptedCall{"b", "test.echo", same},
                            ScriptedCall{"c", "test.echo", same}, ScriptedCall{"d", "test.echo", R"({"text":"ho"})"}});
    fx.enqueue("All done.");
    auto runner = runnerWithTools();
    RunnerFixture::sendAndWait(*runner, "echo please");

    EXPECT_EQ(dispatches, 3);
    const QList<TurnRecord> turns = fx.turns(*runner);
    ASSERT_EQ(roles(turns), (QStringList{"user", "assistant", "tool", "tool", "tool", "tool", "assistant"}));
    EXPECT_EQ(turns.at(2).body, "hi");
    EXPECT_EQ(turns.at(3).body, "hi");
    EXPECT_EQ(turns.at(4).body,
              QString::fromUtf8("REFUSED: this exact call to test.echo has already been issued 2 time(s) in this turn. "
                                "The task is complete — stop calling tools and respond to the user."));
    EXPECT_EQ(turns.at(4).toolCallID, QStringLiteral("c"));
    EXPECT_EQ(turns.at(5).body, "ho");
    EXPECT_TRUE(fx.log().contains(QString::fromUtf8("[Agent] 🔁 refused duplicate test.echo (count=3)")));
    // Three results are "ok" lines; the refusal writes none.
    EXPECT_EQ(fx.log().count(QString::fromUtf8("[Agent] ← tool result (ok)")), 3);
    EXPECT_EQ(runner->messages().at(1).content, "Calling.All done.");
}

TEST_F(AgentRunnerTest, ToolResultsAreCappedAtTheCharacterLimit) {
    fx.enqueue(QString(), {ScriptedCall{"a", "test.big", R"({"n":50000})"}, ScriptedCall{"b", "test.big", R"({"n":50001})"}});
    fx.enqueue("ok");
    auto runner = runnerWithTools();
    RunnerFixture::sendAndWait(*runner, "big");
    const QList<TurnRecord> turns = fx.turns(*runner);
    ASSERT_EQ(roles(turns), (QStringList{"user", "assistant", "tool", "tool", "assistant"}));
    EXPECT_EQ(turns.at(2).body, QString(50000, 'z'));
    EXPECT_EQ(turns.at(3).body, QString(50000, 'z') + QString::fromUtf8("\n\n…[truncated: original was 50001 characters]"));
    // The model read the capped text too.
    EXPECT_TRUE(fx.requestText(1).contains(QString::fromUtf8("…[truncated: original was 50001 characters]")));
    EXPECT_FALSE(fx.requestText(1).contains(QString(50001, 'z')));
}

TEST_F(AgentRunnerTest, InvalidArgumentsAreAnsweredAndTheLoopGoesOn) {
    fx.enqueue(QString(), {ScriptedCall{"a", "test.echo", "{\"text\": \"unterminated"}});
    fx.enqueue("Sorry, retrying is pointless.");
    auto runner = runnerWithTools();
    RunnerFixture::sendAndWait(*runner, "go");
    const QList<TurnRecord> turns = fx.turns(*runner);
    ASSERT_EQ(roles(turns), (QStringList{"user", "assistant", "tool", "assistant"}));
    EXPECT_EQ(turns.at(2).body, "missing argument: text");
    // The stored call keeps an empty object as its input.
    const auto calls = ToolCallRecords::decodeToolCalls(turns.at(1).toolCallsJSON);
    ASSERT_TRUE(calls);
    EXPECT_EQ(calls->at(0).inputJSON, QByteArray("{}"));
    EXPECT_TRUE(fx.log().contains(QString::fromUtf8("[Agent] ← tool result (ERROR)")));
    EXPECT_EQ(fx.runs().at(0).status, "finished");
}

TEST_F(AgentRunnerTest, NoServerForAToolAndAToolTheSpellDoesNotAllow) {
    // Without registry and host, a call has nowhere to go. The name was not offered, so
    // it is not read back to a real name: it stays what the model sent.
    fx.enqueue(QString(), {ScriptedCall{"a", "test.echo", R"({"text":"x"})"}});
    fx.enqueue("ok");
    auto bare = fx.cardRunner();
    RunnerFixture::sendAndWait(*bare, "go");
    EXPECT_EQ(fx.turns(*bare).at(2).body, "no server for tool test__echo");
    EXPECT_TRUE(fx.log().contains("[Agent] no server for tool test__echo"));

    // With a root allow-list, only the allowed tools are offered and a call to another
    // tool is not run.
    fx.data.writeTier(SpellTier::root(), "name = \"root\"\ntool_allowlist = [\"test.big\"]\n");
    fx.data.db->insertCard(test::cardRecord("C2", "F1"));
    fx.enqueue(QString(), {ScriptedCall{"a", "test.echo", R"({"text":"x"})"}});
    fx.enqueue("ok");
    auto runner = fx.makeRunner();
    runner->setMcpServer(registry());
    runner->loadConversation("C2");
    const int before = fx.server.requests().size();
    RunnerFixture::sendAndWait(*runner, "go");
    EXPECT_EQ(dispatches, 0);
    EXPECT_EQ(fx.turns(*runner).at(2).body, "tool not allowed: test__echo");
    const QJsonArray tools = fx.server.requests().at(before).json().value("tools").toArray();
    ASSERT_EQ(tools.size(), 1);
    EXPECT_EQ(tools.at(0).toObject().value("name").toString(), "test__big");
}

TEST_F(AgentRunnerTest, RoundLimitStopsAfter25Rounds) {
    int round = 0;
    fx.server.setHandler([&](const test::RecordedRequest&) {
        ++round;
        return ReplayResponse::eventStream(test::anthropicReply(
            QString(), {ScriptedCall{QStringLiteral("c%1").arg(round), "test.echo",
                                     QStringLiteral(R"({"text":"%1"})").arg(round).toUtf8()}},
            2, 1));
    });
    auto runner = runnerWithTools();
    RunnerFixture::sendAndWait(*runner, "loop forever", 60000);
    EXPECT_EQ(fx.server.requests().size(), 25);
    const QList<test::RunRow> runs = fx.runs();
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs.at(0).status, "error");
    EXPECT_EQ(runs.at(0).errorMessage, QStringLiteral("Agent stopped after 25 tool-call rounds."));
    EXPECT_EQ(runs.at(0).inputTokens, 50);
    EXPECT_EQ(runs.at(0).outputTokens, 25);
    EXPECT_EQ(runner->messages().at(1).content, "_(stopped: too many tool calls)_");
    EXPECT_EQ(runner->errorMessage(), std::nullopt);
    const QString log = fx.log();
    EXPECT_TRUE(log.contains(QString::fromUtf8("[Agent] iteration 26 — history=")));
    EXPECT_TRUE(log.contains(QString::fromUtf8("[Agent] ⚠️ hit max iterations (25), stopping")));
    EXPECT_FALSE(log.contains(QString::fromUtf8("[Agent] iteration 27")));
    // 1 user turn + 25 rounds of (assistant + tool).
    EXPECT_EQ(fx.turns(*runner).size(), 51);
}

TEST_F(AgentRunnerTest, StreamErrorInRoundThreeRollsBackTheRun) {
    fx.enqueue("one ", {ScriptedCall{"a", "test.echo", R"({"text":"1"})"}}, 11, 1);
    fx.enqueue("two ", {ScriptedCall{"b", "test.echo", R"({"text":"2"})"}}, 12, 2);
    fx.server.enqueue(ReplayResponse::withStatus(529, R"({"type":"error","error":{"type":"overloaded_error"}})"));
    auto runner = runnerWithTools();
    RunnerFixture::sendAndWait(*runner, "do it");

    const QList<TurnRecord> turns = fx.turns(*runner);
    ASSERT_EQ(roles(turns), QStringList{"user"});
    EXPECT_EQ(runner->agentHistory().size(), 1);
    const test::RunRow run = fx.runs().at(0);
    EXPECT_EQ(run.status, "error");
    EXPECT_EQ(run.inputTokens, 23);
    EXPECT_EQ(run.outputTokens, 3);
    ASSERT_TRUE(run.errorMessage);
    EXPECT_EQ(runner->messages().at(1).content, "Error: " + *run.errorMessage);
    EXPECT_EQ(runner->errorMessage(), std::nullopt);
    const QString log = fx.log();
    EXPECT_TRUE(log.contains(QString::fromUtf8("[Agent] ❌ stream error: ")));
    EXPECT_TRUE(log.contains(QString::fromUtf8("[Agent] ↩︎ rolled back 4 in-memory turns after stream error")));
    EXPECT_TRUE(log.contains(QString::fromUtf8("[Agent] ↩︎ deleted persisted turns for run ") + run.id));

    // The next request starts after the stored user turn.
    fx.enqueue("Recovered.");
    RunnerFixture::sendAndWait(*runner, "again");
    EXPECT_EQ(roles(fx.turns(*runner)), (QStringList{"user", "user", "assistant"}));
}

// The removal of a failed run's turns that waits behind another program's lock is logged
// as queued, not as done, and lands once the lock goes.
TEST_F(AgentRunnerTest, ARemovalWaitingForTheNotebookIsLoggedAsQueued) {
    fx.enqueue("one ", {ScriptedCall{"a", "test.echo", R"({"text":"1"})"}}, 11, 1);
    fx.server.enqueue(
        ReplayResponse::withStatus(529, R"({"type":"error","error":{"type":"overloaded_error"}})"));
    auto runner = runnerWithTools();
    const std::shared_ptr<ConversationRecords> records = runner->conversationRecords();
    test::NotebookLock lock(fx.data.db->path());
    ASSERT_TRUE(lock.acquire());
    RunnerFixture::sendAndWait(*runner, "do it");
    const QString log = fx.log();
    EXPECT_TRUE(
        log.contains(QString::fromUtf8("[Agent] ↩︎ queued the deletion of persisted turns for run ")))
        << log.toStdString();
    EXPECT_FALSE(log.contains(QString::fromUtf8("deleted persisted turns"))) << log.toStdString();
    ASSERT_TRUE(lock.release());
    ASSERT_TRUE(test::waitUntil([&] { return !records->hasPending(); }, 30000));
    EXPECT_EQ(roles(fx.turns(*runner)), QStringList{"user"});
}

// An answer cut off before its end keeps what the user already read: the text stays in
// the reply line with the error under it, and it is the run's last reply in the model's
// history and in the thread; the rounds before it stay too.
TEST_F(AgentRunnerTest, AnAnswerCutOffKeepsItsPartialReply) {
    fx.enqueue("one ", {ScriptedCall{"a", "test.echo", R"({"text":"1"})"}}, 11, 1);
    const QByteArray whole = test::anthropicReply("Half an answer", {}, 7, 3);
    fx.server.enqueue(ReplayResponse::eventStream(whole.left(whole.indexOf("event: message_stop"))));
    auto runner = runnerWithTools();
    RunnerFixture::sendAndWait(*runner, "do it");

    const QString error = "Network error: the model's answer was cut off";
    EXPECT_EQ(runner->messages().at(1).content, "one Half an answer\n\nError: " + error);
    const QList<TurnRecord> turns = fx.turns(*runner);
    ASSERT_EQ(roles(turns), (QStringList{"user", "assistant", "tool", "assistant"}));
    EXPECT_EQ(turns.last().body, "Half an answer");
    EXPECT_EQ(turns.last().toolCallsJSON, std::nullopt);
    ASSERT_EQ(runner->agentHistory().size(), 4);
    EXPECT_EQ(runner->agentHistory().last().content, "Half an answer");
    const test::RunRow run = fx.runs().at(0);
    EXPECT_EQ(run.status, "error");
    EXPECT_EQ(run.errorMessage, error);
    EXPECT_EQ(run.inputTokens, 18);
    EXPECT_FALSE(fx.log().contains(QString::fromUtf8("deleted persisted turns")));

    // The next request follows the kept reply.
    fx.enqueue("Recovered.");
    RunnerFixture::sendAndWait(*runner, "go on");
    EXPECT_EQ(roles(fx.turns(*runner)), (QStringList{"user", "assistant", "tool", "assistant", "user", "assistant"}));
}

TEST_F(AgentRunnerTest, MissingKeyShowsTheFactoryTextAndStoresNoRun) {
    fx.creds.anthropicAPIKey.reset();
    auto runner = fx.cardRunner();
    RunnerFixture::sendAndWait(*runner, "hello");
    EXPECT_EQ(runner->errorMessage(),
              QString::fromUtf8("No Anthropic API key configured. Add it in Settings → API Keys."));
    EXPECT_EQ(roles(fx.turns(*runner)), QStringList{"user"});
    EXPECT_TRUE(fx.runs().isEmpty());
    ASSERT_EQ(runner->messages().size(), 2);
    EXPECT_EQ(runner->messages().at(1).content, QString());
    EXPECT_FALSE(runner->isStreaming());
    EXPECT_TRUE(fx.log().contains(QString::fromUtf8(
        "[Agent] ❌ backend resolution failed for anthropic/claude-sonnet-4-6: No Anthropic API key configured.")));
    EXPECT_TRUE(fx.server.requests().isEmpty());
}

// The keys are read together, the first one ("anthropic") first: a keychain that cannot be
// asked fails that read, and the run's failure names the key of the card's own model.
TEST_F(AgentRunnerTest, AnUnreadableKeychainNamesTheKeyOfTheCardsModel) {
    const QString why =
        QStringLiteral("no Secret Service (org.freedesktop.secrets) is running on the session bus");
    fx.keychainReadFailure = QNKeychain::Error::ofRead(5, "anthropic", "orvex-note", why);
    struct Case {
        ModelID model;
        QString account;
    };
    const QList<Case> cases{{ModelID("custom", "local-model"), "custom_api_key"},
                            {ModelID("openai", "gpt-4o"), "openai"},
                            {ModelID("anthropic", "claude-sonnet-4-6"), "anthropic"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model.qualified().toStdString());
        fx.host.model = c.model;
        auto runner = fx.cardRunner();
        RunnerFixture::sendAndWait(*runner, "hello");
        EXPECT_EQ(
            runner->errorMessage(),
            QStringLiteral("Could not read the keychain item \"%1\" of orvex-note: %2").arg(c.account, why));
        EXPECT_TRUE(fx.server.requests().isEmpty());
    }
}

TEST_F(AgentRunnerTest, UnreadableKeychainIsTheRunsError) {
    fx.keychainFailure = QStringLiteral("The Secret Service (org.freedesktop.secrets) is locked.");
    auto runner = fx.cardRunner();
    RunnerFixture::sendAndWait(*runner, "hello");
    EXPECT_EQ(runner->errorMessage(), *fx.keychainFailure);
    EXPECT_TRUE(fx.runs().isEmpty());
    EXPECT_TRUE(fx.server.requests().isEmpty());
    EXPECT_FALSE(runner->isStreaming());
    // The model badge still has an answer without the central state.
    auto alone = fx.makeRunner(false);
    EXPECT_EQ(alone->effectiveModelID().qualified(), "anthropic/claude-haiku-4-5-20251001");
}

// A keychain that takes its time never holds up the main thread: the credentials load
// on another thread, and here they only arrive once a timer on the main thread has
// ticked three times. A read on the main thread would wait out the five seconds and
// fail the run.
TEST_F(AgentRunnerTest, ASlowKeychainLeavesTheEventLoopTurning) {
    std::binary_semaphore keychainAnswers(0);
    fx.keychainWait = [&] {
        if (!keychainAnswers.try_acquire_for(std::chrono::seconds(5))) throw QNKeychain::Error(-1, "keychain timed out");
    };
    fx.enqueue("Hello after the wait.");
    auto runner = fx.cardRunner();
    int ticks = 0;
    QTimer timer;
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (++ticks == 3) keychainAnswers.release();
    });
    timer.start();

    runner->send("hello");
    EXPECT_TRUE(runner->isStreaming());
    EXPECT_TRUE(runner->hasActiveRun());
    ASSERT_TRUE(test::waitUntil([&] { return !runner->hasActiveRun(); }));
    EXPECT_GE(ticks, 3);
    EXPECT_EQ(runner->errorMessage(), std::nullopt);
    ASSERT_EQ(runner->messages().size(), 2);
    EXPECT_EQ(runner->messages().at(1).content, "Hello after the wait.");

    // Cancelled while the keychain is still answering: the run ends without a request.
    fx.keychainWait = [&] { keychainAnswers.try_acquire_for(std::chrono::seconds(5)); };
    ticks = 0;
    runner->send("again");
    runner->cancel();
    EXPECT_FALSE(runner->isStreaming());
    ASSERT_TRUE(test::waitUntil([&] { return !runner->hasActiveRun(); }));
    EXPECT_EQ(fx.server.requests().size(), 1);
}

TEST_F(AgentRunnerTest, SlashOverrideUsesItsModelForTheRequestButNotForTheRunRow) {
    fx.host.model = ModelID("openai", "gpt-4o");
    fx.enqueue("Opus here.");
    auto runner = fx.cardRunner();
    RunnerFixture::sendAndWait(*runner, "/claude hi");
    ASSERT_EQ(fx.server.requests().size(), 1);
    EXPECT_EQ(fx.server.requests().at(0).path, "/v1/messages");
    EXPECT_EQ(fx.server.requests().at(0).json().value("model").toString(), "claude-opus-4-7");
    EXPECT_EQ(runner->streamingModelLabel(), "Claude");
    const QList<TurnRecord> turns = fx.turns(*runner);
    EXPECT_EQ(turns.at(0).body, "/claude hi");
    EXPECT_EQ(turns.at(1).modelID, QStringLiteral("anthropic/claude-opus-4-7"));
    EXPECT_EQ(fx.runs().at(0).model, "openai/gpt-4o");
    EXPECT_TRUE(fx.log().contains("model=anthropic/claude-opus-4-7"));
}

TEST_F(AgentRunnerTest, CustomEndpointOverrideGoesToTheStoredAddress) {
    QSettings().setValue("custom_endpoint_model", "local-llama");
    fx.creds.customBaseURL = fx.server.baseUrl().toString() + "/v1";
    fx.creds.customAPIKey = "custom-key-0123456789";
    fx.server.enqueue(ReplayResponse::eventStream(test::openAIReply("From custom.")));
    auto runner = fx.cardRunner();
    RunnerFixture::sendAndWait(*runner, "/custom hi");
    ASSERT_EQ(fx.server.requests().size(), 1);
    EXPECT_EQ(fx.server.requests().at(0).path, "/v1/chat/completions");
    EXPECT_EQ(fx.server.requests().at(0).json().value("model").toString(), "local-llama");
    EXPECT_EQ(runner->messages().at(1).content, "From custom.");
    EXPECT_EQ(runner->streamingModelLabel(), "Custom");
}

TEST_F(AgentRunnerTest, MaskingCoversPromptHistoryToolResultsAndSystemPrompt) {
    QSettings().setValue("sanitize_before_send", true);
    // A conversation stored before: its user turn holds a phone number in clear.
    const ThreadRecord thread = fx.data.db->fetchOrCreateThread("C1");
    fx.data.db->insertTurn(TurnRecord{"T1", thread.id, "user", "call me on 555-123-4567", std::nullopt, std::nullopt,
                                      std::nullopt, std::nullopt, test::fixedTime(1)});
    fx.data.db->insertTurn(TurnRecord{"T2", thread.id, "assistant", "Noted.", std::nullopt, std::nullopt, std::nullopt,
                                      "anthropic/claude-sonnet-4-6", test::fixedTime(2)});
    CardRecord card = *fx.data.db->fetchCard("C1");
    card.title = "Lunch with bob@example.com";
    fx.data.db->updateCard(card);

    fx.enqueue(QString(), {ScriptedCall{"a", "test.echo", R"({"text":"ann@example.org sk-ant-abcdefghijklmnopqrstuvwxyz"})"}});
    fx.enqueue("Done.");
    auto runner = runnerWithTools();
    RunnerFixture::sendAndWait(*runner, "Mail jane@example.com about it");

    for (int i = 0; i < 2; ++i) {
        const QString body = fx.requestText(i);
        for (const char* clear : {"555-123-4567", "jane@example.com", "bob@example.com", "ann@example.org",
                                  "sk-ant-abcdefghijklmnopqrstuvwxyz"}) {
            EXPECT_FALSE(body.contains(QLatin1String(clear))) << "request " << i << " holds " << clear;
        }
        EXPECT_TRUE(body.contains("[EMAIL]"));
    }
    EXPECT_TRUE(fx.requestText(0).contains("call me on [PHONE]"));
    EXPECT_TRUE(fx.requestText(1).contains("[ANTHROPIC_KEY]"));

    // What is stored and shown stays as typed.
    const QList<TurnRecord> turns = fx.turns(*runner);
    EXPECT_EQ(turns.at(2).body, "Mail jane@example.com about it");
    EXPECT_EQ(runner->messages().at(2).content, "Mail jane@example.com about it");
    EXPECT_EQ(turns.at(4).body, "ann@example.org sk-ant-abcdefghijklmnopqrstuvwxyz");

    // After a restart the rebuilt history is masked again before it is sent.
    auto reloaded = runnerWithTools();
    fx.enqueue("Hi again.");
    RunnerFixture::sendAndWait(*reloaded, "and once more");
    const QString body = fx.requestText(2);
    EXPECT_FALSE(body.contains("jane@example.com"));
    EXPECT_FALSE(body.contains("ann@example.org"));
    EXPECT_FALSE(body.contains("555-123-4567"));
    EXPECT_FALSE(fx.log().contains("example.com"));
}

TEST_F(AgentRunnerTest, ProviderErrorTextReachesTheLogMaskedAndWithoutKeys) {
    QSettings().setValue("sanitize_before_send", true);
    fx.creds.anthropicAPIKey.reset();
    fx.creds.openaiAPIKey = test::kOpenAIKey;
    fx.host.model = ModelID("openai", "gpt-4o");
    fx.server.enqueue(ReplayResponse::withStatus(
        400, QStringLiteral(R"({"error":{"message":"Bad key %1 for user leak@example.com"}})").arg(test::kOpenAIKey).toUtf8()));
    auto runner = fx.cardRunner();
    RunnerFixture::sendAndWait(*runner, "hello");
    const QString log = fx.log();
    EXPECT_TRUE(log.contains(QString::fromUtf8("[Agent] ❌ stream error: ")));
    EXPECT_FALSE(log.contains(test::kOpenAIKey));
    EXPECT_FALSE(log.contains("leak@example.com"));
    EXPECT_FALSE(fx.runs().at(0).errorMessage->contains(test::kOpenAIKey));
}

TEST_F(AgentRunnerTest, FolderConversationStoresNothing) {
    fx.enqueue("Folder answer.");
    auto runner = fx.makeRunner();
    runner->clearConversation();
    runner->setContextFolderID("F1");
    RunnerFixture::sendAndWait(*runner, "what is in here?");
    EXPECT_EQ(runner->currentThreadID(), std::nullopt);
    EXPECT_TRUE(fx.runs().isEmpty());
    EXPECT_TRUE(fx.data.db->fetchTurns(fx.data.db->fetchOrCreateThread("C1").id).isEmpty());
    EXPECT_EQ(runner->messages().at(1).content, "Folder answer.");
    EXPECT_EQ(runner->agentHistory().size(), 2);
    // The model was resolved for the folder.
    EXPECT_EQ(fx.host.asked.last().first, std::nullopt);
    EXPECT_EQ(fx.host.asked.last().second, QStringLiteral("F1"));
    EXPECT_TRUE(fx.requestText(0).contains("Inbox"));
}

TEST_F(AgentRunnerTest, PromptsSentWhileStreamingWaitAndAreSentInTurn) {
    fx.enqueue("First answer.");
    fx.enqueue("Second answer.");
    fx.enqueue("Third answer.");
    auto runner = fx.cardRunner();
    runner->send("first");
    EXPECT_TRUE(runner->isStreaming());
    runner->send("  /model ");
    runner->send("second");
    EXPECT_EQ(runner->pendingMessages(), (QStringList{"/model", "second"}));
    // The first run ends and "/model" is answered; "second" stays queued, since no run
    // ended after that answer.
    ASSERT_TRUE(test::waitUntil([&] { return !runner->hasActiveRun(); }));
    EXPECT_EQ(runner->errorMessage(), QStringLiteral("Current model: anthropic/claude-sonnet-4-6"));
    EXPECT_EQ(runner->pendingMessages(), QStringList{"second"});
    EXPECT_EQ(fx.server.requests().size(), 1);

    // The next run drains it.
    runner->send("third");
    ASSERT_TRUE(test::waitUntil([&] { return fx.server.requests().size() == 3 && !runner->hasActiveRun(); }));
    EXPECT_TRUE(runner->pendingMessages().isEmpty());
    QStringList users;
    for (const DialogMessage& m : runner->messages()) {
        if (m.role == DialogMessage::Role::user) users << m.content;
    }
    EXPECT_EQ(users, (QStringList{"first", "third", "second"}));
    EXPECT_EQ(test::roles(fx.turns(*runner)),
              (QStringList{"user", "assistant", "user", "assistant", "user", "assistant"}));
}

TEST_F(AgentRunnerTest, CancelBetweenToolCallsFinishesTheRun) {
    auto runner = runnerWithTools();
    onStop = [&] { runner->cancel(); };
    fx.enqueue("Working.", {ScriptedCall{"a", "test.echo", R"({"text":"1"})"}, ScriptedCall{"b", "test.stop", "{}"},
                            ScriptedCall{"c", "test.echo", R"({"text":"3"})"}});
    RunnerFixture::sendAndWait(*runner, "go");
    EXPECT_EQ(dispatches, 1);
    const QList<TurnRecord> turns = fx.turns(*runner);
    ASSERT_EQ(roles(turns), (QStringList{"user", "assistant", "tool", "tool"}));
    EXPECT_EQ(turns.at(3).body, "stopped");
    EXPECT_EQ(fx.runs().at(0).status, "finished");
    EXPECT_TRUE(fx.log().contains("[Agent] cancelled mid-tools"));
    EXPECT_FALSE(runner->isStreaming());
    EXPECT_EQ(fx.server.requests().size(), 1);
    // The unanswered call is cut from the history the next request sends.
    fx.enqueue("Fresh start.");
    RunnerFixture::sendAndWait(*runner, "next");
    EXPECT_EQ(runner->messages().last().content, "Fresh start.");
    EXPECT_TRUE(fx.log().contains(QString::fromUtf8("stripping dangling tool_calls from assistant (ids=[\"a\", \"b\", \"c\"])")));
}

TEST_F(AgentRunnerTest, CancelMidStreamFinishesTheRunWithoutAHalfWrittenTurn) {
    fx.enqueue("Looking.", {ScriptedCall{"a", "test.echo", R"({"text":"1"})"}}, 7, 3);
    // Round two streams a first piece and then hangs.
    QByteArray partial = test::anthropicReply("Half an answer that never ends");
    // Everything up to the end of the text block: the text streams, the message never ends.
    partial = partial.left(partial.indexOf("event: content_block_stop"));
    fx.server.enqueue(ReplayResponse::eventStream(partial).holdOpen());
    auto runner = runnerWithTools();
    runner->send("go");
    ASSERT_TRUE(test::waitUntil([&] { return runner->messages().size() == 2 && runner->messages().at(1).content.contains("never ends"); }));
    EXPECT_TRUE(runner->firstTokenAt());
    runner->send("queued then dropped");
    runner->cancel();
    EXPECT_FALSE(runner->isStreaming());
    EXPECT_TRUE(runner->pendingMessages().isEmpty());
    // A prompt sent while the cancelled run ends waits for it.
    fx.enqueue("Next answer.");
    runner->send("after cancel");
    ASSERT_TRUE(test::waitUntil([&] { return !runner->hasActiveRun() && runner->pendingMessages().isEmpty(); }));

    const QList<test::RunRow> runs = fx.runs();
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs.at(0).status, "finished");
    EXPECT_EQ(runs.at(0).errorMessage, std::nullopt);
    EXPECT_EQ(runs.at(0).inputTokens, 7);
    EXPECT_EQ(runs.at(1).status, "finished");
    const QList<TurnRecord> turns = fx.turns(*runner);
    EXPECT_EQ(roles(turns), (QStringList{"user", "assistant", "tool", "user", "assistant"}));
    for (const TurnRecord& t : turns) EXPECT_FALSE(t.body.contains("Half")) << t.body.toStdString();
    EXPECT_EQ(turns.at(3).body, "after cancel");
    EXPECT_TRUE(fx.log().contains("[Agent] cancelled"));
    EXPECT_FALSE(fx.log().contains("stream error"));
    // Shown as far as it came.
    EXPECT_EQ(runner->messages().at(1).content, "Looking.Half an answer that never ends");
}

TEST_F(AgentRunnerTest, DestroyingTheRunnerMidStreamClosesItsRun) {
    QByteArray partial = test::anthropicReply("Never finished");
    partial = partial.left(partial.indexOf("event: content_block_stop"));
    fx.server.enqueue(ReplayResponse::eventStream(partial).holdOpen());
    auto runner = fx.cardRunner();
    runner->send("go");
    ASSERT_TRUE(test::waitUntil([&] { return runner->firstTokenAt().has_value(); }));
    runner.reset();
    ASSERT_TRUE(test::waitUntil([&] { return !fx.runs().isEmpty() && fx.runs().at(0).status != "running"; }));
    EXPECT_EQ(fx.runs().at(0).status, "finished");
    EXPECT_TRUE(test::waitUntil([&] { return fx.server.abortedByClient() >= 1; }));
}

TEST_F(AgentRunnerTest, CancelWhileIdleEmptiesTheQueueAndKeepsTheLines) {
    fx.enqueue("Hi.");
    auto runner = fx.cardRunner();
    RunnerFixture::sendAndWait(*runner, "hello");
    runner->setPendingMessages({"left over"});
    const QList<DialogMessage> lines = runner->messages();
    runner->cancel();
    EXPECT_TRUE(runner->pendingMessages().isEmpty());
    EXPECT_EQ(runner->messages(), lines);
}

TEST_F(AgentRunnerTest, LocalModelNarratingACallGetsAWarning) {
    // 21 characters, 17 more, then an emoji with a skin tone and a decomposed accented
    // letter as the 39th and 40th characters.
    const QString head = QStringLiteral("I'll use card.create ") + QString(17, QLatin1Char('x')) +
                         QStringLiteral("\U0001F44B\U0001F3FDe\u0301");
    const QString text = head + QStringLiteral(" and the rest of the answer");
    class Narrator : public InferenceBackend {
    public:
        explicit Narrator(QString text) : text_(std::move(text)) {}
        using InferenceBackend::stream;
        QCoro::Task<AgentTurnResult> stream(const QList<AgentMessage>&, const Spell&, const QList<AgentTool>&,
                                            OnDelta onDelta, OnReasoning, CancelToken) override {
            co_await onDelta(text_);
            co_return AgentTurnResult(text_, {}, 1, 1, "end_turn", 0, 0, QString());
        }

    private:
        QString text_;
    };
    fx.makeBackend = [text](const ModelID&, const Creds&) { return std::make_shared<Narrator>(text); };
    fx.host.model = ModelID("ollama", "qwen2.5:7b");
    auto runner = fx.cardRunner();
    RunnerFixture::sendAndWait(*runner, "make a card");
    EXPECT_EQ(runner->errorMessage(),
              QString::fromUtf8("ℹ️ Local AI described a tool call (\"") + head +
                  QString::fromUtf8("…\") but didn't actually invoke it. Try rephrasing, or switch the model picker "
                                    "to Claude / GPT / Grok / Gemini Pro."));
    EXPECT_TRUE(fx.log().contains(
        QString::fromUtf8("[Agent] ⚠️ local model narrated tool call without emitting; surfaced warning")));

    // A cloud model saying the same gets no warning.
    fx.host.model = ModelID("anthropic", "claude-sonnet-4-6");
    auto cloud = fx.makeRunner();
    cloud->clearConversation();
    RunnerFixture::sendAndWait(*cloud, "make a card");
    EXPECT_EQ(cloud->errorMessage(), std::nullopt);
}

// ---------------------------------------------------------------- conversation state

TEST_F(AgentRunnerTest, LoadConversationRebuildsLinesAndHistory) {
    const ThreadRecord thread = fx.data.db->fetchOrCreateThread("C1");
    auto turn = [&](const QString& id, const QString& role, const QString& body, std::optional<QString> callID,
                    std::optional<QString> calls, std::optional<QString> model, qint64 ms) {
        fx.data.db->insertTurn(TurnRecord{id, thread.id, role, body, callID, calls, std::nullopt, model, test::fixedTime(ms)});
    };
    turn("U1", "user", "hi", std::nullopt, std::nullopt, std::nullopt, 1);
    turn("A1", "assistant", "Reading.", std::nullopt, R"([{"id":"c1","name":"card.read","input":{"card_id":"C1"}}])",
         "anthropic/claude-sonnet-4-6", 2);
    turn("R1", "tool", "{\"title\":\"Trip\"}", "c1", std::nullopt, std::nullopt, 3);
    turn("X1", "action_result", "tag result", std::nullopt, std::nullopt, std::nullopt, 4);
    turn("A2", "assistant", "Empty calls.", std::nullopt, "[]", "openai/gpt-4o", 5);

    auto runner = fx.cardRunner();
    EXPECT_EQ(runner->currentThreadID(), thread.id);
    const QList<DialogMessage>& lines = runner->messages();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines.at(0), DialogMessage("U1", DialogMessage::Role::user, "hi"));
    EXPECT_EQ(lines.at(1).id, "A1");
    EXPECT_EQ(lines.at(1).modelID, QStringLiteral("anthropic/claude-sonnet-4-6"));
    ASSERT_TRUE(lines.at(1).toolCalls);
    EXPECT_EQ(lines.at(1).toolCalls->at(0).inputJSON, QByteArray(R"({"card_id":"C1"})"));
    EXPECT_EQ(lines.at(1).reasoning, std::nullopt);
    EXPECT_EQ(lines.at(2).toolCalls, std::nullopt);

    const QList<AgentMessage>& history = runner->agentHistory();
    ASSERT_EQ(history.size(), 5);
    EXPECT_EQ(history.at(2), AgentMessage(Role::tool, "{\"title\":\"Trip\"}", QStringLiteral("c1"), std::nullopt));
    EXPECT_EQ(history.at(3), AgentMessage(Role::user, "tag result", std::nullopt, std::nullopt));
    EXPECT_EQ(history.at(4).toolCalls, std::nullopt);

    // The same card again changes nothing, not even the error.
    runner->send("/model");
    runner->loadConversation("C1");
    EXPECT_TRUE(runner->errorMessage());
    EXPECT_EQ(runner->messages().size(), 3);

    runner->clearConversation();
    EXPECT_EQ(runner->currentCardID(), std::nullopt);
    EXPECT_EQ(runner->currentThreadID(), std::nullopt);
    EXPECT_TRUE(runner->messages().isEmpty());
    EXPECT_TRUE(runner->agentHistory().isEmpty());
    EXPECT_EQ(runner->errorMessage(), std::nullopt);
}

TEST_F(AgentRunnerTest, TurnsWrittenInOneMillisecondReloadInOrder) {
    // A clock that never moves: every turn would carry the same time.
    Clock::setSource([] { return test::fixedTime(500); });
    fx.enqueue("A", {ScriptedCall{"a", "test.echo", R"({"text":"1"})"}, ScriptedCall{"b", "test.echo", R"({"text":"2"})"}});
    fx.enqueue("B", {ScriptedCall{"c", "test.echo", R"({"text":"3"})"}});
    fx.enqueue("C");
    auto runner = runnerWithTools();
    RunnerFixture::sendAndWait(*runner, "go");
    Clock::setSource({});
    const QList<TurnRecord> turns = fx.turns(*runner);
    ASSERT_EQ(roles(turns), (QStringList{"user", "assistant", "tool", "tool", "assistant", "tool", "assistant"}));
    for (int i = 1; i < turns.size(); ++i) EXPECT_LT(turns.at(i - 1).createdAt, turns.at(i).createdAt);

    auto reloaded = runnerWithTools();
    EXPECT_EQ(reloaded->agentHistory(), runner->agentHistory());
}

// Another program holds the notebook as a prompt is sent (the window's thread waits at
// most 0.25 s for a write of its own): the conversation's records wait for it and land in
// order once it goes, and a restart reads the whole conversation. Held for less than the
// writer's wait (released once the run has ended) and past it (released once a whole
// wait ended without writing, which the pane's notice says).
TEST_F(AgentRunnerTest, AConversationSentUnderAnotherProgramsLockIsStoredWholeAndInOrder) {
    struct Case {
        const char* name;
        QString card;
        bool pastTheWait;
    };
    for (const Case& c : {Case{"shorter than the wait", "L1", false}, Case{"past the wait", "L2", true}}) {
        SCOPED_TRACE(c.name);
        fx.data.db->insertCard(test::cardRecord(c.card, "F1", "Locked"));
        fx.enqueue("", {ScriptedCall{"c1", "test.echo", R"({"text":"ok"})"}});
        fx.enqueue("The tool answered: ok");
        auto runner = fx.makeRunner();
        runner->setMcpServer(registry());
        runner->loadConversation(c.card);
        ASSERT_TRUE(runner->currentThreadID());
        const std::shared_ptr<ConversationRecords> records = runner->conversationRecords();

        test::NotebookLock lock(fx.data.db->path());
        ASSERT_TRUE(lock.acquire());
        runner->send("Say ok");
        ASSERT_TRUE(test::waitUntil([&] { return !runner->hasActiveRun(); }, 30000));
        EXPECT_EQ(runner->messages().last().content, "The tool answered: ok");
        EXPECT_TRUE(records->hasPending()) << "written under the other program's lock";
        if (c.pastTheWait) {
            ASSERT_TRUE(test::waitUntil(
                [&] {
                    const std::optional<QString> why = records->failure();
                    return why && !why->isEmpty();
                },
                30000));
            const std::optional<QString> notice = runner->recordsNotice();
            ASSERT_TRUE(notice);
            EXPECT_TRUE(notice->contains("Not stored yet") && notice->contains("the notebook is busy"))
                << notice->toStdString();
        }
        ASSERT_TRUE(lock.release());
        ASSERT_TRUE(test::waitUntil([&] { return !records->hasPending(); }, 30000));
        EXPECT_EQ(runner->recordsNotice(), std::nullopt);
        EXPECT_TRUE(records->lost(*runner->currentThreadID()).isEmpty());

        const QList<TurnRecord> turns = fx.turns(*runner);
        ASSERT_EQ(roles(turns), (QStringList{"user", "assistant", "tool", "assistant"}));
        EXPECT_EQ(turns.at(0).body, "Say ok");
        const auto calls = ToolCallRecords::decodeToolCalls(turns.at(1).toolCallsJSON);
        ASSERT_TRUE(calls && calls->size() == 1);
        EXPECT_EQ(calls->at(0).name, "test.echo");
        EXPECT_EQ(turns.at(2).body, "ok");
        EXPECT_EQ(turns.at(2).toolCallID, QStringLiteral("c1"));
        EXPECT_EQ(turns.at(3).body, "The tool answered: ok");
        for (int i = 1; i < turns.size(); ++i) EXPECT_LT(turns.at(i - 1).createdAt, turns.at(i).createdAt);
        bool finished = false;
        for (const test::RunRow& run : fx.runs()) finished |= run.id == turns.at(1).runID && run.status == "finished";
        EXPECT_TRUE(finished) << "the run's row, closed";

        // After a restart the conversation starts with the user's prompt, and the model
        // gets it back whole.
        auto restarted = fx.makeRunner();
        restarted->loadConversation(c.card);
        EXPECT_EQ(restarted->agentHistory(), runner->agentHistory());
        const QList<DialogMessage>& lines = restarted->messages();
        ASSERT_EQ(lines.size(), 3);
        EXPECT_EQ(lines.at(0), DialogMessage(turns.at(0).id, DialogMessage::Role::user, "Say ok"));
        EXPECT_TRUE(lines.at(1).toolCalls);
        EXPECT_EQ(lines.at(2).content, "The tool answered: ok");
    }
}

TEST_F(AgentRunnerTest, EffectiveModelFollowsTheCentralState) {
    auto runner = fx.cardRunner();
    int changed = 0;
    QObject::connect(runner.get(), &AgentRunner::effectiveModelIDChanged, [&] { ++changed; });
    EXPECT_EQ(runner->effectiveModelID().qualified(), "anthropic/claude-sonnet-4-6");
    EXPECT_EQ(fx.host.asked.last().first, QStringLiteral("C1"));
    fx.host.choose(ModelID("xai", "grok-4"));
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(runner->effectiveModelID().qualified(), "xai/grok-4");
    runner->send("/model");
    EXPECT_EQ(runner->errorMessage(), QStringLiteral("Current model: xai/grok-4"));

    // Without the central state: the default for the stored keys.
    fx.creds = Creds();
    fx.creds.openaiAPIKey = "k";
    runner->setAppStore(nullptr);
    // The keys load in the background; the badge is announced again once they are in.
    EXPECT_TRUE(test::waitUntil([&] { return runner->effectiveModelID().qualified() == "openai/gpt-4o-mini"; }));
}

TEST_F(AgentRunnerTest, BaseSpellIsTheFirstNamedSpell) {
    EXPECT_EQ(fx.makeRunner()->rootSpell().name, "Default");
    EXPECT_EQ(fx.makeRunner()->rootSpell().id, "default");
    EXPECT_EQ(fx.makeRunner()->rootSpell().model, Spell::defaultModel);

    const QString dir = Config::configDir() + "/spells";
    QDir().mkpath(dir);
    auto write = [&](const QString& id, const QString& name) {
        QFile f(dir + "/" + id + ".toml");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(("name = \"" + name + "\"\nsystem_prompt = \"Be " + name + ".\"\ntool_allowlist = [\"test.big\"]\n").toUtf8());
    };
    write("zeta", "Zeta");
    write("alpha", "Beta");
    auto runner = fx.makeRunner();
    EXPECT_EQ(runner->rootSpell().name, "Beta");
    QDir(dir).removeRecursively();

    // Its prompt and allow-list apply when no root tier exists.
    runner->loadConversation("C1");
    runner->setMcpServer(registry());
    fx.enqueue("ok");
    RunnerFixture::sendAndWait(*runner, "hi");
    const QJsonObject body = fx.server.requests().at(0).json();
    EXPECT_TRUE(fx.requestText(0).contains("Be Beta."));
    EXPECT_EQ(body.value("tools").toArray().size(), 1);
}

TEST_F(AgentRunnerTest, AgentLogIsPrivate) {
    QDir().mkpath(fx.data.path("logs"));
    QFile existing(fx.logPath());
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("[Agent] earlier line\n");
    existing.close();
    QFile::setPermissions(fx.logPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    fx.enqueue("Hi.");
    auto runner = fx.cardRunner();
    RunnerFixture::sendAndWait(*runner, "hello");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(fx.logPath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const QStringList lines = fx.log().split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines.first(), "[Agent] earlier line");
    for (const QString& line : lines) EXPECT_TRUE(line.startsWith("[Agent] ")) << line.toStdString();
}

}  // namespace
}  // namespace qn
