// The user's writes under way, which every end of the program waits for or names.

#include <gtest/gtest.h>

#include <QStringList>
#include <thread>
#include <vector>

#include "core/UserWrites.h"

namespace qn {
namespace {

// Each write is named from its start until its entry is left or destroyed, in the order
// the writes began; a moved entry is left once, by its new holder; two writes of one name
// are two. Each start and end is told.
TEST(UserWrites, AWriteIsNamedFromItsStartUntilItLandsOrFails) {
    int told = 0;
    const QMetaObject::Connection counting =
        QObject::connect(&UserWrites::notifier(), &UserWrites::changed, [&told] { ++told; });
    EXPECT_TRUE(UserWrites::underWay().isEmpty());
    EXPECT_EQ(UserWrites::unwritten(), std::nullopt);
    {
        UserWrites::Entry photo = UserWrites::enter("the photo beach.jpg");
        const UserWrites::Entry exporting = UserWrites::enter("the export of Trip.html");
        EXPECT_EQ(UserWrites::underWay(), (QStringList{"the photo beach.jpg", "the export of Trip.html"}));
        const std::optional<Unwritten> left = UserWrites::unwritten();
        ASSERT_TRUE(left);
        ASSERT_EQ(left->writes.size(), 2);
        EXPECT_EQ(left->writes[0].name, "the photo beach.jpg");
        EXPECT_EQ(left->writes[1].name, "the export of Trip.html");
        EXPECT_NE(left->writes[0].id, left->writes[1].id);
        EXPECT_EQ(left->why, "") << "under way, nothing failed";

        UserWrites::Entry moved = std::move(photo);
        photo.leave();  // NOLINT(bugprone-use-after-move): a moved-from entry holds nothing
        EXPECT_EQ(UserWrites::underWay().size(), 2);
        moved.leave();
        moved.leave();
        EXPECT_EQ(UserWrites::underWay(), QStringList{"the export of Trip.html"});

        UserWrites::Entry again = UserWrites::enter("the export of Trip.html");
        EXPECT_EQ(UserWrites::underWay().size(), 2);
        again = UserWrites::Entry();  // replaced: the write it held has ended
        EXPECT_EQ(UserWrites::underWay(), QStringList{"the export of Trip.html"});
    }
    EXPECT_TRUE(UserWrites::underWay().isEmpty());
    EXPECT_EQ(told, 6) << "three starts, three ends";
    QObject::disconnect(counting);
}

// A write's name is singular or plural as its kind says ("the API keys" are), and a try
// that failed gives that write its reason until it lands: never another write, which is
// simply still under way. The words say each write with its own reason.
TEST(UserWrites, AWriteCarriesItsNumberAndWhyItsLastTryFailed) {
    const UserWrites::Entry keys = UserWrites::enter("the API keys", true);
    const UserWrites::Entry photo = UserWrites::enter("the photo a.jpg");
    const UserWrites::Entry transcription = UserWrites::enter("the transcription of the 12.3s recording");
    photo.setFailure("database is locked");
    const std::optional<Unwritten> left = UserWrites::unwritten();
    ASSERT_TRUE(left);
    ASSERT_EQ(left->writes.size(), 3);
    EXPECT_TRUE(left->writes[0].plural);
    EXPECT_FALSE(left->writes[1].plural);
    EXPECT_EQ(left->writes[0].why, "");
    EXPECT_EQ(left->writes[1].why, "database is locked");
    EXPECT_EQ(left->writes[2].why, "") << "still running: no reason of the photo's";
    EXPECT_EQ(left->question(),
              "The API keys, the photo a.jpg and the transcription of the 12.3s recording aren't finished yet.");
    EXPECT_EQ(left->explanation(),
              "The API keys are still under way. The photo a.jpg couldn't be written yet: database is locked. "
              "The transcription of the 12.3s recording is still under way. If you quit now, they are lost. "
              "Keep the window open and they finish by themselves, or are written as soon as the notebook can "
              "be.");
    EXPECT_EQ(left->lostLine(),
              "orvex-note: ending with the API keys (still under way), the photo a.jpg (database is locked) and "
              "the transcription of the 12.3s recording (still under way) not finished: they are lost");
}

// A write that fails for good leaves the writes under way and is kept among the failures
// after a mark, with its reason, for an end that was waiting for it; one that lands is not.
TEST(UserWrites, AWriteThatFailsIsKeptAmongTheFailuresAfterAMark) {
    const quint64 mark = UserWrites::failureMark();
    UserWrites::Entry page = UserWrites::enter("the ingest of http://127.0.0.1:9/slow");
    UserWrites::Entry keys = UserWrites::enter("the API keys", true);
    UserWrites::Entry photo = UserWrites::enter("the photo a.jpg");
    photo.leave();
    page.fail("Network error: Timeout was reached.");
    page.fail("again");  // failed once: the entry holds nothing any more
    keys.fail("");
    EXPECT_TRUE(UserWrites::underWay().isEmpty());
    const QList<UserWrites::Failure> failed = UserWrites::failuresSince(mark);
    ASSERT_EQ(failed.size(), 2);
    EXPECT_EQ(failed[0], (UserWrites::Failure{"the ingest of http://127.0.0.1:9/slow", false,
                                              "Network error: Timeout was reached."}));
    EXPECT_EQ(UserWrites::failedText(failed),
              "The ingest of http://127.0.0.1:9/slow couldn't be finished: Network error: Timeout was reached. "
              "The API keys couldn't be finished.");
    EXPECT_TRUE(UserWrites::failuresSince(UserWrites::failureMark()).isEmpty());
}

// Writes begun and ended on many threads at once all leave.
TEST(UserWrites, WritesOfManyThreadsAllLeave) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 500; ++i) {
                const UserWrites::Entry entry =
                    UserWrites::enter(QStringLiteral("the photo %1-%2.jpg").arg(t).arg(i));
                if (UserWrites::underWay().isEmpty()) ADD_FAILURE() << "its own write is under way";
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_TRUE(UserWrites::underWay().isEmpty());
}

}  // namespace
}  // namespace qn
