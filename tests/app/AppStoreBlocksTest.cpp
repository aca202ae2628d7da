// The store's block operations: reading and saving a card's blocks, the block trash,
// log locking, and writes racing the tool server. (Media blocks: MediaServiceTest.)

#include <atomic>
#include <thread>

#include <QCoro/QCoroTask>

#include "support/SaveCard.h"
#include "AppStoreFixture.h"
#include "app/toolserver/AppMCPServer.h"
#include "store/Sqlite.h"
#include "app/store/MediaService.h"
#include "support/StoreDatabase.h"

namespace qn {
namespace {

using test::AppStoreFixture;

// Exercises the store's block operations on one small card and reads the results back from the
// database, so what counts is what was really saved. startWithCard must come first in a test: it
// starts the store and sets cardID_, which the other helpers rely on. Refused writes are judged by
// two things together, the stored blocks and the toast shown to the user. Where a test needs a
// state the store itself would not produce, it goes around it with the database object or a raw
// SQL connection.
Block textBlock(const QString& id, const QString& text) {
    return Block{id, BlockType::Text, BlockData::text(text), std::nullopt, std::nullopt};
}

// Keeps the order, so one comparison shows missing, extra and moved blocks alike.
QStringList ids(const QList<Block>& list) {
    QStringList out;
    for (const Block& b : list) out << b.id;
    return out;
}

class AppStoreBlocks : public AppStoreFixture {
protected:
    // Starts with one card "Notes" holding blocks a, b, c and selects it.
    AppStore& startWithCard() {
        CardRecord c = card("Notes");
        c.bodyJSON = bodyJSON({textBlock("a", "alpha"), textBlock("b", "bravo"), textBlock("c", "charlie")});
        cardID_ = c.id;
        AppStore& store = startQuiet({c});
        store.setSelection(SidebarSelection::card(cardID_));
        return store;
    }
    QList<Block> stored() const { return store_->loadBlocks(cardID_).blocks; }
    // Dereferences the record directly, so the card must still exist; a card in the trash does, a
    // purged one does not.
    CardRecord storedCard() const { return *test::storeDb(*store_)->fetchCard(cardID_); }
    void setRawBody(const QString& body) {
        // A second connection to the same file writes the text as given, without the encoding a
        // normal save goes through. It closes when the method returns, before the store reads
        // again.
        sql::Connection raw(dbPath());
        raw.execute("UPDATE cards SET body_json = ? WHERE id = ?", body, cardID_);
    }

