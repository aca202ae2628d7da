/*
 * Checks the YouTube search client against local HTTP servers: the query it sends, the videos it
 * reads from the answer and the text of each failure. A test queues an answer, awaits a search and
 * then looks at the last recorded request, so the answer has to be queued first. One test feeds
 * the parser directly, and the last one uses servers that answer too slowly or without end to
 * check the time and size bounds.
 */
#include <gtest/gtest.h>

#include <QUrlQuery>

#include "agent/turns/Network.h"
#include "ingest/YouTubeSearchClient.h"
#include "support/AwaitTask.h"
#include "support/HostileServer.h"
#include "support/Thrown.h"
#include "support/ReplayServer.h"

namespace qn {
namespace {

using test::awaitTask;
using test::ReplayResponse;
using test::ReplayServer;

// Two of the four items survive. The channel has no videoId and vid2 has no title, so both are
// dropped; vid3 stays, with its numeric channelTitle read as empty.
const QByteArray kItems = R"json({"kind":"youtube#searchListResponse","items":[
 {"id":{"kind":"youtube#video","videoId":"vid1"},"snippet":{"title":"First","channelTitle":"Chan","description":"short"}},
 {"id":{"kind":"youtube#channel","channelId":"UC1"},"snippet":{"title":"A channel"}},
 {"id":{"videoId":"vid2"},"snippet":{"description":"no title"}},
 {"id":{"videoId":"vid3"},"snippet":{"title":"Third","channelTitle":7}}
]})json";

// Returns the search error for the caller to compare. Without an error it records a failure and
// then throws, as there is no value to return.
YouTubeSearchError searchFailure(const YouTubeSearchClient& client) {
    try {
        awaitTask(client.search("q", 10));
    } catch (const YouTubeSearchError& e) {
        return e;
    }
    ADD_FAILURE() << "no error";
    throw std::runtime_error("no error");
}

class YouTubeSearchTest : public ::testing::Test {
protected:
    // Must stay above the client, whose initializer asks the server for its address.
    ReplayServer server;
    // The key is made of characters that have a meaning in a query, so it arrives intact only if
    // it is encoded.
    YouTubeSearchClient client{"key+/=&1", server.baseUrl()};
};

