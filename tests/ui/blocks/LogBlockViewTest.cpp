// The locked log row and the draft log editor over a real notebook: header texts, the
// preview, unlocking, debounced saves in one transaction, Lock after a pending save,
// de-duplication and file drops.

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>

#include "MapLogFixture.h"
#include "ui/blocks/DraftLogBlockView.h"
#include "ui/blocks/LogBlockRules.h"
#include "ui/blocks/LogBlockView.h"
#include "support/StoreDatabase.h"

#include "store/ConnectionPool.h"
#include "support/NotebookLock.h"
#include "support/Restore.h"

namespace qn::test {
namespace {

using ui::DraftLogBlockView;
using ui::LogBlockView;

Block logBlock(BlockType type, const QString& text, BlockMetadata meta) {
    return Block{"L", type, BlockData::text(text), std::nullopt, std::move(meta)};
}

class LogViewsTest : public MapLogFixture {
protected:
    void SetUp() override {
        MapLogFixture::SetUp();
        DraftLogBlockView::saveDelayMs() = 40;
    }
    void TearDown() override {
        DraftLogBlockView::saveDelayMs() = 500;
        MapLogFixture::TearDown();
    }
    DraftLogBlockView* draft(const Block& b) {
        auto* view = own(new DraftLogBlockView(*store_, cardID, b));
        view->resize(600, 300);
        showAndExpose(view);
        return view;
    }
    Block storedLog() const {
        for (const Block& b : stored())
            if (b.id == "L") return b;
        return {};
    }
    // Drops the files on the view as a file manager would.
    static void drop(QWidget* target, const QList<QUrl>& urls) {
        auto* mime = new QMimeData;
        mime->setUrls(urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        QDropEvent dropEvent(QPointF(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &dropEvent);
        delete mime;
    }
    QString file(const QString& name, const QByteArray& bytes) {
        QFile f(dir_.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    }
};

TEST_F(LogViewsTest, LockedLogShowsItsHeaderAndPreviewAndUnlocks) {
    QStringList lines;
    for (int i = 1; i <= 100; ++i) lines << QStringLiteral("line %1").arg(i);
    const Block block = logBlock(BlockType::Log, lines.join('\n'),
                                 {{"filename", "server.log"}, {"line_count", "100"}, {"token_count", "173"}, {"locked", "true"}});
    startWith({block});
    auto* view = own(new LogBlockView(*store_, cardID, block));
    showAndExpose(view);
    EXPECT_EQ(childNamed<QLabel>(view, "logTitle")->text(), "server.log");
    EXPECT_EQ(childNamed<QLabel>(view, "logLines")->text(), "100 lines");
    EXPECT_TRUE(childNamed<QLabel>(view, "logTokens")->isVisible());
    EXPECT_EQ(childNamed<QLabel>(view, "logTokens")->text(), "~173 tokens");
    EXPECT_EQ(childNamed<QLabel>(view, "logPreview")->text(), lines.mid(0, 6).join('\n'));
    EXPECT_EQ(childNamed<QLabel>(view, "logLock")->toolTip(), QStringLiteral("Locked \u2014 included in LLM context"));

    view->setBlock(logBlock(BlockType::Log, QString(), {}));
    EXPECT_EQ(childNamed<QLabel>(view, "logTitle")->text(), "log");
    EXPECT_EQ(childNamed<QLabel>(view, "logLines")->text(), "? lines");
    EXPECT_FALSE(childNamed<QLabel>(view, "logTokens")->isVisible());
    EXPECT_EQ(childNamed<QLabel>(view, "logPreview")->text(), QString());

    QAction* unlock = view->menuButton()->menu()->findChild<QAction*>("unlockLog");
    ASSERT_NE(unlock, nullptr);
    EXPECT_EQ(unlock->text(), "Unlock for editing");
    unlock->trigger();
    EXPECT_EQ(storedLog().type, BlockType::DraftLog);
    EXPECT_EQ(storedLog().metadata->value("locked"), "false");
    EXPECT_EQ(storedLog().metadata->value("token_count"), "173");
    EXPECT_EQ(store_->toastMessage(), QStringLiteral("Log unlocked for editing"));
    // Again: the block is no longer a locked log; nothing happens, no message.
    store_->setToastMessage(std::nullopt);
    unlock->trigger();
    EXPECT_EQ(store_->toastMessage(), std::nullopt);
}

TEST_F(LogViewsTest, TypingSavesOnceAfterTheQuietTime) {
    const Block block = logBlock(BlockType::DraftLog, "first", {{"filename", "app.log"}, {"line_count", "1"}});
    startWith({block});
    auto* view = draft(block);
    QSignalSpy saves(view, &DraftLogBlockView::saved);
    view->editor()->setFocus();
    view->editor()->moveCursor(QTextCursor::End);
    QTest::keyClick(view->editor(), Qt::Key_Return);
    QTest::keyClicks(view->editor(), "second line");
    EXPECT_EQ(childNamed<QLabel>(view, "logLines")->text(), "2 lines");
    EXPECT_EQ(saves.count(), 0);
    ASSERT_TRUE(test::waitUntil([&] { return saves.count() > 0; }, 20000));  // slow under load
    QTest::qWait(3 * DraftLogBlockView::saveDelayMs());
    EXPECT_EQ(saves.count(), 1);  // one save for the whole burst
    const Block saved = storedLog();
    EXPECT_EQ(saved.type, BlockType::DraftLog);
    EXPECT_EQ(saved.data.textValue(), "first\nsecond line");
    EXPECT_EQ(saved.metadata->value("line_count"), "2");
    EXPECT_EQ(saved.metadata->value("locked"), "false");
    EXPECT_EQ(saved.metadata->value("filename"), "app.log");
    // The card list saw the write.
    EXPECT_EQ(test::storeDb(*store_)->fetchCard(cardID)->bodyText.contains("second line"), true);
}

TEST_F(LogViewsTest, LockWritesThePendingEditFirstAndALateSaveNeverUnlocks) {
    const Block block = logBlock(BlockType::DraftLog, "a", {{"filename", "app.log"}});
    startWith({block});
    auto* view = draft(block);
    DraftLogBlockView::saveDelayMs() = 60'000;  // the edit is still pending at Lock
    view->setText("a\nb\nc");
    ASSERT_TRUE(view->savePending());
    QTest::mouseClick(childNamed<QToolButton>(view, "logLockButton"), Qt::LeftButton);
    // The lock follows the save in the card's writes; its toast comes once it is done.
    ASSERT_TRUE(test::waitUntil([&] { return !store_->cardSaves().hasPending(); }));
    EXPECT_FALSE(view->savePending());
    const Block locked = storedLog();
    EXPECT_EQ(locked.type, BlockType::Log);
    EXPECT_EQ(locked.data.textValue(), "a\nb\nc");
    EXPECT_EQ(locked.metadata->value("line_count"), "3");
    EXPECT_EQ(store_->toastMessage(), QStringLiteral("Log locked \u2014 3 lines, ~1 tokens"));

    // A save of the old editor after the lock (the row is still on screen) is refused.
    QSignalSpy saves(view, &DraftLogBlockView::saved);
    view->setText("late edit");
    view->commitSave();
    ASSERT_TRUE(test::waitUntil([&] { return saves.count() > 0; }, 20000));  // slow under load
    EXPECT_FALSE(saves.last().at(0).toBool());
    EXPECT_EQ(storedLog().type, BlockType::Log);
    EXPECT_EQ(storedLog().data.textValue(), "a\nb\nc");
}

TEST_F(LogViewsTest, DedupAndDeletedBlocks) {
    const Block block = logBlock(BlockType::DraftLog, QString(), {});
    startWith({block});
    auto* view = draft(block);
    EXPECT_EQ(childNamed<QLabel>(view, "logLines")->text(), "1 lines");
    view->applyDedup(LogDeduplicator::Mode::exact);
    EXPECT_EQ(store_->toastMessage(), QStringLiteral("0 duplicate lines removed (0% reduction), 0 unique lines kept"));
    view->setText("x\nx\ny");
    view->applyDedup(LogDeduplicator::Mode::exact);
    EXPECT_EQ(view->editor()->toPlainText(), QStringLiteral("x  [\u00d72]\ny"));
    QSignalSpy saves(view, &DraftLogBlockView::saved);
    ASSERT_TRUE(test::waitUntil([&] { return saves.count() > 0; }, 20000));  // slow under load
    EXPECT_EQ(storedLog().data.textValue(), QStringLiteral("x  [\u00d72]\ny"));

    // The block deleted meanwhile: the save writes nothing.
    store_->deleteBlock("L", cardID);
    view->setText("after delete");
    view->commitSave();
    ASSERT_TRUE(test::waitUntil([&] { return saves.count() > 1; }, 20000));  // slow under load
    EXPECT_FALSE(saves.last().at(0).toBool());
    EXPECT_TRUE(stored().isEmpty());
}

TEST_F(LogViewsTest, DroppedFilesAreAppendedAndSavedAtOnce) {
    const Block block = logBlock(BlockType::DraftLog, QString(), {{"filename", "app.log"}});
    startWith({block});
    auto* view = draft(block);
    QSignalSpy handled(view, &DraftLogBlockView::fileHandled);
    DraftLogBlockView::saveDelayMs() = 60'000;  // only the drop's own save runs
    // A quick read can finish inside the drop itself (the file is refused before the
    // coroutine first suspends), so count the handled drops instead of awaiting a new one.
    const auto handledDrops = [&](int n) { return test::waitUntil([&] { return handled.count() >= n; }, 20000); };

    drop(view, {QUrl::fromLocalFile(file("one.log", "alpha\n")), QUrl::fromLocalFile(file("two.log", "beta"))});
    ASSERT_TRUE(handledDrops(1));
    EXPECT_EQ(view->text(), "alpha\n");  // onto an empty editor: no leading line break; only the first file
    ASSERT_TRUE(test::waitUntil([&] { return !view->savePending(); }));
    EXPECT_EQ(storedLog().data.textValue(), "alpha\n");
    EXPECT_EQ(store_->toastMessage(), QStringLiteral("one.log appended"));

    drop(view, {QUrl::fromLocalFile(file("latin.log", "gr\xfc\xdf"))});
    ASSERT_TRUE(handledDrops(2));
    EXPECT_EQ(view->text(), QStringLiteral("alpha\n\ngr\u00fc\u00df"));
    EXPECT_EQ(view->editor()->toPlainText(), view->text());
    ASSERT_TRUE(test::waitUntil([&] { return !view->savePending(); }));
    EXPECT_EQ(storedLog().data.textValue(), view->text());

    store_->setToastMessage(std::nullopt);
    drop(view, {QUrl::fromLocalFile(file("empty.log", ""))});
    ASSERT_TRUE(handledDrops(3));
    EXPECT_EQ(store_->toastMessage(), std::nullopt);

    // Over 50 MB: refused with a message, nothing read into the editor.
    QFile big(dir_.filePath("huge.log"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(ui::LogBlockRules::kMaxDroppedFileBytes + 10));
    big.close();
    const QString before = view->text();
    drop(view, {QUrl::fromLocalFile(big.fileName())});
    ASSERT_TRUE(handledDrops(4));
    EXPECT_EQ(view->text(), before);
    EXPECT_EQ(store_->toastMessage(), QStringLiteral("huge.log is larger than 50 MB and was not appended"));
}

TEST_F(LogViewsTest, APendingSaveIsWrittenWhenTheRowGoes) {
    const Block block = logBlock(BlockType::DraftLog, "a", {});
    startWith({block});
    auto* view = draft(block);
    DraftLogBlockView::saveDelayMs() = 60'000;
    view->setText("kept");
    widgets_.clear();  // the editor drops the row
    ASSERT_TRUE(test::waitUntil([&] { return !store_->cardSaves().hasPending(); }));
    EXPECT_EQ(storedLog().data.textValue(), "kept");
}

// Another program holds the notebook's write lock for longer than the writer waits: the
// draft log names the failure under its header, keeps the text, writes it once the lock
// goes and drops the note; a Lock pressed meanwhile waits for that write.
TEST_F(LogViewsTest, AnotherProgramsLongLockIsNamedAndTheTextLandsWhenItGoes) {
    const test::Restore pool(sql::ConnectionPool::defaultOptions());
    const test::Restore saves(CardSaveQueue::options());
    sql::ConnectionPool::defaultOptions().writerBusyTimeoutMs = 100;
    CardSaveQueue::options() = CardSaveQueue::Options{50, 50};
    const Block block = logBlock(BlockType::DraftLog, "a", {{"filename", "app.log"}});
    startWith({block});
    auto* view = draft(block);
    auto* note = childNamed<QLabel>(view, "logSaveFailure");
    ASSERT_NE(note, nullptr);
    EXPECT_FALSE(note->isVisible());
    {
        NotebookLock lock(dbPath());
        ASSERT_TRUE(lock.acquire());
        view->setText("a\nb");
        ASSERT_TRUE(test::waitUntil([&] { return note->isVisible(); }, 15000));
        EXPECT_TRUE(note->text().contains("database is locked")) << note->text().toStdString();
        EXPECT_EQ(view->editor()->toPlainText(), "a\nb");
        EXPECT_TRUE(view->savePending());
        QTest::mouseClick(childNamed<QToolButton>(view, "logLockButton"), Qt::LeftButton);
        EXPECT_EQ(storedLog().type, BlockType::DraftLog);
        EXPECT_EQ(storedLog().data.textValue(), "a");
        ASSERT_TRUE(lock.release());
    }
    ASSERT_TRUE(test::waitUntil([&] { return storedLog().type == BlockType::Log; }, 15000));
    EXPECT_EQ(storedLog().data.textValue(), "a\nb");
    EXPECT_FALSE(note->isVisible());
    EXPECT_FALSE(view->savePending());
}

// Lock pressed while the text's save waits for another program's lock, then the user
// leaves the card (the row goes): the lock is the store's to keep, and lands after the text.
TEST_F(LogViewsTest, ALockPressedWhileTheSaveWaitsLandsAfterTheRowGoes) {
    const test::Restore pool(sql::ConnectionPool::defaultOptions());
    const test::Restore saves(CardSaveQueue::options());
    sql::ConnectionPool::defaultOptions().writerBusyTimeoutMs = 100;
    CardSaveQueue::options() = CardSaveQueue::Options{50, 50};
    const Block block = logBlock(BlockType::DraftLog, "a", {{"filename", "app.log"}});
    startWith({block});
    auto* view = draft(block);
    {
        NotebookLock lock(dbPath());
        ASSERT_TRUE(lock.acquire());
        view->setText("a\nb");
        ASSERT_TRUE(test::waitUntil([&] { return view->saveFailure().has_value(); }, 15000));
        QTest::mouseClick(childNamed<QToolButton>(view, "logLockButton"), Qt::LeftButton);
        widgets_.clear();  // the user leaves the card
        ASSERT_TRUE(lock.release());
    }
    ASSERT_TRUE(test::waitUntil([&] { return !store_->cardSaves().hasPending(); }, 15000));
    EXPECT_EQ(storedLog().type, BlockType::Log);
    EXPECT_EQ(storedLog().data.textValue(), "a\nb");
}

}  // namespace
}  // namespace qn::test
