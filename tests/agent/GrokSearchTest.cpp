/*
 * Checks the search client from the request it sends to the text shown for its result. Most
 * network cases queue a canned reply on a local server, run a search to its end and then inspect
 * both the outcome and the request the server recorded. The parsing and formatting cases skip the
 * network and call parseResponse or formatted directly. Failures are told apart by type:
 * GrokSearchError for a reply that came but is no answer, TransportError for a transfer that broke
 * or timed out, and CancelledError for a cancelled wait.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>

#include "agent/services/GrokSearchClient.h"
#include "agent/turns/Network.h"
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
using SearchKind = GrokSearchError::Kind;

// Also planted in an error body and searched for in the resulting message, so it must be a string
// that turns up nowhere else in the replies.
const QString kGrokKey = QStringLiteral("xai-test-SECRET-0123456789");

// Returns the error so that a test can look at its kind and message. If parsing succeeds there is
// nothing to return: the failure is recorded and the throw ends the test. An exception of another
// type passes through to the test framework.
GrokSearchError parseFailure(const QByteArray& body) {
    try {
        GrokSearchClient::parseResponse(body);
    } catch (const GrokSearchError& e) {
        return e;
    }
    ADD_FAILURE() << "parsed without error";
    throw std::runtime_error("no failure");
}

class GrokSearchTest : public ::testing::Test {
protected:
    // Must stay declared before the client, whose initialiser asks it for its address; members are
    // built in declaration order. The framework makes a new fixture for each test, so queued
    // replies and recorded requests do not carry over.
    ReplayServer server;
    GrokSearchClient client{kGrokKey, server.baseUrl(), 5000};
};

TEST_F(GrokSearchTest, RequestAsksTheModelWithTheChosenSearchTool) {
    struct Case {
        GrokSearchSource source;
        QString toolType;
    };
    for (const Case& c : {Case{GrokSearchSource::web, "web_search"}, Case{GrokSearchSource::x, "x_search"}}) {
        SCOPED_TRACE(c.toolType.toStdString());
        server.enqueue(ReplayResponse::withStatus(200, serviceData("search_web.json")));
        // Outer spaces, quotes, a line break and non-ASCII letters are all there to show that the
        // query arrives unaltered: trimming or wrong escaping would break the comparison below.
        const QString query = QStringLiteral("  what's new in \"Rust\" 1.80?\n café ✓ ");
        awaitTask(client.search(query, c.source, "grok-4.3"));

        // The server keeps the requests of earlier rounds too, so the one just made is the last.
        const test::RecordedRequest& r = server.requests().last();
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, "/v1/responses");
        EXPECT_EQ(r.header("authorization"), QByteArray("Bearer " + kGrokKey.toUtf8()));
        EXPECT_EQ(r.header("content-type"), QByteArray("application/json"));
        // The line break in the query is escaped inside a JSON string, so a raw one could only
        // come from indented output.
        EXPECT_FALSE(r.body.contains('\n')) << "the body is not compact";
        const QJsonObject expected{
            {"model", "grok-4.3"},
            {"tools", QJsonArray{QJsonObject{{"type", c.toolType}}}},
            {"input", QJsonArray{QJsonObject{{"role", "user"}, {"content", query}}}},
        };
        // Compares whole objects, so an extra field in the request fails as surely as a missing
        // one.
        EXPECT_EQ(r.json(), expected);
    }
}

TEST_F(GrokSearchTest, AnswerAndCitationsComeFromTheMessageOnly) {
    server.enqueue(ReplayResponse::withStatus(200, serviceData("search_web.json")));
    const GrokSearchResult result = awaitTask(client.search("rust", GrokSearchSource::web, "grok-4.3"));
    // Two text parts joined with nothing between them; the reasoning and the search
    // call (and its annotations) contribute nothing.
    EXPECT_EQ(result.answer,
              QString::fromUtf8("Rust 1.80 was released on 25 July 2024. It stabilised LazyCell "
                                "and LazyLock — café ✓."));
    const QString blog = "https://blog.rust-lang.org/2024/07/25/Rust-1.80.0.html";
    // The parsed list keeps duplicates and empty titles as they came. Folding them is left to
    // formatted(), which turns these four citations into three numbered sources below.
    EXPECT_EQ(result.citations, (QList<GrokSearchCitation>{
                                    {blog, "Announcing Rust 1.80.0"},
                                    {blog, "Announcing Rust 1.80.0"},
                                    {"https://releases.rs/docs/1.80.0/", ""},
                                    {"https://doc.rust-lang.org/std/cell/struct.LazyCell.html", ""},
                                }));
    EXPECT_EQ(result.formatted(),
              result.answer +
                  "\n\n---\nSources:\n"
                  "[1] Announcing Rust 1.80.0 — " +
                  blog +
                  "\n"
                  "[2] https://releases.rs/docs/1.80.0/ — https://releases.rs/docs/1.80.0/\n"
                  "[3] https://doc.rust-lang.org/std/cell/struct.LazyCell.html — "
                  "https://doc.rust-lang.org/std/cell/struct.LazyCell.html");
}

TEST(GrokSearchParse, LenientInsideTheMessage) {
    struct Case {
        const char* name;
        QByteArray body;
        QString answer;
        int citations;
    };
    // Bad parts are dropped at different depths. One non-object element costs its whole content
    // list, so "lost" goes although it was well formed, while a bad text costs only itself and its
    // citation still counts. In each case a usable text remains, which is what keeps the reply
    // from being an error.
    const QList<Case> cases = {
        {"content of another form counts as empty",
         R"({"output":[{"type":"message","content":"text"},{"type":"message","content":[{"type":"output_text","text":"ok"}]}]})",
         "ok", 0},
        {"content with a non-object element counts as empty",
         R"({"output":[{"type":"message","content":[{"type":"output_text","text":"lost"},7]},
                       {"type":"message","content":[{"type":"output_text","text":"kept"}]}]})",
         "kept", 0},
        {"a text that is not a string adds nothing, its annotations still count",
         R"({"output":[{"type":"message","content":[{"type":"output_text","text":5,"annotations":[{"type":"url_citation","url":"https://a"}]},
                                                     {"type":"output_text","text":"b"}]}]})",
         "b", 1},
        {"annotations of another form count as empty",
         R"({"output":[{"type":"message","content":[{"type":"output_text","text":"t","annotations":{"type":"url_citation","url":"https://a"}}]}]})",
         "t", 0},
        {"an url that is not a string counts as empty and is dropped",
         R"({"output":[{"type":"message","content":[{"type":"output_text","text":"t","annotations":[{"type":"url_citation","url":3,"title":"x"}]}]}]})",
         "t", 0},
        {"items without a type are skipped",
         R"({"output":[{"content":[{"type":"output_text","text":"no"}]},{"type":"message","content":[{"type":"output_text","text":"yes"}]}]})",
         "yes", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GrokSearchResult result = GrokSearchClient::parseResponse(c.body);
        EXPECT_EQ(result.answer, c.answer);
        EXPECT_EQ(result.citations.size(), c.citations);
    }
}

TEST(GrokSearchParse, RepliesWithoutAnAnswerAreMalformed) {
    const QByteArray whole = serviceData("search_web.json");
    // Strictness lies in the outer structure: a non-object directly in "output" spoils the reply
    // even beside a good message, whereas one inside a message's content does not. The last two
    // cases parse well but leave no text, and citations alone do not make an answer.
    const QList<QPair<const char*, QByteArray>> cases = {
        {"not JSON", "<html>Bad gateway</html>"},
        {"empty body", ""},
        {"cut in half", whole.left(whole.size() / 2)},
        {"top level array", R"([{"output":[]}])"},
        {"no output", R"({"id":"resp_1","status":"completed"})"},
        {"output is an object", R"({"output":{"type":"message"}})"},
        {"output holds a non-object",
         R"({"output":[{"type":"message","content":[{"type":"output_text","text":"hi"}]},"x"]})"},
        {"empty output", R"({"output":[]})"},
        {"no message item", R"({"output":[{"type":"web_search_call","status":"completed"}]})"},
        {"citations but no text", serviceData("search_citations_only.json")},
        {"null text", R"({"output":[{"type":"message","content":[{"type":"output_text","text":null}]}]})"},
    };
    for (const auto& [name, body] : cases) {
        SCOPED_TRACE(name);
        const GrokSearchError e = parseFailure(body);
        // Every cause gives the same kind and message, so a caller cannot tell broken JSON from a
        // reply without text.
        EXPECT_EQ(e.kind(), SearchKind::malformedResponse);
        EXPECT_EQ(e.message(), "Unexpected response format from xAI API");
    }
}

TEST_F(GrokSearchTest, OnlyStatus200Succeeds) {
    const QByteArray long429 = serviceData("search_error_429.json");
    // Guards the 429 case below: with a short body, the check that long bodies are kept whole
    // would prove little.
    ASSERT_GT(long429.size(), 200);
    struct Case {
        int status;
        QByteArray body;
        QString described;  // the body part of the description
    };
    // The 201 reply carries a body that would parse as an answer under 200, so the status alone
    // decides. Each invalid UTF-8 byte of the 500 body becomes one replacement character, and the
    // 401 body shows the key being blanked out when the service echoes it.
    const QList<Case> cases = {
        // Not shortened, whatever its length.
        {429, long429, QString::fromUtf8(long429)},
        {201, serviceData("search_web.json"), QString::fromUtf8(serviceData("search_web.json"))},
        {204, "", ""},
        {500, "upstream \xff\xfe broken", QString::fromUtf8("upstream \uFFFD\uFFFD broken")},
        {401, ("Incorrect API key provided: " + kGrokKey).toUtf8(), "Incorrect API key provided: [redacted]"},
        {302, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        ReplayResponse response = ReplayResponse::withStatus(c.status, c.body);
        // The target is on the same server, so a followed redirect would show up as a second
        // recorded request.
        if (c.status == 302) response.header("Location", "/v1/responses/elsewhere");
        server.enqueue(response);
        // Requests pile up over the loop, so the count is taken anew for each case and compared
        // with one more afterwards.
        const qsizetype before = server.requests().size();
        const GrokSearchError e =
            failureOf<GrokSearchError>(client.search("q", GrokSearchSource::x, "grok-4.3"));
        EXPECT_EQ(e.kind(), SearchKind::httpError);
        EXPECT_EQ(e.status(), c.status);
        EXPECT_EQ(e.body(), c.described);
        EXPECT_EQ(e.message(), QStringLiteral("xAI API returned HTTP %1: ").arg(c.status) + c.described);
        EXPECT_FALSE(e.message().contains(kGrokKey));
        EXPECT_EQ(server.requests().size(), before + 1) << "one request, no retry or redirect";
    }
}

TEST_F(GrokSearchTest, CutOffReplyIsAnErrorNotAnAnswer) {
    // A body that announces its length and arrives short is a transfer failure.
    ReplayResponse counted = ReplayResponse::withStatus(200, serviceData("search_web.json"));
    // The announced length is that of the whole body, which lets the client notice that only part
    // of it came.
    server.enqueue(counted.cutAfter(900));
    const TransportError e = failureOf<TransportError>(client.search("q", GrokSearchSource::web, "grok-4.3"));
    EXPECT_TRUE(e.message().startsWith("Network error: ")) << e.what();

    // A chunked body has no length to count; Qt may take its cut for a clean end. The
    // reply is then incomplete JSON, which is still no answer.
    ReplayResponse chunked = ReplayResponse::withStatus(200, serviceData("search_web.json"));
    chunked.framing = ReplayResponse::Framing::chunked;
    server.enqueue(chunked.cutAfter(900));
    // Both error types are accepted, since which one appears depends on how the cut is reported.
    // Only a returned result fails the test.
    try {
        const GrokSearchResult result = awaitTask(client.search("q", GrokSearchSource::web, "grok-4.3"));
        ADD_FAILURE() << "a cut reply gave an answer: " << result.answer.toStdString();
    } catch (const TransportError&) {
    } catch (const GrokSearchError& error) {
        EXPECT_EQ(error.kind(), SearchKind::malformedResponse);
    }
}

TEST_F(GrokSearchTest, KeyWithALineBreakIsNeverSent) {
    // Put into a header as it stands, this key would end its line and start a second header.
    const GrokSearchClient broken(kGrokKey + "\r\nX-Injected: yes", server.baseUrl(), 5000);
    const Error e = failureOf<Error>(broken.search("q", GrokSearchSource::web, "grok-4.3"));
    EXPECT_EQ(e.message(),
              "The xAI API key contains a line break or another control character. Enter it again in "
              "Settings \u2192 API Keys.");
    // The refusal has to come before anything is transmitted; an error raised after sending would
    // leave a request here.
    EXPECT_TRUE(server.requests().isEmpty());
}

// The listening socket lets clients connect, but nothing here ever reads or answers, so a search
// can end only by its own timeout or by cancelling.
TEST(GrokSearchWait, SilentServerTimesOutAndCancelEndsTheWait) {
    QTcpServer silent;
    // Port 0 lets the system pick a free port, which is read back for the address, so parallel
    // runs do not collide.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    const QUrl base(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()));

    const GrokSearchClient quick(kGrokKey, base, 300);
    const TransportError timedOut = failureOf<TransportError>(quick.search("q", GrokSearchSource::web, "m"));
    EXPECT_EQ(timedOut.message(), "Network error: the request timed out");

    CancelToken cancel;
    // The limit of 60'000 is far above the 5000 allowed for the wait, so the client's timeout
    // cannot be what ends it.
    const GrokSearchClient patient(kGrokKey, base, 60'000);  // outlives the search it starts
    // The token is cancelled after the search has been asked for and before its task is awaited;
    // the await must then throw instead of waiting for the server.
    auto task = patient.search("q", GrokSearchSource::web, "m", cancel);
    cancel.cancel();
    EXPECT_THROW(awaitTask(std::move(task), 5000), CancelledError);
}

TEST(GrokSearchFormatted, SourcesListEachAddressOnce) {
    struct Case {
        const char* name;
        QList<GrokSearchCitation> citations;
        QString expected;
    };
    // The first citation of an address supplies the title, and numbers count the lines shown, not
    // the citations: three entries for one address and one for another give [1] and [2], not [1]
    // and [4]. Without citations the answer stands alone, with no separator or heading.
    const QList<Case> cases = {
        {"no citations", {}, "Answer."},
        {"same url three times, then another",
         {{"https://a", "A"}, {"https://a", "A again"}, {"https://a", ""}, {"https://b", "B"}},
         "Answer.\n\n---\nSources:\n[1] A — https://a\n[2] B — https://b"},
        {"empty title shows the url",
         {{"https://c", ""}},
         "Answer.\n\n---\nSources:\n[1] https://c — https://c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The extra parentheses are needed because the preprocessor would otherwise split the
        // macro's arguments at the comma inside the braces.
        EXPECT_EQ((GrokSearchResult{"Answer.", c.citations}.formatted()), c.expected);
    }
}

TEST(GrokSearchDefaults, EndpointIsTheProvidersResponsesAddress) {
    EXPECT_EQ(GrokSearchClient(kGrokKey).endpoint().toString(), "https://api.x.ai/v1/responses");
    // A base address keeps its own path, and its trailing slash does not lead to a doubled one:
    // "/base/" becomes "/base/v1/responses".
    EXPECT_EQ(GrokSearchClient(kGrokKey, QUrl("http://127.0.0.1:9/base/")).endpoint().toString(),
              "http://127.0.0.1:9/base/v1/responses");
    EXPECT_EQ(searchToolType(GrokSearchSource::web), "web_search");
    EXPECT_EQ(searchToolType(GrokSearchSource::x), "x_search");
}

}  // namespace
}  // namespace qn
