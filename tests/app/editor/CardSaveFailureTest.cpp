// The card editor's saves while the notebook cannot be written: another program (the
// sqlite3 shell in a process of its own) holding the write lock shorter and longer than
// the writer waits, a file that cannot grow (a full disk), leaving the card and quitting.
// Nothing typed may be lost, and a write that keeps failing is named until it lands. The
// card's other writes (creating it, deleting a block, favourites, the trash) keep one order
// with its saves, and a notebook that becomes writable again is written without a restart.

#include <algorithm>
#include <gtest/gtest.h>

#include <QTimer>
#include <atomic>
#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/AppStoreFixture.h"
#include "app/editor/CardWorkingCopy.h"
#include "platform/QuitFlush.h"
#include "store/ConnectionPool.h"
#include "support/ImmutableFile.h"
#include "app/store/MediaService.h"
#include "support/AppToolCall.h"
#include "support/NotebookLock.h"
#include "support/ReadBack.h"
#include "support/TestEnv.h"
#include "support/StoreDatabase.h"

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

// The agent writes to the card while the user's save is kept under another program's lock:
// once the save lands, the agent's block and title stay and the user's block is the
// user's; the editor then shows all of it.
TEST_F(CardSaveFailureTest, WhatTheAgentWritesWhileASaveIsKeptUnderALockStays) {
    shortWriterWait(100, 60000);  // the kept save is tried again only when asked
    CardRecord c = card("Card");
    c.bodyJSON = bodyJSON({text("a", "hello"), text("b", "b")});
    cardID_ = c.id;
    startQuiet({c});
    CardWorkingCopy& copy = reopen();
    {
        NotebookLock lock(dbPath());
        ASSERT_TRUE(lock.acquire());
        copy.setBlockText("a", "hello world");
        ASSERT_TRUE(waitUntil([&] { return copy.saveFailure().has_value(); }));
        ASSERT_TRUE(lock.release());
    }
    ASSERT_EQ(callAppTool(*store_, "card.update_text", {{"card_id", cardID_}, {"block_id", "b"}, {"text", "agent's b"}}),
              "ok");
    ASSERT_EQ(callAppTool(*store_, "card.update_title", {{"card_id", cardID_}, {"title", "Agent's title"}}), "ok");
    EXPECT_TRUE(copy.saveFailure().has_value());  // still kept
    copy.setBlockText("a", "hello world!");
    copy.flush();
    ASSERT_TRUE(waitUntil([&] { return !store_->cardSaves().hasPending() && !copy.pendingEdit(); }));
    const AppStore::CardBlocks after = store_->loadBlocks(cardID_);
    EXPECT_EQ(after.title, "Agent's title");
    ASSERT_EQ(after.blocks.size(), 2);
    EXPECT_EQ(after.blocks[0].data.textValue(), "hello world!");
    EXPECT_EQ(after.blocks[1].data.textValue(), "agent's b");
    EXPECT_EQ(copy.title(), "Agent's title");
    EXPECT_EQ(copy.blocks()[1].data.textValue(), "agent's b");
}

TEST_F(CardSaveFailureTest, QuittingWaitsForTheUnwrittenEditAndNamesItWhenItCannotLand) {
    shortWriterWait();
    CardWorkingCopy& copy = open();
    QObject owner;
    QuitFlush::addWriter(
        &owner, [this] { store_->hurryWrites(); }, [this] { return store_->unwrittenWrites(); });
    NotebookLock lock(dbPath());
    ASSERT_TRUE(lock.acquire());
    copy.setBlockText("a", "hello world");
    ASSERT_TRUE(waitUntil([&] { return copy.saveFailure().has_value(); }));

    // Still locked when the wait ends: quitting is told why.
    std::optional<Unwritten> left = QuitFlush::flushAndWait(300);
    ASSERT_TRUE(left.has_value());
    // A try may be running again as the wait ends (the question then stays while it runs).
    left->trying = false;
    EXPECT_EQ(*left, Unwritten::ofEdits("database is locked"));
    EXPECT_EQ(storedText(), "hello");

    // The lock goes while quitting waits: the edit lands and quitting goes on.
    QTimer::singleShot(0, [&] { ASSERT_TRUE(lock.release()); });
    EXPECT_EQ(QuitFlush::flushAndWait(15000), std::nullopt);
    EXPECT_EQ(storedText(), "hello world");
}