    QString cardID_;
};

TEST_F(AppStoreBlocks, LoadAndSaveKeepTitleBlocksAndSearchText) {
    AppStore& store = startWithCard();
    EXPECT_EQ(store.loadBlocks(cardID_).title, "Notes");
    EXPECT_EQ(ids(stored()), (QStringList{"a", "b", "c"}));

    const QDateTime before = storedCard().updatedAt;
    EXPECT_TRUE(saveCardNow(store, cardID_, "  Renamed ", QList<Block>{textBlock("z", "zulu words")}));
    const CardRecord after = storedCard();
    // The title is stored exactly as typed, with its outer spaces.
    EXPECT_EQ(after.title, "  Renamed ");
    // The search text comes from the new blocks, so the words of the replaced ones are gone from
    // it.
    EXPECT_EQ(after.bodyText, "zulu words");
    EXPECT_GT(after.updatedAt, before);
    EXPECT_EQ(store.cards().first().title, "  Renamed ") << "the card list was reloaded";

    // No such card: nothing, and an empty answer.
    EXPECT_FALSE(saveCardNow(store, "missing", "x", QList<Block>{}));
    const AppStore::CardBlocks none = store.loadBlocks("missing");
    EXPECT_TRUE(none.title.isEmpty());
    EXPECT_TRUE(none.blocks.isEmpty());

    // A trashed card is written normally.
    store.deleteCard(cardID_);
    // deleteCard only moves the card to the trash, so its row is still there for a late save to
    // reach.
    EXPECT_TRUE(saveCardNow(store, cardID_, "Trashed", QList<Block>{}));
    EXPECT_EQ(storedCard().title, "Trashed");
}

TEST_F(AppStoreBlocks, MergeSaveSeesWhatAToolWroteAfterTheEditorRead) {
    AppStore& store = startWithCard();
    const QList<Block> editorCopy = stored();
    // A tool appends while the editor holds its copy.
    test::storeDb(store)->editCard(cardID_, [](QList<Block>& list) { list.append(textBlock("tool", "from the agent")); });

    QList<Block> seen;
    // This form of the save hands the callback the blocks as they are stored now, not the editor's
    // copy. The callback changes only block a, so the tool's block survives; writing back the
    // three-block copy would have erased it.
    EXPECT_TRUE(saveCardNow(store, cardID_, "Notes", [&](QList<Block>& list) {
        seen = list;
        list[0].data = BlockData::text("edited");  // the editor's change
    }));
    EXPECT_EQ(ids(seen), (QStringList{"a", "b", "c", "tool"}));
    EXPECT_EQ(ids(stored()), (QStringList{"a", "b", "c", "tool"}));
    EXPECT_EQ(stored()[0].data.textValue(), "edited");

    // A merge that throws writes nothing.
    const QDateTime before = storedCard().updatedAt;
    // The exception does not reach the caller, which just gets false. The new title is held back
    // along with the blocks, so a save goes through whole or not at all.
    EXPECT_FALSE(saveCardNow(store, cardID_, "Other", [](QList<Block>&) { throw std::runtime_error("no"); }));
    EXPECT_EQ(storedCard().title, "Notes");
    EXPECT_EQ(storedCard().updatedAt, before);
    (void)editorCopy;
}

TEST_F(AppStoreBlocks, AnUndecodableBodyIsNeverReplaced) {
    AppStore& store = startWithCard();
    // The body is valid JSON, but its block type is one the decoder does not know.
    const QString odd = R"([{"id":"x","type":"hologram","data":null}])";
    setRawBody(odd);
    EXPECT_EQ(store.loadBlocks(cardID_).title, "Notes");
    // An empty list here does not mean an empty card. Saving it back would wipe out the stored
    // text, which is what the writes below must refuse to do.
    EXPECT_TRUE(store.loadBlocks(cardID_).blocks.isEmpty());

    const Block log{"L", BlockType::DraftLog, BlockData::text("x"), std::nullopt, std::nullopt};
    // Every kind of write leaves the stored text as it was and says why.
    const std::vector<std::function<void()>> writes{
        [&] { saveCardNow(store, cardID_, "t", QList<Block>{log}); },
        [&] { store.appendTranslationBlock(cardID_, "hola", "Spanish"); },
        [&] { store.appendTranscriptBlock(cardID_, log, "words", "batch"); },
        [&] { store.lockLogBlock("x", cardID_); },
        [&] { store.media().appendDrawingBlock(cardID_, QByteArray("png")); },
    };
    for (size_t i = 0; i < writes.size(); ++i) {
        // The toast is cleared before each write, so a message left by the previous one cannot
        // pass for this one's.
        store.setToastMessage(std::nullopt);
        writes[i]();
        // Compares the raw text, because decoding would give an empty list whether or not the body
        // had been replaced.
        EXPECT_EQ(storedCard().bodyJSON, odd) << "write " << i;
        ASSERT_TRUE(store.toastMessage().has_value()) << "write " << i;
        EXPECT_TRUE(store.toastMessage()->contains("can't be read")) << store.toastMessage()->toStdString();
    }
}

TEST_F(AppStoreBlocks, DeleteMovesTheBlockIntoTheTrashAndRestoreAppendsIt) {
    AppStore& store = startWithCard();
    // The metadata is set before the block is copied, so the later comparison also shows that it
    // survives the trash.
    store.updateBlockMeta("b", cardID_, "k", "v");
    const Block b = stored()[1];
    store.deleteBlock("b", cardID_);
    EXPECT_EQ(ids(stored()), (QStringList{"a", "c"}));
    // The trash list in memory is filled by this call, so the tests make it before reading
    // trashedBlocks().
    store.loadBlockTrash();
    ASSERT_EQ(store.trashedBlocks().size(), 1);
    const BlockTrashEntry entry = store.trashedBlocks().first();
    EXPECT_EQ(entry.id, "b");
    EXPECT_EQ(entry.cardID, cardID_);
    // A trash entry keeps its block in the same form as a card's body, a list with one block in
    // it, so blocks() can decode it.
    EXPECT_EQ(blocks(entry.blockJSON), QList<Block>{b}) << "the whole block, metadata included";

    // Missing block or card: nothing.
    store.deleteBlock("nope", cardID_);
    store.deleteBlock("a", "missing");
    EXPECT_EQ(ids(stored()), (QStringList{"a", "c"}));

    store.restoreBlock(entry);
    // The old position is not remembered: b stood between a and c and now comes last.
    EXPECT_EQ(ids(stored()), (QStringList{"a", "c", "b"})) << "back at the end";
    EXPECT_EQ(stored().last(), b);
    EXPECT_TRUE(store.trashedBlocks().isEmpty());
    // The entry has to leave the table as well as the list in memory, or it would be back at the
    // next load.
    EXPECT_TRUE(test::storeDb(store)->fetchBlockTrash().isEmpty());
}

TEST_F(AppStoreBlocks, RestoreKeepsEntriesItCannotPutBack) {
    AppStore& store = startWithCard();
    store.deleteBlock("a", cardID_);
    store.loadBlockTrash();
    const BlockTrashEntry entry = store.trashedBlocks().first();

    // Into a trashed card: restored.
    store.deleteCard(cardID_);
    store.restoreBlock(entry);
    EXPECT_EQ(ids(stored()), (QStringList{"b", "c", "a"}));

    // A purged card: the entry stays, and the toast says why.
    store.deleteBlock("b", cardID_);
    store.loadBlockTrash();
    const BlockTrashEntry orphan = store.trashedBlocks().first();
    // Purges the card through the database, so the entry now points to a card that no longer
    // exists.
    test::storeDb(store)->permanentlyDeleteCard(cardID_);
    store.restoreBlock(orphan);
    EXPECT_EQ(store.trashedBlocks().size(), 1);
    ASSERT_TRUE(store.toastMessage());
    EXPECT_TRUE(store.toastMessage()->contains("deleted permanently"));

    // An entry whose block text does not decode stays too.
    BlockTrashEntry broken = orphan;
    // The entry is aimed at a card that is really there, inserted below. Otherwise the restore
    // would stop at the missing card and never get as far as the unreadable text.
    broken.cardID = "x";
    store.setToastMessage(std::nullopt);
    CardRecord other = card("Other");
    other.id = "x";
    test::storeDb(store)->insertCard(other);
    broken.blockJSON = "{not json";
    test::storeDb(store)->saveBlockToTrash(broken.id, broken.cardID, broken.blockJSON);
    store.restoreBlock(broken);
    EXPECT_TRUE(store.toastMessage()->contains("can't be read"));
    // Keeping the entry matters because it holds the only copy of the block's text.
    EXPECT_EQ(test::storeDb(store)->fetchBlockTrash().size(), 1);
    EXPECT_TRUE(store.loadBlocks("x").blocks.isEmpty());
}

// A trashed block whose id the card still holds (its deletion did not go through) is not
// added a second time: block ids stay unique on the card, and the entry leaves the trash.
TEST_F(AppStoreBlocks, RestoringABlockTheCardStillHoldsAddsNoSecondCopy) {
    AppStore& store = startWithCard();
    // Writes the entry directly, which leaves b on the card and in the trash at once. The two
    // texts differ so that the test can tell which one is kept.
    test::storeDb(store)->saveBlockToTrash("b", cardID_, bodyJSON({textBlock("b", "older bravo")}));
    store.loadBlockTrash();
    ASSERT_EQ(store.trashedBlocks().size(), 1);
    store.restoreBlock(store.trashedBlocks().first());
    EXPECT_EQ(ids(stored()), (QStringList{"a", "b", "c"}));
    // The card's own version wins over the older one from the trash.
    EXPECT_EQ(stored()[1].data.textValue(), "bravo");
    EXPECT_TRUE(store.trashedBlocks().isEmpty());
    EXPECT_TRUE(test::storeDb(store)->fetchBlockTrash().isEmpty());
}

TEST_F(AppStoreBlocks, AFailedTrashWriteKeepsTheBlockOnTheCard) {
    AppStore& store = startWithCard();
    {
        sql::Connection raw(dbPath());
        // The trigger makes every insert into the trash table fail, as a full disk might. The raw
        // connection is closed at the end of the block, before the store writes.
        raw.execute("CREATE TRIGGER no_trash BEFORE INSERT ON block_trash BEGIN SELECT RAISE(ABORT, 'full'); END");
    }
    store.deleteBlock("b", cardID_);
    // The block may leave the card only if its copy reached the trash; otherwise a failed write
    // would lose it altogether.
    EXPECT_EQ(ids(stored()), (QStringList{"a", "b", "c"}));
    ASSERT_TRUE(store.toastMessage());
    EXPECT_TRUE(store.toastMessage()->contains("stays on the card"));
}

TEST_F(AppStoreBlocks, LockAndUnlockALog) {
    AppStore& store = startWithCard();
    // The text ends in a newline, and the part after it counts as a line too: "a", "b" and an
    // empty one make the 3 expected below.
    const Block draft{"log", BlockType::DraftLog, BlockData::text("a\nb\n"), std::nullopt,
                      BlockMetadata{{"filename", "server.log"}, {"locked", "false"}}};
    const Block emptyDraft{"e", BlockType::DraftLog, BlockData::empty(), std::nullopt, std::nullopt};
    saveCardNow(store, cardID_, "Notes", QList<Block>{draft, emptyDraft, textBlock("t", "text")});

    store.lockLogBlock("log", cardID_);
    Block locked = stored()[0];
    EXPECT_EQ(locked.type, BlockType::Log);
    EXPECT_EQ(locked.data, draft.data);
    // Locking turns "locked" to true and adds the two counts, while entries it does not own, such
    // as the filename, stay.
    EXPECT_EQ(*locked.metadata, (BlockMetadata{{"filename", "server.log"}, {"locked", "true"}, {"line_count", "3"},
                                              {"token_count", "1"}}));
    EXPECT_EQ(store.toastMessage(), QString::fromUtf8("Log locked — 3 lines, ~1 tokens"));

    // Already locked, no text, or not a log: nothing changes and no toast.
    for (const QString id : {"log", "e", "t"}) {
        store.setToastMessage(std::nullopt);
        const QList<Block> before = stored();
        store.lockLogBlock(id, cardID_);
        EXPECT_EQ(stored(), before) << id.toStdString();
        EXPECT_FALSE(store.toastMessage()) << id.toStdString();
    }

    store.unlockLogBlock("log", cardID_);
    const Block unlocked = stored()[0];
    EXPECT_EQ(unlocked.type, BlockType::DraftLog);
    EXPECT_EQ(unlocked.metadata->value("locked"), "false");
    // Unlocking changes the type and the flag only; the counts from the last lock stay in the
    // metadata.
    EXPECT_EQ(unlocked.metadata->value("line_count"), "3");
    EXPECT_EQ(unlocked.metadata->value("token_count"), "1");
    EXPECT_EQ(store.toastMessage(), "Log unlocked for editing");
}

TEST_F(AppStoreBlocks, TranscriptsAndTranslationsLandNextToTheirSource) {
    AppStore& store = startWithCard();
    const Block b = stored()[1];
    store.appendTranscriptBlock(cardID_, b, " said ", "live");
    QList<Block> list = stored();
    ASSERT_EQ(list.size(), 4);
    // The transcript goes directly after its source, giving a, b, transcript, c, and its text
    // keeps the outer spaces.
    EXPECT_EQ(list[2].type, BlockType::Transcript);
    EXPECT_EQ(list[2].data.textValue(), " said ");
    EXPECT_EQ(*list[2].metadata, (BlockMetadata{{"source_block_id", "b"}, {"source", "live"}}));

    // The anchor is gone: appended at the end.
    const Block gone = textBlock("gone", "");
    store.appendTranscriptBlock(cardID_, gone, "late", "batch");
    EXPECT_EQ(stored().last().data.textValue(), "late");

    // Without a source block the translation goes to the end and has no source_block_id.
    store.appendTranslationBlock(cardID_, "Hallo", "German");
    const Block tr = stored().last();
    EXPECT_EQ(tr.type, BlockType::Translation);
    EXPECT_EQ(*tr.metadata, (BlockMetadata{{"language", "German"}}));

    store.appendTranslationBlock(cardID_, stored()[0], "Hola", "Español (MX)");
    // With a source it goes directly after it, so a's translation takes index 1 and pushes b
    // along.
    EXPECT_EQ(stored()[1].data.textValue(), "Hola");
    EXPECT_EQ(*stored()[1].metadata, (BlockMetadata{{"language", "Español (MX)"}, {"source_block_id", "a"}}));
}

TEST_F(AppStoreBlocks, ToolWritesRacingTheStoreAreNeverLost) {
    AppStore& store = startWithCard();
    // The tool server works on the store's own database, so both sides change the body of the same
    // card. Each write reads the blocks and saves them again, and two that overlapped unguarded
    // would drop one side's change.
    MCPServer tools = AppMCPServer::build(test::storeDb(store), store.spellTierStore(), store.toolServerCallbacks());
    constexpr int kEach = 40;
    std::atomic<int> failures{0};
    std::thread agent([&] {
        for (int i = 0; i < kEach; ++i) {
            const QByteArray args = QStringLiteral(R"({"card_id":"%1","text":"tool %2"})").arg(cardID_).arg(i).toUtf8();
            // Waits for each call to finish, so the agent's thread sends one append at a time and
            // the race is only between it and the store.
            const MCPToolResult r = QCoro::waitFor(tools.dispatch("card.append_text", args));
            if (r.isError) ++failures;
        }
    });
    // Serves only as the anchor for the transcripts; its id stays valid however many blocks the
    // two sides add.
    const Block a = stored()[0];
    for (int i = 0; i < kEach; ++i) {
        store.appendTranscriptBlock(cardID_, a, QStringLiteral("store %1").arg(i), "batch");
        // Changes an existing block during the race as well, since a stale rewrite could undo an
        // edit without losing a block.
        store.updateBlockMeta("b", cardID_, "n", QString::number(i));
    }
    // The thread must end before the counts are read, and the lambda uses local variables that
    // must outlive it.
    agent.join();
    EXPECT_EQ(failures.load(), 0);
    int fromTool = 0;
    int fromStore = 0;
    for (const Block& b : stored()) {
        if (b.data.textValue().startsWith("tool ")) ++fromTool;
        if (b.data.textValue().startsWith("store ")) ++fromStore;
    }
    // 40 appends from each side must all be there; a smaller number means one write overwrote
    // another.
    EXPECT_EQ(fromTool, kEach);
    EXPECT_EQ(fromStore, kEach);
    for (const Block& b : stored()) {
        if (b.id == "b") {
            // The last value written is 39. A lower one would mean that a tool's write had put
            // back an older copy of b.
            EXPECT_EQ(b.metadata->value("n"), QString::number(kEach - 1));
        }
    }
}

}  // namespace
}  // namespace qn
