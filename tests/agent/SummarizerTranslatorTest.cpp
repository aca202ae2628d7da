#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include "agent/turns/AgentError.h"
#include "agent/turns/Network.h"
#include "agent/services/Summarizer.h"
#include "agent/services/Translator.h"
#include "support/AwaitTask.h"
#include "support/ReplayServer.h"
#include "AgentTestHelpers.h"

namespace qn {
namespace {

using test::awaitTask;
using test::failureOf;
using test::ReplayResponse;
using test::ReplayServer;
using test::serviceData;

// A backend that records what it was asked and answers from a script.
struct FakeTurns {
    struct Call {
        ModelID model;
        Creds creds;
        QList<AgentMessage> messages;
        Spell spell;
        QList<AgentTool> tools;
        bool reasoningCallback = false;
    };
    QList<Call> calls;
    int backendsMade = 0;
    QStringList pieces = {"  First half, ", "second half.\n"};
    std::optional<AgentError> failure;

    class Backend : public InferenceBackend {
    public:
        Backend(FakeTurns& owner, Call call) : owner_(owner), call_(std::move(call)) {}
        QCoro::Task<AgentTurnResult> stream(const QList<AgentMessage>& messages, const Spell& spell,
                                            const QList<AgentTool>& tools, OnDelta onDelta,
                                            OnReasoning onReasoning, CancelToken) override {
            Call call = call_;
            call.messages = messages;
            call.spell = spell;
            call.tools = tools;
            call.reasoningCallback = static_cast<bool>(onReasoning);
            owner_.calls.append(call);
            AgentTurnResult result;
            for (const QString& piece : owner_.pieces) {
                co_await onDelta(piece);
                result.content += piece;
            }
            if (owner_.failure) throw *owner_.failure;
            result.reasoningText = QStringLiteral("thinking that is dropped");
            result.stopReason = QStringLiteral("max_tokens");
            co_return result;
        }

    private:
        FakeTurns& owner_;
        Call call_;
    };