// Quitting names what another program's lock holds back: the card's edit, the agent's
// conversation records, or both, as the store tells the quit question and a signal's end.
TEST_F(CardSaveFailureTest, WhatQuittingWouldLeaveUnwrittenIsNamed) {
    struct Case {
        const char* name;
        bool edit, record;
        QString question;
    };
    const Case cases[] = {
        {"the card's edit", true, false, "Some of your edits aren't saved yet."},
        {"a conversation record", false, true, "Some of the agent's conversation records aren't saved yet."},
        {"both", true, true, "Some of your edits and of the agent's conversation records aren't saved yet."},
    };
    shortWriterWait();
    CardWorkingCopy& copy = open();
    const ThreadRecord thread = AppDatabase(dbPath()).fetchOrCreateThread(cardID_);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NotebookLock lock(dbPath());
        ASSERT_TRUE(lock.acquire());
        const QString word = QStringLiteral("edit%1").arg(++n);
        if (c.edit) copy.setBlockText("a", word);
        if (c.record) {
            const TurnRecord turn{.id = QStringLiteral("T%1").arg(n),
                                  .threadID = thread.id,
                                  .role = "user",
                                  .body = word,
                                  .createdAt = QDateTime::currentDateTimeUtc()};
            store_->conversationRecords().add({.threadID = thread.id,
                                               .what = "the user turn",
                                               .write = [turn](AppDatabase& db) { db.insertTurn(turn); },
                                               .turn = turn,
                                               .deletesRun = std::nullopt});
        }
        // Once each has met the lock past the writer's wait: its reason is known.
        ASSERT_TRUE(waitUntil([&] {
            const std::optional<Unwritten> left = store_->unwrittenWrites();
            return left && left->edits == c.edit && left->records == c.record && !left->why.isEmpty();
        }));
        const Unwritten left = *store_->unwrittenWrites();
        EXPECT_EQ(left.question(), c.question);
        EXPECT_TRUE(left.explanation().startsWith("They couldn't be written: " + left.why))
            << left.explanation().toStdString();
        EXPECT_TRUE(left.lostLine().contains(c.edit ? "ending with edits" : "ending with the agent's"))
            << left.lostLine().toStdString();
        ASSERT_TRUE(lock.release());
        ASSERT_TRUE(waitUntil([&] { return !store_->unwrittenWrites() && !copy.pendingEdit(); }));
        if (c.edit) {
            EXPECT_EQ(storedText(), word);
        }
    }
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

// Ctrl+N while another program holds the notebook: the creation cannot be written now, so
// it becomes the card's first save. The editor opens on it, says it is not saved yet, and
// what is typed lands with the card once the lock goes.
TEST_F(CardSaveFailureTest, ANewCardMadeUnderTheLockKeepsWhatIsTypedAndLandsWhenTheLockGoes) {
    shortWriterWait();
    startQuiet({card("Other")});
    NotebookLock lock(dbPath());
    ASSERT_TRUE(lock.acquire());
    store_->newCard();
    ASSERT_TRUE(store_->selection() && store_->selection()->isCard());
    cardID_ = store_->selection()->id;
    const QString toast = store_->toastMessage().value_or(QString());
    EXPECT_TRUE(toast.contains("not saved yet: database is locked")) << toast.toStdString();

    CardWorkingCopy& copy = reopen();
    EXPECT_EQ(copy.title(), "Untitled");
    ASSERT_EQ(copy.blocks().size(), 1);
    copy.setBlockText(copy.blocks()[0].id, "typed under the lock");
    ASSERT_TRUE(waitUntil([&] { return copy.saveFailure().has_value(); }));
    EXPECT_EQ(*copy.saveFailure(), "database is locked");
    EXPECT_EQ(copy.blocks()[0].data.textValue(), "typed under the lock");

    ASSERT_TRUE(lock.release());
    ASSERT_TRUE(waitUntil([&] { return !store_->cardSaves().hasPending() && !copy.pendingEdit(); }));
    const std::optional<CardRecord> stored = test::storeDb(*store_)->fetchCard(cardID_);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->title, "Untitled");
    EXPECT_EQ(storedText(), "typed under the lock");
    EXPECT_EQ(store_->loadBlocks(cardID_).blocks.size(), 1);
    ASSERT_TRUE(waitUntil([&] { return store_->listedCard(cardID_).has_value(); }));
    EXPECT_EQ(copy.blocks()[0].data.textValue(), "typed under the lock");
    EXPECT_FALSE(copy.saveNotice().has_value());
}

