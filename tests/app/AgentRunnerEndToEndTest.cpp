// A runner bound to a card in a real database, with the in-app tool server and an
// external npm MCP server, against the replay server in both wire formats. After each
// request the thread's turns and run are checked and the conversation is reloaded.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <chrono>

#include "app/runner/Graphemes.h"
#include "app/runner/ToolCallRecords.h"
#include "app/toolserver/AppMCPServer.h"
#include "blocks/Block.h"
#include "blocks/Ulid.h"
#include "config/McpServerList.h"
#include "mcp/ExternalMCPHost.h"
#include "mcp/StdioTransport.h"
#include "RunnerFixture.h"
#include "support/AwaitTask.h"
#include "support/NpmPackages.h"

namespace qn {
namespace {

using namespace std::chrono_literals;
using test::ReplayResponse;
using test::roles;
using test::RunnerFixture;
using test::ScriptedCall;
using test::Wire;

// Runs whole conversations through a real runner and compares what each side recorded. A test
// queues scripted provider replies on the fixture's replay server, builds a runner on card C1 with
// appRunner, and sends a message. It then checks the requests the server received, the stored
// turns, the run row and the messages in memory. Replies have to be in place before the send,
// because the runner asks for them as soon as it starts. expectReloads closes the loop by loading
// a second runner from the same database, so anything held only in memory shows up as a
// difference.
class AgentRunnerEndToEndTest : public ::testing::TestWithParam<Wire> {
protected:
    RunnerFixture fx{GetParam()};
    int mutations = 0;

    // The runner as the central state sets it up: the in-app tools for this runner's
    // database and tier store, and (when given) the external host.
    std::unique_ptr<AgentRunner> appRunner(ExternalMCPHost* host = nullptr) {
        auto runner = fx.makeRunner();
        AppMCPCallbacks callbacks;
        // The callback points back into the fixture, and every runner built here adds to the same
        // counter, including the one expectReloads makes.
        callbacks.onMutation = [this] { ++mutations; };
        AppMCPServerSeams seams;
        seams.loadCreds = [this] { return fx.creds; };
        runner->setMcpServer(AppMCPServer::build(fx.data.db, fx.data.tiers, callbacks, seams));
        // The host is a plain pointer and may be null. Tests that pass one declare it before the
        // runner, so the runner is destroyed first and never outlives it.
        runner->setExternalMCPHost(host);
        runner->loadConversation("C1");
        return runner;
    }

    // A fresh runner on the same card rebuilds the history the live one holds.
    void expectReloads(const AgentRunner& live) {
        // This runner gets no external host, so a conversation that used external tools must
        // rebuild from its stored turns alone.
        auto reloaded = appRunner();
        EXPECT_EQ(reloaded->agentHistory(), live.agentHistory());
        QStringList liveUsers;
        QStringList reloadedUsers;
        // Only user messages are compared as text. The live list can hold assistant text with no
        // turn behind it, such as the "Error: " message after a failed provider request, which a
        // reload could not bring back.
        for (const DialogMessage& m : live.messages()) {
            if (m.role == DialogMessage::Role::user) liveUsers << m.content;
        }
        for (const DialogMessage& m : reloaded->messages()) {
            if (m.role == DialogMessage::Role::user) reloadedUsers << m.content;
        }
        EXPECT_EQ(reloadedUsers, liveUsers);
    }

    // The fetched card is dereferenced directly, so `id` must name a card that is in the database.
    QList<Block> cardBlocks(const QString& id) { return blocks(fx.data.db->fetchCard(id)->bodyJSON); }

