// The card editor's saves while the notebook cannot be written: another program (the
// sqlite3 shell in a process of its own) holding the write lock shorter and longer than
// the writer waits, a file that cannot grow (a full disk), leaving the card and quitting.
// Nothing typed may be lost, and a write that keeps failing is named until it lands.

#include <gtest/gtest.h>

#include <QTimer>
#include <atomic>
#include <csignal>
#include <memory>
#include <sys/resource.h>

#include "app/AppStoreFixture.h"
#include "app/editor/CardWorkingCopy.h"
#include "platform/QuitFlush.h"
#include "store/ConnectionPool.h"
#include "support/NotebookLock.h"
#include "support/TestEnv.h"

namespace qn::test {
namespace {

Block text(const QString& id, const QString& t) {
    return Block{id, BlockType::Text, BlockData::text(t), std::nullopt, std::nullopt};
}

// Writes past the first byte of any file fail while it lives (as on a full disk).
class FileSizeLimit {
public:
    FileSizeLimit() {
        std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead of ending the process
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit tight = old_;
        tight.rlim_cur = 1;
        setrlimit(RLIMIT_FSIZE, &tight);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old_); }

private:
    rlimit old_{};
};

class CardSaveFailureTest : public AppStoreFixture {
protected:
    void SetUp() override {
        AppStoreFixture::SetUp();
        pool_ = sql::ConnectionPool::defaultOptions();
        CardWorkingCopy::saveDelayMs() = 20;
        sql::ConnectionPool::defaultOptions().onFirstBusy = [this] { metLock_ = true; };
    }
    void TearDown() override {
        copy_.reset();
        AppStoreFixture::TearDown();
        sql::ConnectionPool::defaultOptions() = pool_;
        CardSaveQueue::options() = CardSaveQueue::Options{};
        CardWorkingCopy::saveDelayMs() = 500;
    }

    // A store over one card holding one text block "hello", and its editor.
    CardWorkingCopy& open() {
        CardRecord c = card("Card");
        c.bodyJSON = bodyJSON({text("a", "hello")});
        cardID_ = c.id;
        startQuiet({c});
        return reopen();
    }
    CardWorkingCopy& reopen() {
        copy_.reset();
        copy_ = std::make_unique<CardWorkingCopy>(*store_, cardID_);
        QObject::connect(copy_.get(), &CardWorkingCopy::saveStateChanged, [this] {
            if (copy_ && copy_->saveFailure()) failureShown_ = true;
        });
        return *copy_;
    }
    // The writer gives up on another program's lock after `ms`; retries follow at once.
    void shortWriterWait(int ms = 100, int retryMs = 50) {
        sql::ConnectionPool::defaultOptions().writerBusyTimeoutMs = ms;
        CardSaveQueue::options() = CardSaveQueue::Options{retryMs, retryMs};
    }
    QString storedText() const { return store_->loadBlocks(cardID_).blocks.value(0).data.textValue(); }
    static bool waitUntil(const std::function<bool()>& done) { return test::waitUntil(done, 15000); }

