// Reads on several threads while the writer commits: every read sees one whole
// committed state.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "StoreTestSupport.h"

namespace qn::test {
namespace {

class ConcurrencyTest : public StoreTest {};

TEST_F(ConcurrencyTest, ReadersSeeWholeCommittedStates) {
    constexpr int kFolderCards = 20;
    db_->insertFolder(makeFolder("f", "F"));
    for (int i = 0; i < kFolderCards; ++i) {
        CardRecord c = makeCard(QStringLiteral("f%1").arg(i), "f");
        c.bodyText = "walrus";
        db_->insertCard(c);
    }
    CardRecord growing = makeCard("g");
    db_->insertCard(growing);

    std::atomic<bool> writing{true};
    std::atomic<int> failures{0};
    std::atomic<int> reads{0};
    std::thread writer([&] {
        for (int round = 0; round < 60; ++round) {
            // One transaction flips the flag and re-indexes all twenty cards.
            db_->setFolderPrivate("f", round % 2 == 0);
            // One transaction adds a block, its search text and the time.
            db_->editCard("g", [&](QList<Block>& list) {
                list.append(Block{QStringLiteral("b%1").arg(round), BlockType::Text,
                                  BlockData::text(QStringLiteral("line %1").arg(round)), std::nullopt, std::nullopt});
            });
        }
        writing = false;
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            qsizetype lastBlocks = 0;
            // Keep reading until the writer is done, and at least a few times.
            for (int n = 0; writing || n < 5; ++n) {
                const qsizetype found = db_->searchCards("walrus").size();
                if (found != 0 && found != kFolderCards) ++failures;
                const CardRecord g = *db_->fetchCard("g");
                const QList<Block> list = blocks(g.bodyJSON);
                if (g.bodyText != deriveBodyText(list) || list.size() < lastBlocks) ++failures;
                lastBlocks = list.size();
                ++reads;
            }
        });
    }
    writer.join();
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_GT(reads, 20);
    EXPECT_EQ(blocks(db_->fetchCard("g")->bodyJSON).size(), 60);
    expectIndexConsistent();
}

}  // namespace
}  // namespace qn::test