    BackendMaker maker() {
        return [this](const ModelID& model, const Creds& creds) -> std::shared_ptr<InferenceBackend> {
            ++backendsMade;
            Call call;
            call.model = model;
            call.creds = creds;
            return std::make_shared<Backend>(*this, call);
        };
    }
};

Creds credsWithAnthropicKey() {
    Creds creds;
    creds.anthropicAPIKey = QStringLiteral("sk-ant-test-SECRET");
    return creds;
}

const QList<AgentMessage> oneUserMessage(const QString& text) {
    return {AgentMessage(AgentMessage::Role::user, text, std::nullopt, std::nullopt)};
}

TEST(SummarizerPrompt, FixedInstructions) {
    EXPECT_EQ(Summarizer::systemPrompt.size(), 759);
    EXPECT_EQ(Summarizer::systemPrompt.toUtf8().size(), 763);
    EXPECT_TRUE(Summarizer::systemPrompt.startsWith(
        "You are summarizing a raw voice transcript from a meeting or conversation.\nThe input may have"));
    EXPECT_TRUE(Summarizer::systemPrompt.contains(
        "\n\n## Summary\n2\u20133 sentence overview of what was discussed.\n\n"));
    EXPECT_TRUE(Summarizer::systemPrompt.contains("\n- Be concise \u2014 capture substance, not filler.\n"));
    EXPECT_TRUE(
        Summarizer::systemPrompt.endsWith("Return only the formatted markdown. No preamble, no commentary."));
}

TEST(SummarizerTurn, OneUserMessageWithItsOwnSpellAndNoTools) {
    FakeTurns fake;
    const ModelID model("anthropic", "claude-sonnet-4-6");
    const Summarizer summarizer(model, credsWithAnthropicKey(), fake.maker());
    // A text of spaces is not empty: it is sent.
    for (const QString& text : {QStringLiteral("um so we uh moved the launch"), QStringLiteral("   ")}) {
        SCOPED_TRACE(text.toStdString());
        // The whole content comes back, white space kept; the rest of the result is dropped.
        EXPECT_EQ(awaitTask(summarizer.summarize(text)), "  First half, second half.\n");
        const FakeTurns::Call& call = fake.calls.last();
        EXPECT_EQ(call.model, model);
        EXPECT_EQ(call.creds, credsWithAnthropicKey());
        EXPECT_EQ(call.messages, oneUserMessage(text));
        EXPECT_TRUE(call.tools.isEmpty());
        EXPECT_FALSE(call.reasoningCallback);
        EXPECT_EQ(call.spell.id, "summarize");
        EXPECT_EQ(call.spell.name, "Summarize");
        EXPECT_EQ(call.spell.description, "");
        EXPECT_EQ(call.spell.model, "claude-sonnet-4-6");
        EXPECT_EQ(call.spell.systemPrompt, Summarizer::systemPrompt);
        EXPECT_TRUE(call.spell.toolAllowlist.isEmpty());
    }
    EXPECT_EQ(fake.backendsMade, 2) << "a new backend for every call";
}

TEST(SummarizerTurn, EmptyTextAsksForNothing) {
    FakeTurns fake;
    const SummarizeError e = failureOf<SummarizeError>(
        Summarizer(ModelID("openai", "gpt-4o"), Creds(), fake.maker()).summarize(""));
    EXPECT_EQ(e.kind(), SummarizeError::Kind::emptyText);
    EXPECT_EQ(e.message(), "No text to summarize");
    EXPECT_EQ(fake.backendsMade, 0);
}

TEST(TranslatorTurn, LanguageGoesVerbatimIntoTheSpell) {
    FakeTurns fake;
    const Translator translator(ModelID("openrouter", "meta-llama/llama-3.1-70b"), Creds(), fake.maker());
    struct Case {
        QString language;
        QString prompt;
    };
    const QString head = "You are a professional translator. Translate the provided transcript to ";
    const QString tail =
        ". Preserve paragraph structure, speaker turns, and line breaks exactly. Return only the "
        "translated text with no preamble or commentary.";
    for (const Case& c : {Case{"English", head + "English" + tail}, Case{"", head + tail},
                          Case{" Brazilian \"Portuguese\" ", head + " Brazilian \"Portuguese\" " + tail}}) {
        SCOPED_TRACE(c.language.toStdString());
        // No emptiness test: an empty text is sent like any other.
        for (const QString& text : {QStringLiteral("Guten Morgen.\n\nA: Hallo"), QString()}) {
            EXPECT_EQ(awaitTask(translator.translate(text, c.language)), "  First half, second half.\n");
            const FakeTurns::Call& call = fake.calls.last();
            EXPECT_EQ(call.messages, oneUserMessage(text));
            EXPECT_EQ(call.spell.id, "translate");
            EXPECT_EQ(call.spell.name, "Translate");
            EXPECT_EQ(call.spell.description, "");
            // The model's name alone, even when it holds a "/" of its own.
            EXPECT_EQ(call.spell.model, "meta-llama/llama-3.1-70b");
            EXPECT_EQ(call.spell.systemPrompt, c.prompt);
            EXPECT_TRUE(call.spell.toolAllowlist.isEmpty());
            EXPECT_TRUE(call.tools.isEmpty());
        }
    }
}

TEST(SummarizerTranslatorDefaults, TaskRoleModels) {
    EXPECT_EQ(Summarizer(Creds()).modelID(), ModelID("anthropic", "claude-sonnet-4-6"));
    EXPECT_EQ(Translator(Creds()).modelID(), ModelID("anthropic", "claude-haiku-4-5-20251001"));
    EXPECT_EQ(Summarizer(Creds()).spell().model, "claude-sonnet-4-6");
}

TEST(SummarizerTranslatorErrors, FactoryRefusalsBecomeTheServicesOwnErrors) {
    Creds customWithoutAddress;
    customWithoutAddress.customAPIKey = QStringLiteral("k");
    Creds emptyAnthropicKey;
    emptyAnthropicKey.anthropicAPIKey = QString();
    struct Case {
        ModelID model;
        Creds creds;
        QString text;
    };
    const QList<Case> cases = {
        {ModelID("mistral", "mistral-large"), credsWithAnthropicKey(), "Unknown LLM provider: mistral"},
        {ModelID("anthropic", "claude-sonnet-4-6"), Creds(),
         "No Anthropic API key configured. Add it in Settings \u2192 API Keys."},
        {ModelID("anthropic", "claude-sonnet-4-6"), emptyAnthropicKey,
         "No Anthropic API key configured. Add it in Settings \u2192 API Keys."},
        {ModelID("custom", "my-model"), customWithoutAddress,
         "Configure your custom baseURL + key in Settings \u2192 API Keys (Custom)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model.qualified().toStdString());
        const SummarizeError s = failureOf<SummarizeError>(Summarizer(c.model, c.creds).summarize("text"));
        EXPECT_EQ(s.kind(), SummarizeError::Kind::factoryError);
        EXPECT_EQ(s.message(), c.text);
        const TranslationError t =
            failureOf<TranslationError>(Translator(c.model, c.creds).translate("text", "English"));
        EXPECT_EQ(t.kind(), TranslationError::Kind::factoryError);
        EXPECT_EQ(t.message(), c.text);
    }
}

TEST(SummarizerTranslatorErrors, BackendErrorsPassThroughUnchanged) {
    FakeTurns fake;
    fake.failure = AgentError::networkError("HTTP 401");
    const ModelID model("xai", "grok-4");
    const AgentError s = failureOf<AgentError>(Summarizer(model, Creds(), fake.maker()).summarize("t"));
    EXPECT_EQ(s.message(), "Network error: HTTP 401");
    const AgentError t =
        failureOf<AgentError>(Translator(model, Creds(), fake.maker()).translate("t", "French"));
    EXPECT_EQ(t.message(), "Network error: HTTP 401");
}

TEST(SummarizerTranslatorErrors, TheTextsOfTheUnraisedCases) {
    EXPECT_EQ(SummarizeError::malformedResponse().message(), "Unexpected summarize response format");
    EXPECT_EQ(SummarizeError::missingAPIKey().message(), "API key required for summarization");
    EXPECT_EQ(SummarizeError::factoryError("x y").message(), "x y");
    EXPECT_EQ(TranslationError::malformedResponse().message(), "Unexpected translation response format");
    EXPECT_EQ(TranslationError::missingAPIKey().message(), "API key required for translation");
}

// Through the real factory and backends, against a replay server.
class SummarizerTranslatorWire : public ::testing::Test {
protected:
    ReplayServer server;
    Creds customCreds() const {
        Creds creds;
        creds.customBaseURL = server.baseUrl().toString() + "/v1";
        creds.customAPIKey = QStringLiteral("custom-test-SECRET");
        return creds;
    }
};

TEST_F(SummarizerTranslatorWire, SummaryFromACustomEndpointStreamsInPiecesAndComesBackWhole) {
    server.enqueue(ReplayResponse::eventStream(serviceData("summary_chat.sse"), 37, 1));
    const QString transcript = "so um we moved the launch to thursday and uh ana books the room";
    const QString summary =
        awaitTask(Summarizer(ModelID("custom", "my-local-model"), customCreds()).summarize(transcript));
    EXPECT_EQ(summary, QString::fromUtf8(
                           "\n## Summary\nThe team moved the launch to Thursday and agreed on the café "
                           "venue.\n\n## Decisions & Action Items\n- Ana books the room — by Friday ✓\n  "));

    ASSERT_EQ(server.requests().size(), 1);
    const test::RecordedRequest& r = server.requests().first();
    EXPECT_EQ(r.path, "/v1/chat/completions");
    const QJsonObject body = r.json();
    EXPECT_EQ(body.value("model").toString(), "my-local-model");
    EXPECT_FALSE(body.contains("tools"));
    const QJsonArray messages = body.value("messages").toArray();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].toObject().value("role").toString(), "system");
    EXPECT_TRUE(messages[0].toObject().value("content").toString().endsWith(Summarizer::systemPrompt));
    EXPECT_EQ(messages[1].toObject(), (QJsonObject{{"role", "user"}, {"content", transcript}}));
}

// Points the Anthropic backend at the replay server for one test.
class AnthropicAddress {
public:
    explicit AnthropicAddress(const QUrl& url) { qputenv("ANTHROPIC_BASE_URL", url.toEncoded()); }
    ~AnthropicAddress() { qunsetenv("ANTHROPIC_BASE_URL"); }
};

TEST_F(SummarizerTranslatorWire, TranslationFromAnthropicAndItsRefusal) {
    const AnthropicAddress address(server.baseUrl());
    const Translator translator(credsWithAnthropicKey());
    server.enqueue(ReplayResponse::eventStream(serviceData("translate_anthropic.sse"), 50, 1));
    EXPECT_EQ(awaitTask(translator.translate("We move the launch to Thursday.\n\nThe café opens at nine.",
                                             "German")),
              QString::fromUtf8("Wir verschieben den Start auf Donnerstag.\n\nDas Café öffnet um neun. "));

    const QJsonObject body = server.requests().first().json();
    EXPECT_EQ(body.value("model").toString(), "claude-haiku-4-5-20251001");
    EXPECT_FALSE(body.contains("tools"));
    const QString system = body.value("system").toArray().first().toObject().value("text").toString();
    EXPECT_TRUE(system.endsWith(Translator::systemPrompt("German"))) << system.toStdString();
    const QJsonArray messages = body.value("messages").toArray();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].toObject().value("role").toString(), "user");

    // A refused key reaches the caller as the backend's own error.
    server.enqueue(
        ReplayResponse::withStatus(401, R"({"type":"error","error":{"type":"authentication_error"}})"));
    const AgentError refused = failureOf<AgentError>(translator.translate("Hallo", "English"));
    EXPECT_EQ(refused.message(), "Network error: HTTP 401");
    EXPECT_EQ(server.requests().size(), 2) << "one request per call, no retry";
}

