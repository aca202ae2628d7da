// The card editor's working copy over a real store and database: loading, the debounced
// merge-save, the reload rule, deletion, reordering and the large-paste triage.

#include <gtest/gtest.h>

#include <QThread>
#include <atomic>
#include <thread>

#include "app/AppStoreFixture.h"
#include "app/editor/CardWorkingCopy.h"
#include "app/store/AppStoreOptions.h"
#include "app/toolserver/AppMCPServer.h"
#include "core/Clock.h"
#include "mcp/MCPServer.h"
#include "store/Sqlite.h"
#include "support/AppToolCall.h"
#include "support/AwaitTask.h"
#include "support/McpServeProcess.h"
#include "support/SaveCard.h"
#include "support/StoreDatabase.h"

namespace qn::test {
namespace {

Block textBlock(const QString& id, const QString& t) {
    return Block{id, BlockType::Text, BlockData::text(t), std::nullopt, std::nullopt};
}
Block other(const QString& id, BlockType type, const QString& t = QString()) {
    return Block{id, type, t.isNull() ? BlockData::empty() : BlockData::text(t), std::nullopt, std::nullopt};
}
QStringList ids(const QList<Block>& list) {
    QStringList out;
    for (const Block& b : list) out << b.id;
    return out;
}
QStringList texts(const QList<Block>& list) {
    QStringList out;
    for (const Block& b : list) out << b.data.textValue();
    return out;
}

class CardWorkingCopyTest : public AppStoreFixture {
protected:
    void SetUp() override {
        AppStoreFixture::SetUp();
        CardWorkingCopy::saveDelayMs() = 40;
    }
    void TearDown() override {
        CardWorkingCopy::saveDelayMs() = 500;
        AppStoreFixture::TearDown();
    }

    // A store over one card holding `blocks`.
    AppStore& startWith(const QList<Block>& blocks, const QString& title = QStringLiteral("Card")) {
        CardRecord c = card(title);
        c.bodyJSON = bodyJSON(blocks);
        cardID_ = c.id;
        return startQuiet({c});
    }
    QList<Block> stored() const { return store_->loadBlocks(cardID_).blocks; }
    QString storedBody() const { return test::storeDb(*store_)->fetchCard(cardID_)->bodyJSON; }
    // Writes as another part of the program does: one store transaction.
    void writeElsewhere(const std::function<void(QList<Block>&)>& edit) {
        ASSERT_TRUE(saveCardNow(*store_, cardID_, store_->loadBlocks(cardID_).title, edit));
    }
    // The save delay ran out and the write landed (saves are written off the main thread).
    static bool waitForSave(CardWorkingCopy& copy) {
        return waitUntil([&] { return !copy.saveWaiting() && !copy.pendingEdit(); });
    }
    // A tool call of the program's own tool server, on a thread of its own with its own
    // event loop (as the agent's calls run); returns the tool's text.
    QString callTool(const QString& tool, const QJsonObject& args) {
        return callAppTool(*store_, tool, args);
    }

