#include <gtest/gtest.h>

#include <QSettings>
#include <functional>

#include "agent/providers/AnthropicBackend.h"
#include "agent/providers/OpenAICompatibleBackend.h"
#include "agent/services/GrokSearchClient.h"
#include "agent/services/ProviderVerifier.h"
#include "app/update/UpdateChecker.h"
#include "backup/S3Uploader.h"
#include "ingest/FetchGuard.h"
#include "ingest/URLIngestor.h"
#include "ingest/YouTubeSearchClient.h"
#include "maps/MapHttp.h"
#include "maps/MapTypes.h"
#include "maps/WeatherRadar.h"
#include "support/AwaitTask.h"
#include "support/HostileServer.h"
#include "support/TestEnv.h"
#include "support/TestResolver.h"

namespace qn {
namespace {

using test::HostileServer;

// How a call on one path ended: its body (or a word for what it made) or its error.
struct Outcome {
    bool answered = false;
    qint64 bodyBytes = 0;
    QString error;
};

constexpr int kShortDeadlineMs = 2500;

// One way the program makes a request, as its callers make it.
struct Path {
    const char* name;
    qint64 cap;         // the body bound of the path
    QString tooLarge;   // a piece of the error a body past the cap gets
    bool capped;        // false: the body's bound is the stream reader's, not the transport's (left out here)
    bool shortDeadline; // the call's deadline is kShortDeadlineMs, so the slow cases run
    bool quiet;         // failures are silent (the update check): only "no offer" is seen
    bool readsBody;     // false: a 200 answer is judged by its head alone (the key check)
    QByteArray type;    // the content type of the answers
    HostileServer::Answer ok;                                   // a good answer
    std::function<Outcome(const HostileServer& server, int deadlineMs)> call;  // one call, awaited
};

// Runs `task` and returns its outcome; an Error becomes the outcome's error.
template <typename T, typename F>
Outcome outcomeOf(QCoro::Task<T> task, F&& describe) {
    Outcome out;
    try {
        T value = test::awaitTask(std::move(task), 120'000);
        out.answered = true;
        out.bodyBytes = describe(value);
    } catch (const Error& e) {
        out.error = e.message();
    }
    return out;
}

HostileServer::Answer okAnswer(const QByteArray& body, const QByteArray& type) { return test::plainAnswer(body, type); }

QByteArray openAIStream() {
    return "data: {\"id\":\"x\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"ok\"},\"finish_reason\":null}]}\n\n"
           "data: {\"id\":\"x\",\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n"
           "data: [DONE]\n\n";
}

QByteArray anthropicStream() {
    return "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m\",\"type\":\"message\","
           "\"role\":\"assistant\",\"content\":[],\"model\":\"x\",\"usage\":{\"input_tokens\":1,\"output_tokens\":0}}}\n\n"
           "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":"
           "{\"type\":\"text\",\"text\":\"\"}}\n\n"
           "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":"
           "{\"type\":\"text_delta\",\"text\":\"ok\"}}\n\n"
           "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
           "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},"
           "\"usage\":{\"output_tokens\":1}}\n\n"
           "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
}

OpenAICompatibleConfig openAIConfig(const QUrl& base, bool streaming) {
    OpenAICompatibleConfig c;
    c.baseURL = base;
    c.apiKey = QStringLiteral("sk-test-key");
    c.authScheme = OpenAICompatibleAuthScheme::bearer;
    c.supportsTools = false;
    c.supportsStreaming = streaming;
    c.providerLabel = QStringLiteral("openai");
    return c;
}

Spell plainSpell() {
    Spell s;
    s.id = QStringLiteral("default");
    s.name = QStringLiteral("Default");
    s.model = QStringLiteral("anthropic/claude-haiku-4-5-20251001");
    s.systemPrompt = QStringLiteral("Answer briefly.");
    return s;
}

QList<AgentMessage> question() {
    return {AgentMessage(AgentMessage::Role::user, QStringLiteral("Hello?"), std::nullopt, std::nullopt)};
}

QUrl baseOf(const HostileServer& server) { return QUrl(server.url(QString())); }

OnDelta ignoreDeltas() {
    return [](QString) -> QCoro::Task<void> { co_return; };
}

QList<Path> paths() {
    const qint64 MiB = 1024 * 1024;
    const QByteArray png = "\x89PNG\r\n\x1a\nnot really";
    QList<Path> out;
    out.append({"image", 64 * MiB, QStringLiteral("the image is larger than 64 MiB"), true, true, false, true,
                "image/png", okAnswer(png, "image/png"), [](const HostileServer& server, int deadlineMs) {
                    FetchOptions options;
                    options.maxBytes = 64 * 1024 * 1024;
                    options.tooLargeText = QStringLiteral("the image is larger than 64 MiB");
                    options.deadlineMs = deadlineMs;
                    options.timeoutMs = deadlineMs;
                    return outcomeOf(test::testGuard(server.port()).get(QUrl(server.url("/photo.png")), options),
                                     [](const FetchResponse& r) { return r.body.size(); });
                }});
    out.append({"page", URLIngestor::kMaxPageBytes, QStringLiteral("the page is larger than 32 MiB"), true, false,
                false, true, "text/html", okAnswer("<p>ok</p>", "text/html"), [](const HostileServer& server, int) {
                    const URLIngestor ingestor(test::testGuard(server.port()));
                    return outcomeOf(ingestor.fetchHTML(QUrl(server.url("/page"))),
                                     [](const URLIngestor::Page& p) { return p.html.size(); });
                }});
    auto map = [](const char* path, qint64 cap) {
        return [path, cap](const HostileServer& server, int deadlineMs) {
            return outcomeOf(mapHttpGet(QUrl(server.url(QString::fromLatin1(path))), "orvex-note test",
                                        deadlineMs, cap, CancelToken()),
                             [](const MapHttpReply& r) { return r.body.size(); });
        };
    };
    out.append({"map", 8 * MiB, QStringLiteral("larger than"), true, true, false, true, "application/json",
                okAnswer("[]", "application/json"), map("/search?q=x", 8 * MiB)});
    out.append({"tile", 4 * MiB, QStringLiteral("larger than"), true, true, false, true, "image/png",
                okAnswer(png, "image/png"), map("/1/2/3.png", 4 * MiB)});
    out.append({"radar", 16 * MiB, QStringLiteral("larger than"), true, true, false, true, "image/png",
                okAnswer(png, "image/png"), [](const HostileServer& server, int deadlineMs) {
                    MapSettings settings;
                    settings.radarBase = baseOf(server);
                    settings.requestTimeoutMs = deadlineMs;
                    return outcomeOf(WeatherRadar::fetch(settings, GeoCoordinate{52.0, 13.0}, 1.0),
                                     [](const MapHttpReply& r) { return r.body.size(); });
                }});
    out.append({"web search", GrokSearchClient::kMaxAnswerBytes, QStringLiteral("larger than 8 MiB"), true, true,
                false, true, "application/json",
                okAnswer(R"({"output":[{"type":"message","content":[{"type":"output_text","text":"ok"}]}]})",
                         "application/json"),
                [](const HostileServer& server, int deadlineMs) {
                    const GrokSearchClient client(QStringLiteral("xai-key"), baseOf(server), deadlineMs);
                    return outcomeOf(client.search(QStringLiteral("q"), GrokSearchSource::web, QStringLiteral("grok")),
                                     [](const GrokSearchResult& r) { return r.answer.size(); });
                }});
    out.append({"YouTube search", YouTubeSearchClient::kMaxAnswerBytes, QStringLiteral("larger than 8 MiB"), true,
                true, false, true, "application/json", okAnswer(R"({"items":[]})", "application/json"),
                [](const HostileServer& server, int deadlineMs) {
                    const YouTubeSearchClient client(QStringLiteral("yt-key"), baseOf(server), deadlineMs);
                    return outcomeOf(client.search(QStringLiteral("q"), 5),
                                     [](const QList<YouTubeSearchResult>& r) { return r.size(); });
                }});
    out.append({"provider stream (OpenAI form)", 0, {}, false, false, false, true, "text/event-stream",
                okAnswer(openAIStream(), "text/event-stream"), [](const HostileServer& server, int) {
                    OpenAICompatibleBackend backend(openAIConfig(baseOf(server), true), "m");
                    return outcomeOf(backend.stream(question(), plainSpell(), {}, ignoreDeltas(), CancelToken()),
                                     [](const AgentTurnResult&) { return 0; });
                }});
    out.append({"provider stream (Anthropic form)", 0, {}, false, false, false, true, "text/event-stream",
                okAnswer(anthropicStream(), "text/event-stream"), [](const HostileServer& server, int) {
                    AnthropicBackend backend(QStringLiteral("sk-ant-key"), baseOf(server));
                    return outcomeOf(backend.stream(question(), plainSpell(), {}, ignoreDeltas(), CancelToken()),
                                     [](const AgentTurnResult&) { return 0; });
                }});
    out.append({"one-shot summary", 0, {}, false, false, false, true, "application/json",
                okAnswer(R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant","content":"ok"},)"
                         R"("finish_reason":"stop"}]})",
                         "application/json"),
                [](const HostileServer& server, int) {
                    OpenAICompatibleBackend backend(openAIConfig(baseOf(server), false), "m");
                    return outcomeOf(backend.stream(question(), plainSpell(), {}, ignoreDeltas(), CancelToken()),
                                     [](const AgentTurnResult&) { return 0; });
                }});
    out.append({"key verification", 1 * MiB, QStringLiteral("larger than 1 MiB"), true, true, false, false,
                "application/json", okAnswer(R"({"data":[]})", "application/json"), [](const HostileServer& server, int deadlineMs) {
                    const QUrl base = baseOf(server);
                    const ProviderVerifier verifier({base, base, base, base, base}, deadlineMs);
                    Outcome outcome;
                    const ProviderVerification result = test::awaitTask(
                        verifier.verify(QStringLiteral("openai"), QStringLiteral("sk-key"), std::nullopt), 120'000);
                    outcome.answered = result.kind() == ProviderVerification::Kind::verified;
                    if (!outcome.answered) outcome.error = result.reason();
                    return outcome;
                }});
    out.append({"S3", 1 * MiB, QStringLiteral("larger than 1 MiB"), true, false, false, true, "application/xml",
                okAnswer("", "application/xml"), [](const HostileServer& server, int) {
                    S3Config config;
                    config.bucket = QStringLiteral("bucket");
                    config.region = QStringLiteral("eu-west-1");
                    config.accessKeyID = QStringLiteral("AKID");
                    config.secretAccessKey = QStringLiteral("secret");
                    config.endpoint = server.url(QString());
                    config.usePathStyle = true;
                    const S3Uploader uploader(config);
                    Outcome outcome;
                    try {
                        test::awaitTask(uploader.upload("data", QStringLiteral("k")), 120'000);
                        outcome.answered = true;
                    } catch (const Error& e) {
                        outcome.error = e.message();
                    }
                    return outcome;
                }});
    out.append({"update check", 64 * 1024, {}, true, true, true, true, "application/json",
                okAnswer(R"({"pro":{"version":"999.0","download_url":"https://example.invalid/get"}})",
                         "application/json"),
                [](const HostileServer& server, int deadlineMs) {
                    UpdateChecker::Options options;
                    options.baseURL = server.url(QString());
                    options.installedVersion = QStringLiteral("1.0");
                    options.timeoutMs = deadlineMs;
                    UpdateChecker checker(options);
                    test::awaitTask(checker.check(CancelToken()), 120'000);
                    Outcome outcome;
                    outcome.answered = checker.availableUpdate().has_value();
                    if (!outcome.answered) outcome.error = QStringLiteral("no offer");
                    return outcome;
                }});
    return out;
}

struct Param {
    int path;
    HostileServer::Transport transport;
};

std::string nameOf(const testing::TestParamInfo<Param>& info) {
    std::string name = paths()[info.param.path].name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name + (info.param.transport == HostileServer::Transport::tls ? "_over_TLS" : "_over_HTTP");
}

class HostileAnswers : public testing::TestWithParam<Param> {};

// Every hostile answer against every path the program requests through, over plain
// HTTP and over TLS: the call ends with an error that names the cause (the bound, the
// framing, the time-out), within its deadline, the server sees the connection closed,
// and the next call on the path is answered.
TEST_P(HostileAnswers, EndWithTheCauseInTimeAndTheNextCallIsAnswered) {
    const QList<Path> all = paths();
    const Path& path = all[GetParam().path];
    const auto transport = GetParam().transport;
    QSettings().remove(QStringLiteral("update"));
    for (const test::HostileCase& hostile : test::hostileCases(path.cap > 0 ? path.cap : 8 * 1024 * 1024, path.type)) {
        const bool bodyBound = hostile.errorPart.isEmpty() && !hostile.mayAnswer;
        // Whether the hostility is in the head (or no answer at all): a call that judges
        // a 200 answer by its head alone meets the others as good answers.
        const bool inHead = hostile.name.startsWith("endless status") || hostile.name.startsWith("endless header") ||
                            hostile.name == "silent";
        if (bodyBound && !path.capped) continue;  // the stream reader's bound
        if ((hostile.slow || hostile.capOrDeadline) && !path.shortDeadline) continue;
        SCOPED_TRACE(hostile.name.toStdString());
        HostileServer server({hostile.answer, path.ok}, transport);
        // A deadline that did not hold leaves a slow case to the wait's own bound, and its
        // error names no time-out: no clock is read here.
        const bool slow = hostile.slow || hostile.capOrDeadline;
        const Outcome outcome = path.call(server, slow ? kShortDeadlineMs : 60'000);
        if (hostile.mayAnswer || (!inHead && !path.readsBody)) {
            if (outcome.answered) {
                EXPECT_LE(outcome.bodyBytes, std::max<qint64>(path.cap, 1024));
            }
        } else {
            EXPECT_FALSE(outcome.answered) << "a hostile answer was taken for a good one";
            if (!path.quiet) {
                const QString part = bodyBound ? path.tooLarge : hostile.errorPart;
                // The map services say "did not answer within <n> s" for their time-out.
                const auto timedOut = [&] {
                    return outcome.error.contains(QLatin1String("timed out")) ||
                           outcome.error.contains(QLatin1String("did not answer within"));
                };
                // Over TLS each small piece the server writes is a record of its own, whose
                // overhead counts as framing: that bound may come before the body's.
                const bool recordOverhead = transport == HostileServer::Transport::tls &&
                                            hostile.answer.repeat.size() < 64 &&
                                            outcome.error.contains(QLatin1String("head and framing are too large"));
                const bool named = outcome.error.contains(part, Qt::CaseInsensitive) || recordOverhead ||
                                   ((hostile.capOrDeadline || hostile.slow) && timedOut());
                EXPECT_TRUE(named) << "expected \"" << part.toStdString() << "\" in: " << outcome.error.toStdString();
            }
            if (!hostile.answer.close) {
                EXPECT_TRUE(test::waitUntil([&] { return server.clientWentAway(); }, 10'000))
                    << "the connection stayed open";
            }
        }
        const Outcome next = path.call(server, 60'000);
        EXPECT_TRUE(next.answered) << "the next call failed: " << next.error.toStdString();
    }
}

std::vector<Param> allParams() {
    std::vector<Param> out;
    for (int i = 0; i < paths().size(); ++i)
        for (const auto t : {HostileServer::Transport::plain, HostileServer::Transport::tls}) out.push_back({i, t});
    return out;
}

INSTANTIATE_TEST_SUITE_P(EveryPath, HostileAnswers, testing::ValuesIn(allParams()), nameOf);

}  // namespace
}  // namespace qn