    sql::ConnectionPool::Options pool_;
    std::unique_ptr<CardWorkingCopy> copy_;
    QString cardID_;
    std::atomic<bool> metLock_ = false;
    bool failureShown_ = false;
};

TEST_F(CardSaveFailureTest, ALockShorterThanTheWritersWaitIsWaitedOutWithoutAnError) {
    CardWorkingCopy& copy = open();
    NotebookLock lock(dbPath());
    ASSERT_TRUE(lock.acquire());
    copy.setBlockText("a", "hello world");
    // The save met the lock after its delay and waits (off the main thread: this loop runs).
    ASSERT_TRUE(waitUntil([&] { return metLock_.load(); }));
    EXPECT_TRUE(copy.pendingEdit());
    EXPECT_EQ(storedText(), "hello");  // reading goes on meanwhile
    ASSERT_TRUE(lock.release());
    ASSERT_TRUE(waitUntil([&] { return !copy.pendingEdit(); }));
    EXPECT_EQ(storedText(), "hello world");
    EXPECT_FALSE(failureShown_);
    EXPECT_EQ(copy.blocks()[0].data.textValue(), "hello world");
}

TEST_F(CardSaveFailureTest, ALongerLockIsNamedKeepsTheEditAcrossLeavingTheCardAndWritesItOnceTheLockGoes) {
    shortWriterWait();
    CardWorkingCopy& copy = open();
    NotebookLock lock(dbPath());
    ASSERT_TRUE(lock.acquire());
    copy.setBlockText("a", "hello world");
    ASSERT_TRUE(waitUntil([&] { return copy.saveFailure().has_value(); }));
    EXPECT_EQ(*copy.saveFailure(), "database is locked");
    EXPECT_TRUE(copy.pendingEdit());
    EXPECT_EQ(copy.blocks()[0].data.textValue(), "hello world");
    EXPECT_EQ(storedText(), "hello");

    // Leaving the card and coming back: the editor shows the unwritten text, not the stored one.
    CardWorkingCopy& again = reopen();
    EXPECT_EQ(again.blocks()[0].data.textValue(), "hello world");
    EXPECT_TRUE(again.pendingEdit());
    EXPECT_TRUE(again.saveFailure().has_value());
    // Typing on while it fails: the newest text is what lands.
    again.setBlockText("a", "hello world!");

    ASSERT_TRUE(lock.release());
    ASSERT_TRUE(waitUntil([&] { return !store_->cardSaves().hasPending() && !again.pendingEdit(); }));
    EXPECT_EQ(storedText(), "hello world!");
    EXPECT_FALSE(again.saveFailure().has_value());  // the note goes with the retry that landed
}

TEST_F(CardSaveFailureTest, QuittingWaitsForTheUnwrittenEditAndNamesItWhenItCannotLand) {
    shortWriterWait();
    CardWorkingCopy& copy = open();
    QObject owner;
    QuitFlush::addWriter(
        &owner, [this] { store_->cardSaves().retryAllNow(); },
        [this]() -> std::optional<QString> {
            if (!store_->cardSaves().hasPending()) return std::nullopt;
            return store_->cardSaves().pendingFailure();
        });
    NotebookLock lock(dbPath());
    ASSERT_TRUE(lock.acquire());
    copy.setBlockText("a", "hello world");
    ASSERT_TRUE(waitUntil([&] { return copy.saveFailure().has_value(); }));

    // Still locked when the wait ends: quitting is told why.
    const std::optional<QString> left = QuitFlush::flushAndWait(300);
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(*left, "database is locked");
    EXPECT_EQ(storedText(), "hello");

    // The lock goes while quitting waits: the edit lands and quitting goes on.
    QTimer::singleShot(0, [&] { ASSERT_TRUE(lock.release()); });
    EXPECT_EQ(QuitFlush::flushAndWait(15000), std::nullopt);
    EXPECT_EQ(storedText(), "hello world");
}

TEST_F(CardSaveFailureTest, AFileThatCannotGrowIsNamedAndNothingTypedIsLost) {
    shortWriterWait();
    CardWorkingCopy& copy = open();
    {
        const FileSizeLimit full;
        copy.setBlockText("a", "hello world");
        ASSERT_TRUE(waitUntil([&] { return copy.saveFailure().has_value(); }));
        EXPECT_FALSE(copy.saveFailure()->isEmpty());
        EXPECT_EQ(copy.blocks()[0].data.textValue(), "hello world");
        EXPECT_TRUE(copy.pendingEdit());
    }
    ASSERT_TRUE(waitUntil([&] { return !copy.pendingEdit(); }));
    EXPECT_EQ(storedText(), "hello world");
    EXPECT_FALSE(copy.saveFailure().has_value());
}

}  // namespace
}  // namespace qn::test