    QString cardID_;
};

TEST_F(CardWorkingCopyTest, TypingRestartsTheWaitAndOneSaveFollowsTheLastEdit) {
    startWith({textBlock("a", "one")});
    CardWorkingCopy copy(*store_, cardID_);
    int reloads = 0;
    QObject::connect(&copy, &CardWorkingCopy::loaded, [&] { ++reloads; });
    CardWorkingCopy::saveDelayMs() = 150;
    for (const char* t : {"one!", "one!!", "one!!!"}) {
        copy.setBlockText("a", t);
        settle(60);  // less than the delay: each edit restarts it
        EXPECT_TRUE(copy.pendingEdit());
        EXPECT_EQ(stored()[0].data.textValue(), "one");
    }
    ASSERT_TRUE(waitForSave(copy));
    EXPECT_FALSE(copy.pendingEdit());
    EXPECT_EQ(stored()[0].data.textValue(), "one!!!");
    EXPECT_EQ(reloads, 1);  // the save's own reload, not one per keystroke
    EXPECT_EQ(copy.blocks()[0].data.textValue(), "one!!!");
}

TEST_F(CardWorkingCopyTest, EmptyCardOpensWithOneTextBlockThatOnlyTheFirstSaveWrites) {
    startWith({});
    CardWorkingCopy copy(*store_, cardID_);
    ASSERT_EQ(copy.blocks().size(), 1);
    EXPECT_EQ(copy.blocks()[0].type, BlockType::Text);
    settle(80);
    EXPECT_EQ(storedBody(), "[]");
    copy.setBlockText(copy.blocks()[0].id, "hello");
    ASSERT_TRUE(waitForSave(copy));
    ASSERT_EQ(stored().size(), 1);
    EXPECT_EQ(stored()[0].data.textValue(), "hello");
}

TEST_F(CardWorkingCopyTest, MergeKeepsStoredOrderTakesOnlyEditedBlocksAndAppendsOnlyBlocksAddedHere) {
    const QSet<QString> none;
    struct Case {
        const char* name;
        QList<Block> stored;
        QList<Block> working;
        QSet<QString> added;
        QSet<QString> edited;
        QStringList wantIDs;
        QStringList wantTexts;
    };
    const Case cases[] = {
        {"agent appended while editing: kept in its stored place",
         {textBlock("a", "old"), textBlock("x", "agent"), textBlock("b", "b")},
         {textBlock("a", "new"), textBlock("b", "b")},
         none,
         {"a"},
         {"a", "x", "b"},
         {"new", "agent", "b"}},
        {"text changed elsewhere and here: the working version wins",
         {textBlock("a", "theirs")},
         {textBlock("a", "mine")},
         none,
         {"a"},
         {"a"},
         {"mine"}},
        {"text changed elsewhere only: the stored version stays",
         {textBlock("a", "theirs"), textBlock("b", "b")},
         {textBlock("a", "as loaded"), textBlock("b", "mine")},
         none,
         {"b"},
         {"a", "b"},
         {"theirs", "mine"}},
        {"other kinds changed elsewhere keep the stored change",
         {other("t", BlockType::Transcript, "fresh"), textBlock("a", "a")},
         {other("t", BlockType::Transcript, "stale"), textBlock("a", "a2")},
         none,
         {"a"},
         {"t", "a"},
         {"fresh", "a2"}},
        {"deleted elsewhere while typed in: written back where it stood",
         {textBlock("x", "x"), textBlock("c", "c")},
         {textBlock("x", "x"), textBlock("a", "typed"), textBlock("b", "b"), textBlock("c", "c")},
         none,
         {"a"},
         {"x", "a", "c"},
         {"x", "typed", "c"}},
        {"deleted elsewhere, first, while typed in: first again",
         {textBlock("b", "b")},
         {textBlock("a", "typed"), textBlock("b", "b")},
         none,
         {"a"},
         {"a", "b"},
         {"typed", "b"}},
        {"deleted elsewhere and not typed in: stays deleted",
         {textBlock("b", "b")},
         {textBlock("a", "a"), textBlock("b", "b2")},
         none,
         {"b"},
         {"b"},
         {"b2"}},
        {"added here in the middle: stays after the block before it",
         {textBlock("a", "a"), textBlock("b", "b")},
         {textBlock("a", "a"), textBlock("n", "new"), textBlock("b", "b")},
         {"n"},
         {"n"},
         {"a", "n", "b"},
         {"a", "new", "b"}},
        {"added here first: stays first",
         {textBlock("a", "a")},
         {textBlock("n", "new"), textBlock("a", "a")},
         {"n"},
         {"n"},
         {"n", "a"},
         {"new", "a"}},
        {"added here at the end while another writer added one: after theirs",
         {textBlock("a", "a"), textBlock("x", "theirs")},
         {textBlock("a", "a"), textBlock("n", "new")},
         {"n"},
         {"n"},
         {"a", "x", "n"},
         {"a", "theirs", "new"}},
        {"a block turned into text here replaces the stored kind",
         {other("l", BlockType::Log, "x\nx")},
         {textBlock("l", "x  [×2]")},
         none,
         {"l"},
         {"l"},
         {"x  [×2]"}},
    };
    for (const Case& c : cases) {
        const QList<Block> merged = CardWorkingCopy::mergeIntoStored(c.stored, c.working, c.added, c.edited);
        EXPECT_EQ(ids(merged), c.wantIDs) << c.name;
        QStringList texts;
        for (const Block& b : merged) texts << b.data.textValue();
        EXPECT_EQ(texts, c.wantTexts) << c.name;
    }
}

TEST_F(CardWorkingCopyTest, ReorderWritesTheWorkingOrderAndKeepsStoredBlocksItLacks) {
    const QList<Block> stored{textBlock("a", "a by the agent"), other("t", BlockType::Transcript, "fresh"),
                              textBlock("b", "b"), textBlock("x", "agent")};
    const QList<Block> working{textBlock("b", "b2"), other("t", BlockType::Transcript, "stale"), textBlock("a", "a"),
                               textBlock("gone", "deleted elsewhere"), textBlock("typed", "typed in, deleted elsewhere"),
                               textBlock("n", "new")};
    QStringList kept;
    const QList<Block> out =
        CardWorkingCopy::reorderOntoStored(stored, working, {"n"}, {"b", "n", "typed"}, {}, &kept);
    EXPECT_EQ(ids(out), (QStringList{"b", "t", "a", "typed", "n", "x"}));
    EXPECT_EQ(kept, QStringList{"typed"});
    EXPECT_EQ(out[0].data.textValue(), "b2");              // unsaved text edit carried
    EXPECT_EQ(out[1].data.textValue(), "fresh");           // other kinds as stored
    EXPECT_EQ(out[2].data.textValue(), "a by the agent");  // a text not edited here as stored
}

TEST_F(CardWorkingCopyTest, ChangesElsewhereReloadUnlessAnEditIsPending) {
    startWith({textBlock("a", "a")});
    CardWorkingCopy copy(*store_, cardID_);
    writeElsewhere([](QList<Block>& l) { l.append(textBlock("x", "from agent")); });
    EXPECT_EQ(ids(copy.blocks()), (QStringList{"a", "x"}));

    CardWorkingCopy::saveDelayMs() = 200;
    copy.setBlockText("a", "typing");
    writeElsewhere([](QList<Block>& l) { l.append(textBlock("y", "later")); });
    EXPECT_EQ(ids(copy.blocks()), (QStringList{"a", "x"}));  // not while the edit waits
    ASSERT_TRUE(waitForSave(copy));
    EXPECT_EQ(ids(copy.blocks()), (QStringList{"a", "x", "y"}));
    EXPECT_EQ(stored()[0].data.textValue(), "typing");
}

// A card of a large body (a document imported into it) changed elsewhere is read on a
// worker, as it is when it opens: the window's thread only asks its length. The change
// shows once read; an edit made before the read lands is kept, and its save brings the
// change in.
TEST_F(CardWorkingCopyTest, ALargeCardChangedElsewhereIsReadOnAWorker) {
    const QString large(CardWorkingCopy::kParseAsideChars + 1, QLatin1Char('w'));
    startWith({textBlock("doc", large)});
    CardWorkingCopy copy(*store_, cardID_);
    EXPECT_TRUE(copy.isOpening());
    ASSERT_TRUE(waitUntil([&] { return !copy.isOpening(); }));
    EXPECT_EQ(ids(copy.blocks()), QStringList{"doc"});

    writeElsewhere([](QList<Block>& l) { l.append(textBlock("x", "from agent")); });
    EXPECT_EQ(ids(copy.blocks()), QStringList{"doc"}) << "read on this thread";
    ASSERT_TRUE(waitUntil([&] { return ids(copy.blocks()) == QStringList({"doc", "x"}); }));
    EXPECT_FALSE(copy.isReadOnly());

    writeElsewhere([](QList<Block>& l) { l.append(textBlock("y", "later")); });
    copy.setBlockText("x", "mine");
    ASSERT_TRUE(waitForSave(copy));
    ASSERT_TRUE(waitUntil([&] { return ids(copy.blocks()) == QStringList({"doc", "x", "y"}); }));
    EXPECT_EQ(texts(stored()), QStringList({large, "mine", "later"}));
    EXPECT_EQ(copy.blocks()[1].data.textValue(), "mine");
}

TEST_F(CardWorkingCopyTest, TheToolServerWritingOnAWorkerThreadWhileAnEditWaitsLosesNothing) {
    startWith({textBlock("a", "a")});
    CardWorkingCopy copy(*store_, cardID_);
    CardWorkingCopy::saveDelayMs() = 100;
    copy.setBlockText("a", "mine");
    copy.addDivider();

    // The agent's tool call runs on its own thread with its own event loop.
    std::atomic<bool> done{false};
    QString reply;
    const AppMCPCallbacks callbacks = store_->toolServerCallbacks();
    std::thread agent([&] {
        MCPServer server = AppMCPServer::build(test::storeDb(*store_), store_->spellTierStore(), callbacks);
        const QByteArray args = QStringLiteral(R"({"card_id":"%1","text":"from the agent"})").arg(cardID_).toUtf8();
        reply = awaitTask(server.dispatch(QStringLiteral("card.append_text"), args)).content;
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    agent.join();
    ASSERT_EQ(reply, "ok");
    ASSERT_TRUE(waitForSave(copy));

    const QList<Block> after = stored();
    ASSERT_EQ(after.size(), 3);
    EXPECT_EQ(after[0].data.textValue(), "mine");
    EXPECT_EQ(after[1].data.textValue(), "from the agent");
    EXPECT_EQ(after[2].type, BlockType::Divider);
    EXPECT_EQ(ids(copy.blocks()), ids(after));
}

// What the agent writes while an edit waits stays: the save writes the blocks the user
// edited (and the title only when the user edited it); a block both changed is the user's.
TEST_F(CardWorkingCopyTest, TheAgentsWritesWhileAnEditWaitsStayExceptInTheBlockTheUserEdited) {
    struct Case {
        const char* name;
        QString tool;
        QJsonObject args;  // card_id is added
        QString wantTitle;
        QStringList wantTexts;
    };
    const Case cases[] = {
        {"another block rewritten", "card.update_text", {{"block_id", "b"}, {"text", "agent's b"}}, "Card",
         {"mine", "agent's b"}},
        {"title changed", "card.update_title", {{"title", "Agent's title"}}, "Agent's title", {"mine", "b"}},
        {"the block the user edits rewritten", "card.update_text", {{"block_id", "a"}, {"text", "agent's a"}},
         "Card", {"mine", "b"}},
    };
    for (const Case& c : cases) {
        startWith({textBlock("a", "a"), textBlock("b", "b")});
        CardWorkingCopy copy(*store_, cardID_);
        CardWorkingCopy::saveDelayMs() = 60000;
        copy.setBlockText("a", "mine");
        QJsonObject args = c.args;
        args.insert("card_id", cardID_);
        ASSERT_EQ(callTool(c.tool, args), "ok") << c.name;
        settle(20);
        EXPECT_TRUE(copy.pendingEdit()) << c.name;
        copy.flush();
        ASSERT_TRUE(waitForSave(copy)) << c.name;
        EXPECT_EQ(texts(stored()), c.wantTexts) << c.name;
        EXPECT_EQ(store_->loadBlocks(cardID_).title, c.wantTitle) << c.name;
        // The editor shows the card as stored once the save landed.
        EXPECT_EQ(texts(copy.blocks()), c.wantTexts) << c.name;
        EXPECT_EQ(copy.title(), c.wantTitle) << c.name;
    }
}

// Saves that land while newer edits wait write only what each holds and bring the other
// blocks up to the card as written, leaving the block being typed in as typed.
TEST_F(CardWorkingCopyTest, ASaveLandingWhileNewerEditsWaitRefreshesOnlyTheUntouchedBlocks) {
    startWith({textBlock("a", "a"), textBlock("b", "b"), textBlock("c", "c")});
    CardWorkingCopy copy(*store_, cardID_);
    CardWorkingCopy::saveDelayMs() = 60000;
    copy.setBlockText("a", "first");
    copy.flush();  // handed to the queue
    ASSERT_TRUE(waitUntil([&] { return texts(stored()).first() == "first"; }));
    // Landed before the next edit arrives: nothing waits, the card is as written.
    ASSERT_TRUE(waitForSave(copy));
    copy.setBlockText("b", "typing");
    // The agent rewrites the block edited (and saved) before: no later save may undo it.
    ASSERT_EQ(callTool("card.update_text", {{"card_id", cardID_}, {"block_id", "a"}, {"text", "agent's a"}}), "ok");
    ASSERT_EQ(callTool("card.update_text", {{"card_id", cardID_}, {"block_id", "c"}, {"text", "agent's c"}}), "ok");
    copy.flush();
    copy.setBlockText("b", "typing on");  // a newer edit waits while the save lands
    ASSERT_TRUE(waitUntil([&] { return texts(stored()) == QStringList{"agent's a", "typing", "agent's c"}; }));
    ASSERT_TRUE(waitUntil([&] { return texts(copy.blocks()) == QStringList{"agent's a", "typing on", "agent's c"}; }));
    EXPECT_TRUE(copy.pendingEdit());
    copy.flush();
    ASSERT_TRUE(waitForSave(copy));
    EXPECT_EQ(texts(stored()), (QStringList{"agent's a", "typing on", "agent's c"}));
}

// Another program (the program itself serving MCP, as a client drives it) writes to the
// open card while the window stays active: the editor shows it without any other cue, and
// a keystroke afterwards (or an edit waiting meanwhile) writes only its own block.
TEST_F(CardWorkingCopyTest, AnotherProgramsWritesShowWithoutACueAndNoSaveUndoesThem) {
    CardRecord c = card("Card");
    c.bodyJSON = bodyJSON({textBlock("a", "a"), textBlock("b", "b")});
    cardID_ = c.id;
    prepareQuiet({c});
    AppStore::Options opts = options();
    opts.watchesOtherWriters = true;
    store_ = std::make_unique<AppStore>(std::move(opts));
    waitForCardList(*store_);
    {
        CardWorkingCopy copy(*store_, cardID_);
        McpServeProcess other(QStringLiteral(QN_ORVEX_NOTE_BIN), dataDir_);
        ASSERT_TRUE(other.start());

        // Nothing pending: shown once the store's look sees the write (about a second).
        other.call("card.update_text", {{"card_id", cardID_}, {"block_id", "b"}, {"text", "elsewhere"}});
        other.call("card.update_title", {{"card_id", cardID_}, {"title", "Renamed elsewhere"}});
        ASSERT_TRUE(waitUntil(
            [&] { return texts(copy.blocks()) == QStringList{"a", "elsewhere"} && copy.title() == "Renamed elsewhere"; },
            10000));
        ASSERT_TRUE(waitUntil(
            [&] {
                const std::optional<CardSummary> listed = store_->listedCard(cardID_);
                return listed && listed->title == "Renamed elsewhere";
            },
            10000));
        EXPECT_FALSE(copy.pendingEdit());

        // A keystroke in another block writes that block alone.
        CardWorkingCopy::saveDelayMs() = 60000;
        copy.setBlockText("a", "a typed");
        // The other program writes again while the edit waits.
        other.call("card.update_text", {{"card_id", cardID_}, {"block_id", "b"}, {"text", "elsewhere again"}});
        copy.flush();
        ASSERT_TRUE(waitForSave(copy));
        EXPECT_EQ(texts(copy.blocks()), (QStringList{"a typed", "elsewhere again"}));
        EXPECT_EQ(copy.title(), "Renamed elsewhere");
        other.stop();
    }
    store_.reset();
    // The notebook file itself, once every program let go of it.
    AppDatabase db(dbPath());
    const std::optional<CardRecord> after = db.fetchCard(cardID_);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->title, "Renamed elsewhere");
    EXPECT_EQ(texts(blocks(after->bodyJSON)), (QStringList{"a typed", "elsewhere again"}));
}

// The agent deletes the block the caret is in, again and again: the first time it stays in
// view (the notebook lacks it until the user types in it); once the user typed in it, each
// deletion is told of and the block with its text is written back, so it is never shown
// while the notebook lacks it, and the card as the editor leaves it holds it.
TEST_F(CardWorkingCopyTest, ABlockTypedInIsWrittenBackAndToldOfEachTimeItIsDeletedElsewhere) {
    startWith({textBlock("a", "alpha"), textBlock("b", "bravo")});
    {
        CardWorkingCopy copy(*store_, cardID_);
        copy.setCaretBlock([] { return std::optional<QString>(QStringLiteral("b")); });
        const auto deleteElsewhere = [&] {
            store_->setToastMessage(std::nullopt);
            EXPECT_EQ(callTool("card.delete_block", {{"card_id", cardID_}, {"block_id", "b"}}), "ok");
            return waitUntil([&] { return store_->toastMessage().has_value(); });
        };

        ASSERT_TRUE(deleteElsewhere());
        EXPECT_TRUE(store_->toastMessage()->contains("is kept if you type in it"))
            << store_->toastMessage()->toStdString();
        EXPECT_EQ(ids(copy.blocks()), (QStringList{"a", "b"}));
        EXPECT_EQ(ids(stored()), QStringList{"a"});
        copy.setBlockText("b", "bravo typed");
        ASSERT_TRUE(waitForSave(copy));
        EXPECT_EQ(texts(stored()), (QStringList{"alpha", "bravo typed"}));

        for (int again = 1; again <= 2; ++again) {
            ASSERT_TRUE(deleteElsewhere()) << "deletion " << again + 1 << " was not told of";
            EXPECT_TRUE(store_->toastMessage()->contains("Your text is kept")) << store_->toastMessage()->toStdString();
            EXPECT_TRUE(copy.pendingEdit());
            ASSERT_TRUE(waitForSave(copy));
            EXPECT_EQ(ids(stored()), (QStringList{"a", "b"})) << "deletion " << again + 1;
            EXPECT_EQ(texts(copy.blocks()), (QStringList{"alpha", "bravo typed"}));
        }
        // Deleted once more as the editor goes: the copy's last write brings it back.
        store_->setToastMessage(std::nullopt);
        ASSERT_EQ(callTool("card.delete_block", {{"card_id", cardID_}, {"block_id", "b"}}), "ok");
        ASSERT_TRUE(waitUntil([&] { return store_->toastMessage().has_value(); }));
    }
    ASSERT_TRUE(waitUntil([&] { return !store_->cardSaves().hasPending(); }));
    store_.reset();
    AppDatabase db(dbPath());
    const std::optional<CardRecord> after = db.fetchCard(cardID_);
    ASSERT_TRUE(after);
    EXPECT_EQ(texts(blocks(after->bodyJSON)), (QStringList{"alpha", "bravo typed"}));
}

TEST_F(CardWorkingCopyTest, TitleEditsScheduleASaveOnlyWhenTheyDifferFromTheListedTitle) {
    startWith({textBlock("a", "a")}, "Plan");
    CardWorkingCopy copy(*store_, cardID_);
    copy.setTitle("Plan");
    EXPECT_FALSE(copy.pendingEdit());
    copy.setTitle("Plans");
    EXPECT_TRUE(copy.pendingEdit());
    copy.setTitle("Plan");  // back again: the waiting save stays and writes the title
    EXPECT_TRUE(copy.saveWaiting());
    ASSERT_TRUE(waitForSave(copy));
    EXPECT_EQ(store_->loadBlocks(cardID_).title, "Plan");
}

TEST_F(CardWorkingCopyTest, AWrittenTitleShowsInTheListAndTheDisplayOrderWithoutAReload) {
    startWith({textBlock("a", "a")}, "Plan");
    CardWorkingCopy copy(*store_, cardID_);
    copy.setTitle("Plans");
    ASSERT_TRUE(waitForSave(copy));
    const auto titleIn = [&](const QList<CardSummary>& list) {
        for (const CardSummary& c : list) {
            if (c.id == cardID_) return c.title;
        }
        return QString();
    };
    EXPECT_EQ(titleIn(store_->cards().toList()), "Plans");
    EXPECT_EQ(titleIn(store_->stableCards().toList()), "Plans");
}

TEST_F(CardWorkingCopyTest, AnEditWaitingAtADeletionOrWhenTheCopyGoesIsWrittenAtOnce) {
    startWith({textBlock("a", "a"), textBlock("b", "b"), textBlock("c", "c")});
    {
        CardWorkingCopy copy(*store_, cardID_);
        CardWorkingCopy::saveDelayMs() = 10000;
        copy.setBlockText("a", "kept");
        copy.deleteBlockAt(1);
        EXPECT_EQ(ids(copy.blocks()), (QStringList{"a", "c"}));
        ASSERT_TRUE(waitForSave(copy));
        EXPECT_EQ(ids(stored()), (QStringList{"a", "c"}));
        EXPECT_EQ(stored()[0].data.textValue(), "kept");
        EXPECT_EQ(ids(copy.blocks()), (QStringList{"a", "c"}));
        ASSERT_EQ(test::storeDb(*store_)->fetchBlockTrash().size(), 1);

        // A block added here and never stored just goes, also from the save on its way.
        copy.addTextBlock();
        copy.deleteBlockAt(2);
        copy.deleteBlockAt(5);  // past the end: nothing
        ASSERT_TRUE(waitForSave(copy));
        EXPECT_EQ(ids(stored()), (QStringList{"a", "c"}));
        EXPECT_EQ(test::storeDb(*store_)->fetchBlockTrash().size(), 1);
        copy.setBlockText("a", "on close");
    }
    ASSERT_TRUE(waitUntil([&] { return !store_->cardSaves().hasPending(); }));
    EXPECT_EQ(stored()[0].data.textValue(), "on close");
}

// A block deleted here and put back from the block trash while the card is open shows as
// any other writer's change does, and nothing the editor writes afterwards (a save, a
// reorder) takes it away again: it stays on the card with its artifact, out of the trash.
TEST_F(CardWorkingCopyTest, ABlockRestoredFromTheTrashWhileItsCardIsOpenShowsAndStays) {
    const Block pic{QStringLiteral("pic"), BlockType::Photo, BlockData::empty(), QStringLiteral("art-1"),
                    BlockMetadata{{QStringLiteral("filename"), QStringLiteral("IMG_1.png")}}};
    struct Case {
        const char* name;
        bool editWaitsAtDeletion;
        bool editWaitsAtRestore;
        bool reorderAfter;  // else typing
    };
    const Case cases[] = {
        {"no edit waiting, then typing", false, false, false},
        {"an edit waiting at the deletion, then typing", true, false, false},
        {"an edit waiting at the restore", false, true, false},
        {"no edit waiting, then a reorder", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startWith({textBlock("t", "text"), pic});
        CardWorkingCopy copy(*store_, cardID_);
        CardWorkingCopy::saveDelayMs() = 150;
        if (c.editWaitsAtDeletion) copy.setBlockText("t", "typed before");
        copy.deleteBlockAt(copy.indexOf("pic"));
        ASSERT_TRUE(waitForSave(copy));
        ASSERT_EQ(ids(stored()), QStringList{"t"});
        EXPECT_EQ(ids(copy.blocks()), QStringList{"t"});

        // The restore's write gets an update time of its own, which the card list shows.
        const qint64 deletedAt = Clock::nowMs();
        ASSERT_TRUE(waitUntil([&] { return Clock::nowMs() > deletedAt; }));
        if (c.editWaitsAtRestore) copy.setBlockText("t", "typed at the restore");
        store_->loadBlockTrash();
        ASSERT_EQ(store_->trashedBlocks().size(), 1);
        store_->restoreBlock(store_->trashedBlocks().first());
        if (!c.editWaitsAtRestore) {
            EXPECT_EQ(ids(copy.blocks()), (QStringList{"t", "pic"})) << "shown at once";
        }

        if (c.reorderAfter) {
            copy.startDrag("pic");
            copy.dropEntered(0);
            EXPECT_TRUE(copy.performDrop());
        } else {
            copy.setBlockText("t", "typed after");
        }
        ASSERT_TRUE(waitForSave(copy));
        const QList<Block> after = stored();
        EXPECT_EQ(ids(after), c.reorderAfter ? (QStringList{"pic", "t"}) : (QStringList{"t", "pic"}));
        const qsizetype at = ids(after).indexOf("pic");
        ASSERT_GE(at, 0);
        EXPECT_EQ(after[at], pic) << "the block as it was, naming its artifact";
        EXPECT_TRUE(test::storeDb(*store_)->fetchBlockTrash().isEmpty());
        EXPECT_EQ(ids(copy.blocks()), ids(after));
        CardWorkingCopy reopened(*store_, cardID_);
        EXPECT_EQ(ids(reopened.blocks()), ids(after));
    }
}

// A block deleted here that kept changing while the store moved it to the trash stays on
// the card, as the toast says: the editor shows it again, and the next save keeps it.
TEST_F(CardWorkingCopyTest, ABlockWhoseDeletionDidNotGoThroughShowsAgainAndStays) {
    startWith({textBlock("a", "alpha"), textBlock("b", "bravo")});
    CardWorkingCopy copy(*store_, cardID_);
    {
        // Each trash write changes the block on the card, as a busy tool would.
        sql::Connection raw(dbPath());
        raw.execute(
            "CREATE TRIGGER keeps_changing AFTER INSERT ON block_trash BEGIN "
            "UPDATE cards SET body_json = replace(body_json, 'bravo', 'bravo!'); END");
    }
    copy.deleteBlockAt(copy.indexOf("b"));
    ASSERT_TRUE(store_->toastMessage().has_value());
    EXPECT_TRUE(store_->toastMessage()->contains("kept changing")) << store_->toastMessage()->toStdString();
    ASSERT_EQ(ids(stored()), (QStringList{"a", "b"}));
    EXPECT_EQ(ids(copy.blocks()), (QStringList{"a", "b"})) << "shown again";
    EXPECT_EQ(copy.blocks()[1].data.textValue(), stored()[1].data.textValue());

    copy.setBlockText("a", "alpha typed");
    ASSERT_TRUE(waitForSave(copy));
    EXPECT_EQ(ids(stored()), (QStringList{"a", "b"}));
    EXPECT_EQ(stored()[0].data.textValue(), "alpha typed");
    EXPECT_EQ(ids(copy.blocks()), (QStringList{"a", "b"}));
}

TEST_F(CardWorkingCopyTest, AnUnreadableBodyOpensReadOnlyAndIsNeverWritten) {
    CardRecord c = card("Broken");
    c.bodyJSON = QStringLiteral(R"([{"id":"a","type":"no_such_kind"}])");
    cardID_ = c.id;
    startQuiet({c});
    {
        CardWorkingCopy copy(*store_, cardID_);
        EXPECT_TRUE(copy.isReadOnly());
        EXPECT_FALSE(copy.readOnlyMessage().isEmpty());
        EXPECT_TRUE(copy.blocks().isEmpty());
        copy.setTitle("Renamed");
        copy.addTextBlock();
        copy.saveReorder();
        EXPECT_FALSE(copy.pendingEdit());
    }
    const auto after = test::storeDb(*store_)->fetchCard(cardID_);
    EXPECT_EQ(after->bodyJSON, c.bodyJSON);
    EXPECT_EQ(after->title, "Broken");
}

// A large stored body is read into blocks on a worker: until then the copy has no blocks
// and takes no edit of them (the title it takes, kept and written before the card opens);
// then it has the card as stored (or, unreadable, opens read-only with the title as it was).
TEST_F(CardWorkingCopyTest, ALargeBodyIsReadOnAWorkerAndOnlyTheTitleIsEditableMeanwhile) {
    const QString big(CardWorkingCopy::kParseAsideChars, QLatin1Char('x'));
    struct Case {
        const char* name;
        QString body;
        bool readable;
    };
    const QList<Case> cases{
        {"readable", bodyJSON({textBlock("a", big), textBlock("b", "small")}), true},
        {"unreadable", QStringLiteral(R"([{"id":"a","type":"no_such_kind","text":"%1"}])").arg(big), false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CardRecord c = card("Large");
        c.bodyJSON = k.body;
        cardID_ = c.id;
        startQuiet({c});
        CardWorkingCopy copy(*store_, cardID_);
        int loaded = 0;
        QObject::connect(&copy, &CardWorkingCopy::loaded, [&] { ++loaded; });
        EXPECT_TRUE(copy.isOpening());
        EXPECT_TRUE(copy.isReadOnly());
        EXPECT_TRUE(copy.blocks().isEmpty());
        EXPECT_EQ(copy.title(), "Large");
        copy.setTitle("Typed while opening");
        copy.addTextBlock();
        EXPECT_FALSE(copy.pendingEdit());
        ASSERT_TRUE(waitUntil([&] { return loaded > 0; }, 20000));
        EXPECT_EQ(loaded, 1);
        EXPECT_FALSE(copy.isOpening());
        EXPECT_EQ(copy.title(), k.readable ? "Typed while opening" : "Large");
        EXPECT_EQ(store_->loadBlocks(cardID_).title, copy.title());
        EXPECT_EQ(copy.isReadOnly(), !k.readable);
        EXPECT_EQ(copy.readOnlyMessage().isEmpty(), k.readable);
        if (k.readable) {
            EXPECT_EQ(ids(copy.blocks()), (QStringList{"a", "b"}));
            EXPECT_EQ(copy.blocks()[0].data.textValue(), big);
        } else {
            EXPECT_TRUE(copy.blocks().isEmpty());
        }
        EXPECT_FALSE(copy.pendingEdit());
    }
}

TEST_F(CardWorkingCopyTest, DragAndDropMovesTheDraggedBlockIntoTheTargetPlaceAndWritesOnDrop) {
    struct Case {
        const char* dragged;
        int target;
        QStringList want;
    };
    const Case cases[] = {{"1", 2, {"2", "3", "1"}}, {"3", 0, {"3", "1", "2"}}, {"2", 1, {"1", "2", "3"}}};
    for (const Case& c : cases) {
        startWith({textBlock("1", "1"), textBlock("2", "2"), textBlock("3", "3")});
        CardWorkingCopy copy(*store_, cardID_);
        EXPECT_FALSE(copy.validateDrop());  // nothing dragged from here yet
        copy.dropEntered(c.target);
        EXPECT_EQ(ids(copy.blocks()), (QStringList{"1", "2", "3"}));
        copy.startDrag(c.dragged);
        ASSERT_TRUE(copy.validateDrop());
        copy.dropEntered(c.target);
        EXPECT_EQ(ids(copy.blocks()), c.want) << c.dragged;
        EXPECT_EQ(ids(stored()), (QStringList{"1", "2", "3"}));  // moving alone writes nothing
        EXPECT_FALSE(copy.pendingEdit());
        EXPECT_TRUE(copy.performDrop());
        EXPECT_FALSE(copy.draggingBlockID());
        ASSERT_TRUE(waitForSave(copy));
        EXPECT_EQ(ids(stored()), c.want);
        EXPECT_EQ(ids(copy.blocks()), c.want);
    }
}

TEST_F(CardWorkingCopyTest, ADragEndingOutsideTheRowsIsUndoneByTheNextReload) {
    startWith({textBlock("1", "1"), textBlock("2", "2")});
    CardWorkingCopy copy(*store_, cardID_);
    copy.startDrag("1");
    copy.dropEntered(1);
    copy.endDrag();
    writeElsewhere([](QList<Block>& l) { l.append(textBlock("x", "x")); });
    EXPECT_EQ(ids(copy.blocks()), (QStringList{"1", "2", "x"}));
}

// ---- large paste -------------------------------------------------------------------

QString logText(int lines, int distinct) {
    QStringList out;
    for (int i = 0; i < lines; ++i) out << QStringLiteral("2024-01-01 10:00:%1 worker %2 finished a long task with padding")
                                             .arg(i % 60, 2, 10, QLatin1Char('0'))
                                             .arg(i % distinct);
    return out.join('\n');
}

TEST_F(CardWorkingCopyTest, OpenAsLogBlockMovesOnlyThePastedTextIntoADraftLogRightAfterTheBlock) {
    startWith({textBlock("a", "before"), textBlock("b", "b")});
    CardWorkingCopy copy(*store_, cardID_);
    const QString paste = logText(120, 5);
    const QString typed = QStringLiteral("intro ");
    copy.setBlockText("a", typed + paste + QStringLiteral(" outro"));
    copy.notePaste("a", typed.size(), paste, paste);
    ASSERT_TRUE(copy.pendingDedup());
    EXPECT_EQ(copy.pendingDedup()->lineCount(), 120);

    copy.convertPendingToLogBlock();
    EXPECT_FALSE(copy.pendingDedup());
    ASSERT_EQ(copy.blocks().size(), 3);
    EXPECT_EQ(copy.blocks()[0].data.textValue(), "intro  outro");
    const Block log = copy.blocks()[1];
    EXPECT_EQ(log.type, BlockType::DraftLog);
    EXPECT_EQ(log.data.textValue(), paste);
    EXPECT_EQ(log.metadata->value("filename"), "pasted");
    EXPECT_EQ(log.metadata->value("line_count"), "120");
    EXPECT_EQ(log.metadata->value("locked"), "false");
    EXPECT_EQ(store_->toastMessage(), "Opened as log block");
    ASSERT_TRUE(waitForSave(copy));
    // Stored where the editor shows it, and still there once the save landed.
    EXPECT_EQ(ids(stored()), (QStringList{"a", log.id, "b"}));
    EXPECT_EQ(ids(copy.blocks()), (QStringList{"a", log.id, "b"}));
}

TEST_F(CardWorkingCopyTest, DeduplicatingAPasteReplacesOnlyThePastedText) {
    startWith({textBlock("a", "")});
    CardWorkingCopy copy(*store_, cardID_);
    const QString paste = QStringLiteral("x\ny\nx\nx\n");
    copy.setBlockText("a", QStringLiteral("keep\n") + paste);
    copy.notePaste("a", 5, paste, paste);
    copy.applyPendingDedup(LogDeduplicator::Mode::exact);
    EXPECT_EQ(copy.blocks()[0].data.textValue(), QStringLiteral("keep\nx  [×3]\ny"));
    EXPECT_EQ(store_->toastMessage(), "2 duplicate lines removed (50% reduction), 2 unique lines kept");
    EXPECT_TRUE(copy.pendingEdit());
}

// The large paste's question goes with the paste it asks about, whatever takes the paste
// away: undone, edited away, its block deleted here or rewritten elsewhere, the card moved
// to the trash or deleted for good elsewhere. A choice made after that changes nothing and
// says nothing. Text typed around the paste keeps it, and a choice acts on it where it is.
TEST_F(CardWorkingCopyTest, APendingPasteGoesWithItsTextOrItsCard) {
    const QString before = QStringLiteral("keep\n");
    const QString paste = logText(30, 3);
    struct Case {
        const char* name;
        std::function<void(CardWorkingCopy&)> act;
        bool stays;
    };
    const QList<Case> cases{
        {"undone", [&](CardWorkingCopy& c) { c.setBlockText("a", before); }, false},
        {"edited away", [&](CardWorkingCopy& c) { c.setBlockText("a", before + "rewritten"); }, false},
        {"its block deleted here", [](CardWorkingCopy& c) { c.deleteBlockAt(0); }, false},
        {"its block rewritten elsewhere",
         [&](CardWorkingCopy& c) {
             ASSERT_TRUE(waitForSave(c));
             writeElsewhere([](QList<Block>& list) { list[0].data = BlockData::text("theirs"); });
         },
         false},
        {"the card moved to the trash elsewhere",
         [&](CardWorkingCopy& c) {
             ASSERT_TRUE(waitForSave(c));
             callTool("card.delete", {{"card_id", cardID_}});
             ASSERT_TRUE(waitUntil([&] { return c.isReadOnly(); }));
         },
         false},
        {"the card deleted for good elsewhere",
         [&](CardWorkingCopy& c) {
             ASSERT_TRUE(waitForSave(c));
             test::storeDb(*store_)->permanentlyDeleteCard(cardID_);
             c.load();  // as a change of the notebook seen by the store brings it
         },
         false},
        {"text typed before it", [&](CardWorkingCopy& c) { c.setBlockText("a", "typed " + before + paste); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startWith({textBlock("a", before), textBlock("b", "b")});
        CardWorkingCopy copy(*store_, cardID_);
        copy.setBlockText("a", before + paste);
        copy.notePaste("a", before.size(), paste, paste);
        ASSERT_TRUE(copy.pendingDedup());
        c.act(copy);
        EXPECT_TRUE(waitUntil([&] { return copy.pendingDedup().has_value() == c.stays; }));
        const QList<Block> shown = copy.blocks();
        store_->setToastMessage(std::nullopt);
        copy.applyPendingDedup(LogDeduplicator::Mode::exact);
        if (c.stays) {
            const LogDeduplicator::Result want = LogDeduplicator::deduplicate(paste, LogDeduplicator::Mode::exact);
            EXPECT_EQ(copy.blocks()[0].data.textValue(), "typed " + before + want.text);
            EXPECT_EQ(store_->toastMessage(), want.summary());
        } else {
            EXPECT_EQ(copy.blocks(), shown);
            EXPECT_EQ(store_->toastMessage(), std::nullopt);
        }
    }
}

// A paste whose text was waited for goes in only while the card is live: once it went to
// the trash or was deleted for good elsewhere (or the block is gone), nothing of it goes
// in and the toast says why.
TEST_F(CardWorkingCopyTest, APasteIsAdmittedOnlyWhileTheCardIsLive) {
    struct Case {
        const char* name;
        std::function<void(CardWorkingCopy&)> act;
        QString block;
        std::optional<QString> toast;  // none: admitted
    };
    const QList<Case> cases{
        {"a live card", [](CardWorkingCopy&) {}, "a", std::nullopt},
        {"a block that is gone", [](CardWorkingCopy&) {}, "gone", pastetriage::blockGoneToast()},
        {"a card moved to the trash elsewhere",
         [&](CardWorkingCopy& c) {
             callTool("card.delete", {{"card_id", cardID_}});
             ASSERT_TRUE(waitUntil([&] { return c.isReadOnly(); }));
         },
         "a", CardWorkingCopy::refusedPasteText(false)},
        {"a card deleted for good elsewhere",
         [&](CardWorkingCopy& c) {
             test::storeDb(*store_)->permanentlyDeleteCard(cardID_);
             c.load();
         },
         "a", CardWorkingCopy::refusedPasteText(true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startWith({textBlock("a", "alpha")});
        CardWorkingCopy copy(*store_, cardID_);
        c.act(copy);
        store_->setToastMessage(std::nullopt);
        EXPECT_EQ(copy.admitPaste(c.block), !c.toast.has_value());
        EXPECT_EQ(store_->toastMessage(), c.toast);
    }
}

TEST_F(CardWorkingCopyTest, DeduplicatingABlockMakesItAPlainTextBlock) {
    Block log{"l", BlockType::Log, BlockData::text("a\na\nb"), QStringLiteral("art"),
              BlockMetadata{{"filename", "x.log"}, {"locked", "true"}, {"line_count", "3"}, {"token_count", "1"}}};
    startWith({log, other("d", BlockType::Divider)});
    CardWorkingCopy copy(*store_, cardID_);
    copy.deduplicateBlock("d", LogDeduplicator::Mode::exact);  // no text: nothing
    EXPECT_FALSE(copy.pendingEdit());
    copy.deduplicateBlock("l", LogDeduplicator::Mode::exact);
    ASSERT_TRUE(waitForSave(copy));
    const Block after = stored()[0];
    EXPECT_EQ(after, (Block{"l", BlockType::Text, BlockData::text("a  [×2]\nb"), std::nullopt, std::nullopt}));
}

// A long text is de-duplicated on a worker (the window keeps turning): the result is taken
// when it comes back, unless the text it was made from changed meanwhile.
TEST_F(CardWorkingCopyTest, ALongTextIsDeduplicatedOnAWorkerAndAnEditMeanwhileWins) {
    QString log;
    for (int i = 0; log.size() <= CardWorkingCopy::kDedupAsideChars; ++i) {
        log += QStringLiteral("2026-01-01 12:00:%1 INFO job %2 done\n").arg(i % 60, 2, 10, QLatin1Char('0')).arg(i % 3);
    }
    const LogDeduplicator::Result want = LogDeduplicator::deduplicate(log, LogDeduplicator::Mode::normalized);
    struct Case {
        const char* name;
        bool paste;
        std::optional<QString> editMeanwhile;
        QString text;
        QString toast;
    };
    const QList<Case> cases{
        {"a block", false, std::nullopt, want.text, want.summary()},
        {"a block edited meanwhile", false, QStringLiteral("edited"), "edited", pastetriage::blockChangedToast()},
        {"a paste", true, std::nullopt, "keep\n" + want.text, want.summary()},
        {"a paste edited away meanwhile", true, QStringLiteral("keep"), "keep", pastetriage::pasteChangedToast()},
    };
    startWith({textBlock("a", "")});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CardWorkingCopy copy(*store_, cardID_);
        store_->setToastMessage(std::nullopt);
        if (c.paste) {
            copy.setBlockText("a", "keep\n" + log);
            copy.notePaste("a", 5, log, log);
            copy.applyPendingDedup(LogDeduplicator::Mode::normalized);
        } else {
            copy.setBlockText("a", log);
            copy.deduplicateBlock("a", LogDeduplicator::Mode::normalized);
        }
        // Nothing yet: the result comes back through the event loop.
        EXPECT_EQ(copy.blocks()[0].data.textValue().size(), (c.paste ? 5 : 0) + log.size());
        if (c.editMeanwhile) copy.setBlockText("a", *c.editMeanwhile);
        ASSERT_TRUE(waitUntil([&] { return store_->toastMessage().has_value(); }, 20000));
        EXPECT_EQ(store_->toastMessage(), c.toast);
        EXPECT_EQ(copy.blocks()[0].data.textValue(), c.text);
        ASSERT_TRUE(waitForSave(copy));
        EXPECT_EQ(stored()[0].data.textValue(), c.text);
    }
}

TEST(PasteTriageRules, ThresholdsCountGraphemesAndLoneLineFeeds) {
    const QString flag = QStringLiteral("🇯🇵");  // one character, four UTF-16 units
    struct Case {
        const char* name;
        QString text;
        bool large;
        qsizetype lines;
    };
    auto body = [](qsizetype chars, int feeds, const QString& lineEnd = QStringLiteral("\n")) {
        QString s;
        for (int i = 0; i < feeds; ++i) s += QStringLiteral("x") + lineEnd;
        return s + QString(chars - pastetriage::graphemeCount(s), 'y');
    };
    const Case cases[] = {
        {"7000 characters, 20 line feeds", body(7000, 20), true, 21},
        {"6999 characters", body(6999, 20), false, 21},
        {"19 line feeds", body(9000, 19), false, 20},
        {"CR LF lines never count", body(9000, 40, "\r\n"), false, 1},
        {"7000 UTF-16 units but fewer characters", body(6000, 20) + QString(250, ' ').replace(" ", flag), false, 21},
        {"flags counted as one character each", body(6990, 20) + QString(10, ' ').replace(" ", flag), true, 21},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pastetriage::isLargePaste(c.text), c.large) << c.name;
        EXPECT_EQ((PendingDedup{{}, {}, 0, c.text, 0, {}}.lineCount()), c.lines) << c.name;
    }
    EXPECT_EQ(pastetriage::loneLineFeeds(u"a\r\nb\nc\r\n\n"), 2);
}

TEST(PasteTriageRules, APasteIsFoundWhereItWasPutOrOnceElsewhere) {
    struct Case {
        const char* text;
        qsizetype start;
        std::optional<qsizetype> at;
    };
    const QString pasted = QStringLiteral("p\nq");
    const Case cases[] = {
        {"ab p\nq cd", 3, 3},           // where it was put
        {"typed ab p\nq cd", 3, 9},     // moved by typing before it
        {"p\nq", 5, 0},                 // a start past the end
        {"ab", 3, std::nullopt},          // undone
        {"ab p\nX cd", 3, std::nullopt},  // edited
        {"p\nq and p\nq", 4, std::nullopt},  // moved, and found twice: which one is unknown
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(pastetriage::findPaste(QString::fromUtf8(c.text), c.start, pasted), c.at);
    }
}

TEST(PasteTriageRules, DialogOffersTheLogBlockFromFiftyLines) {
    EXPECT_EQ(pastetriage::dialogTitle(214), "Large paste: 214 lines");
    EXPECT_FALSE(pastetriage::offersLogBlock(49));  // 48 line feeds
    EXPECT_TRUE(pastetriage::offersLogBlock(50));   // 49 line feeds
    EXPECT_TRUE(pastetriage::dialogMessage(50).startsWith("This paste has many lines. Open as a log block"));
    EXPECT_EQ(pastetriage::dialogMessage(21),
              "This paste has many lines. Deduplicated version replaces the block \u2014 paste again in a new block if "
              "you need to compare.");
}

}  // namespace
}  // namespace qn::test