    // An external host's options over a server list holding `servers`, saved in this
    // runner's data folder as Settings saves it.
    ExternalMCPHost::Options hostOptions(const QList<MCPServerConfig>& servers) {
        const QString configDir = fx.data.path("config");
        // The options carry only the folder, not the list, so the servers must be on disk before
        // the host loads.
        saveMCPServers(servers, configDir);
        ExternalMCPHost::Options options;
        options.configDir = configDir;
        options.logPath = fx.data.path("logs/mcp.log");
        options.requestTimeout = 30s;
        options.terminateGrace = 300ms;
        return options;
    }
};

TEST_P(AgentRunnerEndToEndTest, AppendsToTheCardThenAnswers) {
    // The two numbers after the calls are the input and output tokens the reply reports. With the
    // next reply they should add up on the run row: 100 + 150 = 250 in and 20 + 12 = 32 out.
    fx.enqueue("Adding it.", {ScriptedCall{"call_1", "card.append_text", R"({"card_id":"C1","text":"Milk — 2 L ✓"})"}},
               100, 20);
    fx.enqueue("Done: added to your card.", {}, 150, 12);
    auto runner = appRunner();
    RunnerFixture::sendAndWait(*runner, "Add milk to my list");

    // The card changed through the tool.
    const QList<Block> list = cardBlocks("C1");
    // The assertion ends the test before at(0) could touch an empty list. The dash and the tick in
    // the text pass through the reply's JSON, the tool's arguments and the card's body, so an
    // encoding slip at any step shows here.
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list.at(0).data.textValue(), QString::fromUtf8("Milk — 2 L ✓"));
    EXPECT_GE(mutations, 1);

    // The second request carried the tool's result for the call.
    ASSERT_EQ(fx.server.requests().size(), 2);
    const QString second = fx.requestText(1);
    EXPECT_TRUE(second.contains("call_1"));
    EXPECT_TRUE(second.contains("Add milk to my list"));
    // Offered: the in-app tools, under the provider's names.
    EXPECT_TRUE(fx.requestText(0).contains("card__append_text"));
    EXPECT_TRUE(fx.requestText(0).contains("Key available tools:"));

    const QList<TurnRecord> turns = fx.turns(*runner);
    // Text and calls from one reply share a single assistant turn, while the tool's result gets a
    // turn of its own, tied to the call by toolCallID.
    ASSERT_EQ(roles(turns), (QStringList{"user", "assistant", "tool", "assistant"}));
    EXPECT_EQ(turns.at(1).body, "Adding it.");
    const auto calls = ToolCallRecords::decodeToolCalls(turns.at(1).toolCallsJSON);
    ASSERT_TRUE(calls && calls->size() == 1);
    // The stored call has the real name with a dot, although the request offered the tool as
    // card__append_text. The runner therefore has to translate the name back before it runs and
    // stores the call.
    EXPECT_EQ(calls->at(0).name, "card.append_text");
    EXPECT_EQ(turns.at(2).toolCallID, QStringLiteral("call_1"));
    EXPECT_FALSE(turns.at(2).body.isEmpty());
    EXPECT_EQ(turns.at(3).body, "Done: added to your card.");
    // A turn without calls stores no value at all, not an empty list.
    EXPECT_EQ(turns.at(3).toolCallsJSON, std::nullopt);
    const QString model = fx.host.model.qualified();
    EXPECT_EQ(turns.at(1).modelID, model);
    // A model id belongs to turns a model wrote, so the tool's turn has none.
    EXPECT_EQ(turns.at(2).modelID, std::nullopt);

    const QList<test::RunRow> runs = fx.runs();
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs.at(0).status, "finished");
    EXPECT_EQ(runs.at(0).inputTokens, 250);
    EXPECT_EQ(runs.at(0).outputTokens, 32);
    EXPECT_EQ(runs.at(0).model, model);
    // The loop starts at 1 and so covers the three turns the run produced, not the user's.
    for (int i = 1; i < 4; ++i) EXPECT_EQ(turns.at(i).runID, runs.at(0).id);

    // Four turns become two messages: the whole run is one assistant message. Its text joins the
    // rounds with nothing between them, which is why "Adding it." runs straight into "Done:".
    ASSERT_EQ(runner->messages().size(), 2);
    EXPECT_EQ(runner->messages().at(1).content, "Adding it.Done: added to your card.");
    ASSERT_TRUE(runner->messages().at(1).toolCalls);
    EXPECT_EQ(runner->messages().at(1).modelID, model);
    expectReloads(*runner);
}

