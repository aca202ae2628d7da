// The web and X search tools against a replay server standing in for the search service.

#include "ToolServerFixture.h"
#include "config/Config.h"
#include "support/ReplayServer.h"

namespace qn {
namespace {

using test::ReplayResponse;
using test::ReplayServer;

// Serves twice: the request must carry it in the authorization header, and an error text must not
// contain it.
const QString kKey = QStringLiteral("xai-tool-test-KEY-42");
const QString kNoKey = QStringLiteral("No xAI API key configured. Add it in Settings → API Keys.");

// Nests the text where the search tools look for it: output, then a message, then its content,
// then an output_text part that also holds the annotations.
QByteArray answerBody(const QString& text, const QJsonArray& annotations = {}) {
    const QJsonObject part{{"type", "output_text"}, {"text", text}, {"annotations", annotations}};
    const QJsonObject message{{"type", "message"}, {"role", "assistant"}, {"content", QJsonArray{part}}};
    return QJsonDocument(QJsonObject{{"output", QJsonArray{message}}}).toJson(QJsonDocument::Compact);
}

QJsonObject citation(const QString& url, const QString& title) {
    return QJsonObject{{"type", "url_citation"}, {"url", url}, {"title", title}};
}

class SearchToolsTest : public test::ToolServerTest {
protected:
    void SetUp() override {
        // The base fixture is set up first because useKey() rebuilds the registry that it
        // provides.
        ToolServerTest::SetUp();
        useKey(kKey);
    }
    // A registry whose search tools reach the replay server with the given stored key.
    void useKey(std::optional<QString> key) {
        AppMCPServerSeams seams;
        seams.searchBaseURL = replay_.baseUrl();
        // The key is captured by value because the loader runs later, when a tool is called and
        // the parameter is gone. The captured this is used for the counter, which lets tests see
        // whether credentials were asked for at all.
        seams.loadCreds = [this, key] {
            ++credLoads_;
            Creds c;
            c.grokAPIKey = key;
            return c;
        };
        rebuild(std::move(seams));
    }

