// The card editor over a real store: rows by kind, typing and saving, reloads that keep
// the text views, deletion, drag and drop, the context menu, zoom and the window toolbar.

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QNativeGestureEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QToolButton>

#include "support/SaveCard.h"
#include "ui/Theme.h"
#include "ui/editor/BlockRowFactory.h"
#include "ui/editor/EditorFixture.h"
#include "support/StoreDatabase.h"

#include "store/ConnectionPool.h"
#include "app/store/AppStoreOptions.h"
#include "support/McpServeProcess.h"
#include "support/NotebookLock.h"

namespace qn::test {
namespace {

class CardEditorViewTest : public EditorFixture {};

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
    const sql::ConnectionPool::Options poolBefore = sql::ConnectionPool::defaultOptions();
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
    sql::ConnectionPool::defaultOptions() = poolBefore;
    CardSaveQueue::options() = CardSaveQueue::Options{};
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
    ASSERT_EQ(stored().size(), 2);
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