TEST_F(YouTubeSearchTest, SendsTheQueryItemsAndReadsTheVideos) {
    struct Count {
        qint64 asked;
        QString sent;
    };
    // The count is held between 1 and 25: 0 and -5 are sent as 1, and 50 as 25.
    for (const Count& c : {Count{0, "1"}, Count{-5, "1"}, Count{10, "10"}, Count{50, "25"}}) {
        server.enqueue(ReplayResponse::withStatus(200, kItems));
        const QList<YouTubeSearchResult> results = awaitTask(client.search(" rust & go = 100% + more ", c.asked));
        // The server keeps its requests across the loop, so the last one belongs to this search.
        const test::RecordedRequest& r = server.requests().last();
        EXPECT_EQ(r.method, "GET");
        // The record holds only path and query; the invented host makes it a full URL that QUrl
        // can take apart.
        const QUrl url(QString::fromLatin1("http://x" + r.path));
        EXPECT_EQ(url.path(), "/youtube/v3/search");
        QStringList names;
        for (const auto& [name, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) names << name;
        // Comparing the whole list also catches a parameter sent twice, or one split off by an
        // ampersand in the search text.
        EXPECT_EQ(names, QStringList({"part", "type", "q", "maxResults", "key"}));
        const QUrlQuery q(url);
        EXPECT_EQ(q.queryItemValue("part"), "snippet");
        EXPECT_EQ(q.queryItemValue("type"), "video");
        EXPECT_EQ(q.queryItemValue("q", QUrl::FullyDecoded), " rust & go = 100% + more ");
        EXPECT_EQ(q.queryItemValue("maxResults"), c.sent);
        EXPECT_EQ(q.queryItemValue("key", QUrl::FullyDecoded), "key+/=&1");

        ASSERT_EQ(results.size(), 2);
        EXPECT_EQ(results[0], (YouTubeSearchResult{"vid1", "First", "Chan", "https://www.youtube.com/watch?v=vid1", "short"}));
        EXPECT_EQ(results[1], (YouTubeSearchResult{"vid3", "Third", "", "https://www.youtube.com/watch?v=vid3", ""}));
    }
}

TEST_F(YouTubeSearchTest, FailuresHaveTheirTexts) {
    struct Case {
        ReplayResponse response;
        QString text;
    };
    // A 403 gives the quota text whatever its body says, and other statuses quote the body, of
    // which nothing remains when it is not valid UTF-8. A 200 that cannot be read is reported with
    // code 0, also when items holds something other than objects.
    const std::vector<Case> cases{
        {ReplayResponse::withStatus(403, R"({"error":{"code":403,"message":"whatever"}})"),
         "YouTube API quota exceeded (10,000 units/day free limit)."},
        {ReplayResponse::withStatus(400, R"({"error":{"code":400,"message":"bad"}})"),
         R"(YouTube search failed (400): {"error":{"code":400,"message":"bad"}})"},
        {ReplayResponse::withStatus(500, "\xff\xfe"), "YouTube search failed (500): "},
        {ReplayResponse::withStatus(200, R"({"kind":"x"})"), "YouTube search failed (0): unexpected response format"},
        {ReplayResponse::withStatus(200, R"({"items":[1,2]})"), "YouTube search failed (0): unexpected response format"},
        {ReplayResponse::withStatus(200, "not json"), "YouTube search failed (0): unexpected response format"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        server.enqueue(c.response);
        EXPECT_EQ(searchFailure(client).message(), c.text);
    }
    // An empty list is a valid answer with no results, unlike a missing one.
    server.enqueue(ReplayResponse::withStatus(200, R"({"items":[]})"));
    EXPECT_TRUE(awaitTask(client.search("q", 5)).isEmpty());

    // An empty key is refused before anything is sent, so the request count must not move.
    const int sent = static_cast<int>(server.requests().size());
    EXPECT_EQ(searchFailure(YouTubeSearchClient("", server.baseUrl())).message(),
              "No YouTube API key. Add it in Settings → API Keys.");
    EXPECT_EQ(server.requests().size(), sent);
}

TEST(YouTubeSearchParseTest, SnippetIsTwoHundredCharacters) {
    QString description;
    // Even positions add one UTF-16 unit, odd ones two (e and a combining accent). The first 200
    // visible characters are thus 100 * 1 + 100 * 2 = 300 units, so a cut at 200 units would fail.
    for (int i = 0; i < 250; ++i) description += (i % 2 ? QStringLiteral("e\u0301") : QStringLiteral("a"));
    const QByteArray body = QStringLiteral(R"({"items":[{"id":{"videoId":"v"},"snippet":{"title":"t","description":"%1"}}]})")
                                .arg(description)
                                .toUtf8();
    const auto results = YouTubeSearchClient::parseResponse(body);
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].descriptionSnippet, description.left(300));
}

// An answer that comes a byte a second ends at the search's deadline; one without end
// stops at the cap. Either way the connection is closed.
TEST(YouTubeSearchBoundsTest, ASlowOrEndlessAnswerEnds) {
    {
        test::HostileServer slow({test::endlessBody("application/json", test::Pace::trickle, 1 << 20)});
        const YouTubeSearchClient client("key", QUrl(QStringLiteral("http://127.0.0.1:%1").arg(slow.port())), 1500);
        // The 1500 ms deadline comes out as a transport error, not as a search error.
        const TransportError e = test::thrownBy<TransportError>([&] { awaitTask(client.search("q", 5), 20'000); });
        EXPECT_EQ(e.message(), "Network error: the request timed out");
        EXPECT_TRUE(test::waitUntil([&] { return slow.clientWentAway(); }, 5000));
    }
    {
        // Announces 1 GiB, far above the 8 MiB cap, so the client has to stop in the middle.
        test::HostileServer flood({test::endlessBody("application/json", test::Pace::flood, qint64(1) << 30)});
        const YouTubeSearchClient client("key", QUrl(QStringLiteral("http://127.0.0.1:%1").arg(flood.port())));
        const YouTubeSearchError e = test::thrownBy<YouTubeSearchError>([&] { awaitTask(client.search("q", 5), 60'000); });
        EXPECT_EQ(e.message(), "YouTube search failed (0): the answer is larger than 8 MiB");
        EXPECT_TRUE(test::waitUntil([&] { return flood.clientWentAway(); }, 5000));
        // Some bytes beyond the cap are already in socket buffers when the client closes, hence
        // the allowance.
        EXPECT_LT(flood.sent(), YouTubeSearchClient::kMaxAnswerBytes + test::kOvershoot);
    }
}

}  // namespace
}  // namespace qn
