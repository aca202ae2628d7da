// Threads, turns and runs.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "StoreTestSupport.h"

namespace qn::test {
namespace {

// Checks how conversations are stored: a thread is found or created for its owner, turns are read
// back by time, and a run is inserted first and finished later. The small builders make records
// with fixed times, and the tests send them through the database object of the shared fixture,
// then look at the rows with raw SQL where the records would hide a difference. The run test
// depends on the fixture clock, so the order of its calls decides the times it expects.
TurnRecord turn(const QString& id, const QString& thread, qint64 ms, std::optional<QString> run = std::nullopt) {
    return TurnRecord{id, thread, "user", "body " + id, std::nullopt, std::nullopt, std::move(run), std::nullopt, at(ms)};
}

// The cost of 0.25 and both times at(0) reappear in the rows after finishRun, except updated_at,
// which shows that finishing leaves the cost and the creation time alone.
RunRecord run(const QString& id) {
    return RunRecord{id, QStringLiteral("t"), "running", QStringLiteral("anthropic/m"), 0, 0, 0, 0, 0.25,
                     std::nullopt, at(0), at(0)};
}

class ConversationsTest : public StoreTest {};

TEST_F(ConversationsTest, OneThreadPerCardAndPerFolder) {
    const QDateTime created = clock_.peek();
    const ThreadRecord first = db_->fetchOrCreateThread("card");
    EXPECT_EQ(first.id.size(), 26);
    EXPECT_EQ(first.cardID, QStringLiteral("card"));
    EXPECT_EQ(first.folderID, std::nullopt);
    EXPECT_EQ(first.title, std::nullopt);
    EXPECT_GE(first.createdAt, created);  // the current time, read when the thread is made
    EXPECT_GE(first.updatedAt, first.createdAt);
    EXPECT_LT(first.updatedAt, clock_.peek());

    // A repeated call only finds the thread: updatedAt stays as it was, so looking a thread up
    // does not count as a change to it.
    const ThreadRecord again = db_->fetchOrCreateThread("card");
    EXPECT_EQ(again.id, first.id);
    EXPECT_EQ(again.createdAt, first.createdAt);
    EXPECT_EQ(again.updatedAt, first.updatedAt);

    const ThreadRecord folder = db_->fetchOrCreateFolderThread("card");  // same text, other kind of owner
    EXPECT_NE(folder.id, first.id);
    EXPECT_EQ(folder.cardID, std::nullopt);
    EXPECT_EQ(folder.folderID, QStringLiteral("card"));
    EXPECT_EQ(db_->fetchOrCreateFolderThread("card").id, folder.id);
    EXPECT_EQ(rawInt("SELECT COUNT(*) FROM threads"), 2);
}

TEST_F(ConversationsTest, SimultaneousCallersGetTheSameThread) {
    std::vector<std::thread> callers;
    // The vector has its full size before a thread starts, and each caller writes only its own
    // slot, so no lock is needed here.
    std::vector<QString> got(8);
    for (int i = 0; i < 8; ++i) {
        callers.emplace_back([&, i] { got[size_t(i)] = db_->fetchOrCreateThread("busy").id; });
    }
    for (std::thread& t : callers) t.join();
    for (const QString& id : got) EXPECT_EQ(id, got[0]);
    // Equal ids alone would not reveal a spare row left by a caller that lost the race, so the
    // rows are counted too.
    EXPECT_EQ(rawInt("SELECT COUNT(*) FROM threads"), 1);
}

TEST_F(ConversationsTest, TurnsComeOldestFirstAndRunDeletesAreExact) {
    // The times 30, 10, 20 differ from both the order of insertion and the order of the ids, so
    // only sorting by time gives early, middle, late.
    db_->insertTurn(turn("late", "t", 30, "r1"));
    db_->insertTurn(turn("early", "t", 10));
    db_->insertTurn(turn("middle", "t", 20, "r2"));
    db_->insertTurn(turn("elsewhere", "other", 5, "r1"));
    QStringList order;
    for (const TurnRecord& t : db_->fetchTurns("t")) order << t.id;
    EXPECT_EQ(order, QStringList({"early", "middle", "late"}));
    EXPECT_THROW(db_->insertTurn(turn("early", "t", 40)), DatabaseError);

    TurnRecord full{"full", "t", "assistant", "text", QStringLiteral("call-1"), QStringLiteral("[{\"id\":1}]"),
                    QStringLiteral("r3"), QStringLiteral("openai/x"), at(50)};
    db_->insertTurn(full);
    const TurnRecord back = db_->fetchTurns("t").last();
    EXPECT_EQ(back.toolCallID, full.toolCallID);
    EXPECT_EQ(back.toolCallsJSON, full.toolCallsJSON);
    EXPECT_EQ(back.modelID, full.modelID);
    EXPECT_EQ(back.createdAt, full.createdAt);

    // The delete goes by run and not by thread: "late" in t and "elsewhere" in the other thread
    // both go, while turns of another run or of no run stay.
    db_->deleteTurnsByRun("r1");
    order.clear();
    for (const TurnRecord& t : db_->fetchTurns("t")) order << t.id;
    EXPECT_EQ(order, QStringList({"early", "middle", "full"}));
    EXPECT_TRUE(db_->fetchTurns("other").isEmpty());
    EXPECT_NO_THROW(db_->deleteTurnsByRun("none"));
}

TEST_F(ConversationsTest, FinishingARunStoresItsOutcome) {
    db_->insertRun(run("ok"));
    db_->insertRun(run("bad"));
    db_->insertRun(run("empty-error"));
    EXPECT_THROW(db_->insertRun(run("ok")), DatabaseError);
    ASSERT_EQ(clock_.peek(), at(1000000));  // the stamps below count on from here
    // Each call takes one clock reading, a millisecond apart: ok gets .000, bad .001, empty-error
    // .002, and the second call for bad .003, which is the time its row keeps.
    db_->finishRun("ok", 100, 200, 30, 40, std::nullopt);
    db_->finishRun("bad", 1, 2, 3, 4, QStringLiteral("overloaded"));
    // The presence of a message decides the status, not its text: an empty string still gives
    // "error" and is stored as '' rather than NULL.
    db_->finishRun("empty-error", 5, 6, 7, 8, QString(""));
    db_->finishRun("bad", 9, 9, 9, 9, QStringLiteral("again"));  // replaces, not adds
    EXPECT_NO_THROW(db_->finishRun("missing", 1, 1, 1, 1, std::nullopt));

    sql::Statement s = raw().prepare(
        "SELECT id, status, input_tokens, output_tokens, cache_read_input_tokens, cache_creation_input_tokens, "
        "quote(error_message), cost_usd, updated_at, created_at FROM runs ORDER BY id");
    QStringList rows;
    while (s.step()) {
        QStringList cells;
        for (int i = 0; i < 10; ++i) cells << s.columnText(i);
        rows << cells.join('|');
    }
    EXPECT_EQ(rows, QStringList({"bad|error|9|9|9|9|'again'|0.25|2024-03-01 12:16:40.003|2024-03-01 12:00:00.000",
                                 "empty-error|error|5|6|7|8|''|0.25|2024-03-01 12:16:40.002|2024-03-01 12:00:00.000",
                                 "ok|finished|100|200|30|40|NULL|0.25|2024-03-01 12:16:40.000|2024-03-01 12:00:00.000"}));
}

TEST(ThreadRecordTest, ANewThreadBelongsToExactlyOneOwner) {
    EXPECT_NO_THROW(ThreadRecord("t", QString("c"), std::nullopt, std::nullopt, at(0), at(0)));
    EXPECT_NO_THROW(ThreadRecord("t", std::nullopt, QString("f"), std::nullopt, at(0), at(0)));
    EXPECT_THROW(ThreadRecord("t", QString("c"), QString("f"), std::nullopt, at(0), at(0)), Error);
    EXPECT_THROW(ThreadRecord("t", std::nullopt, std::nullopt, std::nullopt, at(0), at(0)), Error);
}

}  // namespace
}  // namespace qn::test