TEST_P(AgentRunnerEndToEndTest, CallsAToolOfAnExternalServer) {
    ASSERT_TRUE(test::npmMcpServersInstalled());
    {
        // The inner block ends the host's life before the child count at the bottom. The runner is
        // declared later, so it goes first.
        ExternalMCPHost host(hostOptions({test::everythingServer()}));
        // The tool list is read right after this, so the load has to be finished; a runner asked
        // too early would have no external tools to offer.
        test::awaitTask(host.load(), 60000);
        ASSERT_FALSE(host.tools().isEmpty());

        // This reply has a call but no text, so the assistant turn must be stored for its call
        // alone.
        fx.enqueue(QString(), {ScriptedCall{"call_e", "echo", R"({"message":"hello from the card"})"}});
        fx.enqueue("The server says hello back.");
        auto runner = appRunner(&host);
        RunnerFixture::sendAndWait(*runner, "Ask the echo server", 40000);

        EXPECT_TRUE(fx.requestText(0).contains("External MCP tools also available: "));
        // The quotes matter: the user's message also contains the word echo, and only the quoted
        // form shows that the name was sent as a JSON string.
        EXPECT_TRUE(fx.requestText(0).contains("\"echo\""));
        const QList<TurnRecord> turns = fx.turns(*runner);
        ASSERT_EQ(roles(turns), (QStringList{"user", "assistant", "tool", "assistant"}));
        EXPECT_EQ(turns.at(2).body, "Echo: hello from the card");
        EXPECT_TRUE(fx.requestText(1).contains("Echo: hello from the card"));
        EXPECT_EQ(fx.runs().at(0).status, "finished");
        EXPECT_TRUE(fx.log().contains(QString::fromUtf8("[Agent] ← tool result (ok)")));
        expectReloads(*runner);
    }
    // The test polls here because a child process may take a moment to disappear after its host is
    // gone.
    EXPECT_TRUE(test::waitUntil([] { return StdioTransport::runningChildren() == 0; }));
}

TEST_P(AgentRunnerEndToEndTest, StopsAtTheRoundLimit) {
    int round = 0;
    // A handler replaces the queue so that every request is answered with one more call, and the
    // conversation can end only through the runner's own limit. The round number makes each input
    // different, which keeps the refusal of identical calls out of this test.
    fx.server.setHandler([&](const test::RecordedRequest&) {
        ++round;
        const QByteArray input = QStringLiteral(R"({"id":"C1","round":%1})").arg(round).toUtf8();
        return test::replyResponse(GetParam(), QString(), {ScriptedCall{QStringLiteral("r%1").arg(round), "card.read", input}},
                                   3, 1);
    });
    auto runner = appRunner();
    RunnerFixture::sendAndWait(*runner, "keep reading", 90000);
    EXPECT_EQ(fx.server.requests().size(), 25);
    const test::RunRow run = fx.runs().at(0);
    EXPECT_EQ(run.status, "error");
    EXPECT_EQ(run.errorMessage, QStringLiteral("Agent stopped after 25 tool-call rounds."));
    // 25 rounds at 3 tokens in and 1 out give 75 and 25, so the rounds are still counted when the
    // run ends in an error.
    EXPECT_EQ(run.inputTokens, 75);
    EXPECT_EQ(run.outputTokens, 25);
    // One user turn plus an assistant and a tool turn for each of 25 rounds: 1 + 25 × 2 = 51.
    // Unlike a provider error, reaching the limit keeps the turns, and the last call has its
    // result too.
    EXPECT_EQ(fx.turns(*runner).size(), 51);
    // Every round's text was empty, so the note is all the message holds.
    EXPECT_EQ(runner->messages().at(1).content, "_(stopped: too many tool calls)_");
    expectReloads(*runner);
}

TEST_P(AgentRunnerEndToEndTest, RefusesTheThirdIdenticalCall) {
    const QByteArray input = R"({"id":"C1"})";
    // The three calls differ only in their ids, so the repeat must be recognised by tool name and
    // input. They arrive in one reply, which shows that the count also works within a round.
    fx.enqueue(QString(), {ScriptedCall{"a", "card.read", input}, ScriptedCall{"b", "card.read", input},
                           ScriptedCall{"c", "card.read", input}});
    fx.enqueue("Read it.");
    auto runner = appRunner();
    RunnerFixture::sendAndWait(*runner, "read my card");
    const QList<TurnRecord> turns = fx.turns(*runner);
    ASSERT_EQ(roles(turns), (QStringList{"user", "assistant", "tool", "tool", "tool", "assistant"}));
    EXPECT_TRUE(turns.at(2).body.contains("Trip"));
    // The second identical call is still carried out and gives the same text as the first.
    EXPECT_EQ(turns.at(3).body, turns.at(2).body);
    // The number in the refusal counts the calls before this one. The refusal is stored as an
    // ordinary tool result, so each call has an answer and the run can go on to finish.
    EXPECT_TRUE(turns.at(4).body.startsWith("REFUSED: this exact call to card.read has already been issued 2 time(s)"));
    EXPECT_EQ(fx.runs().at(0).status, "finished");
    expectReloads(*runner);
}

