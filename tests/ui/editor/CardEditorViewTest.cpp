// The card editor over a real store: rows by kind, typing and saving, reloads that keep
// the text views, deletion, drag and drop, the context menu, zoom and the window toolbar.

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QNativeGestureEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QToolButton>

#include "app/store/AppStoreOptions.h"
#include "core/Clock.h"
#include "store/ConnectionPool.h"
#include "support/McpServeProcess.h"
#include "support/NotebookLock.h"
#include "support/Restore.h"
#include "support/SaveCard.h"
#include "support/StoreDatabase.h"
#include "ui/PasteGuard.h"
#include "ui/Theme.h"
#include "ui/editor/BlockRowFactory.h"
#include "ui/editor/EditorFixture.h"
#include "ui/sidebar/TrashView.h"

namespace qn::test {
namespace {

class CardEditorViewTest : public EditorFixture {
protected:
    void TearDown() override {
        // A window is closed before it goes, as the program's is: the editor hands the
        // toolbar its items back then.
        if (windowed_) windowed_->window()->close();
        EditorFixture::TearDown();
    }
    // A store that follows other programs' writes, over one card holding `blocks`.
    void startWatching(const QList<Block>& blocks) {
        CardRecord c = card("Card");
        c.bodyJSON = bodyJSON(blocks);
        cardID_ = c.id;
        prepareQuiet({c});
        AppStore::Options opts = options();
        opts.watchesOtherWriters = true;
        store_ = std::make_unique<AppStore>(std::move(opts));
        waitForCardList(*store_);
    }
    // The card as the notebook file holds it, read afresh.
    std::optional<CardRecord> inFile() const { return AppDatabase(dbPath()).fetchCard(cardID_); }
    static QStringList texts(const QList<Block>& list) {
        QStringList out;
        for (const Block& b : list) out << b.data.textValue();
        return out;
    }
    QStringList textsInFile() const {
        const std::optional<CardRecord> c = inFile();
        return c ? texts(blocks(c->bodyJSON)) : QStringList();
    }
    // Keys typed as a user types them: into whatever holds the window's focus.
    static void typeIntoFocus(QWidget* window, const QString& keys) {
        QWidget* focus = window->focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClicks(focus, keys);
    }
    bool saved() const {
        return waitUntil([&] { return !store_->cardSaves().hasPending() && !editorOf_->workingCopy().pendingEdit(); },
                         10000);
    }
    // The card's editor in a main window whose toolbar holds a record button that counts
    // its presses.
    ui::CardEditorView* openInWindow() {
        auto* window = own(new QMainWindow);
        auto* bar = new QToolBar(window);
        bar->setObjectName("mainToolbar");
        window->addToolBar(bar);
        ui::EditorPlugins plugins;
        plugins.recordButton = [this](AppStore&, const QString&, QWidget* parent) {
            auto* b = new QToolButton(parent);
            b->setText("Record");
            QObject::connect(b, &QToolButton::clicked, [this] { ++recordPresses_; });
            return b;
        };
        editorOf_ = windowed_ = new ui::CardEditorView(*store_, cardID_, plugins);
        window->setCentralWidget(editorOf_);
        window->resize(900, 600);
        return editorOf_;
    }

    // Shown and active, as the window a user types in.
    static bool showActive(QWidget* window) {
        if (!showAndExpose(window)) return false;
        window->activateWindow();
        return QTest::qWaitForWindowActive(window);
    }