// Blocks deleted while a save that holds them is being written (waiting for another
// program's lock on the worker): neither that save nor the merge of the next one brings
// them back, and the stored one goes to the block trash with its newest text.
TEST_F(CardSaveFailureTest, BlocksDeletedWhileTheirSaveIsUnderWayStayDeleted) {
    shortWriterWait(15000);
    CardWorkingCopy& copy = open();
    NotebookLock lock(dbPath());
    ASSERT_TRUE(lock.acquire());
    copy.setBlockText("a", "hello, edited");
    copy.addTextBlock();
    const QString added = copy.blocks().last().id;
    copy.setBlockText(added, "resurrect me");
    // The save holding both is on the worker, waiting for the lock.
    ASSERT_TRUE(waitUntil([&] { return metLock_.load(); }));
    copy.deleteBlockAt(copy.indexOf(added));
    copy.deleteBlockAt(copy.indexOf("a"));
    ASSERT_TRUE(lock.release());
    ASSERT_TRUE(waitUntil([&] { return !store_->cardSaves().hasPending() && !copy.pendingEdit(); }));

    for (const Block& b : store_->loadBlocks(cardID_).blocks) {
        EXPECT_NE(b.id, "a");
        EXPECT_NE(b.id, added);
    }
    const QList<BlockTrashEntry> trash = test::storeDb(*store_)->fetchBlockTrash();
    ASSERT_EQ(trash.size(), 1);
    EXPECT_EQ(trash[0].id, "a");
    EXPECT_TRUE(trash[0].blockJSON.contains("hello, edited"));
    for (const Block& b : copy.blocks()) EXPECT_TRUE(b.id != "a" && b.id != added);
    for (const Block& b : reopen().blocks()) EXPECT_TRUE(b.id != "a" && b.id != added);
}

// The card was deleted for good elsewhere while an edit waited: what was typed goes into a
// copy of the card in the trash (kept there past leaving the card and quitting), and the
// editor, read-only from then on, says where it is.
TEST_F(CardSaveFailureTest, AnEditOfACardThatIsGoneIsKeptInTheTrashAndSaysSo) {
    CardWorkingCopy& copy = open();
    test::storeDb(*store_)->permanentlyDeleteCard(cardID_);
    copy.setBlockText("a", "typed into a card that is gone");
    ASSERT_TRUE(waitUntil([&] { return !copy.pendingEdit() && !store_->cardSaves().hasPending(); }));
    ASSERT_EQ(copy.blocks().size(), 1);
    EXPECT_EQ(copy.blocks()[0].data.textValue(), "typed into a card that is gone");
    EXPECT_TRUE(copy.isReadOnly());
    EXPECT_TRUE(copy.readOnlyMessage().contains("kept in a copy of the card in the Trash"))
        << copy.readOnlyMessage().toStdString();
    const std::optional<CardRecord> kept = test::storeDb(*store_)->fetchCard(cardID_);
    ASSERT_TRUE(kept.has_value());
    EXPECT_TRUE(kept->deletedAt.has_value());
    EXPECT_EQ(kept->title, "Card");
    EXPECT_EQ(storedText(), "typed into a card that is gone");
    EXPECT_FALSE(store_->listedCard(cardID_).has_value());  // not back in the card list

    // Nothing more is taken, and the copy stays as kept.
    copy.setBlockText("a", "more");
    EXPECT_FALSE(copy.pendingEdit());
    EXPECT_EQ(storedText(), "typed into a card that is gone");
    EXPECT_TRUE(reopen().isReadOnly());
}

