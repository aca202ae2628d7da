// Provider answers that never end where they should, or end where they should not, in
// every wire form: each ends with an error that names what went wrong, keeps the text
// that arrived as the partial reply, closes the connection, and the next call works.
// An answer whose end marker arrived is whole, whatever follows it.
//
// Each test drives one bound: the silence bound is short only where it is the bound
// under test, and out of reach (its usual 300 s) wherever a byte bound is, so a slow
// machine cannot make the wrong bound end the call.

#include <gtest/gtest.h>

#include <QStringList>
#include <functional>
#include <memory>

#include "agent/providers/AnthropicBackend.h"
#include "agent/providers/OpenAICompatibleBackend.h"
#include "agent/turns/AgentError.h"
#include "agent/turns/Network.h"
#include "agent/turns/StreamBounds.h"
#include "support/AwaitTask.h"
#include "support/HostileServer.h"

namespace qn {
namespace {

using test::HostileServer;

const QString kKey = QStringLiteral("sk-test-SECRET-KEY-0123456789");
const QByteArray kEventHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";

// One wire form of a provider: its backend on a port, and the events and documents of
// its answers.
struct Form {
    const char* name;
    std::function<std::shared_ptr<InferenceBackend>(quint16)> backend;
    QByteArray start;       // the events before the first text
    QByteArray (*text)(const QByteArray&);
    QByteArray end;         // the end marker
    QByteArray finish;      // the least the wire takes as the end of a whole answer
    QByteArray tiny;        // one small event that adds nothing
    QByteArray document;    // a whole reply sent as one JSON document, its text "Whole answer"
};

void PrintTo(const Form& form, std::ostream* out) { *out << form.name; }

QUrl local(quint16 port) { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)); }

OpenAICompatibleConfig openAIConfig(quint16 port, const QString& label) {
    OpenAICompatibleConfig c;
    c.baseURL = QUrl(local(port).toString() + "/v1");
    c.apiKey = kKey;
    c.authScheme = OpenAICompatibleAuthScheme::bearer;
    c.supportsTools = true;
    c.supportsStreaming = true;
    c.providerLabel = label;
    c.usesMaxCompletionTokens = false;
    return c;
}

QList<Form> forms() {
    return {
        {"Anthropic Messages",
         [](quint16 port) { return std::make_shared<AnthropicBackend>(kKey, local(port)); },
         "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":3}}}\n\n"
         "data: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n",
         [](const QByteArray& t) {
             return "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"" +
                    t + "\"}}\n\n";
         },
         "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"}}\n\n"
         "data: {\"type\":\"message_stop\"}\n\n",
         "data: {\"type\":\"message_stop\"}\n\n",
         "event: ping\ndata: {\"type\":\"ping\"}\n\n",
         R"({"type":"message","content":[{"type":"text","text":"Whole answer"}],"stop_reason":"end_turn",)"
         R"("usage":{"input_tokens":3,"output_tokens":2}})"},
        {"OpenAI-compatible chat completions",
         [](quint16 port) {
             return std::make_shared<OpenAICompatibleBackend>(openAIConfig(port, "openrouter"), "some-model");
         },
         "data: {\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":\"\"}}]}\n\n",
         [](const QByteArray& t) { return "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" + t + "\"}}]}\n\n"; },
         "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n",
         "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n",
         "data: {\"choices\":[]}\n\n",
         R"({"id":"c","choices":[{"index":0,"message":{"role":"assistant","content":"Whole answer"},)"
         R"("finish_reason":"stop"}],"usage":{"prompt_tokens":3,"completion_tokens":2}})"},
        {"OpenAI Responses",
         [](quint16 port) { return std::make_shared<OpenAICompatibleBackend>(openAIConfig(port, "openai"), "gpt-5"); },
         "data: {\"type\":\"response.created\",\"response\":{\"status\":\"in_progress\"}}\n\n",
         [](const QByteArray& t) { return "data: {\"type\":\"response.output_text.delta\",\"delta\":\"" + t + "\"}\n\n"; },
         "data: {\"type\":\"response.completed\",\"response\":{\"status\":\"completed\",\"usage\":{}}}\n\n",
         "data: {\"type\":\"response.completed\",\"response\":{\"status\":\"completed\",\"usage\":{}}}\n\n",
         "data: {\"type\":\"response.in_progress\"}\n\n",
         R"({"object":"response","status":"completed","output":[{"type":"message","content":[)"
         R"({"type":"output_text","text":"Whole answer"}]}],"usage":{"input_tokens":3,"output_tokens":2}})"},
    };
}

