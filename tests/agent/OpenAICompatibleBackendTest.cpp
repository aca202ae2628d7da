/*
 * Runs OpenAICompatibleBackend against a local ReplayServer over HTTP and checks both sides: the
 * request that arrived and the turn, callbacks or error that came back. A test queues a response
 * or sets a handler, builds a backend from configFor, starts a call through run or agentFailure,
 * then reads the recorded requests and the Sink. The response must be in place before the call
 * that is to receive it. The cases cover the chat-completions and Responses routes, key handling,
 * failures, cancellation and parallel calls; a few use only static functions or built requests and
 * send nothing.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>

#include "agent/turns/AgentError.h"
#include "agent/turns/Network.h"
#include "agent/turns/Prompts.h"
#include "agent/providers/OpenAICompatibleBackend.h"
#include "OpenAIStreamFeed.h"
#include "support/AwaitTask.h"
#include "support/ReplayServer.h"

namespace qn {
namespace {

using test::awaitTask;
using test::expectToolFragmentsTurn;
using test::openAIData;
using test::ReplayResponse;
using test::ReplayServer;
using Scheme = OpenAICompatibleAuthScheme;

// A key that is easy to search for: tests look for it in error texts, where it must be replaced by
// [redacted]. As the default of configFor it goes into each config that names no other key.
const QString kKey = QStringLiteral("sk-test-SECRET-KEY-0123456789");

// Gives a config for the ordinary case: bearer key, tools, streaming and max_tokens. Tests change
// single fields afterwards, so what they assert follows from the field they touched.
OpenAICompatibleConfig configFor(const QUrl& baseURL, const QString& label, Scheme scheme = Scheme::bearer,
                                  std::optional<QString> key = kKey) {
    OpenAICompatibleConfig c;
    c.baseURL = baseURL;
    c.apiKey = std::move(key);
    c.authScheme = scheme;
    c.supportsTools = true;
    c.supportsStreaming = true;
    c.providerLabel = label;
    c.usesMaxCompletionTokens = false;
    return c;
}

Spell spell(const QString& prompt = QStringLiteral("Answer briefly.")) {
    Spell s;
    s.id = QStringLiteral("default");
    s.name = QStringLiteral("Default");
    // Never consulted by this backend: the model is the backend's own.
    s.model = QStringLiteral("anthropic/claude-haiku-4-5-20251001");
    s.systemPrompt = prompt;
    return s;
}

QList<AgentMessage> history() {
    return {AgentMessage(AgentMessage::Role::user, QStringLiteral("Add a line and plan a trip."), std::nullopt,
                         std::nullopt)};
}

// The list is not in alphabetical order, which tells the two routes apart: chat completions sends
// card.append_text first, after sorting, while the Responses route keeps the order given here.
QList<AgentTool> tools() {
    return {AgentTool("map.multi_stop", "Route", R"({"type":"object","properties":{"stops":{"type":"array"}}})"),
            AgentTool("card.append_text", "Append", R"({"type":"object","properties":{"text":{"type":"string"}}})")};
}

// Collects what the callbacks receive.
struct Sink {
    // The callbacks below capture the address of this object, so a Sink must stay in place until
    // the turn has ended. Each piece is taken by value, which gives the coroutine its own copy.
    QStringList deltas;
    QStringList reasoning;
    OnDelta onDelta() {
        return [this](QString piece) -> QCoro::Task<void> {
            deltas << piece;
            co_return;
        };
    }
    OnReasoning onReasoning() {
        return [this](QString piece) -> QCoro::Task<void> {
            reasoning << piece;
            co_return;
        };
    }
};

// Blocks until the coroutine is done and gives its result; an exception from the turn comes out
// here. With withReasoning false an empty OnReasoning is passed, which the backend has to accept.
AgentTurnResult run(OpenAICompatibleBackend& backend, Sink& sink, bool withReasoning = true) {
    return awaitTask(backend.stream(history(), spell(), tools(), sink.onDelta(),
                                    withReasoning ? sink.onReasoning() : OnReasoning(), CancelToken()));
}

// Runs a call that must fail with an AgentError and returns it.
AgentError agentFailure(OpenAICompatibleBackend& backend, Sink& sink) {
    // Only AgentError is caught, so a TransportError or CancelledError passes through and fails
    // the test. ADD_FAILURE is used because FAIL contains a return without a value and would not
    // compile in a function that returns something; the last line supplies a dummy for the caller.
    try {
        run(backend, sink);
    } catch (const AgentError& e) {
        return e;
    }
    ADD_FAILURE() << "expected an AgentError";
    return AgentError::parseError("<none>");
}

// A port on 127.0.0.1 where nothing listens.
quint16 closedPort() {
    QTcpServer probe;
    // Port 0 lets the system choose a free port. After close nothing listens there, but the system
    // may hand it out again, so use it soon.
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// GoogleTest builds a new fixture for each test, so the request list and the sink begin empty.
// Inside one test its calls share them, which is why some loops use a fresh Sink or compare
// request counts with an earlier value.
class OpenAIBackend : public testing::Test {
protected:
    QUrl base(const QString& path = QStringLiteral("/v1")) const {
        QUrl u = server.baseUrl();
        u.setPath(path);
        return u;
    }
    ReplayServer server;
    Sink sink;
};

// ---- chat completions

TEST_F(OpenAIBackend, ChatStreamWithToolsSendsTheRequestAndGathersTheTurn) {
    server.enqueue(ReplayResponse::eventStream(openAIData("chat_tool_fragments.sse"), 13));
    OpenAICompatibleBackend backend(configFor(base(), "xai"), "grok-4");
    const AgentTurnResult r = run(backend, sink);

    ASSERT_EQ(server.requests().size(), 1);
    const auto& req = server.requests()[0];
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.path, "/v1/chat/completions");
    EXPECT_EQ(req.header("content-type"), QByteArray("application/json"));
    EXPECT_EQ(req.header("authorization"), "Bearer " + kKey.toUtf8());
    // nullopt means that the header is absent, which is not the same as present but empty. With
    // the bearer scheme the key travels in one header only.
    EXPECT_EQ(req.header("x-api-key"), std::nullopt);

    const QJsonObject body = req.json();
    EXPECT_EQ(body.value("model").toString(), "grok-4");
    EXPECT_EQ(body.value("stream"), QJsonValue(true));
    EXPECT_EQ(body.value("max_tokens").toInt(), 4096);
    const QJsonArray messages = body.value("messages").toArray();
    // The first message is the system prompt, composed from the identity text for this model and
    // label and the spell's prompt; the second is the user's.
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].toObject().value("content").toString(),
              composedSystemPrompt(modelIdentityPrompt("grok-4", "xai"), "Answer briefly."));
    QStringList toolNames;
    for (const QJsonValue& t : body.value("tools").toArray()) {
        toolNames << t.toObject().value("function").toObject().value("name").toString();
    }
    EXPECT_EQ(toolNames, (QStringList{"card__append_text", "map__multi_stop"}));

    // Tool call fragments do not reach the delta callback: only the reply's text does, here as one
    // piece.
    EXPECT_EQ(sink.deltas, QStringList{"Adding both."});
    expectToolFragmentsTurn(r);
}

TEST_F(OpenAIBackend, ChatStreamPlainTextUsageInFinalChunk) {
    server.enqueue(ReplayResponse::eventStream(openAIData("chat_text.sse"), 5, 1));
    // A base address ending in "/" gets one "/" before the path.
    OpenAICompatibleBackend backend(configFor(base("/v1/"), "openai"), "gpt-4o");
    const AgentTurnResult r = run(backend, sink);
    EXPECT_EQ(server.requests().at(0).path, "/v1/chat/completions");
    EXPECT_EQ(sink.deltas, (QStringList{"Hello", ", wörld", " — 👋"}));
    EXPECT_EQ(r.content, QString::fromUtf8("Hello, wörld — 👋"));
    EXPECT_EQ(r.inputTokens, 812);
    EXPECT_EQ(r.outputTokens, 9);
    EXPECT_EQ(r.stopReason, "end_turn");
}

TEST_F(OpenAIBackend, ChatRouteCollectsReasoningButNeverCallsOnReasoning) {
    server.enqueue(ReplayResponse::eventStream(openAIData("chat_reasoning_no_done.sse")));
    OpenAICompatibleBackend backend(configFor(base(), "openrouter"), "deepseek/deepseek-r1");
    // The stream closes cleanly without "[DONE]": what arrived is the turn.
    const AgentTurnResult r = run(backend, sink);
    // run passes a reasoning callback here, so the empty sink.reasoning shows that it was not
    // called, and not merely that none was given.
    EXPECT_EQ(r.reasoningText, "Thinking hard.");
    EXPECT_EQ(r.content, "42");
    EXPECT_TRUE(sink.reasoning.isEmpty());
    EXPECT_EQ(sink.deltas, QStringList{"42"});
}

TEST_F(OpenAIBackend, KeyHeadersByAuthScheme) {
    struct Case {
        const char* label;
        Scheme scheme;
        QString provider;
        std::optional<QString> key;
        bool sends;
        std::optional<QByteArray> authorization;
        std::optional<QByteArray> xApiKey;
    };
    // Bearer needs a non-empty key unless the label is custom, where the request goes out without
    // an authorization header. An empty string counts as no key. The x-api-key scheme makes no
    // such exception for custom. With none, a key that is set stays unsent.
    const QList<Case> cases = {
        {"bearer", Scheme::bearer, "xai", QString("k1"), true, QByteArray("Bearer k1"), std::nullopt},
        {"bearer without key, custom", Scheme::bearer, "custom", std::nullopt, true, std::nullopt, std::nullopt},
        {"bearer with empty key, custom", Scheme::bearer, "custom", QString(""), true, std::nullopt, std::nullopt},
        {"bearer without key", Scheme::bearer, "openrouter", std::nullopt, false, std::nullopt, std::nullopt},
        {"bearer with empty key", Scheme::bearer, "litellm", QString(""), false, std::nullopt, std::nullopt},
        {"x-api-key", Scheme::xAPIKey, "custom", QString("k2"), true, std::nullopt, QByteArray("k2")},
        {"x-api-key without key", Scheme::xAPIKey, "custom", std::nullopt, false, std::nullopt, std::nullopt},
        {"none sends no key", Scheme::none, "ollama", QString("k3"), true, std::nullopt, std::nullopt},
    };
    // A handler answers however many requests come, so the cases that send nothing leave no queued
    // response behind for the next case.
    server.setHandler([](const test::RecordedRequest&) { return ReplayResponse::eventStream(openAIData("chat_text.sse")); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const qsizetype before = server.requests().size();
        OpenAICompatibleBackend backend(configFor(base(), c.provider, c.scheme, c.key), "m");
        Sink s;
        if (!c.sends) {
            const AgentError e = agentFailure(backend, s);
            EXPECT_EQ(e.kind(), AgentError::Kind::missingAPIKey);
            EXPECT_EQ(server.requests().size(), before) << "nothing may be sent";
            continue;
        }
        EXPECT_EQ(run(backend, s).content, QString::fromUtf8("Hello, wörld — 👋"));
        ASSERT_EQ(server.requests().size(), before + 1);
        const auto& req = server.requests().last();
        EXPECT_EQ(req.header("authorization"), c.authorization);
        EXPECT_EQ(req.header("x-api-key"), c.xApiKey);
    }
}

TEST_F(OpenAIBackend, KeyThatWouldSplitAHeaderIsNeverSent) {
    struct Case {
        const char* label;
        Scheme scheme;
        QString provider;
        QString model;
        QString key;
    };
    // A line break inside a header value would end that header and begin another. A lone \n at the
    // end and the control character \x01 are refused as well as \r\n, in both schemes and on both
    // routes. The key "\r\n" with the custom label is not taken as an empty key, which would have
    // been allowed.
    const QList<Case> cases = {
        {"bearer", Scheme::bearer, "xai", "grok-4", kKey + "\r\nX-Injected: yes"},
        {"pasted with a line break", Scheme::bearer, "openrouter", "m", kKey + "\n"},
        {"custom", Scheme::bearer, "custom", "m", "\r\n"},
        {"x-api-key", Scheme::xAPIKey, "litellm", "m", kKey + "\x01"},
        {"Responses route", Scheme::bearer, "openai", "gpt-5", kKey + "\r\nX-Injected: yes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        OpenAICompatibleBackend backend(configFor(base(), c.provider, c.scheme, c.key), c.model);
        const AgentError e = agentFailure(backend, sink);
        EXPECT_EQ(e.kind(), AgentError::Kind::networkError);
        EXPECT_EQ(e.detail(), "The " + c.provider +
                                  QString::fromUtf8(" API key contains a line break or another control character. "
                                                    "Enter it again in Settings → API Keys."));
    }
    // Lets events that are already waiting be handled, so that a request under way has a chance to
    // reach the server before the list is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(server.requests().isEmpty());

    // A key that is not sent at all cannot split anything.
    server.enqueue(ReplayResponse::eventStream(openAIData("chat_text.sse")));
    OpenAICompatibleBackend local(configFor(base(), "ollama", Scheme::none, kKey + "\n"), "llama3.2");
    EXPECT_EQ(run(local, sink).content, QString::fromUtf8("Hello, wörld — 👋"));
    EXPECT_EQ(server.requests().at(0).header("authorization"), std::nullopt);
}

TEST_F(OpenAIBackend, ToolsAreLeftOutWhenTheProviderTakesNone) {
    server.enqueue(ReplayResponse::eventStream(openAIData("chat_text.sse")));
    auto config = configFor(base(), "custom");
    // This flag drops the tools key although run passes two tools. The name of the token limit
    // depends on the separate flag below.
    config.supportsTools = false;
    config.usesMaxCompletionTokens = true;
    OpenAICompatibleBackend backend(config, "m");
    run(backend, sink);
    const QJsonObject body = server.requests().at(0).json();
    EXPECT_FALSE(body.contains("tools"));
    EXPECT_EQ(body.value("max_completion_tokens").toInt(), 4096);
    EXPECT_FALSE(body.contains("max_tokens"));
}

TEST_F(OpenAIBackend, OneReplyWhenTheProviderDoesNotStream) {
    server.enqueue(ReplayResponse::withStatus(200, openAIData("chat_one_reply.json")));
    auto config = configFor(base(), "litellm");
    config.supportsStreaming = false;
    OpenAICompatibleBackend backend(config, "gpt-4o-mini");
    const AgentTurnResult r = run(backend, sink);
    EXPECT_FALSE(server.requests().at(0).json().contains("stream"));
    // The whole text comes as one delta, so a caller that shows only deltas works with both kinds
    // of provider.
    EXPECT_EQ(sink.deltas, QStringList{"Done."});
    EXPECT_TRUE(sink.reasoning.isEmpty());
    EXPECT_EQ(r.toolCalls.size(), 1);
    EXPECT_EQ(r.stopReason, "tool_use");

    // Status 200 alone does not make a reply: an HTML page with that status becomes a parse error
    // and not an empty turn.
    server.enqueue(ReplayResponse::withStatus(200, "<html>gateway</html>", "text/html"));
    const AgentError e = agentFailure(backend, sink);
    EXPECT_EQ(e.message(), "Parse error: malformed JSON from litellm");
}

TEST_F(OpenAIBackend, HTTPStatusErrorsCarryTheStartOfTheProviderBody) {
    struct Case {
        int status;
        QByteArray body;
        QString expected;
    };
    // The detail is label, status and, if there is usable text, a dash and the trimmed body. An
    // empty or blank body gives the status alone, and so does one with bytes that are not UTF-8.
    // Line breaks inside the provider's JSON are kept.
    const QList<Case> cases = {
        {400, openAIData("error_400.json"),
         "xai HTTP 400 — {\n  \"error\": {\n    \"message\": \"Invalid value for 'max_tokens': must be a positive "
         "integer.\",\n    \"type\": \"invalid_request_error\",\n    \"param\": \"max_tokens\",\n    \"code\": "
         "\"invalid_value\"\n  }\n}"},
        // The key never reaches the error text, even when the provider echoes it.
        {401, openAIData("error_401.json"),
         "xai HTTP 401 — {\n  \"error\": {\n    \"message\": \"Incorrect API key provided: [redacted]. You can find "
         "your API key at https://platform.openai.com/account/api-keys.\",\n    \"type\": \"invalid_request_error\",\n "
         "   \"param\": null,\n    \"code\": \"invalid_api_key\"\n  }\n}"},
        {404, openAIData("error_404.json"),
         "xai HTTP 404 — {\n  \"error\": {\n    \"message\": \"The model `gpt-9-turbo` does not exist or you do not "
         "have access to it.\",\n    \"type\": \"invalid_request_error\",\n    \"param\": null,\n    \"code\": "
         "\"model_not_found\"\n  }\n}"},
        {429, openAIData("error_429.json"), "xai HTTP 429 — " + QString::fromUtf8(openAIData("error_429.json")).trimmed()},
        {500, openAIData("error_500.json"),
         "xai HTTP 500 — " + QString::fromUtf8(openAIData("error_500.json")).trimmed()},
        {500, QByteArray(), "xai HTTP 500"},
        {401, "  unauthorized \n", "xai HTTP 401 — unauthorized"},
        {503, " \n\t ", "xai HTTP 503"},
        {400, "bad \xff\xfe bytes", "xai HTTP 400"},
    };
    // The streaming and whole-body paths read an error body differently, so the same table runs
    // through both and must give the same text.
    for (bool streaming : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.status << " streaming=" << streaming);
            server.enqueue(ReplayResponse::withStatus(c.status, c.body));
            auto config = configFor(base(), "xai");
            config.supportsStreaming = streaming;
            OpenAICompatibleBackend backend(config, "grok-4");
            const AgentError e = agentFailure(backend, sink);
            EXPECT_EQ(e.kind(), AgentError::Kind::networkError);
            EXPECT_EQ(e.detail(), c.expected);
            EXPECT_FALSE(e.message().contains(kKey));
        }
    }
}

TEST_F(OpenAIBackend, StreamedErrorBodyIsReadOnlyTo4096Bytes) {
    // 10 001 bytes: the 4096th byte cuts a two-byte character, so the kept bytes are
    // not text and no detail is given; the whole body would have decoded.
    QByteArray body = "x";
    // Each é is two bytes in UTF-8. After the x, 4095 of the 4096 bytes remain: 2047 whole
    // characters and one half. A limit one byte higher or lower would end between characters, and
    // a detail would appear.
    for (int i = 0; i < 5000; ++i) body += "é";
    ReplayResponse tooLong = ReplayResponse::eventStream(body, 1000);
    tooLong.status = 400;
    server.enqueue(tooLong);
    OpenAICompatibleBackend streamed(configFor(base(), "openai"), "gpt-4o");
    EXPECT_EQ(agentFailure(streamed, sink).detail(), "openai HTTP 400");

    // The whole-body check reads everything; the detail is cut to 800 characters
    // (user-perceived ones: each thumb with its skin tone is one).
    QByteArray thumbs;
    // A thumb with skin tone is two code points, 8 bytes in UTF-8 and 4 UTF-16 units in a QString.
    // The 900 thumbs are 7200 bytes; had only 4096 been read, 512 thumbs would be left and not the
    // 800 expected.
    for (int i = 0; i < 900; ++i) thumbs += "👍🏽";
    server.enqueue(ReplayResponse::withStatus(400, thumbs));
    auto config = configFor(base(), "openai");
    config.supportsStreaming = false;
    OpenAICompatibleBackend whole(config, "gpt-4o");
    const QString detail = agentFailure(whole, sink).detail();
    const QString prefix = QString::fromUtf8("openai HTTP 400 — ");
    ASSERT_TRUE(detail.startsWith(prefix));
    // left counts UTF-16 units, so 800 visible characters are 800 * 4 = 3200 units. A cut at 800
    // units would keep only 200 thumbs.
    EXPECT_EQ(detail.mid(prefix.size()), QString::fromUtf8(thumbs).left(800 * 4));
}

TEST_F(OpenAIBackend, ErrorEventInsideSuccessfulStreamFailsWithoutTheKey) {
    QByteArray stream = openAIData("chat_error_event.sse");
    // The recorded error text is changed so that the provider repeats the key. Its removal must
    // work for errors inside a stream as it does for HTTP status errors.
    stream.replace("upstream overloaded", "upstream rejected key " + kKey.toUtf8());
    server.enqueue(ReplayResponse::eventStream(stream));
    OpenAICompatibleBackend backend(configFor(base(), "openrouter"), "anthropic/claude-3.5-sonnet");
    const AgentError e = agentFailure(backend, sink);
    EXPECT_EQ(e.detail(), QString::fromUtf8(
                              "openrouter stream error — Provider returned error: upstream rejected key [redacted]"));
    // Text that came before the error event has already gone to the callback and is not taken
    // back: the caller sees the piece first and then the exception.
    EXPECT_EQ(sink.deltas, QStringList{"Partial"});
}

TEST_F(OpenAIBackend, ConnectionCutMidStreamIsAFailure) {
    const QByteArray stream = openAIData("chat_text.sse");
    // The cut falls just before the third text piece, so two pieces are complete. indexOf gives -1
    // if the recording lacks that piece, and the assert then stops the test instead of cutting at
    // a wrong place.
    const qsizetype cut = stream.indexOf("\" — 👋\"");
    ASSERT_GT(cut, 0);
    for (const QString& label : {QString("ollama"), QString("custom")}) {
        SCOPED_TRACE(label.toStdString());
        // The pieces arrive over time, as from a real server, before the connection
        // drops. The body announces its length, so the cut is certain to be seen (a
        // chunked body cut between lines can look like a clean end to Qt).
        ReplayResponse response = ReplayResponse::eventStream(stream, 64, 1);
        response.framing = ReplayResponse::Framing::contentLength;
        server.enqueue(response.cutAfter(cut));
        OpenAICompatibleBackend backend(configFor(base(), label, Scheme::none), "llama3.2");
        Sink s;
        // The same cut gives two kinds of error: with the custom label the transfer failure
        // becomes an AgentError with advice on the settings, while for ollama the TransportError
        // reaches the caller unchanged.
        if (label == "custom") {
            const AgentError e = agentFailure(backend, s);
            EXPECT_EQ(e.detail(), QString::fromUtf8("Custom endpoint at 127.0.0.1 didn’t respond — is your server "
                                                    "running? Check Settings → API Keys → Custom endpoint."));
        } else {
            EXPECT_THROW(run(backend, s), TransportError);
        }
        // What streamed before the cut was shown, but no partial turn is returned.
        EXPECT_EQ(s.deltas, (QStringList{"Hello", ", wörld"}));
    }
}

TEST_F(OpenAIBackend, RefusedConnection) {
    QUrl url(QStringLiteral("http://127.0.0.1:%1/v1").arg(closedPort()));
    // A local server that is not running: the transfer error as it is.
    OpenAICompatibleBackend ollama(configFor(url, "ollama", Scheme::none, std::nullopt), "llama3.2");
    try {
        run(ollama, sink);
        FAIL() << "expected a transfer error";
    } catch (const TransportError& e) {
        EXPECT_EQ(e.code(), TransportError::Code::connectionRefused);
    }
    // The user's own endpoint: a text that points at its settings.
    OpenAICompatibleBackend custom(configFor(url, "custom", Scheme::bearer, std::nullopt), "m");
    EXPECT_EQ(agentFailure(custom, sink).message(),
              QString::fromUtf8("Network error: Custom endpoint at 127.0.0.1 didn’t respond — is your server running? "
                                "Check Settings → API Keys → Custom endpoint."));
    EXPECT_TRUE(sink.deltas.isEmpty());
}

TEST_F(OpenAIBackend, CustomEndpointTexts) {
    EXPECT_EQ(OpenAICompatibleBackend::customEndpointNotRespondingText(QUrl("http://10.1.2.3:1234/v1")),
              QString::fromUtf8("Custom endpoint at 10.1.2.3 didn’t respond — is your server running? Check Settings "
                                "→ API Keys → Custom endpoint."));
    // A URL without a host has nothing to show, so the words "your endpoint" take the place of the
    // host.
    EXPECT_EQ(OpenAICompatibleBackend::customEndpointFailureText(QUrl("/relative"), "SSL handshake failed"),
              QString::fromUtf8("Custom endpoint at your endpoint — SSL handshake failed. Check Settings → API Keys → "
                                "Custom endpoint."));
}

TEST_F(OpenAIBackend, ManagedLocalServerIsRefusedBeforeSending) {
    // The address alone does not lead to this refusal: the same URL under the labels custom and
    // litellm is reached in AUsersEndpointOnTheLocalPresetsPortIsReached.
    OpenAICompatibleBackend backend(configFor(QUrl("http://127.0.0.1:8080/v1"), "mlx-local", Scheme::none), "qwen");
    EXPECT_EQ(agentFailure(backend, sink).detail(),
              QString::fromUtf8("Local AI is not available in this build. Use a cloud provider, or configure "
                                "Settings → API Keys → Custom endpoint to point Orvex Razi at your own server."));
    struct Case {
        const char* url;
        bool managed;
    };
    for (const Case c : {Case{"http://127.0.0.1:8080/v1", true}, Case{"https://127.0.0.1:8080", true},
                         Case{"http://localhost:8080/v1", false}, Case{"http://127.0.0.1/v1", false},
                         Case{"http://127.0.0.1:8081/v1", false}}) {
        EXPECT_EQ(OpenAICompatibleBackend::isManagedLocalBaseURL(QUrl(c.url)), c.managed) << c.url;
    }
}

// Port 8080 is the default of common local model servers: a user's own endpoint there is
// theirs, reached like any other; only the built-in preset is refused.
TEST(OpenAIBackendOwnServer, AUsersEndpointOnTheLocalPresetsPortIsReached) {
    // This test needs port 8080 itself, so it makes its own server instead of using the fixture's.
    // If the port is taken it is skipped and not failed, since that says nothing about the
    // backend.
    ReplayServer own(8080);
    if (!own.isListening()) GTEST_SKIP() << "127.0.0.1:8080 is taken by another program on this machine";
    own.setHandler([](const test::RecordedRequest&) { return ReplayResponse::eventStream(openAIData("chat_text.sse")); });
    for (const QString& label : {QString("custom"), QString("litellm")}) {
        SCOPED_TRACE(label.toStdString());
        Sink sink;
        // A keyless server is the custom endpoint's usual case; the proxy preset needs a key.
        const std::optional<QString> key = label == "custom" ? std::nullopt : std::optional<QString>(kKey);
        OpenAICompatibleBackend backend(configFor(QUrl("http://127.0.0.1:8080/v1"), label, Scheme::bearer, key),
                                        "tiny-local");
        const qsizetype before = own.requests().size();
        const AgentTurnResult r = run(backend, sink);
        EXPECT_EQ(r.content, QString::fromUtf8("Hello, wörld — 👋"));
        ASSERT_EQ(own.requests().size(), before + 1);
        EXPECT_EQ(own.requests().last().path, "/v1/chat/completions");
        EXPECT_EQ(own.requests().last().json().value("model").toString(), "tiny-local");
    }
}

TEST(OpenAIBackendRequest, TimeOutsByHost) {
    struct Case {
        const char* url;
        int seconds;
    };
    const QList<Case> cases = {
        {"http://127.0.0.1:11434/v1", 600}, {"http://localhost:1234/v1", 600},  {"http://10.0.0.5/v1", 600},
        {"http://192.168.1.20:8000/v1", 600}, {"http://172.200.1.1/v1", 600},  {"http://192.169.0.1/v1", 60},
        {"https://api.x.ai/v1", 60},          {"https://10example.net/v1", 60}, {"/no/host", 60},
    };
    for (const Case& c : cases) {
        const QUrl url(c.url);
        EXPECT_EQ(OpenAICompatibleBackend::chatCompletionsTimeoutSeconds(url), c.seconds) << c.url;
        OpenAICompatibleBackend backend(configFor(url, "xai"), "grok-4");
        EXPECT_EQ(backend.chatCompletionsRequest().noProgressMs, c.seconds * 1000) << c.url;
    }
    // The Responses route waits 600 seconds for every host.
    OpenAICompatibleBackend openai(configFor(QUrl("https://api.openai.com/v1"), "openai"), "gpt-5");
    EXPECT_EQ(openai.responsesRequest().noProgressMs, 600 * 1000);
    EXPECT_EQ(openai.responsesRequest().url.toString(), "https://api.openai.com/v1/responses");
}

TEST(OpenAIBackendRequest, ReasoningModelsOfOpenAIOnly) {
    struct Case {
        const char* model;
        const char* provider;
        bool responses;
    };
    // The model is matched without regard to case and from its start, so GPT-5 and o4-mini-high
    // qualify while chatgpt-5 does not. The provider label must be exactly openai: OpenAI does not
    // match, and openai/gpt-5 through openrouter stays on the chat route.
    const QList<Case> cases = {
        {"gpt-5", "openai", true},      {"GPT-5", "openai", true},        {"gpt-5-mini", "openai", true},
        {"o1-preview", "openai", true}, {"o3-mini", "openai", true},      {"o4-mini-high", "openai", true},
        {"gpt-4o", "openai", false},    {"gpt-4.1", "openai", false},     {"openai/gpt-5", "openrouter", false},
        {"gpt-5", "OpenAI", false},     {"gpt-5", "custom", false},       {"chatgpt-5", "openai", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OpenAICompatibleBackend::isOpenAIReasoningModel(c.model, c.provider), c.responses)
            << c.model << " at " << c.provider;
    }
}

TEST_F(OpenAIBackend, RoutesByModel) {
    // The two routes stream different event formats, so the recording is picked by the path that
    // was requested; the reply then fits the route actually taken.
    server.setHandler([](const test::RecordedRequest& req) {
        return ReplayResponse::eventStream(req.path.endsWith("/responses") ? openAIData("responses_reasoning.sse")
                                                                           : openAIData("chat_text.sse"));
    });
    struct Case {
        const char* provider;
        const char* model;
        const char* path;
    };
    for (const Case c : {Case{"openai", "GPT-5", "/v1/responses"}, Case{"openai", "o3-mini", "/v1/responses"},
                         Case{"openai", "gpt-4o", "/v1/chat/completions"},
                         Case{"openrouter", "openai/gpt-5", "/v1/chat/completions"}}) {
        OpenAICompatibleBackend backend(configFor(base(), c.provider), c.model);
        run(backend, sink);
        EXPECT_EQ(server.requests().last().path, c.path) << c.provider << " " << c.model;
    }
}

// ---- Responses API

TEST_F(OpenAIBackend, ResponsesRouteStreamsReasoningAndAnswer) {
    server.enqueue(ReplayResponse::eventStream(openAIData("responses_reasoning.sse"), 200, 1));
    auto config = configFor(base(), "openai");
    config.supportsStreaming = false;  // not consulted on this route
    config.supportsTools = false;      // nor this
    config.usesMaxCompletionTokens = true;
    OpenAICompatibleBackend backend(config, "gpt-5");
    const AgentTurnResult r = run(backend, sink);

    const auto& req = server.requests().at(0);
    EXPECT_EQ(req.path, "/v1/responses");
    EXPECT_EQ(req.header("authorization"), "Bearer " + kKey.toUtf8());
    EXPECT_EQ(req.header("content-type"), QByteArray("application/json"));
    const QJsonObject body = req.json();
    EXPECT_EQ(body.value("model").toString(), "gpt-5");
    EXPECT_EQ(body.value("stream"), QJsonValue(true));
    EXPECT_EQ(body.value("reasoning").toObject(), (QJsonObject{{"summary", "auto"}}));
    // Neither name of the token limit is sent on this route, whatever usesMaxCompletionTokens
    // says; the chat route sends 4096.
    EXPECT_FALSE(body.contains("max_completion_tokens"));
    EXPECT_FALSE(body.contains("max_tokens"));
    QStringList names;
    // Here a tool's name sits directly in the tool object, not inside a function member as on the
    // chat route. The order is that of tools(), unsorted.
    for (const QJsonValue& t : body.value("tools").toArray()) names << t.toObject().value("name").toString();
    EXPECT_EQ(names, (QStringList{"map__multi_stop", "card__append_text"}));
    EXPECT_EQ(body.value("input").toArray().at(0).toObject().value("content").toString(),
              composedSystemPrompt(modelIdentityPrompt("gpt-5", "openai"), "Answer briefly."));

    // The second piece brings the blank line between the two parts with it, so plain joining of
    // the pieces gives reasoningText.
    EXPECT_EQ(sink.reasoning, (QStringList{"**Weighing the question**", "\n\nThe user wants a short answer."}));
    EXPECT_EQ(sink.deltas, (QStringList{"Forty", "-two."}));
    EXPECT_EQ(r.reasoningText, "**Weighing the question**\n\nThe user wants a short answer.");
    EXPECT_EQ(r.content, "Forty-two.");
    EXPECT_EQ(r.inputTokens, 1204);
    EXPECT_EQ(r.outputTokens, 388);

    // The shorter call without a reasoning callback still collects the reasoning.
    server.enqueue(ReplayResponse::eventStream(openAIData("responses_reasoning.sse")));
    Sink quiet;
    const AgentTurnResult again = run(backend, quiet, /*withReasoning=*/false);
    EXPECT_EQ(again.reasoningText, r.reasoningText);
    EXPECT_TRUE(quiet.reasoning.isEmpty());
}