    ReplayServer replay_;
    // Atomic, so the loader may run on a thread other than the test's.
    std::atomic<int> credLoads_{0};
};

TEST_F(SearchToolsTest, EachNameSearchesItsSourceWithTheFixedModel) {
    struct Case {
        const char* tool;
        const char* searchTool;
    };
    const Case cases[] = {{"web.search", "web_search"},
                          {"grok.search_web", "web_search"},
                          {"x.search_posts", "x_search"},
                          {"grok.search_x", "x_search"}};
    // Outer spaces, curly quotes and accented letters show that the query is passed on exactly,
    // neither trimmed nor damaged by encoding.
    const QString query = QStringLiteral("  what's new in Qt 6.4? “quotes” ünïcode  ");
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        replay_.enqueue(ReplayResponse::withStatus(200, answerBody("Answer")));
        EXPECT_EQ(call(c.tool, args({{"query", query}})), (MCPToolResult{"Answer", false}));
        // Each call must send one request, with no retry or extra lookup, so the total rises by
        // exactly one per case.
        ASSERT_EQ(replay_.requests().size(), ++n);
        const auto& req = replay_.requests().last();
        EXPECT_EQ(req.method, "POST");
        EXPECT_EQ(req.path, "/v1/responses");
        EXPECT_EQ(req.header("authorization").value_or(""), ("Bearer " + kKey).toUtf8());
        const QJsonObject body = req.json();
        EXPECT_EQ(body.value("model"), "grok-4.3");
        // Comparing the whole array means that one tool with no further options is accepted, not
        // merely one that includes the right type.
        EXPECT_EQ(body.value("tools").toArray(), (QJsonArray{QJsonObject{{"type", c.searchTool}}}));
        EXPECT_EQ(body.value("input").toArray().at(0).toObject().value("content"), query);
    }
    // The legacy names send exactly what the current names send.
    const auto& r = replay_.requests();
    // Requests 0 and 1 are the two web names, 2 and 3 the two X names, following the order of the
    // cases table. The third comparison guards against all four being the same.
    EXPECT_EQ(r.at(0).body, r.at(1).body);
    EXPECT_EQ(r.at(2).body, r.at(3).body);
    EXPECT_NE(r.at(0).body, r.at(2).body);
    EXPECT_EQ(mutations_.load(), 0);
}

TEST_F(SearchToolsTest, AnswersCarryTheirDistinctSources) {
    replay_.enqueue(ReplayResponse::withStatus(
        200, answerBody("Qt 6.4 shipped.", QJsonArray{citation("https://qt.example/blog", "Qt blog"),
                                                      citation("https://qt.example/blog", "Qt blog again"),
                                                      citation("https://notes.example/6.4", "")})));
    // Three citations give two sources. The repeated address is listed once under its first title,
    // "Qt blog", the numbering has no gap, and an empty title is replaced by the address.
    EXPECT_EQ(ok("web.search", R"({"query":"qt"})"),
              QStringLiteral("Qt 6.4 shipped.\n\n---\nSources:\n[1] Qt blog — https://qt.example/blog\n"
                             "[2] https://notes.example/6.4 — https://notes.example/6.4"));
}

TEST_F(SearchToolsTest, MissingQueryOrKeySendsNothing) {
    // Covers an absent query, an empty one, two of the wrong type and arguments that are not an
    // object. All give the same error.
    for (const QByteArray& a : {QByteArray("{}"), QByteArray(R"({"query":""})"), QByteArray(R"({"query":7})"),
                                QByteArray(R"({"query":null})"), QByteArray("[]")}) {
        EXPECT_EQ(call("web.search", a), (MCPToolResult{"missing argument: query", true})) << a.toStdString();
    }
    // The query is checked before credentials are loaded, so bad arguments never cause a read of
    // the key store.
    EXPECT_EQ(credLoads_.load(), 0);

    // An absent key and an empty one must be treated alike.
    for (const std::optional<QString>& key : {std::optional<QString>(), std::optional<QString>(QString())}) {
        useKey(key);
        EXPECT_EQ(call("x.search_posts", R"({"query":"news"})"), (MCPToolResult{kNoKey, true}));
        EXPECT_EQ(call("grok.search_web", R"({"query":"news"})"), (MCPToolResult{kNoKey, true}));
    }
    EXPECT_TRUE(replay_.requests().isEmpty());
}

TEST_F(SearchToolsTest, ServiceFailuresReachTheModelUnchanged) {
    const QByteArray limited = R"({"error":"credits exhausted"})";
    replay_.enqueue(ReplayResponse::withStatus(429, limited));
    EXPECT_EQ(call("web.search", R"({"query":"q"})"),
              (MCPToolResult{QStringLiteral("xAI API returned HTTP 429: ") + QString::fromUtf8(limited), true}));

    // A success status is not enough: with no message in the output the tool reports an error, not
    // an empty answer.
    replay_.enqueue(ReplayResponse::withStatus(200, R"({"output":[]})"));
    EXPECT_EQ(call("x.search_posts", R"({"query":"q"})"),
              (MCPToolResult{"Unexpected response format from xAI API", true}));

    // The connection ends after ten bytes of the body. The exact error text is left open, so the
    // test asks only that there is one and that it does not reveal the key.
    replay_.enqueue(ReplayResponse::withStatus(200, answerBody("partial")).cutAfter(10));
    const MCPToolResult cut = call("web.search", R"({"query":"q"})");
    EXPECT_TRUE(cut.isError);
    EXPECT_FALSE(cut.content.isEmpty());
    EXPECT_FALSE(cut.content.contains(kKey));
}

// Without a seam the tools read the stored credentials from the keychain; this session's
// keyring holds no xAI key. (Only read here: other tests may read the same service at the
// same time, so none is written.)
TEST_F(SearchToolsTest, StoredCredentialsAreReadFromTheKeychain) {
    // Fails and does not skip, so a run outside the prepared session cannot pass unnoticed.
    if (qgetenv("QN_IN_SERVICES") != "1") {
        GTEST_FAIL() << "keychain tests must run inside scripts/with-services.sh";
    }
    AppMCPServerSeams seams;
    // Only the address is replaced; loadCreds stays unset, which selects the stored credentials.
    seams.searchBaseURL = replay_.baseUrl();
    rebuild(seams);
    // Credentials cached earlier in the process would otherwise be returned in place of what the
    // keychain holds now.
    Config::clearCredentialCaches();
    const Creds stored = Config::loadCreds(Config::configDir(), Config::defaultKeychainService);
    // With a key present the calls below would send requests, so the expected "no key" error could
    // not appear.
    if (stored.grokAPIKey && !stored.grokAPIKey->isEmpty()) GTEST_SKIP() << "the session keyring holds an xAI key";
    EXPECT_EQ(call("web.search", R"({"query":"q"})"), (MCPToolResult{kNoKey, true}));
    EXPECT_EQ(call("grok.search_x", R"({"query":"q"})"), (MCPToolResult{kNoKey, true}));
    EXPECT_TRUE(replay_.requests().isEmpty());
}

}  // namespace
}  // namespace qn