    ui::CardEditorView* editorOf_ = nullptr;
    QPointer<ui::CardEditorView> windowed_;
    int recordPresses_ = 0;
};

// A formatting bar that records what the editor tells it.
class FakeToolbar : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    QList<bool> told;
public Q_SLOTS:
    void setFormattingActive(bool active) { told.append(active); }
};

TEST_F(CardEditorViewTest, ShowsTheTitleAndOneRowPerBlockByKind) {
    startWith({textBlock("t", "hello"), kindBlock("d", BlockType::Divider), kindBlock("s", BlockType::Summary, "sum"),
               kindBlock("c", BlockType::ToolCall, "{}"), kindBlock("p", BlockType::Parallel)},
              "Trip");
    auto* editor = openEditor();
    ASSERT_TRUE(showAndExpose(editor));
    EXPECT_EQ(editor->titleField()->text(), "Trip");
    EXPECT_EQ(editor->titleField()->placeholderText(), "Title");
    EXPECT_TRUE(editor->titleField()->font().bold());
    ASSERT_EQ(editor->rows().size(), 5);
    EXPECT_EQ(textViewOf(editor->rows()[0])->toPlainText(), "hello");
    EXPECT_EQ(editor->rows()[1]->content()->objectName(), "dividerRow");
    for (int i : {2, 3, 4}) {
        auto* caption = qobject_cast<QLabel*>(editor->rows()[i]->content());
        ASSERT_NE(caption, nullptr);
        EXPECT_EQ(caption->text(), ui::blockCaption(editor->rows()[i]->blockType()));
    }
    EXPECT_EQ(ui::blockCaption(BlockType::Summary), "[summary]");
    EXPECT_EQ(ui::blockCaption(BlockType::ToolCall), "[tool_call]");
}

TEST_F(CardEditorViewTest, AnEmptyTextBlockShowsThePlaceholderAndIsAtLeastSixtyPointsHigh) {
    startWith({textBlock("t", "")});
    auto* editor = openEditor();
    ASSERT_TRUE(showAndExpose(editor));
    ui::QNTextView* view = textViewOf(editor->rows()[0]);
    EXPECT_EQ(view->placeholderText(), "Write something\u2026");
    EXPECT_TRUE(waitUntil([&] { return view->height() == ui::px(60); }));
    for (int i = 0; i < 6; ++i) {
        QTest::keyClicks(view, "line");
        QTest::keyClick(view, Qt::Key_Return);
    }
    EXPECT_TRUE(waitUntil([&] { return view->height() > ui::px(60); }));
    EXPECT_EQ(view->height(), view->wantedHeight());
}

TEST_F(CardEditorViewTest, TypingIsSavedAndTheReloadKeepsTheSameViewCaretAndUndo) {
    startWith({textBlock("t", "ab")});
    auto* editor = openEditor();
    ASSERT_TRUE(showAndExpose(editor));
    ui::QNTextView* view = textViewOf(editor->rows()[0]);
    view->setFocus();
    QTextCursor c = view->textCursor();
    c.setPosition(1);
    view->setTextCursor(c);
    QTest::keyClicks(view, "XY");
    EXPECT_TRUE(editor->workingCopy().pendingEdit());
    ASSERT_TRUE(waitUntil([&] { return !editor->workingCopy().pendingEdit(); }));
    EXPECT_EQ(stored()[0].data.textValue(), "aXYb");
    // A change elsewhere reloads; the text row is the same widget with its caret and undo.
    ASSERT_TRUE(saveCardNow(*store_, cardID_, "Card", [](QList<Block>& l) { l.append(textBlock("n", "agent")); }));
    ASSERT_EQ(editor->rows().size(), 2);
    EXPECT_EQ(textViewOf(editor->rows()[0]), view);
    EXPECT_EQ(view->textCursor().position(), 3);
    EXPECT_TRUE(view->document()->isUndoAvailable());
    EXPECT_EQ(textViewOf(editor->rows()[1])->toPlainText(), "agent");
}

// Another program holds the notebook's write lock for longer than the writer waits: the
// editor names the failure above the card, the typed text stays, and once the lock goes
// the retry writes it and the note goes.
TEST_F(CardEditorViewTest, AWriteThatKeepsFailingIsNamedAboveTheCardUntilItLands) {
    const test::Restore pool(sql::ConnectionPool::defaultOptions());
    const test::Restore saves(CardSaveQueue::options());
    sql::ConnectionPool::defaultOptions().writerBusyTimeoutMs = 100;
    CardSaveQueue::options() = CardSaveQueue::Options{50, 50};
    startWith({textBlock("t", "hello")});
    auto* editor = openEditor();
    ASSERT_TRUE(showAndExpose(editor));
    auto* note = childNamed<QLabel>(editor, "saveFailureNote");
    ASSERT_NE(note, nullptr);
    EXPECT_FALSE(note->isVisible());
    {
        NotebookLock lock(dbPath());
        ASSERT_TRUE(lock.acquire());
        ui::QNTextView* view = textViewOf(editor->rows()[0]);
        view->setFocus();
        view->moveCursor(QTextCursor::End);
        QTest::keyClicks(view, " world");
        ASSERT_TRUE(waitUntil([&] { return note->isVisible(); }, 15000));
        EXPECT_TRUE(note->text().contains("database is locked")) << note->text().toStdString();
        EXPECT_EQ(view->toPlainText(), "hello world");
        EXPECT_EQ(stored()[0].data.textValue(), "hello");
        ASSERT_TRUE(lock.release());
    }
    ASSERT_TRUE(waitUntil([&] { return !note->isVisible() && !editor->workingCopy().pendingEdit(); }, 15000));
    EXPECT_EQ(stored()[0].data.textValue(), "hello world");
}

// Another program (the program itself serving MCP) rewrites a block of the open card while
// the window stays active: the editor shows it without any other cue, a keystroke in
// another block keeps it, and a rewrite while an edit waits shows once the save lands,
// with the caret where it was.
TEST_F(CardEditorViewTest, AnotherProgramsRewriteShowsAndSurvivesKeystrokesInAnotherBlock) {
    CardRecord c = card("Card");
    c.bodyJSON = bodyJSON({textBlock("a", "a"), textBlock("b", "b")});
    cardID_ = c.id;
    prepareQuiet({c});
    AppStore::Options opts = options();
    opts.watchesOtherWriters = true;
    store_ = std::make_unique<AppStore>(std::move(opts));
    waitForCardList(*store_);
    auto* editor = openEditor();
    ASSERT_TRUE(showAndExpose(editor));
    McpServeProcess other(QStringLiteral(QN_ORVEX_NOTE_BIN), dataDir_);
    ASSERT_TRUE(other.start());
    const auto shown = [&](const char* id) { return textViewOf(editor->ensureRow(id))->toPlainText(); };

    other.call("card.update_text", {{"card_id", cardID_}, {"block_id", "b"}, {"text", "elsewhere"}});
    ASSERT_TRUE(waitUntil([&] { return shown("b") == "elsewhere"; }, 10000));

    ui::QNTextView* a = textViewOf(editor->ensureRow("a"));
    a->setFocus();
    a->moveCursor(QTextCursor::End);
    QTest::keyClicks(a, "!");
    ASSERT_TRUE(waitUntil([&] { return !editor->workingCopy().pendingEdit(); }));
    EXPECT_EQ(shown("b"), "elsewhere");

    // An edit waits while the other program writes again: shown once the save lands.
    CardWorkingCopy::saveDelayMs() = 60000;
    QTest::keyClicks(a, "?");
    other.call("card.update_text", {{"card_id", cardID_}, {"block_id", "b"}, {"text", "elsewhere again"}});
    editor->workingCopy().flush();
    ASSERT_TRUE(waitUntil([&] { return !editor->workingCopy().pendingEdit(); }, 10000));
    EXPECT_EQ(shown("b"), "elsewhere again");
    EXPECT_EQ(a->toPlainText(), "a!?");
    EXPECT_EQ(a->textCursor().position(), 3);
    EXPECT_TRUE(a->hasFocus());
    other.stop();

    // The notebook file itself, read afresh once the other program has quit.
    AppDatabase db(dbPath());
    const std::optional<CardRecord> after = db.fetchCard(cardID_);
    ASSERT_TRUE(after);
    QStringList texts;
    for (const Block& b : blocks(after->bodyJSON)) texts << b.data.textValue();
    EXPECT_EQ(texts, (QStringList{"a!?", "elsewhere again"}));
}

// Another writer's text replacing a block's: the caret follows the text around it, not its
// offset (table over the text view alone).
TEST_F(CardEditorViewTest, TheCaretFollowsTheTextAroundItWhenAnotherWriterReplacesIt) {
    struct Case {
        const char* name;
        QString before;
        int anchor;
        int position;
        QString after;
        int wantAnchor;
        int wantPosition;
    };
    const Case cases[] = {
        {"at the end of a rewritten end", "alpha block!", 12, 12, "alpha by mcp, a longer text", 27, 27},
        {"before the change: stays", "one two three", 2, 2, "one TWO three", 2, 2},
        {"after the change: moves with its text", "one two three", 10, 10, "one two-and-a-half three", 21, 21},
        {"inside a rewritten word: after the new one", "hello world", 3, 3, "goodbye world", 7, 7},
        {"text inserted at the caret: stays before it", "ab", 1, 1, "aXb", 1, 1},
        {"text appended at the very end: keeps the end", "alpha", 5, 5, "alpha by mcp", 12, 12},
        {"text deleted before the caret", "abc def", 7, 7, "def", 3, 3},
        {"a selection over the change", "one two three", 0, 13, "one 2 three", 0, 11},
        {"text added on both sides of a selection", "one two three", 7, 4, "ZERO one two three four", 12, 9},
    };
    for (const Case& c : cases) {
        ui::QNTextView view;
        view.replaceText(c.before);
        QTextCursor cursor = view.textCursor();
        cursor.setPosition(c.anchor);
        cursor.setPosition(c.position, QTextCursor::KeepAnchor);
        view.setTextCursor(cursor);
        view.replaceText(c.after);
        EXPECT_EQ(view.text(), c.after) << c.name;
        EXPECT_EQ(view.textCursor().anchor(), c.wantAnchor) << c.name;
        EXPECT_EQ(view.textCursor().position(), c.wantPosition) << c.name;
    }
}

// Another program (the program itself serving MCP) rewrites the block the caret is at the
// end of: the keys typed next go on at the end of the new text.
TEST_F(CardEditorViewTest, AnotherProgramsRewriteOfTheCaretsBlockTakesTheNextKeysAtTheCaretsText) {
    startWatching({textBlock("a", "alpha block!"), textBlock("b", "bravo block")});
    auto* editor = editorOf_ = openEditor();
    ASSERT_TRUE(showActive(editor));
    McpServeProcess other(QStringLiteral(QN_ORVEX_NOTE_BIN), dataDir_);
    ASSERT_TRUE(other.start());
    ui::QNTextView* a = textViewOf(editor->ensureRow("a"));
    a->setFocus();
    a->moveCursor(QTextCursor::End);

    other.call("card.update_text", {{"card_id", cardID_}, {"block_id", "a"}, {"text", "alpha by mcp, a longer text"}});
    ASSERT_TRUE(waitUntil([&] { return a->toPlainText() == "alpha by mcp, a longer text"; }, 10000));
    typeIntoFocus(editor->window(), "XYZ");
    ASSERT_TRUE(saved());
    other.stop();
    EXPECT_EQ(textsInFile(), (QStringList{"alpha by mcp, a longer textXYZ", "bravo block"}));
}

// Another program writes text on both sides of the caret (or of a selection drawn backward
// over a word): the next key lands beside the same words, not at the end of the block.
TEST_F(CardEditorViewTest, AnotherProgramsTextOnBothSidesOfTheCaretKeepsTheKeysBesideTheSameWords) {
    struct Case {
        const char* name;
        int anchor;
        int position;
        QString want;
    };
    const Case cases[] = {
        {"a caret before a word", 4, 4, "ZERO one Qtwo three four"},
        {"a selection of a word drawn backward", 7, 4, "ZERO one Q three four"},
    };
    startWatching({textBlock("a", "one two three"), textBlock("b", "bravo block")});
    auto* editor = editorOf_ = openEditor();
    ASSERT_TRUE(showActive(editor));
    McpServeProcess other(QStringLiteral(QN_ORVEX_NOTE_BIN), dataDir_);
    ASSERT_TRUE(other.start());
    ui::QNTextView* a = textViewOf(editor->ensureRow("a"));
    for (const Case& c : cases) {
        other.call("card.update_text", {{"card_id", cardID_}, {"block_id", "a"}, {"text", "one two three"}});
        ASSERT_TRUE(waitUntil([&] { return a->toPlainText() == "one two three"; }, 10000)) << c.name;
        a->setFocus();
        QTextCursor cursor = a->textCursor();
        cursor.setPosition(c.anchor);
        cursor.setPosition(c.position, QTextCursor::KeepAnchor);
        a->setTextCursor(cursor);

        other.call("card.update_text", {{"card_id", cardID_}, {"block_id", "a"}, {"text", "ZERO one two three four"}});
        ASSERT_TRUE(waitUntil([&] { return a->toPlainText() == "ZERO one two three four"; }, 10000)) << c.name;
        typeIntoFocus(editor->window(), "Q");
        EXPECT_EQ(a->toPlainText(), c.want) << c.name;
        ASSERT_TRUE(saved()) << c.name;
        EXPECT_EQ(textsInFile(), (QStringList{c.want, "bravo block"})) << c.name;
    }
    other.stop();
}

// Another program deletes the block the caret is in, again after the user typed in it and
// it was written back: each deletion is told of and the block is written back each time, so
// the block on screen is never missing from the notebook, also once the editor is gone.
TEST_F(CardEditorViewTest, ABlockTypedInIsWrittenBackEachTimeAnotherProgramDeletesIt) {
    startWatching({textBlock("a", "alpha block"), textBlock("b", "bravo block")});
    auto* editor = openInWindow();
    ASSERT_TRUE(showActive(editor->window()));
    McpServeProcess other(QStringLiteral(QN_ORVEX_NOTE_BIN), dataDir_);
    ASSERT_TRUE(other.start());
    ui::QNTextView* b = textViewOf(editor->ensureRow("b"));
    b->setFocus();
    b->moveCursor(QTextCursor::End);
    const auto deleteElsewhere = [&] {
        store_->setToastMessage(std::nullopt);
        other.call("card.delete_block", {{"card_id", cardID_}, {"block_id", "b"}});
        return waitUntil([&] { return store_->toastMessage().has_value(); }, 10000);
    };

    ASSERT_TRUE(deleteElsewhere());
    EXPECT_TRUE(store_->toastMessage()->contains("is kept if you type in it")) << store_->toastMessage()->toStdString();
    typeIntoFocus(editor->window(), " TWO");
    ASSERT_TRUE(saved());
    ASSERT_EQ(textsInFile(), (QStringList{"alpha block", "bravo block TWO"}));

    ASSERT_TRUE(deleteElsewhere()) << "the second deletion was not told of";
    EXPECT_TRUE(store_->toastMessage()->contains("Your text is kept")) << store_->toastMessage()->toStdString();
    ASSERT_TRUE(saved());
    EXPECT_EQ(textsInFile(), (QStringList{"alpha block", "bravo block TWO"}));
    EXPECT_EQ(editor->window()->focusWidget(), b);

    // Deleted again, and the editor goes at once (leaving the card, quitting).
    ASSERT_TRUE(deleteElsewhere());
    delete editor;  // a child of the window
    editorOf_ = nullptr;
    ASSERT_TRUE(waitUntil([&] { return !store_->cardSaves().hasPending(); }, 10000));
    other.stop();
    store_.reset();
    EXPECT_EQ(textsInFile(), (QStringList{"alpha block", "bravo block TWO"}));
}

// Another program deletes the block the user is typing in: what was typed before the editor
// heard of it is written back in the block's place, the editor says so, and the next keys
// go on in it (not at the start of the next block).
TEST_F(CardEditorViewTest, ABlockDeletedElsewhereWhileTypedInKeepsTheTextAndTheNextKeys) {
    startWatching({textBlock("a", "alpha block"), textBlock("b", "bravo block")});
    auto* editor = editorOf_ = openEditor();
    ASSERT_TRUE(showActive(editor));
    McpServeProcess other(QStringLiteral(QN_ORVEX_NOTE_BIN), dataDir_);
    ASSERT_TRUE(other.start());
    ui::QNTextView* a = textViewOf(editor->ensureRow("a"));
    a->setFocus();
    a->moveCursor(QTextCursor::End);

    CardWorkingCopy::saveDelayMs() = 60000;  // typed and not written yet when the deletion comes
    store_->setToastMessage(std::nullopt);
    ASSERT_EQ(editor->window()->focusWidget(), a);
    typeIntoFocus(editor->window(), "lmnop");
    ASSERT_EQ(a->toPlainText(), "alpha blocklmnop");
    ASSERT_TRUE(editor->workingCopy().saveWaiting());
    other.call("card.delete_block", {{"card_id", cardID_}, {"block_id", "a"}});
    ASSERT_EQ(textsInFile(), QStringList{"bravo block"});
    typeIntoFocus(editor->window(), "qrs");
    editor->workingCopy().flush();
    ASSERT_TRUE(saved());
    ASSERT_TRUE(store_->toastMessage().has_value())
        << "in the file: " << textsInFile().join(" | ").toStdString()
        << "; shown: " << texts(editor->workingCopy().blocks()).join(" | ").toStdString();
    EXPECT_TRUE(store_->toastMessage()->contains("deleted elsewhere")) << store_->toastMessage()->toStdString();
    EXPECT_EQ(editor->window()->focusWidget(), a);

    typeIntoFocus(editor->window(), " TWO");
    editor->workingCopy().flush();
    ASSERT_TRUE(saved());
    other.stop();
    EXPECT_EQ(textsInFile(), (QStringList{"alpha blocklmnopqrs TWO", "bravo block"}));
    EXPECT_EQ(blocks(inFile()->bodyJSON).value(0).id, "a");
}

// Another program deletes the last block while the caret rests in it (nothing unwritten):
// the block stays in view with the caret, no key reaches the window's buttons (a space
// would start a recording), and what is typed next is written in its place.
TEST_F(CardEditorViewTest, TheLastBlockDeletedElsewhereUnderTheCaretKeepsTheKeysFromTheButtons) {
    startWatching({textBlock("a", "alpha block"), textBlock("b", "bravo block")});
    auto* editor = openInWindow();
    ASSERT_TRUE(showActive(editor->window()));
    McpServeProcess other(QStringLiteral(QN_ORVEX_NOTE_BIN), dataDir_);
    ASSERT_TRUE(other.start());
    ui::QNTextView* b = textViewOf(editor->ensureRow("b"));
    b->setFocus();
    b->moveCursor(QTextCursor::End);

    store_->setToastMessage(std::nullopt);
    other.call("card.delete_block", {{"card_id", cardID_}, {"block_id", "b"}});
    ASSERT_TRUE(waitUntil([&] { return store_->toastMessage().has_value(); }, 10000));
    EXPECT_TRUE(store_->toastMessage()->contains("deleted elsewhere")) << store_->toastMessage()->toStdString();
    EXPECT_EQ(textsInFile(), QStringList{"alpha block"});  // nothing written back unasked
    EXPECT_EQ(editor->window()->focusWidget(), b);
    typeIntoFocus(editor->window(), " TWO THREE");
    EXPECT_EQ(recordPresses_, 0);
    ASSERT_TRUE(saved());
    other.stop();
    EXPECT_EQ(textsInFile(), (QStringList{"alpha block", "bravo block TWO THREE"}));
}

// Another program moves the open card to the trash: what was typed before lands in it
// there, the editor turns read-only and says where the card went, and later keys reach
// neither the card nor a button.
TEST_F(CardEditorViewTest, ACardTrashedElsewhereWhileOpenTurnsReadOnlyAndSaysWhereItWent) {
    startWatching({textBlock("a", "alpha")});
    auto* editor = openInWindow();
    ASSERT_TRUE(showActive(editor->window()));
    McpServeProcess other(QStringLiteral(QN_ORVEX_NOTE_BIN), dataDir_);
    ASSERT_TRUE(other.start());
    ui::QNTextView* a = textViewOf(editor->ensureRow("a"));
    a->setFocus();
    a->moveCursor(QTextCursor::End);
    CardWorkingCopy::saveDelayMs() = 60000;
    typeIntoFocus(editor->window(), " typed before");

    other.call("card.delete", {{"card_id", cardID_}});
    editor->workingCopy().flush();
    ASSERT_TRUE(waitUntil([&] { return editor->workingCopy().isReadOnly(); }, 10000));
    auto* note = childNamed<QLabel>(editor, "readOnlyNote");
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(note->text().contains("moved to the Trash")) << note->text().toStdString();
    EXPECT_FALSE(editor->toolbarActions()[0]->isEnabled());  // nothing is added to it either
    EXPECT_EQ(qobject_cast<QAbstractButton*>(editor->window()->focusWidget()), nullptr);

    typeIntoFocus(editor->window(), " after ");
    EXPECT_EQ(recordPresses_, 0);
    ASSERT_TRUE(saved());
    other.stop();
    const std::optional<CardRecord> after = inFile();
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(after->deletedAt.has_value());
    EXPECT_EQ(texts(blocks(after->bodyJSON)), QStringList{"alpha typed before"});
}

// Another program moves the card to the trash while a large paste's question is up, and
// then a paste whose text was waited for reaches the card's text: the question goes with
// the card, and the late paste is neither shown nor stored; the toast says why.
TEST_F(CardEditorViewTest, APasteThatLandsAfterTheCardWentToTheTrashIsNeitherShownNorStored) {
    startWatching({textBlock("a", "alpha")});
    auto* editor = openInWindow();
    ASSERT_TRUE(showActive(editor->window()));
    McpServeProcess other(QStringLiteral(QN_ORVEX_NOTE_BIN), dataDir_);
    ASSERT_TRUE(other.start());
    ui::QNTextView* a = textViewOf(editor->ensureRow("a"));
    a->setFocus();
    a->moveCursor(QTextCursor::End);
    QString log;
    for (int i = 0; i < 400; ++i) log += QStringLiteral("\n12:00:%1 worker done").arg(i % 60, 2, 10, QLatin1Char('0'));
    ui::PasteGuard guard;  // what lands a paste once its text came (see PasteOwnerTest)
    QApplication::clipboard()->setText(log);
    ASSERT_TRUE(guard.paste(a, QClipboard::Clipboard));
    ASSERT_TRUE(waitUntil([&] { return editor->pasteDialog() != nullptr; }))
        << "asked once the keys typed before went in";
    ASSERT_TRUE(saved());

    other.call("card.delete", {{"card_id", cardID_}});
    ASSERT_TRUE(waitUntil([&] { return editor->workingCopy().isReadOnly(); }, 10000));
    EXPECT_TRUE(waitUntil([&] { return editor->pasteDialog() == nullptr; })) << "the question went with the card";
    EXPECT_FALSE(editor->workingCopy().pendingDedup());

    QApplication::clipboard()->setText(QStringLiteral(" pasted after"));
    guard.paste(a, QClipboard::Clipboard);
    EXPECT_EQ(a->text(), "alpha" + log);
    EXPECT_EQ(store_->toastMessage(), CardWorkingCopy::refusedPasteText(false));
    other.stop();
    ASSERT_TRUE(saved());
    const std::optional<CardRecord> after = inFile();
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(after->deletedAt.has_value());
    EXPECT_EQ(texts(blocks(after->bodyJSON)), QStringList{"alpha" + log});
}

TEST_F(CardEditorViewTest, TitleEditsAreSavedWithTheBlocks) {
    startWith({textBlock("t", "x")}, "Old");
    auto* editor = openEditor();
    ASSERT_TRUE(showAndExpose(editor));
    editor->titleField()->setFocus();
    editor->titleField()->selectAll();
    QTest::keyClicks(editor->titleField(), "New");
    ASSERT_TRUE(waitUntil([&] { return !editor->workingCopy().pendingEdit(); }));
    EXPECT_EQ(store_->loadBlocks(cardID_).title, "New");
    EXPECT_EQ(editor->titleField()->text(), "New");
}

TEST_F(CardEditorViewTest, AddBarAppendsTextBlocksAndDividersAtTheEnd) {
    startWith({kindBlock("d", BlockType::Divider)});
    auto* editor = openEditor();
    ASSERT_TRUE(showAndExpose(editor));
    QTest::mouseClick(childNamed<QToolButton>(editor, "addTextButton"), Qt::LeftButton);
    QTest::mouseClick(childNamed<QToolButton>(editor, "addDividerButton"), Qt::LeftButton);
    ASSERT_EQ(editor->rows().size(), 3);
    EXPECT_EQ(editor->rows()[1]->blockType(), BlockType::Text);
    EXPECT_EQ(editor->rows()[2]->blockType(), BlockType::Divider);
    ASSERT_TRUE(waitUntil([&] { return !editor->workingCopy().pendingEdit(); }));
    ASSERT_EQ(stored().size(), 3);
    EXPECT_EQ(stored()[2].type, BlockType::Divider);
}

// What is typed right after "Text" goes into the new block: it has the focus.
TEST_F(CardEditorViewTest, TheNewTextBlockTakesTheFocus) {
    startWith({textBlock("a", "first")});
    auto* editor = openEditor();
    ASSERT_TRUE(showAndExpose(editor));
    editor->titleField()->setFocus();
    QTest::mouseClick(childNamed<QToolButton>(editor, "addTextButton"), Qt::LeftButton);
    ASSERT_EQ(editor->rows().size(), 2);
    ui::QNTextView* added = textViewOf(editor->rows()[1]);
    ASSERT_NE(added, nullptr);
    ASSERT_EQ(editor->focusWidget(), added);
    QTest::keyClicks(editor->focusWidget(), "next words");
    ASSERT_TRUE(waitUntil([&] { return !editor->workingCopy().pendingEdit(); }));
    ASSERT_EQ(stored().size(), 2);
    EXPECT_EQ(stored()[0].data.textValue(), "first");
    EXPECT_EQ(stored()[1].data.textValue(), "next words");
}

TEST_F(CardEditorViewTest, EveryDeleteButtonWorksWithoutHoverAndMovesTheBlockToTheTrash) {
    startWith({textBlock("a", "a"), textBlock("b", "b"), textBlock("c", "c")});
    auto* editor = openEditor();
    ASSERT_TRUE(showAndExpose(editor));
    ui::BlockRow* middle = editor->rows()[1];
    EXPECT_FALSE(middle->isHovered());
    QTest::mouseClick(middle->deleteButton(), Qt::LeftButton);
    ASSERT_EQ(editor->rows().size(), 2);
    EXPECT_EQ(editor->rows()[0]->blockID(), "a");
    EXPECT_EQ(editor->rows()[1]->blockID(), "c");
    EXPECT_EQ(stored().size(), 2);
    EXPECT_EQ(test::storeDb(*store_)->fetchBlockTrash().size(), 1);
}

// The picture deleted with its row's trash button and put back from the Trash sheet while
// the card is open shows again, and the keys typed next keep it on the card: the picture
// block with its artifact and file, and nothing left in the trash.
TEST_F(CardEditorViewTest, APictureRestoredFromTheTrashWhileItsCardIsOpenStaysThroughTheNextKeys) {
    startWith({textBlock("t", "notes")});
    auto* editor = openEditor();
    ASSERT_TRUE(showAndExpose(editor));
    const QString png = dir_.filePath("pic.png");
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(png));
    chosenFile_ = png;
    editor->toolbarActions()[0]->trigger();  // Add Photo: read and stored on a worker
    ASSERT_TRUE(waitUntil([&] { return editor->rows().size() == 2; }));
    const Block photo = stored()[1];
    ASSERT_EQ(photo.type, BlockType::Photo);
    ASSERT_TRUE(photo.artifactID.has_value());