TEST_F(OpenAIBackend, ResponsesRouteToolCallsKeyedByItemId) {
    server.enqueue(ReplayResponse::eventStream(openAIData("responses_tools_item_id.sse"), 17));
    OpenAICompatibleBackend backend(configFor(base(), "openai"), "gpt-5-mini");
    const AgentTurnResult r = run(backend, sink);
    // Names are restored by the tools offered in the request: card__append_text was offered and
    // becomes card.append_text, while card__list was not and keeps its wire form.
    ASSERT_EQ(r.toolCalls.size(), 3);
    EXPECT_EQ(r.toolCalls[0], ToolCallRequest("call_111", "card.append_text", R"({"card_id":"01J","text":"a"})"));
    EXPECT_EQ(r.toolCalls[1], ToolCallRequest("call_222", "map.multi_stop", R"({"stops":["Oslo"]})"));
    // Not offered in this request: it comes back as sent, an unknown tool.
    EXPECT_EQ(r.toolCalls[2], ToolCallRequest("call_333", "card__list", "{}"));
    EXPECT_EQ(r.stopReason, "tool_use");
}

TEST_F(OpenAIBackend, ResponsesRouteNeedsABearerKey) {
    struct Case {
        Scheme scheme;
        std::optional<QString> key;
    };
    // A key under the x-api-key or none scheme does not help here, though the chat route would
    // send both of those requests. An empty bearer key counts as missing.
    for (const Case& c : {Case{Scheme::xAPIKey, QString("k")}, Case{Scheme::none, QString("k")},
                         Case{Scheme::bearer, std::nullopt}, Case{Scheme::bearer, QString("")}}) {
        OpenAICompatibleBackend backend(configFor(base(), "openai", c.scheme, c.key), "gpt-5");
        EXPECT_EQ(agentFailure(backend, sink).kind(), AgentError::Kind::missingAPIKey);
    }
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(OpenAIBackend, ResponsesRouteFailures) {
    // One backend takes all three failures in turn, so a failed turn must leave nothing behind
    // that disturbs the next one.
    OpenAICompatibleBackend backend(configFor(base(), "openai"), "o3");

    server.enqueue(ReplayResponse::withStatus(429, openAIData("error_429.json")));
    EXPECT_TRUE(agentFailure(backend, sink).detail().startsWith(QString::fromUtf8("openai HTTP 429 — {\"error\"")));

    server.enqueue(ReplayResponse::eventStream(openAIData("responses_failed.sse")));
    // The failure is announced by an event inside the stream, so the text says stream error and
    // gives no HTTP status.
    EXPECT_EQ(agentFailure(backend, sink).detail(),
              QString::fromUtf8("openai stream error — The model failed to generate a response."));

    const QByteArray stream = openAIData("responses_reasoning.sse");
    // The stream stops before its closing event. Because the length is announced, the missing
    // bytes are noticed, and the text gathered so far is not returned as a finished turn.
    ReplayResponse cut = ReplayResponse::eventStream(stream, 100, 1);
    cut.framing = ReplayResponse::Framing::contentLength;
    server.enqueue(cut.cutAfter(stream.indexOf("response.completed")));
    EXPECT_THROW(run(backend, sink), TransportError);
}

// ---- cancellation and concurrency

TEST_F(OpenAIBackend, CancellingStopsTheTransfer) {
    const QByteArray stream = openAIData("chat_text.sse");
    // Everything up to the event after "Hello", then the connection stays open.
    const qsizetype next = stream.lastIndexOf("data:", stream.indexOf(", wörld"));
    server.enqueue(ReplayResponse::eventStream(stream.left(next)).holdOpen());
    // Not reworded for the custom endpoint: a cancelled turn stays a cancellation.
    OpenAICompatibleBackend backend(configFor(base(), "custom"), "m");
    CancelToken cancel;
    OnDelta onDelta = [&](QString piece) -> QCoro::Task<void> {
        sink.deltas << piece;
        // Cancels from inside the callback, while the turn is still running and the server holds
        // the connection open. Without this the call would go on waiting for data that does not
        // come.
        cancel.cancel();
        co_return;
    };
    EXPECT_THROW(awaitTask(backend.stream(history(), spell(), {}, onDelta, OnReasoning(), cancel)), CancelledError);
    EXPECT_EQ(sink.deltas, QStringList{"Hello"});
    // The server learns of the abort when its side of the connection closes, which can be after
    // the exception, so this waits up to 5000 ms instead of checking at once.
    EXPECT_TRUE(test::waitUntil([&] { return server.abortedByClient() == 1; }, 5000));
}

TEST_F(OpenAIBackend, OneBackendServesConcurrentCalls) {
    server.setHandler([](const test::RecordedRequest& req) {
        // The reply is chosen from the question's text and not from the order of arrival, since
        // two requests under way together may reach the server in either order.
        const bool tools = req.json().value("messages").toArray().last().toObject().value("content") == "tools";
        return ReplayResponse::eventStream(openAIData(tools ? "chat_tool_fragments.sse" : "chat_text.sse"), 9, 2);
    });
    OpenAICompatibleBackend backend(configFor(base(), "xai"), "grok-4");
    Sink a, b;
    auto ask = [&](const QString& text, Sink& s) {
        return backend.stream({AgentMessage(AgentMessage::Role::user, text, std::nullopt, std::nullopt)}, spell(),
                              tools(), s.onDelta());
    };
    // QCoro tasks start when they are called, so both turns have begun before the first wait.
    // Awaiting one before starting the other would test no overlap.
    auto first = ask("text", a);
    auto second = ask("tools", b);
    const AgentTurnResult ra = awaitTask(std::move(first));
    const AgentTurnResult rb = awaitTask(std::move(second));
    EXPECT_EQ(ra.content, QString::fromUtf8("Hello, wörld — 👋"));
    EXPECT_TRUE(ra.toolCalls.isEmpty());
    EXPECT_EQ(rb.toolCalls.size(), 2);
    // Each sink must hold the pieces of its own turn only; stream state kept in the backend
    // instead of in each call would mix them.
    EXPECT_EQ(a.deltas.join(""), ra.content);
    EXPECT_EQ(b.deltas, QStringList{"Adding both."});
}

}  // namespace
}  // namespace qn
