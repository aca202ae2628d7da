/*
 * Exercises the update check from its rules up to whole runs. Version comparison and answer
 * parsing are called directly, while the other tests mostly run check() against a local replay
 * server and read availableUpdate() afterwards. A check sends a GET for /api/version under the
 * base address and takes up an offer that is well formed, newer than the installed version and not
 * dismissed. A failed or unsuitable answer leaves an earlier offer in place. Dismissals live in
 * QSettings and the fallback address in an environment variable, both of which outlive a checker,
 * so the fixture clears them.
 */
#include <gtest/gtest.h>

#include <QSettings>
#include <QTimer>

#include "app/update/UpdateChecker.h"
#include "support/AwaitTask.h"
#include "support/ReplayServer.h"

namespace qn::test {
namespace {

TEST(UpdateVersions, ComparesDecimalPiecesPositionByPosition) {
    struct Case {
        const char* candidate;
        const char* current;
        bool newer;
    };
    // Pieces that are not whole numbers are left out and the later ones move up: "1.beta.3"
    // becomes 1, 3 and beats 1, 2, while "2.0-beta" becomes just 2 and equals "2.0". Missing
    // pieces count as zero, so "1.2" and "1.2.0" are equal. Pieces compare as numbers, which puts
    // 1.10.0 above 1.9.9, and a leading plus sign is accepted.
    const std::vector<Case> cases{
        {"0.4.0", "0.3.9", true},    {"1.2.0", "1.2", false},     {"1.2", "1.2.0", false},
        {"1.2.1", "1.2.0", true},    {"1.9.9", "1.10.0", false},  {"1.10.0", "1.9.9", true},
        {"2.0-beta", "1.9", true},   {"2.0-beta", "2.0", false},  {"1.2.3-beta", "1.2", false},
        {"1.beta.3", "1.2", true},   {"1..2", "1.2", false},      {"0.0.1", "0.0.0", true},
        {"", "0.0.0", false},        {"+1", "0.9", true},         {"-1", "0", false},
        {"1.2.3", "1.2.3", false},   {"10", "9.99.99", true},     {"1.0.0.1", "1", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UpdateChecker::isNewer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
    }
}

// Unknown keys such as "other" and "extra" are ignored, so the endpoint can add fields without
// breaking older programs.
TEST(UpdateAnswers, OnlyAWellFormedOfferWithAWebLinkCounts) {
    const auto offer = UpdateChecker::parseAnswer(
        R"({"other":1,"pro":{"version":"0.4.0","download_url":"https://example.org/get?x=1","release_notes":"Fixes","extra":true}})");
    ASSERT_TRUE(offer.has_value());
    EXPECT_EQ(offer->version, "0.4.0");
    EXPECT_EQ(offer->downloadURL, QUrl("https://example.org/get?x=1"));
    EXPECT_EQ(offer->releaseNotes, "Fixes");
    EXPECT_EQ(UpdateChecker::parseAnswer(R"({"pro":{"version":"1","download_url":"http://h/d","release_notes":7}})")->releaseNotes,
              QString()) << "notes that are not text read as empty";

    // One bad field refuses the whole answer; there is no partial offer. A version given as the
    // number 9 is not turned into text, and a link must be absolute with a web scheme, which rules
    // out the file, javascript and apt rows. The truncated row has all its fields but lacks the
    // closing braces.
    const std::vector<std::pair<const char*, QByteArray>> refused{
        {"not JSON", "<html>oops</html>"},
        {"a JSON array", R"([{"pro":{}}])"},
        {"no pro", R"({"free":{"version":"9","download_url":"https://e/d"}})"},
        {"pro not an object", R"({"pro":"9.0"})"},
        {"version missing", R"({"pro":{"download_url":"https://e/d"}})"},
        {"version a number", R"({"pro":{"version":9,"download_url":"https://e/d"}})"},
        {"link missing", R"({"pro":{"version":"9"}})"},
        {"link not a URL", R"({"pro":{"version":"9","download_url":"http://exa mple/%zz"}})"},
        {"link relative", R"({"pro":{"version":"9","download_url":"/download"}})"},
        {"file link", R"({"pro":{"version":"9","download_url":"file:///etc/passwd"}})"},
        {"javascript link", R"({"pro":{"version":"9","download_url":"javascript:alert%281%29"}})"},
        {"desktop handler link", R"({"pro":{"version":"9","download_url":"apt:evil"}})"},
        {"truncated", R"({"pro":{"version":"9","download_url":"https://e/d")"},
    };
    for (const auto& [label, body] : refused) {
        EXPECT_FALSE(UpdateChecker::parseAnswer(body).has_value()) << label;
    }
}

class UpdateCheckerTest : public ::testing::Test {
protected:
    void SetUp() override { QSettings().clear(); }
    void TearDown() override {
        QSettings().clear();
        // The variable belongs to the process, so left set it would give later tests an address
        // they did not ask for.
        qunsetenv("QN_UPDATE_BASE_URL");
    }

    // The default 0.3.9 makes the offer 0.4.0 newer and 0.1.0 older. The short timeout keeps a
    // failing check from holding up the run.
    UpdateChecker::Options options(const QString& installed = QStringLiteral("0.3.9")) {
        UpdateChecker::Options o;
        o.baseURL = server_.baseUrl().toString();
        o.installedVersion = installed;
        o.timeoutMs = 2000;
        return o;
    }
    void answer(const QByteArray& body) {
        // The body is captured by value because the handler runs later, after the argument is
        // gone.
        server_.setHandler([body](const RecordedRequest&) { return ReplayResponse::withStatus(200, body); });
    }
    static QByteArray offer(const char* version) {
        // The text ends in two closing braces. The oversized answers below cut off those two
        // characters to add one more field.
        return QByteArray(R"({"pro":{"version":")") + version + R"(","download_url":"https://example.org/d"}})";
    }

    ReplayServer server_;
};

TEST_F(UpdateCheckerTest, OffersANewerVersionUntilItIsDismissed) {
    answer(offer("0.4.0"));
    UpdateChecker checker(options());
    int changes = 0;
    QObject::connect(&checker, &UpdateChecker::availableUpdateChanged, [&] { ++changes; });
    awaitTask(checker.check());
    ASSERT_TRUE(checker.availableUpdate().has_value());
    EXPECT_EQ(checker.availableUpdate()->version, "0.4.0");
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(server_.requests().size(), 1);
    EXPECT_EQ(server_.requests().first().method, "GET");
    EXPECT_EQ(server_.requests().first().path, "/api/version");

    // Dismissing drops the offer at once and stores a key that contains the version, so only that
    // version is silenced.
    checker.dismiss();
    EXPECT_FALSE(checker.availableUpdate().has_value());
    EXPECT_TRUE(QSettings().value("update_dismissed_0.4.0").toBool());

    // Restarted: the dismissed version is not offered again, a later one is.
    UpdateChecker restarted(options());
    // A new checker shares nothing with the first but the settings, so the missing offer shows
    // that the dismissal was read back from there.
    awaitTask(restarted.check());
    EXPECT_FALSE(restarted.availableUpdate().has_value());
    answer(offer("0.4.1"));
    awaitTask(restarted.check());
    ASSERT_TRUE(restarted.availableUpdate().has_value());
    EXPECT_EQ(restarted.availableUpdate()->version, "0.4.1");
}

TEST_F(UpdateCheckerTest, BadAnswersChangeNothingAndKeepAnEarlierOffer) {
    answer(offer("0.4.0"));
    UpdateChecker checker(options());
    awaitTask(checker.check());
    ASSERT_TRUE(checker.availableUpdate().has_value());

    // The bad link, huge and cut off rows carry versions above 0.4.0, so taking one up by mistake
    // would show as a changed version. The huge answer is valid JSON with a good link and 204800
    // bytes of padding, which leaves its size as the only reason to refuse it.
    const std::vector<std::pair<const char*, ReplayResponse>> answers{
        {"not JSON", ReplayResponse::withStatus(200, "<html></html>", "text/html")},
        {"no pro", ReplayResponse::withStatus(200, R"({"free":{}})")},
        {"bad link", ReplayResponse::withStatus(200, R"({"pro":{"version":"0.5.0","download_url":"ftp://e/d"}})")},
        {"huge", ReplayResponse::withStatus(200, offer("0.6.0").chopped(2) + ",\"pad\":\"" + QByteArray(200 * 1024, 'x') + "\"}}")},
        {"cut off", ReplayResponse::withStatus(200, offer("0.7.0")).cutAfter(20)},
        {"older", ReplayResponse::withStatus(200, offer("0.1.0"))},
    };
    for (const auto& [label, response] : answers) {
        server_.setHandler([r = response](const RecordedRequest&) { return r; });
        awaitTask(checker.check());
        ASSERT_TRUE(checker.availableUpdate().has_value()) << label;
        EXPECT_EQ(checker.availableUpdate()->version, "0.4.0") << label;
    }

    // The loop above would look the same if a refused answer merely failed to replace the old
    // offer. This checker has no earlier offer, so it must end with none.
    UpdateChecker fresh(options());
    server_.setHandler([](const RecordedRequest&) {
        return ReplayResponse::withStatus(200, offer("0.6.0").chopped(2) + ",\"pad\":\"" + QByteArray(200 * 1024, 'x') + "\"}}");
    });
    awaitTask(fresh.check());
    EXPECT_FALSE(fresh.availableUpdate().has_value()) << "an answer over the read cap is dropped";
}

TEST_F(UpdateCheckerTest, AStalledEndpointTimesOutAndACancelEndsTheCheckAtOnce) {
    // The answer starts with one byte and then stays open, so the check is left waiting in the
    // middle of a body, not for a connection.
    server_.setHandler([](const RecordedRequest&) {
        ReplayResponse r;
        r.chunks = {ReplayChunk{"{"}};
        return r.holdOpen();
    });
    UpdateChecker::Options o = options();
    o.timeoutMs = 300;
    UpdateChecker checker(o);
    awaitTask(checker.check(), 5000);
    EXPECT_FALSE(checker.availableUpdate().has_value());

    // One minute is far beyond the 5000 ms that awaitTask allows, so only the cancel can end this
    // check in time. The timer cancels its own copy of the token, which works because copies share
    // their state.
    o.timeoutMs = 60000;
    UpdateChecker patient(o);
    CancelToken cancel;
    QTimer::singleShot(100, [cancel]() mutable { cancel.cancel(); });
    awaitTask(patient.check(cancel), 5000);
    EXPECT_FALSE(patient.availableUpdate().has_value());
}

TEST_F(UpdateCheckerTest, WithoutAConfiguredAddressNoRequestIsMade) {
    // With 0.0.1 installed, the offer of 0.4.0 would be taken up if a request were made.
    UpdateChecker::Options o;
    o.installedVersion = "0.0.1";
    UpdateChecker unconfigured(o);
    EXPECT_TRUE(unconfigured.endpointURL().isEmpty());
    awaitTask(unconfigured.check());
    EXPECT_FALSE(unconfigured.availableUpdate().has_value());

    // The environment names the address when the options do not.
    answer(offer("0.4.0"));
    // The added slash checks the joining of address and path, which must still give /api/version
    // without a doubled slash.
    qputenv("QN_UPDATE_BASE_URL", (server_.baseUrl().toString() + "/").toUtf8());
    UpdateChecker fromEnvironment(o);
    EXPECT_EQ(fromEnvironment.endpointURL().path(), "/api/version");
    awaitTask(fromEnvironment.check());
    EXPECT_TRUE(fromEnvironment.availableUpdate().has_value());
    // One request in all: it belongs to the checker configured by the environment, so the
    // unconfigured one sent none.
    EXPECT_EQ(server_.requests().size(), 1);

    qputenv("QN_UPDATE_BASE_URL", "ftp://127.0.0.1/");
    EXPECT_TRUE(UpdateChecker(o).endpointURL().isEmpty()) << "only http and https endpoints";
}

TEST_F(UpdateCheckerTest, TheInstalledVersionIsTheProjectVersion) {
    // No options are given, so the version has to come from the build. The test names no exact
    // number and need not change with each release.
    UpdateChecker checker;
    EXPECT_FALSE(checker.installedVersion().isEmpty());
    EXPECT_NE(checker.installedVersion(), "0.0.0");
}

}  // namespace
}  // namespace qn::test