class ProviderStreamBounds : public ::testing::TestWithParam<Form> {
protected:
    // Byte bounds smaller than the program's (4 MiB a line, 64 MiB an answer), so that
    // an endless answer reaches them soon on a slow machine too; the silence bound keeps
    // its 300 s unless a test of it sets it short.
    void SetUp() override {
        saved_ = streamBounds();
        streamBounds().lineBytes = 1024 * 1024;
        streamBounds().responseBytes = 8 * 1024 * 1024;
    }
    void TearDown() override { streamBounds() = saved_; }

    // For the tests of the silence bound alone.
    static void shortSilence() { streamBounds().silenceMs = 700; }

    QByteArray whole(const QByteArray& text) const {
        return kEventHead + GetParam().start + GetParam().text(text) + GetParam().end;
    }

    struct Outcome {
        std::optional<AgentTurnResult> result;
        QString error;  // empty when it succeeded
        std::optional<AgentTurnResult> partial;
        QStringList deltas;
    };
    Outcome call(quint16 port) const {
        Outcome out;
        const std::shared_ptr<InferenceBackend> backend = GetParam().backend(port);
        OnDelta onDelta = [&out](QString piece) -> QCoro::Task<void> {
            out.deltas << piece;
            co_return;
        };
        try {
            out.result = test::awaitTask(backend->stream({AgentMessage(AgentMessage::Role::user, "hi", std::nullopt,
                                                                       std::nullopt)},
                                                         Spell(), {}, onDelta, OnReasoning(), CancelToken()),
                                         120'000);
        } catch (const AgentError& e) {
            out.error = e.message();
            if (e.partialReply()) out.partial = *e.partialReply();
        } catch (const Error& e) {
            out.error = e.message();
        }
        return out;
    }

    // The call ends at the silence bound with what was said kept, the connection goes,
    // and the next call is answered.
    void expectSilenceBound(HostileServer& server, const QString& partial) const {
        const Outcome outcome = call(server.port());
        EXPECT_EQ(outcome.error, "Network error: the model sent nothing for 700 ms");
        if (!partial.isEmpty()) {
            ASSERT_TRUE(outcome.partial);
            EXPECT_EQ(outcome.partial->content, partial);
        }
        EXPECT_TRUE(test::waitUntil([&] { return server.clientWentAway(); }, 10'000)) << "the connection stayed open";
        const Outcome next = call(server.port());
        ASSERT_TRUE(next.result) << next.error.toStdString();
    }

private:
    StreamBounds saved_;
};

// Answers that pass a bound: the error names the bound, what the model had said is
// kept, the connection is closed and the next call is answered.
TEST_P(ProviderStreamBounds, AnAnswerThatPassesABoundEndsWithItsName) {
    const Form& form = GetParam();
    const QByteArray opened = kEventHead + form.start + form.text("Hello ");
    struct Case {
        const char* name;
        HostileServer::Answer answer;
        QString error;
    };
    const QString tooLarge = "Network error: the model's answer is larger than 8 MiB";
    const QList<Case> cases{
        {"an endless line", {opened + "data: ", QByteArray(64 * 1024, 'x'), test::kEndless},
         "Network error: a line of the model's answer is longer than 1 MiB"},
        {"endless tiny events", {opened, form.tiny.repeated(4096), test::kEndless}, tooLarge},
        {"endless comment lines", {opened, QByteArray(": keep-alive\n").repeated(4096), test::kEndless}, tooLarge},
        {"endless blank lines", {opened, QByteArray(64 * 1024, '\n'), test::kEndless}, tooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostileServer server({c.answer, {whole("Next"), {}, 0, true}});
        const Outcome hostile = call(server.port());
        EXPECT_EQ(hostile.error, c.error);
        EXPECT_EQ(hostile.deltas, QStringList{"Hello "});
        ASSERT_TRUE(hostile.partial);
        EXPECT_EQ(hostile.partial->content, "Hello ");
        EXPECT_TRUE(test::waitUntil([&] { return server.clientWentAway(); }, 10'000)) << "the connection stayed open";
        const Outcome next = call(server.port());
        ASSERT_TRUE(next.result) << next.error.toStdString();
        EXPECT_EQ(next.result->content, "Next");
    }
}

// Answers that end where they should not: never a success with a cut or empty reply.
// (The server closes each connection itself here.)
TEST_P(ProviderStreamBounds, AnAnswerWithoutItsEndIsCutOff) {
    const Form& form = GetParam();
    const QByteArray opened = kEventHead + form.start + form.text("Hello ") + form.text("wor");
    const QString cut = "Network error: the model's answer was cut off";
    struct Case {
        const char* name;
        QByteArray sent;
        QString partial;
    };
    const QList<Case> cases{
        {"closed before its end marker", opened, "Hello wor"},
        {"closed in the middle of a line", opened + "data: {\"choi", "Hello wor"},
        {"an empty body", "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: 0\r\n\r\n", ""},
        {"an empty chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostileServer server({{c.sent, {}, 0, true}});
        const Outcome outcome = call(server.port());
        EXPECT_FALSE(outcome.result) << "a cut answer ended as a success";
        EXPECT_EQ(outcome.error, cut);
        ASSERT_TRUE(outcome.partial);
        EXPECT_EQ(outcome.partial->content, c.partial);
        EXPECT_EQ(outcome.deltas.join(QString()), c.partial);
    }
}

// A server that sends nothing for longer than the silence bound, before its head or
// in the middle of the answer, or that trickles a line that never ends, ends the call
// with that text; what was said stays.
TEST_P(ProviderStreamBounds, ASilentServerEndsTheCallAtTheSilenceBound) {
    const Form& form = GetParam();
    shortSilence();
    struct Case {
        const char* name;
        QByteArray sent;
        QString partial;
    };
    const QList<Case> cases{
        {"before its head", QByteArray(), QString()},
        {"after its head", kEventHead, QString()},
        {"in the middle of the answer", kEventHead + form.start + form.text("Thinking"), "Thinking"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Held open after what it sent.
        HostileServer server({{c.sent, {}, 0, false}, {whole("Next"), {}, 0, true}});
        expectSilenceBound(server, c.partial);
    }
    SCOPED_TRACE("a line that never ends, a byte every 50 ms");
    HostileServer trickle({{kEventHead + form.start + form.text("Thinking") + "data: {", "x", 1024 * 1024, false, 50},
                           {whole("Next"), {}, 0, true}});
    expectSilenceBound(trickle, "Thinking");
}

// An answer whose end marker arrived is whole: a connection that then closes short of
// its announced length or its last chunk, or that stays open and silent, loses nothing.
TEST_P(ProviderStreamBounds, AnAnswerWhoseEndArrivedIsWhole) {
    const Form& form = GetParam();
    // The silence after the end is one of the cases; nothing else here waits for long.
    shortSilence();
    QList<QByteArray> ends{form.end};
    if (form.finish != form.end) ends << form.finish;
    for (const QByteArray& end : ends) {
        const QByteArray events = form.start + form.text("Hello ") + form.text("world") + end;
        struct Case {
            const char* name;
            QByteArray sent;
            bool close;
        };
        const QList<Case> cases{
            {"short of its Content-Length",
             "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: " +
                 QByteArray::number(events.size() + 1000) + "\r\n\r\n" + events,
             true},
            {"without its last chunk",
             "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n" +
                 QByteArray::number(events.size(), 16) + "\r\n" + events + "\r\n",
             true},
            {"held open and silent", kEventHead + events, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", after " + end.toStdString());
            HostileServer server({{c.sent, {}, 0, c.close}});
            const Outcome outcome = call(server.port());
            ASSERT_TRUE(outcome.result) << outcome.error.toStdString();
            EXPECT_EQ(outcome.result->content, "Hello world");
            EXPECT_EQ(outcome.deltas, (QStringList{"Hello ", "world"}));
        }
    }
}

// A 200 answer that is one JSON document instead of events: read as the reply when it
// is one, else a clear error; a document without end is bounded like a stream.
TEST_P(ProviderStreamBounds, JsonInsteadOfEvents) {
    const Form& form = GetParam();
    const QByteArray jsonHead = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
    {
        SCOPED_TRACE("a whole reply");
        HostileServer server({{jsonHead + "\n " + form.document, {}, 0, true}});
        const Outcome outcome = call(server.port());
        ASSERT_TRUE(outcome.result) << outcome.error.toStdString();
        EXPECT_EQ(outcome.result->content, "Whole answer");
        EXPECT_EQ(outcome.result->inputTokens, 3);
        EXPECT_EQ(outcome.result->outputTokens, 2);
        EXPECT_EQ(outcome.deltas, QStringList{"Whole answer"});
    }
    struct Case {
        const char* name;
        HostileServer::Answer answer;
        QString error;
    };
    // The first two are closed by the server, the last by the client.
    const QList<Case> cases{
        {"a document that is no reply", {jsonHead + R"({"status":"queued"})", {}, 0, true},
         QStringLiteral("Network error: the model's answer is neither events nor a ") +
             (QByteArray(form.name).startsWith("Anthropic") ? "message" : "reply")},
        {"a cut document", {jsonHead + form.document.left(form.document.size() / 2), {}, 0, true},
         QStringLiteral("Network error: the model's answer is neither events nor a ") +
             (QByteArray(form.name).startsWith("Anthropic") ? "message" : "reply")},
        {"an endless document", {jsonHead + "{\"text\":\"", QByteArray(64 * 1024, 'a'), test::kEndless},
         "Network error: the model's answer is larger than 8 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostileServer server({c.answer, {whole("Next"), {}, 0, true}});
        const Outcome outcome = call(server.port());
        EXPECT_FALSE(outcome.result);
        EXPECT_EQ(outcome.error, c.error);
        if (c.answer.close) continue;
        EXPECT_TRUE(test::waitUntil([&] { return server.clientWentAway(); }, 10'000));
        const Outcome next = call(server.port());
        ASSERT_TRUE(next.result) << next.error.toStdString();
    }
}

// A body in a content coding that decodes without end: an error, never an empty success.
TEST_P(ProviderStreamBounds, ACompressionBombIsNoAnswer) {
    for (const QByteArray& coding : {QByteArray("gzip"), QByteArray("deflate")}) {
        SCOPED_TRACE(coding.toStdString());
        const HostileServer::Coded coded = HostileServer::endlessCoded(coding);
        const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Encoding: " + coding +
                                "\r\nConnection: close\r\n\r\n";
        // 32 MiB of coded bytes decode to four times that; then the connection is held
        // open. (Today's engine takes in what the server sends before it decodes.)
        HostileServer server({{head + coded.start, coded.block, 32 * 1024 * 1024}, {whole("Next"), {}, 0, true}});
        const Outcome outcome = call(server.port());
        EXPECT_FALSE(outcome.result);
        EXPECT_TRUE(outcome.error.startsWith("Network error: ")) << outcome.error.toStdString();
        EXPECT_TRUE(test::waitUntil([&] { return server.clientWentAway(); }, 10'000));
        const Outcome next = call(server.port());
        ASSERT_TRUE(next.result) << next.error.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(EveryWireForm, ProviderStreamBounds, ::testing::ValuesIn(forms()),
                         [](const ::testing::TestParamInfo<Form>& param) {
                             QByteArray name(param.param.name);
                             name.replace(' ', "").replace('-', "");
                             return name.toStdString();
                         });

}  // namespace
}  // namespace qn
