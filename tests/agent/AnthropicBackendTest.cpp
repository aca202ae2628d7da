#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <QCoro/QCoroTimer>
#include <QTimer>
#include <thread>

#include "agent/turns/AgentError.h"
#include "agent/turns/Network.h"
#include "agent/turns/Prompts.h"
#include "agent/providers/AnthropicBackend.h"
#include "support/AwaitTask.h"
#include "support/ReplayServer.h"
#include "AgentTestHelpers.h"

namespace qn {
namespace {

using test::failureOf;
using test::ReplayResponse;
using test::ReplayServer;
using Role = AgentMessage::Role;

const QString kKey = QStringLiteral("sk-ant-test-SECRET-0123456789");

QByteArray data(const char* name) { return ReplayServer::dataFile(QStringLiteral("tests/agent/data/anthropic/") + name); }

Spell spell(const QString& model = QStringLiteral("anthropic/claude-sonnet-4-6"), const QString& prompt = "Be brief.") {
    Spell s;
    s.id = "default";
    s.name = "Default";
    s.model = model;
    s.systemPrompt = prompt;
    return s;
}

QCoro::Task<void> pause(int ms) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await qCoro(timer).waitForTimeout();
}

// Records what the callbacks saw, and checks they never overlap.
struct Recorder {
    QStringList deltas;
    QStringList reasoning;
    int running = 0;
    int overlaps = 0;
    int pauseMs = 0;