// The card was deleted for good elsewhere while nothing of it waited: the editor does not
// turn into an empty new card that takes edits; it keeps what it showed, read-only, and
// says why.
TEST_F(CardSaveFailureTest, ACardDeletedForGoodWithNothingUnwrittenTurnsReadOnly) {
    CardWorkingCopy& copy = open();
    test::storeDb(*store_)->permanentlyDeleteCard(cardID_);
    copy.load();  // as a change of the notebook seen by the store brings it
    EXPECT_TRUE(copy.isReadOnly());
    EXPECT_TRUE(copy.readOnlyMessage().contains("deleted for good")) << copy.readOnlyMessage().toStdString();
    EXPECT_EQ(copy.title(), "Card");
    ASSERT_EQ(copy.blocks().size(), 1);
    EXPECT_EQ(copy.blocks()[0].data.textValue(), "hello");
    copy.setBlockText("a", "typed after");
    EXPECT_FALSE(copy.pendingEdit());
    EXPECT_FALSE(test::storeDb(*store_)->fetchCard(cardID_).has_value());
}

// Blocks dragged into a new order while another program holds the notebook: leaving the
// card and coming back shows that order, and what is typed then is written with it once
// the lock goes (not merged into the old order).
TEST_F(CardSaveFailureTest, ANewOrderWaitingUnderTheLockSurvivesLeavingTheCard) {
    shortWriterWait(100, 60000);  // the kept save is tried again only when asked
    CardRecord c = card("Card");
    c.bodyJSON = bodyJSON({text("a", "alpha"), text("b", "bravo"), text("c", "charlie")});
    cardID_ = c.id;
    startQuiet({c});
    CardWorkingCopy& copy = reopen();
    const auto order = [](const QList<Block>& list) {
        QStringList out;
        for (const Block& b : list) out << b.id;
        return out;
    };
    NotebookLock lock(dbPath());
    ASSERT_TRUE(lock.acquire());
    copy.startDrag("c");
    copy.dropEntered(0);
    ASSERT_TRUE(copy.performDrop());
    ASSERT_TRUE(waitUntil([&] { return copy.saveFailure().has_value(); }));

    // Each failed attempt is announced: leaving the card tries the kept save once more.
    int announced = 0;
    QObject watch;
    QObject::connect(&store_->cardSaves(), &CardSaveQueue::stateChanged, &watch, [&] { ++announced; });
    CardWorkingCopy& again = reopen();
    ASSERT_TRUE(waitUntil([&] { return announced > 0; }));
    EXPECT_EQ(order(again.blocks()), (QStringList{"c", "a", "b"}));
    EXPECT_TRUE(again.pendingEdit());
    again.setBlockText("a", "alpha TYPED");
    announced = 0;
    again.flush();  // takes the place of the kept save (announced), and fails under the lock
    ASSERT_TRUE(waitUntil([&] { return announced > 1; }));
    ASSERT_TRUE(lock.release());
    again.flush();
    ASSERT_TRUE(waitUntil([&] { return !store_->cardSaves().hasPending() && !again.pendingEdit(); }));
    const QList<Block> stored = store_->loadBlocks(cardID_).blocks;
    EXPECT_EQ(order(stored), (QStringList{"c", "a", "b"}));
    EXPECT_EQ(stored.value(1).data.textValue(), "alpha TYPED");
    EXPECT_EQ(order(again.blocks()), (QStringList{"c", "a", "b"}));
}