    QTest::mouseClick(editor->rows()[1]->deleteButton(), Qt::LeftButton);
    ASSERT_EQ(editor->rows().size(), 1);
    ASSERT_EQ(stored().size(), 1);
    // The restore's write gets an update time of its own.
    const qint64 deletedAt = Clock::nowMs();
    ASSERT_TRUE(waitUntil([&] { return Clock::nowMs() > deletedAt; }));

    auto* trash = own(new ui::sidebar::TrashView(*store_));
    ASSERT_TRUE(showAndExpose(trash));
    childNamed<QAbstractButton>(trash, "trashTabBlocks")->click();
    QListView* list = trash->list(ui::sidebar::TrashView::Tab::blocks);
    ASSERT_EQ(trash->rows(ui::sidebar::TrashView::Tab::blocks)->rowCount(), 1);
    const QRect row = list->visualRect(trash->rows(ui::sidebar::TrashView::Tab::blocks)->index(0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      ui::sidebar::TrashRowDelegate::restoreRect(row).center());
    EXPECT_EQ(trash->rows(ui::sidebar::TrashView::Tab::blocks)->rowCount(), 0);
    childNamed<QAbstractButton>(trash, "trashDone")->click();
    ASSERT_TRUE(waitUntil([&] { return editor->rows().size() == 2; })) << "the picture shows again";
    EXPECT_EQ(editor->rows()[1]->blockID(), photo.id);

    ui::QNTextView* view = textViewOf(editor->rows()[0]);
    ASSERT_NE(view, nullptr);
    view->setFocus();
    view->moveCursor(QTextCursor::End);
    QTest::keyClicks(view, " and more");
    ASSERT_TRUE(
        waitUntil([&] { return !editor->workingCopy().pendingEdit() && !store_->cardSaves().hasPending(); }));
    const QList<Block> after = stored();
    ASSERT_EQ(after.size(), 2);
    EXPECT_EQ(after[0].data.textValue(), "notes and more");
    EXPECT_EQ(after[1], photo);
    const std::optional<ArtifactRecord> artifact = test::storeDb(*store_)->fetchArtifact(*photo.artifactID);
    ASSERT_TRUE(artifact.has_value());
    EXPECT_TRUE(QFileInfo(artifact->blobPath).isFile());
    EXPECT_TRUE(test::storeDb(*store_)->fetchBlockTrash().isEmpty());
    EXPECT_EQ(editor->rows().size(), 2);
}

TEST_F(CardEditorViewTest, ContextMenuOffersDeduplicationOnlyForTextsWithLineBreaks) {
    startWith({textBlock("one", "single line"), kindBlock("d", BlockType::Divider),
               kindBlock("log", BlockType::Log, "x\nx\ny"), textBlock("multi", "a\na")});
    auto* editor = openEditor();
    ASSERT_TRUE(showAndExpose(editor));
    auto texts = [](QMenu* menu) {
        QStringList out;
        for (QAction* a : menu->actions()) {
            if (!a->isSeparator()) out << a->text();
        }
        delete menu;
        return out;
    };
    const QStringList plain{"Delete Block"};
    const QStringList withDedup{"Deduplicate Log Lines", "Delete Block"};
    EXPECT_EQ(texts(editor->rows()[0]->makeContextMenu(nullptr)), plain);
    EXPECT_EQ(texts(editor->rows()[1]->makeContextMenu(nullptr)), plain);
    EXPECT_EQ(texts(editor->rows()[2]->makeContextMenu(nullptr)), withDedup);
    EXPECT_EQ(texts(editor->rows()[3]->makeContextMenu(nullptr)), withDedup);

    // "Remove exact duplicate lines only" turns the locked log into an editable text block.
    QMenu* menu = editor->rows()[2]->makeContextMenu(nullptr);
    QMenu* sub = menu->actions()[0]->menu();
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->actions()[0]->text(), "Remove duplicates, ignore timestamps");
    sub->actions()[1]->trigger();
    delete menu;
    EXPECT_EQ(editor->rows()[2]->blockType(), BlockType::Text);
    EXPECT_NE(qobject_cast<ui::RichTextBlock*>(editor->rows()[2]->content()), nullptr);
    EXPECT_EQ(store_->toastMessage(), "1 duplicate lines removed (33% reduction), 2 unique lines kept");
}