    OnDelta onDelta() {
        return [this](QString piece) -> QCoro::Task<void> { co_await record(deltas, std::move(piece)); };
    }
    OnReasoning onReasoning() {
        return [this](QString piece) -> QCoro::Task<void> { co_await record(reasoning, std::move(piece)); };
    }
    QCoro::Task<void> record(QStringList& into, QString piece) {
        if (++running > 1) ++overlaps;
        if (pauseMs > 0) co_await pause(pauseMs);
        into.append(piece);
        --running;
    }
};

class AnthropicBackendTest : public ::testing::Test {
protected:
    ReplayServer server;
    AnthropicBackend backend{kKey, server.baseUrl()};
};

TEST_F(AnthropicBackendTest, ConversationWithToolsStreamsInAnyChunking) {
    const QList<AgentTool> tools = {
        AgentTool("map.multi_stop", "Route through stops", R"({"type":"object"})"),
        AgentTool("card.append_text", "Append text", R"({"type":"object","properties":{"text":{"type":"string"}}})"),
    };
    const QList<AgentMessage> history = {
        AgentMessage(Role::user, "Add café to the card", std::nullopt, std::nullopt),
        AgentMessage(Role::assistant, "", std::nullopt,
                     QList<ToolCallRequest>{ToolCallRequest("toolu_0", "card.read", R"({"card_id":"01J"})")}),
        AgentMessage(Role::tool, "card text", QString("toolu_0"), std::nullopt),
    };
    struct Chunking {
        int size;
        int pauseMs;
    };
    for (const Chunking chunking : {Chunking{1, 0}, Chunking{7, 1}, Chunking{64, 0}, Chunking{0, 0}}) {
        SCOPED_TRACE(chunking.size);
        server.enqueue(ReplayResponse::eventStream(data("tool_use.sse"), chunking.size, chunking.pauseMs));
        Recorder rec;
        const AgentTurnResult result =
            test::awaitTask(backend.stream(history, spell(), tools, rec.onDelta(), rec.onReasoning(), CancelToken()));

        EXPECT_EQ(result.content, "I'll add that to the card. And a map.");
        EXPECT_EQ(rec.deltas, QStringList({"I'll add that ", "to the card.", " And a map."}));
        EXPECT_TRUE(rec.reasoning.isEmpty());
        EXPECT_EQ(result.toolCalls,
                  QList<ToolCallRequest>({
                      ToolCallRequest("toolu_01A09q90qw90lq917835lq9", "card.append_text",
                                      QString::fromUtf8(R"({"card_id": "01J8Z3QKW5", "text": "café — ✓ done"})").toUtf8()),
                      ToolCallRequest("toolu_02B", "map.multi_stop", R"({"stops": ["Paris", "Lyon"]})"),
                      // Not offered in this request: it comes back as sent, an unknown tool.
                      ToolCallRequest("toolu_03C", "card__list", ""),
                  }));
        EXPECT_EQ(result.stopReason, "tool_use");
        EXPECT_EQ(result.inputTokens, 3012);
        EXPECT_EQ(result.outputTokens, 89);
        EXPECT_EQ(result.cacheCreationTokens, 2900);
        EXPECT_EQ(result.cacheReadTokens, 0);
    }

    // The request as the provider received it.
    ASSERT_EQ(server.requests().size(), 4);
    const test::RecordedRequest& request = server.requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/messages");
    EXPECT_EQ(request.header("x-api-key"), kKey.toUtf8());
    EXPECT_EQ(request.header("anthropic-version"), QByteArray("2023-06-01"));
    EXPECT_EQ(request.header("content-type"), QByteArray("application/json"));
    const QJsonObject body = request.json();
    EXPECT_EQ(body, AnthropicBackend::buildAnthropicRequest(
                        history, spell(), tools, modelIdentityPrompt("anthropic/claude-sonnet-4-6", "Anthropic")));
    EXPECT_EQ(body.value("model").toString(), "claude-sonnet-4-6");
    EXPECT_TRUE(body.value("system").toArray().at(0).toObject().value("text").toString().startsWith(
        "You are Anthropic/Claude Sonnet 4 6, made by Anthropic."));
    EXPECT_TRUE(body.value("system").toArray().at(0).toObject().value("text").toString().endsWith("\n\nBe brief."));
    QStringList toolNames;
    for (const QJsonValue& tool : body.value("tools").toArray()) toolNames.append(tool.toObject().value("name").toString());
    EXPECT_EQ(toolNames, QStringList({"card__append_text", "map__multi_stop"}));
    EXPECT_EQ(body.value("messages").toArray().at(1).toObject().value("content").toArray().at(0).toObject().value("name"),
              QJsonValue("card__read"));
}

TEST_F(AnthropicBackendTest, TextOnlyReplyKeepsUtf8WholeAcrossChunks) {
    for (int size : {1, 2, 3, 5}) {
        server.enqueue(ReplayResponse::eventStream(data("text_only.sse"), size));
        Recorder rec;
        const AgentTurnResult result = test::awaitTask(backend.stream(
            {AgentMessage(Role::user, "hi", std::nullopt, std::nullopt)}, spell("claude-haiku-4-5-20251001"), {},
            rec.onDelta()));
        EXPECT_EQ(result.content, QString::fromUtf8("Here is the café list — naïve ✓ 日本語 🎉\nSecond line with \"quotes\"."));
        EXPECT_EQ(rec.deltas.size(), 3);
        EXPECT_TRUE(result.toolCalls.isEmpty());
        EXPECT_EQ(result.inputTokens, 472);
        EXPECT_EQ(result.cacheCreationTokens, 1024);
        EXPECT_EQ(result.outputTokens, 23);
        EXPECT_EQ(result.stopReason, "end_turn");
    }
    EXPECT_FALSE(server.requests().first().json().contains("thinking"));
}

TEST_F(AnthropicBackendTest, ThinkingWithAndWithoutReasoningCallback) {
    const QList<AgentMessage> history = {AgentMessage(Role::user, "27*453?", std::nullopt, std::nullopt)};
    server.enqueue(ReplayResponse::eventStream(data("thinking_then_text.sse"), 16));
    Recorder rec;
    const AgentTurnResult with =
        test::awaitTask(backend.stream(history, spell(), {}, rec.onDelta(), rec.onReasoning(), CancelToken()));
    EXPECT_EQ(rec.reasoning, QStringList({"The user wants a short answer. ", QString::fromUtf8("27 × 453 = 12231.")}));
    EXPECT_EQ(rec.deltas, QStringList({QString::fromUtf8("27 × 453 is "), "12,231."}));
    EXPECT_EQ(with.reasoningText, QString::fromUtf8("The user wants a short answer. 27 × 453 = 12231."));
    EXPECT_EQ(with.content, QString::fromUtf8("27 × 453 is 12,231."));
    EXPECT_EQ(with.cacheReadTokens, 4096);
    EXPECT_EQ(with.outputTokens, 61);

    // The shorter form: no reasoning callback, reasoning still in the result.
    server.enqueue(ReplayResponse::eventStream(data("thinking_then_text.sse")));
    Recorder rec2;
    InferenceBackend& generic = backend;
    const AgentTurnResult without = test::awaitTask(generic.stream(history, spell(), {}, rec2.onDelta()));
    EXPECT_EQ(without.reasoningText, with.reasoningText);
    EXPECT_TRUE(rec2.reasoning.isEmpty());
    EXPECT_EQ(server.requests().first().json().value("thinking").toObject().value("type"), QJsonValue("adaptive"));
}

TEST_F(AnthropicBackendTest, CallbacksRunOneAtATimeInStreamOrder) {
    // All bytes arrive at once; slow callbacks must still be awaited one by one.
    server.enqueue(ReplayResponse::eventStream(data("thinking_then_text.sse")));
    Recorder rec;
    rec.pauseMs = 3;
    QStringList order;
    OnDelta onDelta = [&](QString piece) -> QCoro::Task<void> {
        order.append("text:" + piece);
        co_await rec.record(rec.deltas, piece);
    };
    OnReasoning onReasoning = [&](QString piece) -> QCoro::Task<void> {
        order.append("thinking:" + piece);
        co_await rec.record(rec.reasoning, piece);
    };
    test::awaitTask(backend.stream({AgentMessage(Role::user, "q", std::nullopt, std::nullopt)}, spell(), {}, onDelta,
                                   onReasoning, CancelToken()));
    EXPECT_EQ(rec.overlaps, 0);
    EXPECT_EQ(order, QStringList({"thinking:The user wants a short answer. ",
                                  QString::fromUtf8("thinking:27 × 453 = 12231."),
                                  QString::fromUtf8("text:27 × 453 is "), "text:12,231."}));
}

TEST_F(AnthropicBackendTest, HttpFailuresGiveTheStatusAndNeverTheBodyOrKey) {
    struct Case {
        int status;
        QByteArray body;
    };
    const QList<Case> cases = {{401, data("error_401.json")},
                               {429, data("error_429.json")},
                               {529, data("error_529.json")},
                               {500, QByteArray("oops " + kKey.toUtf8())},
                               {404, QByteArray()},
                               // Not followed: the key would travel to the other address.
                               {307, QByteArray()}};
    ReplayServer elsewhere;
    for (const Case& c : cases) {
        server.enqueue(ReplayResponse::withStatus(c.status, c.body).header("Location", elsewhere.baseUrl().toEncoded()));
        Recorder rec;
        const AgentError error = failureOf<AgentError>(backend.stream(
            {AgentMessage(Role::user, "hi", std::nullopt, std::nullopt)}, spell(), {}, rec.onDelta()));
        EXPECT_EQ(error.kind(), AgentError::Kind::networkError);
        EXPECT_EQ(error.message(), "Network error: HTTP " + QString::number(c.status));
        EXPECT_FALSE(error.message().contains(kKey));
        EXPECT_TRUE(rec.deltas.isEmpty());
    }
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

TEST_F(AnthropicBackendTest, ErrorEventInsideSuccessfulStreamFails) {
    server.enqueue(ReplayResponse::eventStream(data("overloaded_mid_stream.sse"), 40));
    Recorder rec;
    const AgentError error = failureOf<AgentError>(
        backend.stream({AgentMessage(Role::user, "hi", std::nullopt, std::nullopt)}, spell(), {}, rec.onDelta()));
    EXPECT_EQ(error.message(), "Network error: Overloaded (overloaded_error)");
    EXPECT_EQ(rec.deltas, QStringList({"Partial answ"}));  // what arrived before was still shown

    // A provider text that echoes the key is shown without it.
    server.enqueue(ReplayResponse::eventStream(
        "data: {\"type\":\"error\",\"error\":{\"type\":\"x\",\"message\":\"bad key " + kKey.toUtf8() + "\"}}\n\n"));
    const AgentError echoed = failureOf<AgentError>(
        backend.stream({AgentMessage(Role::user, "hi", std::nullopt, std::nullopt)}, spell(), {}, rec.onDelta()));
    EXPECT_FALSE(echoed.message().contains(kKey));
    EXPECT_EQ(echoed.message(), "Network error: bad key [redacted] (x)");
}

// An answer that ends without "message_stop" is cut: an error, carrying what arrived.
TEST_F(AnthropicBackendTest, StreamWithoutMessageStopIsCutOff) {
    server.enqueue(ReplayResponse::eventStream(data("no_message_stop.sse"), 9));
    Recorder rec;
    const AgentError error = failureOf<AgentError>(
        backend.stream({AgentMessage(Role::user, "hi", std::nullopt, std::nullopt)}, spell(), {}, rec.onDelta()));
    EXPECT_EQ(error.message(), "Network error: the model's answer was cut off");
    EXPECT_EQ(rec.deltas, QStringList({"Cut short"}));
    ASSERT_NE(error.partialReply(), nullptr);
    EXPECT_EQ(error.partialReply()->content, "Cut short");
    EXPECT_EQ(error.partialReply()->stopReason, "max_tokens");  // the last line had no line end
    EXPECT_EQ(error.partialReply()->outputTokens, 4096);
    EXPECT_EQ(error.partialReply()->inputTokens, 9);
}

// The body announces its length, so a cut is told from a clean end however Qt reports
// the closed connection. (A chunked body cut between two of its lines can look like a
// clean end to Qt; such a stream keeps the rule for a missing "message_stop".)
TEST_F(AnthropicBackendTest, ConnectionCutMidStreamIsATransportError) {
    struct Case {
        const char* label;
        int chunkSize;
        int pauseMs;
    };
    // Arriving over time, and arriving at once together with the close.
    for (const Case& c : {Case{"over time", 100, 1}, Case{"at once", 0, 0}}) {
        SCOPED_TRACE(c.label);
        ReplayResponse response = ReplayResponse::eventStream(data("tool_use.sse"), c.chunkSize, c.pauseMs);
        response.framing = ReplayResponse::Framing::contentLength;
        server.enqueue(response.cutAfter(1500));
        Recorder rec;
        const TransportError error = failureOf<TransportError>(
            backend.stream({AgentMessage(Role::user, "hi", std::nullopt, std::nullopt)}, spell(), {}, rec.onDelta()));
        EXPECT_TRUE(error.message().startsWith("Network error: ")) << error.what();
        EXPECT_EQ(error.code(), TransportError::Code::connectionClosed);
        EXPECT_FALSE(error.message().contains(kKey));
        // The text that arrived before the cut was delivered.
        EXPECT_EQ(rec.deltas, QStringList({"I'll add that ", "to the card."}));
    }
}

TEST_F(AnthropicBackendTest, MissingKeySendsNothing) {
    AnthropicBackend keyless(QString(), server.baseUrl());
    Recorder rec;
    const AgentError error = failureOf<AgentError>(
        keyless.stream({AgentMessage(Role::user, "hi", std::nullopt, std::nullopt)}, spell(), {}, rec.onDelta()));
    EXPECT_EQ(error.kind(), AgentError::Kind::missingAPIKey);
    EXPECT_EQ(error.message(), QString::fromUtf8("No Anthropic API key configured. Add it in Settings → API Keys."));
    QCoreApplication::processEvents();
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(AnthropicBackendTest, KeyThatWouldSplitAHeaderIsNeverSent) {
    for (const QString& pasted : {kKey + "\r\nX-Injected: yes", kKey + "\n", QString("\t") + kKey + "\x7f"}) {
        AnthropicBackend broken(pasted, server.baseUrl());
        Recorder rec;
        const AgentError error = failureOf<AgentError>(
            broken.stream({AgentMessage(Role::user, "hi", std::nullopt, std::nullopt)}, spell(), {}, rec.onDelta()));
        EXPECT_EQ(error.kind(), AgentError::Kind::networkError);
        EXPECT_EQ(error.message(), QString::fromUtf8("Network error: The Anthropic API key contains a line break or "
                                                     "another control character. Enter it again in Settings → API "
                                                     "Keys."));
        EXPECT_FALSE(error.message().contains(kKey));
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(AnthropicBackendTest, EnvironmentBaseAddressIsUsed) {
    qputenv("ANTHROPIC_BASE_URL", server.baseUrl().toString().toUtf8());
    AnthropicBackend fromEnv(kKey);
    qunsetenv("ANTHROPIC_BASE_URL");
    server.enqueue(ReplayResponse::eventStream(data("text_only.sse")));
    Recorder rec;
    test::awaitTask(fromEnv.stream({AgentMessage(Role::user, "hi", std::nullopt, std::nullopt)}, spell(), {}, rec.onDelta()));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first().path, "/v1/messages");
}

TEST_F(AnthropicBackendTest, UnreachableServerIsATransportError) {
    quint16 closedPort = 0;
    {
        ReplayServer gone;
        closedPort = gone.port();
    }
    AnthropicBackend backendNowhere(kKey, QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort)));
    Recorder rec;
    const TransportError error = failureOf<TransportError>(
        backendNowhere.stream({AgentMessage(Role::user, "hi", std::nullopt, std::nullopt)}, spell(), {}, rec.onDelta()));
    EXPECT_EQ(error.code(), TransportError::Code::connectionRefused);
    EXPECT_FALSE(error.message().contains(kKey));
}

// Cancellation: the reply is held open after the first text; cancelling ends the
// call at once with CancelledError and the server sees the connection dropped.
class AnthropicCancelTest : public AnthropicBackendTest {
protected:
    void holdOpenAfterFirstText() {
        const QByteArray all = data("text_only.sse");
        const qsizetype firstText = all.indexOf("Here is the café") + 40;
        server.enqueue(ReplayResponse::eventStream(all.left(all.indexOf('\n', firstText) + 2)).holdOpen());
    }
    QCoro::Task<AgentTurnResult> call(Recorder& rec, CancelToken token) {
        return backend.stream({AgentMessage(Role::user, "hi", std::nullopt, std::nullopt)}, spell(), {}, rec.onDelta(),
                              OnReasoning(), token);
    }
};

TEST_F(AnthropicCancelTest, CancelWhileWaitingForBytes) {
    holdOpenAfterFirstText();
    CancelToken token;
    Recorder rec;
    OnDelta onDelta = [&](QString piece) -> QCoro::Task<void> {
        rec.deltas.append(piece);
        // Cancel from the event loop a little later, while the call waits for bytes.
        QTimer::singleShot(20, [token]() mutable { token.cancel(); });
        co_return;
    };
    // Held open far longer than the wait: only the cancel ends the call in time.
    EXPECT_THROW(test::awaitTask(backend.stream({AgentMessage(Role::user, "hi", std::nullopt, std::nullopt)}, spell(),
                                                {}, onDelta, OnReasoning(), token)),
                 CancelledError);
    EXPECT_EQ(rec.deltas.size(), 1);
    EXPECT_TRUE(test::waitUntil([&] { return server.abortedByClient() == 1; }, 5000));
}

TEST_F(AnthropicCancelTest, CancelInsideCallbackStopsBeforeReadingOn) {
    server.enqueue(ReplayResponse::eventStream(data("text_only.sse")));
    CancelToken token;
    Recorder rec;
    OnDelta onDelta = [&](QString piece) -> QCoro::Task<void> {
        rec.deltas.append(piece);
        token.cancel();
        co_return;
    };
    EXPECT_THROW(test::awaitTask(backend.stream({AgentMessage(Role::user, "hi", std::nullopt, std::nullopt)}, spell(),
                                                {}, onDelta, OnReasoning(), token)),
                 CancelledError);
    EXPECT_EQ(rec.deltas.size(), 1);
}

TEST_F(AnthropicCancelTest, CancelFromAnotherThread) {
    holdOpenAfterFirstText();
    CancelToken token;
    Recorder rec;
    std::thread canceller;
    OnDelta onDelta = [&](QString piece) -> QCoro::Task<void> {
        rec.deltas.append(piece);
        canceller = std::thread([token]() mutable {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            token.cancel();
        });
        co_return;
    };
    EXPECT_THROW(test::awaitTask(backend.stream({AgentMessage(Role::user, "hi", std::nullopt, std::nullopt)}, spell(),
                                                {}, onDelta, OnReasoning(), token)),
                 CancelledError);
    canceller.join();
    EXPECT_TRUE(test::waitUntil([&] { return server.abortedByClient() == 1; }, 5000));
}

TEST_F(AnthropicCancelTest, AlreadyCancelledTokenSendsNothing) {
    CancelToken token;
    token.cancel();
    Recorder rec;
    EXPECT_THROW(test::awaitTask(call(rec, token)), CancelledError);
    QCoreApplication::processEvents();
    EXPECT_TRUE(server.requests().isEmpty());
}

}  // namespace
}  // namespace qn