// A one-shot turn whose answer stops before its end is no summary: the error says so,
// whichever provider form it came in.
TEST_F(SummarizerTranslatorWire, ACutAnswerIsNoSummaryOrTranslation) {
    server.enqueue(ReplayResponse::eventStream(
        "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"## Summary\\nThe team\"}}]}\n\n"));
    const AgentError cut =
        failureOf<AgentError>(Summarizer(ModelID("custom", "m"), customCreds()).summarize("so um we moved"));
    EXPECT_EQ(cut.message(), "Network error: the model's answer was cut off");

    const AnthropicAddress address(server.baseUrl());
    server.enqueue(ReplayResponse::eventStream(
        "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"Wir\"}}\n\n"));
    const AgentError cutTranslation =
        failureOf<AgentError>(Translator(credsWithAnthropicKey()).translate("We move", "German"));
    EXPECT_EQ(cutTranslation.message(), "Network error: the model's answer was cut off");

    // An empty answer is no success either.
    server.enqueue(ReplayResponse::eventStream(QByteArray()));
    const AgentError empty =
        failureOf<AgentError>(Summarizer(ModelID("custom", "m"), customCreds()).summarize("text"));
    EXPECT_EQ(empty.message(), "Network error: the model's answer was cut off");
}

TEST_F(SummarizerTranslatorWire, CancellingStopsAWaitingTurn) {
    ReplayResponse open = ReplayResponse::eventStream(": waiting\n\n");
    server.enqueue(open.holdOpen());
    CancelToken cancel;
    const Summarizer summarizer(ModelID("custom", "m"), customCreds());  // outlives the turn it starts
    auto task = summarizer.summarize("text", cancel);
    ASSERT_TRUE(server.waitForRequests(1));
    cancel.cancel();
    EXPECT_THROW(awaitTask(std::move(task), 5000), CancelledError);
}

}  // namespace
}  // namespace qn