TEST_P(AgentRunnerEndToEndTest, CutsAResultOverTheCap) {
    // A card whose text is longer than the cap, written in letters with combining
    // accents: the cut must count characters, not UTF-16 units.
    const QString text = QStringLiteral("e\u0301").repeated(9000);
    QList<Block> body;
    // Each block holds 9000 letters of two UTF-16 units, so seven blocks make 63000 characters but
    // 126000 units.
    for (int i = 0; i < 7; ++i) body << Block{ULID::generate(), BlockType::Text, BlockData::text(text), std::nullopt, std::nullopt};
    CardRecord big = test::cardRecord("BIG", "F1", "Big");
    big.bodyJSON = bodyJSON(body);
    // The record goes straight into the database, so its search text is derived here by hand to
    // match the body.
    big.bodyText = deriveBodyText(body);
    fx.data.db->insertCard(big);

    fx.enqueue(QString(), {ScriptedCall{"a", "card.read", R"({"id":"BIG"})"}});
    fx.enqueue("It is long.");
    auto runner = appRunner();
    RunnerFixture::sendAndWait(*runner, "read the big card");
    const QList<TurnRecord> turns = fx.turns(*runner);
    ASSERT_EQ(roles(turns), (QStringList{"user", "assistant", "tool", "assistant"}));
    const QString stored = turns.at(2).body;
    const QString marker = QString::fromUtf8("\n\n…[truncated: original was ");
    const qsizetype at = stored.indexOf(marker);
    // indexOf gives -1 when the marker is missing, and left(-1) would then return the whole text
    // and hide the real cause.
    ASSERT_GT(at, 0);
    // The cap is 50000 characters before the marker. A cut at 50000 UTF-16 units would leave only
    // about 25000 of these accented letters.
    EXPECT_EQ(graphemeCount(stored.left(at)), 50000);
    EXPECT_TRUE(stored.endsWith(" characters]"));
    // Takes the digits between the marker and the next space: from "63500 characters]" it would
    // read 63500. The true number exceeds 63000 because the result holds more than the blocks'
    // letters.
    const qsizetype original = stored.mid(at + marker.size()).section(' ', 0, 0).toLongLong();
    EXPECT_GT(original, 63000);
    // No accent was cut from its letter.
    EXPECT_FALSE(stored.left(at).endsWith(QLatin1Char('e')));
    expectReloads(*runner);
}