// A drop of the rows' kind at `row`, as the platform delivers it.
bool dragOver(QWidget* row, const QString& text, bool drop) {
    QMimeData mime;
    mime.setText(text);
    mime.setData(ui::QNTextView::blockMimeType(), text.toUtf8());
    const QPoint at(row->width() / 2, 4);
    QDragEnterEvent enter(at, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(row, &enter);
    if (!enter.isAccepted() || !drop) return enter.isAccepted();
    QDropEvent dropEvent(QPointF(at), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(row, &dropEvent);
    return dropEvent.isAccepted();
}

TEST_F(CardEditorViewTest, DraggingAHandleOverAnotherRowMovesItAndTheDropWritesTheOrder) {
    startWith({textBlock("1", "1"), textBlock("2", "2"), textBlock("3", "3")});
    auto* editor = openEditor();
    ASSERT_TRUE(showAndExpose(editor));
    // Text dragged in from elsewhere, before any drag started here, is refused.
    EXPECT_FALSE(dragOver(editor->rows()[2], "foreign", true));

    ui::BlockRow* first = editor->rows()[0];
    editor->workingCopy().startDrag(first->blockID());
    ASSERT_TRUE(dragOver(editor->rows()[2], "1", false));
    QStringList order;
    for (ui::BlockRow* r : editor->rows()) order << r->blockID();
    EXPECT_EQ(order, (QStringList{"2", "3", "1"}));
    EXPECT_EQ(editor->rows()[2], first);  // the same row, moved
    ASSERT_TRUE(dragOver(editor->rows()[2], "1", true));
    ASSERT_TRUE(waitUntil([&] { return !editor->workingCopy().pendingEdit(); }));  // written off the main thread
    QStringList storedOrder;
    for (const Block& b : stored()) storedOrder << b.id;
    EXPECT_EQ(storedOrder, (QStringList{"2", "3", "1"}));
    EXPECT_FALSE(editor->workingCopy().draggingBlockID());
}

TEST_F(CardEditorViewTest, FormattingStateFollowsTheFocusedTextView) {
    startWith({textBlock("a", "a"), textBlock("b", "b")});
    FakeToolbar* toolbar = nullptr;
    ui::EditorPlugins plugins;
    plugins.markdownToolbar = [&toolbar](QWidget* parent) { return toolbar = new FakeToolbar(parent); };
    auto* editor = openEditor(plugins);
    ASSERT_TRUE(showAndExpose(editor));
    ui::QNTextView* a = textViewOf(editor->rows()[0]);
    ui::QNTextView* b = textViewOf(editor->rows()[1]);
    EXPECT_FALSE(editor->formattingActive());
    ASSERT_NE(toolbar, nullptr);
    EXPECT_EQ(toolbar->told, QList<bool>{false});
    a->setFocus();
    EXPECT_TRUE(editor->formattingActive());
    EXPECT_EQ(ui::QNTextView::current(), a);
    b->setFocus();
    EXPECT_EQ(ui::QNTextView::current(), b);
    EXPECT_TRUE(editor->formattingActive());
    editor->titleField()->setFocus();
    EXPECT_FALSE(editor->formattingActive());
    EXPECT_EQ(ui::QNTextView::current(), nullptr);
    EXPECT_EQ(toolbar->told.constFirst(), false);
    EXPECT_EQ(toolbar->told.last(), false);
    EXPECT_TRUE(toolbar->told.contains(true));
}

TEST_F(CardEditorViewTest, PinchAndCtrlWheelZoomFromTheSizeAtTheirStartWithinTenToTwentySix) {
    startWith({textBlock("a", "a")});
    auto* editor = openEditor();
    ASSERT_TRUE(showAndExpose(editor));
    QWidget* viewport = editor->scrollArea()->viewport();
    const QPointF at(50, 50);
    auto pinch = [&](std::initializer_list<double> deltas) {
        QNativeGestureEvent begin(Qt::BeginNativeGesture, QPointingDevice::primaryPointingDevice(), 0, at, at, at, 0,
                                  {});
        QApplication::sendEvent(viewport, &begin);
        for (double d : deltas) {
            QNativeGestureEvent zoom(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 0, at, at, at, d,
                                     {});
            QApplication::sendEvent(viewport, &zoom);
        }
        QNativeGestureEvent end(Qt::EndNativeGesture, QPointingDevice::primaryPointingDevice(), 0, at, at, at, 0, {});
        QApplication::sendEvent(viewport, &end);
    };
    EXPECT_EQ(ui::EditorFont::points(), 13);
    pinch({0.005});  // below the 0.01 start threshold
    EXPECT_EQ(ui::EditorFont::points(), 13);
    pinch({0.25, 0.25});  // scale 1.5
    EXPECT_DOUBLE_EQ(ui::EditorFont::points(), 19.5);
    pinch({0.2});  // scale 1.2 of the new start
    EXPECT_DOUBLE_EQ(ui::EditorFont::points(), 23.4);
    pinch({2.0});
    EXPECT_EQ(ui::EditorFont::points(), 26);
    pinch({-0.9});
    EXPECT_EQ(ui::EditorFont::points(), 10);
    EXPECT_EQ(QSettings().value("editorFontPt").toDouble(), 10);
    EXPECT_EQ(editor->fontPoints(), 10);

    // Ctrl+wheel over a text view: one notch up is a pinch to 1.1.
    ui::QNTextView* view = textViewOf(editor->rows()[0]);
    QWheelEvent wheel(QPointF(5, 5), view->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &wheel);
    EXPECT_DOUBLE_EQ(ui::EditorFont::points(), 11);
    EXPECT_DOUBLE_EQ(qobject_cast<ui::RichTextBlock*>(editor->rows()[0]->content())->fontSize(), 11);
}

TEST_F(CardEditorViewTest, AnUnreadableCardShowsWhyAndTakesNoEdits) {
    CardRecord c = card("Broken");
    c.bodyJSON = R"([{"id":"a","type":"no_such_kind"}])";
    cardID_ = c.id;
    startQuiet({c});
    auto* editor = openEditor();
    ASSERT_TRUE(showAndExpose(editor));
    EXPECT_TRUE(editor->titleField()->isReadOnly());
    EXPECT_TRUE(childNamed<QLabel>(editor, "readOnlyNote")->isVisible());
    EXPECT_FALSE(childNamed<QWidget>(editor, "addBlockBar")->isVisible());
    EXPECT_TRUE(editor->rows().isEmpty());
}

// ---- window toolbar ----------------------------------------------------------------

class ToolbarTest : public EditorFixture {
protected:
    QMainWindow* mainWindow() {
        auto* window = own(new QMainWindow);
        auto* bar = new QToolBar(window);
        bar->setObjectName("mainToolbar");
        bar->addAction("Spells");
        window->addToolBar(bar);
        window->resize(900, 600);
        return window;
    }
    static QStringList texts(QToolBar* bar) {
        QStringList out;
        for (QAction* a : bar->actions()) {
            if (a->isVisible()) out << (a->text().isEmpty() ? a->objectName() : a->text());
        }
        return out;
    }
};

TEST_F(ToolbarTest, TheEditorsItemsJoinTheWindowToolbarWhileItShows) {
    startWith({textBlock("a", "a")});
    QMainWindow* window = mainWindow();
    auto* bar = window->findChild<QToolBar*>("mainToolbar");
    ui::EditorPlugins plugins;
    plugins.recordButton = [](AppStore&, const QString& id, QWidget* parent) {
        auto* b = new QToolButton(parent);
        b->setText("Record " + id);
        return b;
    };
    plugins.mapSheet = [](AppStore&, QWidget* parent) { return new QDialog(parent); };
    auto* editor = new ui::CardEditorView(*store_, cardID_, plugins);
    window->setCentralWidget(editor);
    ASSERT_TRUE(showAndExpose(window));
    EXPECT_EQ(texts(bar), (QStringList{"Add Photo", "Import File", "Add Location", "Import Audio", "recordAction", "Spells"}));
    const QList<QAction*>& actions = editor->toolbarActions();
    EXPECT_EQ(actions[0]->toolTip(), "Add photo from file");
    EXPECT_EQ(actions[2]->toolTip(), "Import PDF, Word, RTF, or text file into card");
    EXPECT_EQ(actions[4]->toolTip(), "Import an audio file (wav, m4a, mp3\u2026) to transcribe or translate");
    EXPECT_FALSE(actions[1]->isVisible());  // no URL sheet plugged in

    delete editor;
    EXPECT_EQ(texts(bar), QStringList{"Spells"});
}

// An editor shown together with its window (the guide card open at start) sees the
// toolbar before it is on screen; when the editor goes, the toolbar stays with Spells.
TEST_F(ToolbarTest, TheToolbarStaysWhenAnEditorShownWithTheWindowGoes) {
    startWith({textBlock("a", "a")});
    auto* window = own(new QMainWindow);
    auto* editor = new ui::CardEditorView(*store_, cardID_, ui::EditorPlugins{}, window);  // made before the bar
    auto* bar = new QToolBar(window);
    bar->setObjectName("mainToolbar");
    bar->addAction("Spells");
    window->addToolBar(bar);
    window->setCentralWidget(editor);
    window->resize(900, 600);
    ASSERT_TRUE(showAndExpose(window));
    ASSERT_TRUE(bar->isVisible());

    window->setCentralWidget(new QWidget);  // another folder chosen: the editor goes
    QCoreApplication::processEvents();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(texts(bar), QStringList{"Spells"});

    // A toolbar the window keeps hidden (no Spells) is hidden again afterwards.
    bar->hide();
    auto* second = new ui::CardEditorView(*store_, cardID_, ui::EditorPlugins{});
    window->setCentralWidget(second);
    QCoreApplication::processEvents();
    EXPECT_TRUE(bar->isVisible()) << "the editor's items show while it does";
    delete second;
    EXPECT_FALSE(bar->isVisible());
}

TEST_F(ToolbarTest, PanelsAddWhatIsChosenAndCancelDoesNothing) {
    startWith({textBlock("a", "a")});
    auto* editor = openEditor();
    ASSERT_TRUE(showAndExpose(editor));
    QAction* addPhoto = editor->toolbarActions()[0];
    addPhoto->trigger();  // cancelled
    EXPECT_EQ(panels_, QStringList{"Add Photo"});
    EXPECT_EQ(stored().size(), 1);
    EXPECT_TRUE(lastFilters_.constFirst().contains("*.png"));

    const QString png = dir_.filePath("pic.png");
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(png));
    chosenFile_ = png;
    addPhoto->trigger();
    ASSERT_TRUE(waitUntil([&] { return stored().size() == 2; }));
    EXPECT_EQ(stored()[1].type, BlockType::Photo);
    ASSERT_EQ(editor->rows().size(), 2);  // reloaded through the card list

    chosenFile_ = dir_.filePath("missing.wav");
    editor->toolbarActions()[4]->trigger();
    EXPECT_TRUE(waitUntil([&] { return store_->toastMessage().has_value(); }));
    EXPECT_EQ(stored().size(), 2);
}

}  // namespace
}  // namespace qn::test

#include "CardEditorViewTest.moc"