// Sidebar and trash clicks under another program's lock: the toast says the change is kept,
// and it lands, in order after the card's save that was waiting, once the lock goes.
TEST_F(CardSaveFailureTest, CardChangesClickedUnderTheLockAreNamedAndLandLater) {
    shortWriterWait();
    struct Case {
        const char* name;
        std::function<void(AppStore&, const QString&)> click;
        std::function<bool(const CardRecord&)> landed;
    };
    const QList<Case> cases{
        {"favourite", [](AppStore& s, const QString& id) { s.toggleFavorite(id); },
         [](const CardRecord& c) { return c.isFavorite; }},
        {"trash", [](AppStore& s, const QString& id) { s.deleteCard(id); },
         [](const CardRecord& c) { return c.deletedAt.has_value(); }},
        {"move", [](AppStore& s, const QString& id) { s.moveCard(id, "elsewhere"); },
         [](const CardRecord& c) { return c.folderID == "elsewhere"; }},
    };
    open();
    test::storeDb(*store_)->insertFolder(folder("elsewhere", "Elsewhere"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CardRecord k = card(c.name);
        k.bodyJSON = bodyJSON({text("a", "hello")});
        test::storeDb(*store_)->insertCard(k);
        store_->loadCards();
        cardID_ = k.id;
        CardWorkingCopy& copy = reopen();
        NotebookLock lock(dbPath());
        ASSERT_TRUE(lock.acquire());
        store_->setToastMessage(std::nullopt);
        c.click(*store_, cardID_);
        ASSERT_TRUE(store_->toastMessage().has_value());
        EXPECT_TRUE(store_->toastMessage()->contains("not saved yet: database is locked"))
            << store_->toastMessage()->toStdString();
        // Typed after the click: lands after it, neither undoing the other.
        copy.setBlockText("a", "typed after the click");
        ASSERT_TRUE(lock.release());
        ASSERT_TRUE(waitUntil([&] { return !store_->cardSaves().hasPending() && !copy.pendingEdit(); }));
        const std::optional<CardRecord> stored = test::storeDb(*store_)->fetchCard(cardID_);
        ASSERT_TRUE(stored.has_value());
        EXPECT_TRUE(c.landed(*stored));
        EXPECT_EQ(storedText(), "typed after the click");
    }
}

TEST_F(CardSaveFailureTest, BlocksTheProgramAddsUnderTheLockAreKeptAndLandLater) {
    shortWriterWait();
    struct Case {
        const char* name;
        // Adds one block to the card; returns whether the caller may count it as kept.
        std::function<bool(AppStore&, const QString&)> add;
        BlockType type;
    };
    const QByteArray png = QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");
    const QList<Case> cases{
        {"transcript",
         [](AppStore& s, const QString& id) {
             s.appendTranscriptBlock(id, text("a", "hello"), "heard words", "live");
             return true;
         },
         BlockType::Transcript},
        {"translation",
         [](AppStore& s, const QString& id) {
             s.appendTranslationBlock(id, "übersetzt", "German");
             return true;
         },
         BlockType::Translation},
        {"drawing", [png](AppStore& s, const QString& id) { return s.media().appendDrawingBlock(id, png); },
         BlockType::Drawing},
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NotebookLock lock(dbPath());
        ASSERT_TRUE(lock.acquire());
        store_->setToastMessage(std::nullopt);
        EXPECT_TRUE(c.add(*store_, cardID_));
        ASSERT_TRUE(store_->toastMessage().has_value());
        EXPECT_TRUE(store_->toastMessage()->contains("is not saved yet: database is locked"))
            << store_->toastMessage()->toStdString();
        ASSERT_TRUE(lock.release());
        ASSERT_TRUE(waitUntil([&] { return !store_->cardSaves().hasPending(); }));
        const QList<Block> stored = store_->loadBlocks(cardID_).blocks;
        EXPECT_TRUE(std::any_of(stored.begin(), stored.end(), [&](const Block& b) { return b.type == c.type; }));
    }
}

// A new folder asked for under another program's lock is kept, named, and lands (once,
// under the name typed) when the lock goes, as the clicks on cards do; deleting a folder
// under the lock says why nothing changed.
TEST_F(CardSaveFailureTest, ANewFolderUnderTheLockIsKeptAndLandsAndADeleteSaysWhy) {
    shortWriterWait();
    open();
    test::storeDb(*store_)->insertFolder(folder("f", "Kept"));
    store_->reloadFolders();
    const auto names = [this] {
        QStringList out;
        for (const FolderRecord& f : store_->folders()) out.append(f.name);
        return out;
    };
    NotebookLock lock(dbPath());
    ASSERT_TRUE(lock.acquire());
    store_->newFolder("New", std::nullopt);
    EXPECT_TRUE(store_->cardSaves().hasPending()) << "quitting now would ask first";
    // Written on a worker, which meets the lock and says so.
    ASSERT_TRUE(waitUntil([&] { return store_->toastMessage().has_value(); }));
    EXPECT_EQ(*store_->toastMessage(), QString::fromUtf8("The folder “New” is not saved yet: database is locked. It is "
                                                         "kept and saved as soon as the notebook can be written."));
    store_->setToastMessage(std::nullopt);
    store_->deleteFolder(folder("f", "Kept"));
    ASSERT_TRUE(store_->toastMessage().has_value());
    EXPECT_EQ(*store_->toastMessage(), "Couldn't delete the folder: database is locked.");
    // The queue's retries meet the lock too; the folder waits.
    ASSERT_TRUE(waitUntil([&] { return !store_->cardSaves().pendingFailure().isEmpty(); }));
    EXPECT_FALSE(names().contains("New"));

    ASSERT_TRUE(lock.release());
    ASSERT_TRUE(waitUntil([&] { return !store_->cardSaves().hasPending() && names().contains("New"); }));
    EXPECT_EQ(names().count("New"), 1);
    EXPECT_TRUE(names().contains("Kept"));
    int stored = 0;
    for (const FolderRecord& f : test::storeDb(*store_)->fetchFolders()) stored += f.name == "New" ? 1 : 0;
    EXPECT_EQ(stored, 1);
}

// The notebook file could not be written when the app opened it (a 0444 file for its user;
// the immutable flag stands in for the mode, which root ignores): the edit is named as not
// saved because the file is read-only, the line follows the cause as it changes (another
// program's lock once the file is writable), and the edit lands without a restart.
TEST_F(CardSaveFailureTest, ANotebookThatBecomesWritableIsWrittenWithoutARestart) {
    shortWriterWait();
    CardRecord c = card("Card");
    c.bodyJSON = bodyJSON({text("a", "hello")});
    cardID_ = c.id;
    prepareQuiet({c});
    ImmutableFile readOnly(dbPath());
    if (!readOnly.isSet()) GTEST_SKIP() << "the file system here cannot make a file immutable";
    start();
    CardWorkingCopy& copy = reopen();
    copy.setBlockText("a", "hello world");
    ASSERT_TRUE(waitUntil([&] { return copy.saveFailure().has_value(); }));
    EXPECT_EQ(*copy.saveFailure(), "the notebook file is read-only");

    readOnly.clear();
    NotebookLock lock(dbPath());
    ASSERT_TRUE(lock.acquire());
    ASSERT_TRUE(waitUntil([&] { return copy.saveFailure() == std::optional<QString>("database is locked"); }));
    ASSERT_TRUE(lock.release());
    ASSERT_TRUE(waitUntil([&] { return !copy.pendingEdit(); }));
    EXPECT_EQ(storedText(), "hello world");
    EXPECT_FALSE(copy.saveFailure().has_value());
}

// The notebook's log is another name of a file the user protected: the notebook is not
// opened (SQLite would replay, overwrite or remove the log through that name), the error
// names the file, and the file is left as it was (its names, mode and bytes).
TEST_F(CardSaveFailureTest, ALogThatIsAnotherFilesNameIsRefusedAndLeftAlone) {
    CardRecord c = card("Card");
    c.bodyJSON = bodyJSON({text("a", "hello")});
    cardID_ = c.id;
    prepareQuiet({c});
    const QString wal = dbPath() + "-wal";
    ASSERT_FALSE(QFile::exists(wal));
    const QString kept = QFileInfo(dbPath()).dir().filePath("kept.txt");
    const QByteArray words = "protected words\n";
    {
        QFile f(kept);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(words);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(kept).constData(), 0400), 0);
    ASSERT_EQ(::link(QFile::encodeName(kept).constData(), QFile::encodeName(wal).constData()), 0);
    try {
        start();
        ADD_FAILURE() << "opened with a log that is another file's name";
    } catch (const AppStore::StartupError& e) {
        EXPECT_TRUE(e.message().contains(wal + " is a hard link to another file, which is left as it is"))
            << e.message().toStdString();
    }
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(kept).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0400u);
    EXPECT_EQ(st.st_nlink, 2u) << "the log's name is not removed";
    EXPECT_EQ(test::readBack(kept), words);
    EXPECT_EQ(test::readBack(wal), words);
}

}  // namespace
}  // namespace qn::test