TEST_P(AgentRunnerEndToEndTest, CancelMidStreamLeavesAFinishedRun) {
    fx.enqueue("Reading.", {ScriptedCall{"a", "card.read", R"({"id":"C1"})"}}, 9, 4);
    // The answer's text streams, then the stream stops without ending.
    QByteArray partial = test::reply(GetParam(), "A long answer that is cut");
    // Finds where the closing events begin. In the Anthropic format that is the first
    // content_block_stop event. In the other, the search finds the finish reason and then goes
    // back to the "data: {" that opens its event, so the whole event is dropped and not just half
    // of it.
    const qsizetype end = GetParam() == Wire::anthropic ? partial.indexOf("event: content_block_stop")
                                                        : partial.lastIndexOf("data: {", partial.indexOf("\"finish_reason\":\"stop\""));
    ASSERT_GT(end, 0);
    partial = partial.left(end);
    // Holding the connection open means the stream neither ends nor fails by itself, so only
    // cancel() can finish the run.
    fx.server.enqueue(ReplayResponse::eventStream(partial).holdOpen());
    auto runner = appRunner();
    // send() returns while the run is still going, which the test needs in order to cancel it
    // midway.
    runner->send("read and summarise");
    ASSERT_TRUE(test::waitUntil([&] { return fx.server.requests().size() == 2 && runner->firstTokenAt(); }));
    // Waits for the last streamed words. It checks the ending because the message already begins
    // with "Reading." from the first round.
    ASSERT_TRUE(test::waitUntil([&] { return runner->messages().at(1).content.endsWith("is cut"); }));
    runner->cancel();
    // The run may still be winding down when cancel() returns, so the database is read only once
    // it is no longer active.
    ASSERT_TRUE(test::waitUntil([&] { return !runner->hasActiveRun(); }));
    EXPECT_FALSE(runner->isStreaming());

    const test::RunRow run = fx.runs().at(0);
    // A cancelled run counts as finished, without an error. Its 9 input tokens are those of the
    // completed round; the interrupted one adds none.
    EXPECT_EQ(run.status, "finished");
    EXPECT_EQ(run.inputTokens, 9);
    EXPECT_EQ(run.errorMessage, std::nullopt);
    // The completed round stays, but the half-streamed answer gets no turn, so the stored thread
    // ends with a tool result.
    EXPECT_EQ(roles(fx.turns(*runner)), (QStringList{"user", "assistant", "tool"}));
    EXPECT_TRUE(test::waitUntil([&] { return fx.server.abortedByClient() >= 1; }));
    expectReloads(*runner);

    // The conversation goes on.
    fx.enqueue("Here is the summary.");
    // The new message follows a history that ends in a tool result, which checks that a cancelled
    // thread can still be continued.
    RunnerFixture::sendAndWait(*runner, "try again");
    EXPECT_EQ(runner->messages().last().content, "Here is the summary.");
    EXPECT_EQ(fx.runs().at(1).status, "finished");
    expectReloads(*runner);
}

TEST_P(AgentRunnerEndToEndTest, ProviderErrorRollsTheRunBack) {
    // A first round that succeeds gives the failure something to undo: its assistant and tool
    // turns must be gone afterwards.
    fx.enqueue("Reading.", {ScriptedCall{"a", "card.read", R"({"id":"C1"})"}}, 9, 4);
    fx.server.enqueue(ReplayResponse::withStatus(500, R"({"error":{"message":"upstream failed"}})"));
    auto runner = appRunner();
    RunnerFixture::sendAndWait(*runner, "read it");
    const test::RunRow run = fx.runs().at(0);
    EXPECT_EQ(run.status, "error");
    ASSERT_TRUE(run.errorMessage);
    EXPECT_FALSE(run.errorMessage->isEmpty());
    // The tokens stay on the run row although the turns they paid for are removed.
    EXPECT_EQ(run.inputTokens, 9);
    EXPECT_EQ(roles(fx.turns(*runner)), QStringList{"user"});
    EXPECT_EQ(runner->agentHistory().size(), 1);
    // The failure is shown inside the conversation, and the runner's separate errorMessage() stays
    // unset.
    EXPECT_EQ(runner->messages().at(1).content, "Error: " + *run.errorMessage);
    EXPECT_EQ(runner->errorMessage(), std::nullopt);
    expectReloads(*runner);
}

// The lambda puts the wire's name into the test name in place of an index.
INSTANTIATE_TEST_SUITE_P(Wires, AgentRunnerEndToEndTest, ::testing::Values(Wire::anthropic, Wire::openai),
                         [](const ::testing::TestParamInfo<Wire>& tested) { return std::string(test::wireName(tested.param)); });

// Every tool name a request carries, in the tool list and in the history's calls (names
// inside schemas and arguments are the tools' own business).
void collectToolNames(const QJsonValue& value, QStringList& out) {
    if (value.isArray()) {
        for (const QJsonValue& v : value.toArray()) collectToolNames(v, out);
        return;
    }
    if (!value.isObject()) return;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // Without this skip, a schema with a property called "name" or an argument of that name
        // could be taken for a tool. From {"name":"files_read","input":{"name":"a"}} only
        // files_read is collected.
        if (it.key() == "input_schema" || it.key() == "parameters" || it.key() == "input" || it.key() == "arguments") {
            continue;
        }
        if (it.key() == "name" && it.value().isString()) out << it.value().toString();
        // Descends even after a match, since some formats wrap the name in an inner object.
        collectToolNames(it.value(), out);
    }
}

