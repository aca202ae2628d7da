// An imported document is "pending" only while a formatting of it runs in this program:
// one that was in the block trash as its formatting ended is formatted again as it is put
// back, with its card open all along.

#include <gtest/gtest.h>

#include <atomic>

#include "RunnerReplay.h"
#include "StoreMediaFixture.h"
#include "app/store/ImportService.h"
#include "support/AwaitTask.h"

namespace qn {
namespace {

using test::anthropicReply;
using test::ReplayResponse;

class PendingFormatting : public test::StoreMediaFixture {};

TEST_F(PendingFormatting, ADocumentRestoredAfterItsFormattingEndedIsFormattedAgain) {
    AppStore& store = startWithCard();
    // The first answer comes slowly, after the block went to the trash; the second at once.
    std::atomic<int> requests{0};
    server_.setHandler([&requests](const test::RecordedRequest&) {
        if (requests.fetch_add(1) == 0)
            return ReplayResponse::eventStream(anthropicReply("late answer"), 200, 50);
        return ReplayResponse::eventStream(anthropicReply("# Formatted"));
    });
    test::awaitTask(store.imports().importFile(write("memo.md", "two words")));
    const Block imported = stored().last();
    ASSERT_EQ(imported.metadata->value("format_status"), "pending");
    ASSERT_TRUE(store.deleteBlock(imported.id, cardID_));
    ASSERT_TRUE(test::waitUntil([&] { return !blockWithID(imported.id); }));

    // Its formatting ends with the block in the trash: nothing is written.
    ASSERT_TRUE(test::waitUntil([&] { return !store.imports().formatting(imported.id); }, 30000));
    EXPECT_EQ(requests.load(), 1);
    store.loadBlockTrash();
    ASSERT_EQ(store.trashedBlocks().size(), 1);

    // Put back, it is formatted at once: "pending" only while that runs.
    store.restoreBlock(store.trashedBlocks().first());
    ASSERT_TRUE(test::waitUntil([&] { return blockWithID(imported.id).has_value(); }));
    EXPECT_EQ(settledFormatStatus(imported.id), "done");
    EXPECT_EQ(blockWithID(imported.id)->metadata->value("formatted_md"), "# Formatted");
    EXPECT_EQ(requests.load(), 2);
}

}  // namespace
}  // namespace qn