using ToolNamesOnTheWire = AgentRunnerEndToEndTest;

// In-app tools and the tools of an external server whose names no provider accepts
// travel under wire-safe names in every wire format, and come back to the real tools.
TEST_P(ToolNamesOnTheWire, InAppAndExternalToolsTravelUnderWireSafeNames) {
    const MCPServerConfig odd{
        "odd", "stdio", {test::nodeProgram(), test::sourcePath("tests/mcp/data/fake-server.js"), "odd-names"}, {}};
    {
        ExternalMCPHost host(hostOptions({odd}));
        test::awaitTask(host.load(), 60000);
        ASSERT_EQ(host.tools().size(), 3);
        // The name has 70 + 7 = 77 characters and a dot, so it breaks both the length limit and
        // the character set checked below.
        const QString longName = QString(70, QLatin1Char('x')) + ".lookup";

        // The four calls cover an in-app tool, an external name with a slash, an external name
        // that is too long, and a tool nobody offers.
        fx.enqueue("Working.", {ScriptedCall{"c1", "card.append_text", R"({"card_id":"C1","text":"from the model"})"},
                                ScriptedCall{"c2", "files/read", R"({"path":"a.txt"})"},
                                ScriptedCall{"c3", longName, R"({})"},
                                ScriptedCall{"c4", "not.offered", R"({})"}});
        fx.enqueue("All done.");
        auto runner = appRunner(&host);
        RunnerFixture::sendAndWait(*runner, "use every kind of tool", 40000);

        ASSERT_EQ(fx.server.requests().size(), 2);
        const QRegularExpression wireSafe("^[a-zA-Z0-9_-]{1,64}$");
        // Both requests are checked because the second also carries the earlier calls as history.
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            QStringList names;
            collectToolNames(fx.server.requests().at(i).json(), names);
            // Guards the loop below, which would pass without checking anything if no names were
            // collected.
            EXPECT_GE(names.size(), 40);
            for (const QString& name : names) EXPECT_TRUE(wireSafe.match(name).hasMatch()) << name.toStdString();
            EXPECT_TRUE(names.contains("card__append_text"));
            EXPECT_TRUE(names.contains("files_read"));
            EXPECT_TRUE(names.contains("notes_search"));
        }

        const QList<TurnRecord> turns = fx.turns(*runner);
        // Every call gets a tool turn, in the order of the calls, even the one for an unknown
        // tool.
        ASSERT_EQ(roles(turns), (QStringList{"user", "assistant", "tool", "tool", "tool", "tool", "assistant"}));
        // The stored calls keep the real names.
        const auto calls = ToolCallRecords::decodeToolCalls(turns.at(1).toolCallsJSON);
        ASSERT_TRUE(calls && calls->size() == 4);
        EXPECT_EQ(calls->at(0).name, "card.append_text");
        EXPECT_EQ(calls->at(1).name, "files/read");
        EXPECT_EQ(calls->at(2).name, longName);
        EXPECT_EQ(calls->at(3).name, "not__offered") << "a name the request did not offer stays unknown";
        EXPECT_FALSE(turns.at(2).body.startsWith("ERROR")) << turns.at(2).body.toStdString();
        // The server's answer repeats the name it was called by, so this shows that the real name
        // reached it and not files_read.
        EXPECT_EQ(turns.at(3).body, R"(files/read got {"path":"a.txt"})");
        EXPECT_EQ(turns.at(4).body, longName + " got {}");
        EXPECT_EQ(cardBlocks("C1").size(), 1);
        EXPECT_EQ(fx.runs().at(0).status, "finished");
        // The history sent back names the earlier calls under the same wire names.
        EXPECT_TRUE(fx.requestText(1).contains("files_read"));
        expectReloads(*runner);
    }
    EXPECT_TRUE(test::waitUntil([] { return StdioTransport::runningChildren() == 0; }));
}

// The alias gives the same fixture a second suite name, so this test alone also runs in the
// responses format.
INSTANTIATE_TEST_SUITE_P(Wires, ToolNamesOnTheWire, ::testing::Values(Wire::anthropic, Wire::openai, Wire::responses),
                         [](const ::testing::TestParamInfo<Wire>& p) { return std::string(test::wireName(p.param)); });

}  // namespace
}  // namespace qn
