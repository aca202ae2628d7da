// A long text in a card's text block is styled in slices from the event loop: a change
// styles the part in view (and a little more) at once and the rest later, edits made in
// between are followed, and the end result is what styling the whole text at once gives.

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QPushButton>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QLabel>
#include <QLineEdit>
#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QWindow>
#include <string>
#include <functional>
#include <memory>

#include "platform/QuitFlush.h"
#include "ui/AppInput.h"
#include "ui/editor/EditorFixture.h"
#include "ui/editor/MarkdownHighlighter.h"

namespace qn::test {
namespace {

// About `lines` lines of Markdown with a fenced code block every 40 lines: a fence opened
// above them pairs every fence anew, so the style of nearly everything below changes.
QString longMarkdown(int lines) {
    QString text;
    for (int i = 0; i < lines; ++i) {
        if (i % 40 == 39) {
            text += QStringLiteral("```\nlet x = %1;\n```\n").arg(i);
        } else {
            text += QStringLiteral("Line %1 with **bold** and `code` words to fill it out.\n").arg(i);
        }
    }
    return text + QStringLiteral("The end.");
}

// Which paragraphs of `view` carry other formats than a highlighter styling its text
// whole at once gives.
QList<int> wronglyStyled(ui::QNTextView* view) {
    QTextDocument fresh;
    fresh.setDefaultFont(view->document()->defaultFont());
    fresh.documentLayout();
    fresh.setPlainText(view->document()->toPlainText());
    ui::MarkdownHighlighter highlighter(&fresh, view->palette());
    highlighter.setBaseFont(view->document()->defaultFont());
    highlighter.rehighlight();
    QList<int> wrong;
    const QTextDocument* doc = view->document();
    EXPECT_EQ(doc->blockCount(), fresh.blockCount());
    for (int p = 0; p < std::min(doc->blockCount(), fresh.blockCount()); ++p) {
        const auto got = doc->findBlockByNumber(p).layout()->formats();
        const auto want = fresh.findBlockByNumber(p).layout()->formats();
        bool same = got.size() == want.size();
        for (qsizetype i = 0; same && i < got.size(); ++i) {
            same = got[i].start == want[i].start && got[i].length == want[i].length && got[i].format == want[i].format;
        }
        if (!same) wrong << p;
    }
    return wrong;
}

// Types `text` into `w` key by key (QTest's own typing knows no backtick).
void type(QWidget* w, const QString& text) {
    for (QChar ch : text) {
        if (ch == u'\n') {
            QTest::keyClick(w, Qt::Key_Return);
        } else {
            QTest::sendKeyEvent(QTest::Click, w, ch == u'`' ? Qt::Key_QuoteLeft : Qt::Key_unknown, QString(ch),
                                Qt::NoModifier);
        }
    }
}

class LargeTextTest : public EditorFixture {
protected:
    // The text view of a card holding `text`, once the whole text is in, or (`loading`)
    // while the rest still goes in.
    enum class Wait { settled, loading };
    ui::QNTextView* openLong(const QString& text, Wait wait = Wait::settled) {
        startWith({textBlock("a", text)});
        editor_ = openEditor();
        if (!showAndExpose(editor_)) return nullptr;
        if (!waitUntil([&] { return !editor_->rows().isEmpty(); }, 30000)) return nullptr;
        ui::QNTextView* view = textViewOf(editor_->rows()[0]);
        if (!view) return nullptr;
        if (wait == Wait::settled) EXPECT_TRUE(settled(view));
        else EXPECT_TRUE(view->isLoading());
        return view;
    }
    // Runs the event loop until the whole text is in and the highlighter has no slice left
    // (bounded, generously: the bound only ends a hung test).
    static bool settled(ui::QNTextView* view) {
        return waitUntil([&] { return !view->isLoading() && !view->highlighter()->isStyling(); }, 120000);
    }
    // The paragraph numbers of the view's text shown in the editor's scroll area.
    std::pair<int, int> shownParagraphs(ui::QNTextView* view) const {
        const QRect seen = view->viewport()->visibleRegion().boundingRect();
        return {view->cursorForPosition(seen.topLeft()).block().blockNumber(),
                view->cursorForPosition(seen.bottomRight()).block().blockNumber()};
    }

    // Shows the editor and, on each turn of the event loop from then on that finds its text
    // block's view, runs `act` on it until `act` says it acted (true); whether it did in time.
    bool actOnTheTextView(const std::function<bool(ui::QNTextView*)>& act, int timeoutMs) {
        bool acted = false;
        QTimer poll;
        poll.setInterval(0);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (acted || editor_->rows().isEmpty()) return;
            ui::QNTextView* view = textViewOf(editor_->rows()[0]);
            acted = view && act(view);
        });
        poll.start();
        editor_->show();
        return waitUntil([&] { return acted; }, timeoutMs);
    }

    // An editor on the card whose body is still being read (shown: the read comes back
    // through the event loop, so what happens next happens while it opens).
    std::unique_ptr<ui::CardEditorView> openingEditor() {
        auto editor = std::make_unique<ui::CardEditorView>(*store_, cardID_, ui::EditorPlugins{});
        editor->resize(700, 600);
        editor->show();
        EXPECT_TRUE(editor->workingCopy().isOpening());
        return editor;
    }
    // Waits until the card's stored title and its one block are these.
    bool storedAs(const QString& title, const QString& body) {
        return waitUntil(
            [&] {
                const auto card = store_->listedCard(cardID_);
                return card && card->title == title && stored().size() == 1 && stored()[0].data.textValue() == body;
            },
            30000);
    }
    // What the card holds, for a failure's message.
    std::string storedNow() {
        const auto card = store_->listedCard(cardID_);
        return (card ? card->title.toStdString() : std::string()) + " | " +
               (stored().isEmpty() ? std::string("none") : stored()[0].data.textValue().left(20).toStdString());
    }

    ui::CardEditorView* editor_ = nullptr;
};

TEST_F(LargeTextTest, AFenceTypedAtTheTopStylesThePartInViewAtOnceAndTheRestInSlices) {
    const QString text = longMarkdown(1500);
    ASSERT_GT(text.size(), 4 * ui::MarkdownHighlighter::kSliceUnits);
    ui::QNTextView* view = openLong(text);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(wronglyStyled(view).isEmpty());

    view->setFocus();
    view->moveCursor(QTextCursor::Start);
    type(view, QStringLiteral("```\n"));
    // The keystrokes came back to the event loop with most of the text still to style;
    // what the user sees is styled already.
    EXPECT_TRUE(view->highlighter()->isStyling());
    const auto [first, last] = shownParagraphs(view);
    ASSERT_GT(last, first);
    const QList<int> wrong = wronglyStyled(view);
    EXPECT_GT(wrong.size(), 500);
    for (int p : wrong) EXPECT_TRUE(p < first || p > last) << "paragraph " << p << " in view";
    EXPECT_GT(wrong.last(), 1400);  // down to the end of the text
    EXPECT_FALSE(view->highlighter()->isStyled(0, view->document()->characterCount()));

    ASSERT_TRUE(settled(view));
    EXPECT_EQ(wronglyStyled(view), QList<int>());
    EXPECT_EQ(view->text(), "```\n" + text);
}

TEST_F(LargeTextTest, ThePartInViewIsStyledFirstWhereverTheCardIsScrolled) {
    const QString text = longMarkdown(1500);
    ui::QNTextView* view = openLong(text);
    ASSERT_NE(view, nullptr);
    // Scrolled to the middle of the text.
    const QTextBlock middle = view->document()->findBlockByNumber(750);
    const int y = static_cast<int>(view->document()->documentLayout()->blockBoundingRect(middle).top());
    QScrollArea* area = editor_->scrollArea();
    area->verticalScrollBar()->setValue(view->viewport()->mapTo(area->widget(), QPoint(0, y)).y());
    const auto [before, beforeLast] = shownParagraphs(view);
    ASSERT_GE(before, 700);
    ASSERT_LE(beforeLast, 800);

    // A fence opened at the top by a command (the caret stays away from the view).
    QTextCursor c(view->document());
    c.insertText(QStringLiteral("```\n"));
    EXPECT_TRUE(view->highlighter()->isStyling());
    const auto [first, last] = shownParagraphs(view);
    ASSERT_GE(first, 700);
    const QList<int> wrong = wronglyStyled(view);
    EXPECT_GT(wrong.size(), 500);
    for (int p : wrong) EXPECT_TRUE(p < first || p > last) << "paragraph " << p << " in view";
    ASSERT_TRUE(settled(view));
    EXPECT_EQ(wronglyStyled(view), QList<int>());
}

TEST_F(LargeTextTest, EditsBetweenSlicesAreFollowed) {
    const QString text = longMarkdown(1500);
    ui::QNTextView* view = openLong(text);
    ASSERT_NE(view, nullptr);
    view->setFocus();
    view->moveCursor(QTextCursor::Start);
    type(view, QStringLiteral("```\n"));
    ASSERT_TRUE(view->highlighter()->isStyling());
    // One slice, then edits: above the styled part, inside the pending part (a bold run
    // opened across lines, lines removed), a fence closed again, and an undo.
    QCoreApplication::processEvents();
    ASSERT_TRUE(view->highlighter()->isStyling());
    QTextCursor c(view->document());
    c.setPosition(view->document()->findBlockByNumber(1000).position());
    c.insertText(QStringLiteral("**open "));
    c.setPosition(view->document()->findBlockByNumber(1250).position());
    c.setPosition(view->document()->findBlockByNumber(1300).position(), QTextCursor::KeepAnchor);
    c.removeSelectedText();
    QCoreApplication::processEvents();
    type(view, QStringLiteral("closed\n```\n"));
    QCoreApplication::processEvents();
    view->undo();
    type(view, QStringLiteral("x"));

    ASSERT_TRUE(settled(view));
    EXPECT_EQ(wronglyStyled(view), QList<int>());
}

// A text replaced from outside (removing a paste's duplicates, an agent's edit) is styled
// the same way: the replaced part follows as one edit, styled in slices.
TEST_F(LargeTextTest, AReplacedLongTextIsStyledInSlicesAndLeavesNothingToUndo) {
    const QString text = longMarkdown(3000);
    ASSERT_GT(text.size(), ui::MarkdownHighlighter::kEditUnits);
    ui::QNTextView* view = openLong(QStringLiteral("short"));
    ASSERT_NE(view, nullptr);
    view->replaceText(text);
    EXPECT_TRUE(view->highlighter()->isStyling());
    EXPECT_FALSE(wronglyStyled(view).isEmpty());
    ASSERT_TRUE(settled(view));
    EXPECT_EQ(wronglyStyled(view), QList<int>());

    // Half of it replaced by other text with a fence: only that part and what it restyles.
    QString other = text;
    other.replace(other.size() / 2, other.size() / 4, QStringLiteral("```\n") + longMarkdown(500));
    view->replaceText(other);
    EXPECT_EQ(view->text(), other);
    EXPECT_EQ(view->document()->availableUndoSteps(), 0);
    ASSERT_TRUE(settled(view));
    EXPECT_EQ(wronglyStyled(view), QList<int>());
}

// A long text goes into its view a piece at a time from the event loop. Keys typed
// meanwhile wait for the rest: the card stores the whole text with the keystrokes, and the
// loading adds no edit of its own.
TEST_F(LargeTextTest, TypingWhileALongTextLoadsStoresTheWholeTextWithTheKeystrokes) {
    const QString text = longMarkdown(6000);
    ASSERT_GT(text.size(), 4 * ui::QNTextView::kLoadPieceChars);
    startWith({textBlock("a", text)});
    editor_ = openEditor();
    // Types on the first turn of the event loop that finds the text block.
    bool loadingThen = false, stillLoading = false;
    int inDocument = 0;
    QString textThen, textAfter;
    ASSERT_TRUE(actOnTheTextView(
        [&](ui::QNTextView* view) {
            loadingThen = view->isLoading();
            inDocument = view->document()->characterCount();
            textThen = view->text();
            view->setFocus();
            view->moveCursor(QTextCursor::Start);
            QTest::keyClicks(view, QStringLiteral("Hi "));
            stillLoading = view->isLoading();
            textAfter = view->text();
            return true;
        },
        30000));
    EXPECT_TRUE(loadingThen);
    EXPECT_LT(inDocument, text.size() / 2);
    EXPECT_EQ(textThen, text);
    EXPECT_TRUE(stillLoading);
    EXPECT_EQ(textAfter, text);

    ui::QNTextView* view = textViewOf(editor_->rows()[0]);
    ASSERT_TRUE(settled(view));
    EXPECT_EQ(view->document()->toPlainText(), "Hi " + text);
    EXPECT_EQ(wronglyStyled(view), QList<int>());
    ASSERT_TRUE(waitUntil([&] { return stored().size() == 1 && stored()[0].data.textValue() == "Hi " + text; }, 20000));
}

// A key while a long text goes in waits for the rest, which goes in behind what is in: the
// paragraphs already laid out keep their lines (the text is never laid out again whole),
// and the text is the whole one with the key.
TEST_F(LargeTextTest, AKeyWhileALongTextLoadsKeepsTheLayoutOfWhatIsIn) {
    const QString text = longMarkdown(6000);
    ASSERT_GT(text.size(), 4 * ui::QNTextView::kLoadPieceChars);
    startWith({textBlock("a", text)});
    editor_ = openEditor();
    const int inPiece = ui::QNTextView::kLoadPieceChars + 10;  // in the second piece
    bool laidBefore = false, laidAfter = false, loadingThen = false;
    ASSERT_TRUE(actOnTheTextView(
        [&](ui::QNTextView* view) {
            const QTextDocument* doc = view->document();
            const QTextLayout* layout = doc->findBlock(inPiece).layout();
            laidBefore = layout && layout->lineCount() > 0;
            loadingThen = view->isLoading();
            if (loadingThen && !laidBefore) return false;  // the second piece is not laid out yet
            view->setFocus();
            view->moveCursor(QTextCursor::Start);
            QTest::keyClick(view, Qt::Key_X);
            const QTextLayout* after = doc->findBlock(inPiece + 1).layout();
            laidAfter = after && after->lineCount() > 0;
            return true;
        },
        60000));
    ASSERT_TRUE(loadingThen) << "the text was in before the second piece was laid out";
    EXPECT_TRUE(laidBefore);
    EXPECT_TRUE(laidAfter);
    ui::QNTextView* view = textViewOf(editor_->rows()[0]);
    ASSERT_TRUE(settled(view));
    EXPECT_EQ(view->text(), "x" + text);
    EXPECT_EQ(wronglyStyled(view), QList<int>());
}

// While a long text goes in, the caret and the selection stay on the text the user put
// them on: a caret at the end of what is in stays at the end, a selection of it all grows
// to the whole text, one drawn back from the end does not take in what comes after it.
// What is typed then lands there, whole (the scattered "xyzzyx" of pieces inserted after it).
TEST_F(LargeTextTest, KeysTypedWhileALongTextLoadsLandWhereTheCaretIs) {
    const QString text = longMarkdown(20000);
    struct Case {
        const char* name;
        bool placedByKey;  // a key puts the rest in first
        std::function<void(ui::QNTextView*)> place;
        QString typed;
        std::function<QString()> want;
    };
    // Where the text in the document ends when the caret is placed.
    int loaded = 0;
    const QList<Case> cases{
        {"caret at the end of what is in", false, [](ui::QNTextView* v) { v->moveCursor(QTextCursor::End); }, "xyzzyx",
         [&] { return text + "xyzzyx"; }},
        {"select all from the menu", false, [](ui::QNTextView* v) { v->selectAll(); }, "new", [] { return QStringLiteral("new"); }},
        {"select all by key", true, [](ui::QNTextView* v) { QTest::keyClick(v, Qt::Key_A, Qt::ControlModifier); }, "new",
         [] { return QStringLiteral("new"); }},
        {"a selection drawn back from the end", false,
         [&](ui::QNTextView* v) {
             QTextCursor c = v->textCursor();
             c.setPosition(loaded);
             c.setPosition(loaded - 4, QTextCursor::KeepAnchor);
             v->setTextCursor(c);
         },
         "Q", [&] { return text.left(loaded - 4) + "Q" + text.mid(loaded); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui::QNTextView view;
        view.resize(600, 400);
        view.replaceText(text);
        ASSERT_TRUE(view.isLoading());
        loaded = view.document()->characterCount() - 1;
        c.place(&view);
        // A piece goes in after the caret was placed, then each key comes on its own turn.
        {
            QEventLoop turn;
            QTimer::singleShot(0, &turn, &QEventLoop::quit);
            turn.exec();
        }
        ASSERT_GT(view.document()->characterCount() - 1, loaded);
        ASSERT_TRUE(view.isLoading() || c.placedByKey);
        for (QChar ch : c.typed) {
            QTest::keyClicks(&view, QString(ch));
            QCoreApplication::processEvents();
        }
        ASSERT_TRUE(settled(&view));
        EXPECT_EQ(view.text(), c.want());
        EXPECT_EQ(view.document()->toPlainText(), c.want());
    }
}

// What was typed while a long text went in is undone and redone like any typing; the
// text that went in stays.
TEST_F(LargeTextTest, TypingWhileALongTextLoadsCanBeUndone) {
    const QString text = longMarkdown(6000);
    ui::QNTextView view;
    view.resize(600, 400);
    view.replaceText(text);
    ASSERT_TRUE(view.isLoading());
    view.moveCursor(QTextCursor::Start);
    QTest::keyClicks(&view, QStringLiteral("Hi"));
    ASSERT_TRUE(settled(&view));
    ASSERT_EQ(view.text(), "Hi" + text);
    view.undo();
    EXPECT_EQ(view.text(), text);
    view.redo();
    EXPECT_EQ(view.text(), "Hi" + text);
    QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(view.text(), text);
    EXPECT_EQ(view.document()->availableUndoSteps(), 0);
}

// In the card editor: the caret put at the end of a long text while it fills in, and the
// keys typed there, are stored at the end of the card.
TEST_F(LargeTextTest, TypingAtTheEndWhileALongTextLoadsIsStoredAtTheEnd) {
    const QString text = longMarkdown(6000);
    ui::QNTextView* view = openLong(text, Wait::loading);
    ASSERT_TRUE(view && view->isLoading());
    view->setFocus();
    view->moveCursor(QTextCursor::End);
    QCoreApplication::processEvents();
    for (QChar ch : QStringLiteral("xyzzyx")) {
        QTest::keyClicks(view, QString(ch));
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(settled(view));
    ASSERT_TRUE(waitUntil([&] { return stored().size() == 1 && stored()[0].data.textValue() == text + "xyzzyx"; }, 20000));
}

// Keys typed into a long text while it still goes in (Ctrl+End or Ctrl+Home, then a word
// with a BackSpace in it) wait for it: the window's thread is not made to put the rest in
// at once (and lay the whole text out, for a caret at its end) for a key; the pieces go
// on coming, and once the last one is in the keys have acted, in their order, where they
// were typed on the whole text. The end of the program with such keys still waiting types
// them into the whole text as well, still without putting the rest in for them.
TEST_F(LargeTextTest, KeysTypedWhileALongTextLoadsWaitForItAndLandInOrder) {
    const QString text = longMarkdown(20000);
    struct Case {
        const char* name;
        Qt::Key move;
        bool end;  // the program ends with the keys still waiting
        std::function<QString()> want;
    };
    const Case cases[] = {
        {"Ctrl+End", Qt::Key_End, false, [&] { return text + " wordx"; }},
        {"Ctrl+Home", Qt::Key_Home, false, [&] { return " wordx" + text; }},
        {"Ctrl+End, then the end", Qt::Key_End, true, [&] { return text + " wordx"; }},
        {"Ctrl+Home, then the end", Qt::Key_Home, true, [&] { return " wordx" + text; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui::QNTextView view;
        view.resize(600, 400);
        view.show();
        view.replaceText(text);
        ASSERT_TRUE(view.isLoading());
        // What the view reports as changed (a card stores it).
        QString reported;
        QObject::connect(&view, &QTextEdit::textChanged, &view, [&] {
            if (!view.isLoadingPiece()) reported = view.text();
        });
        const int loaded = view.document()->characterCount();
        QTest::keyClick(&view, c.move, Qt::ControlModifier);
        QTest::keyClicks(&view, QStringLiteral(" wordy"));
        QTest::keyClick(&view, Qt::Key_Backspace);
        QTest::keyClicks(&view, QStringLiteral("x"));
        EXPECT_TRUE(view.isLoading()) << "a key put the rest in at once";
        EXPECT_EQ(view.document()->characterCount(), loaded);
        EXPECT_EQ(view.text(), text) << "the keys wait for the text";
        if (c.end) {
            QuitFlush::flushAll();
            EXPECT_EQ(view.text(), c.want());
            EXPECT_EQ(reported, c.want());
            EXPECT_LT(view.document()->characterCount(), text.size() / 2) << "the end put the rest in for the keys";
        }
        ASSERT_TRUE(settled(&view));
        EXPECT_EQ(view.text(), c.want());
        EXPECT_EQ(reported, c.want());
        EXPECT_EQ(view.document()->toPlainText(), c.want());
    }
}

// A card left while keys typed into its long text still wait for the text: they are in
// what the card stores, where they were typed.
TEST_F(LargeTextTest, KeysThatWaitForALongTextAreStoredWhenTheCardIsLeft) {
    const QString text = longMarkdown(20000);
    startWith({textBlock("a", text)});
    auto editor = std::make_unique<ui::CardEditorView>(*store_, cardID_, ui::EditorPlugins{});
    editor->resize(700, 600);
    editor->show();
    ASSERT_TRUE(waitUntil([&] { return !editor->rows().isEmpty() && textViewOf(editor->rows()[0]); }, 30000));
    ui::QNTextView* view = textViewOf(editor->rows()[0]);
    ASSERT_TRUE(view->isLoading());
    view->setFocus();
    QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(view, QStringLiteral("xy"));
    ASSERT_TRUE(view->isLoading());
    editor.reset();
    EXPECT_TRUE(storedAs(QStringLiteral("Card"), text + "xy")) << storedNow();
}

// A right-click into a text block's text shows the text edit's menu (undo, cut, copy,
// paste, …, shown by the application's paste guard) with the row's entries after it;
// opened while a long text still goes in, it opens at once (the rest goes on in pieces),
// and its Select All, chosen then, selects the whole text once it is in.
TEST_F(LargeTextTest, TheTextsContextMenuHasTheRowsEntriesAndOpensAtOnceOnALongText) {
    ui::AppInput input;  // the application's event filter, which shows the text fields' menus
    const QString text = longMarkdown(6000);
    ui::QNTextView* view = openLong(text, Wait::loading);
    ASSERT_TRUE(view && view->isLoading());
    const QPoint at(4, 4);
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
    const int loaded = view->document()->characterCount();
    QCoreApplication::sendEvent(view->viewport(), &click);
    EXPECT_TRUE(view->isLoading()) << "the rest went in as the menu opened";
    EXPECT_EQ(view->document()->characterCount(), loaded);
    QMenu* menu = view->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    QStringList shown;
    for (const QAction* action : menu->actions()) {
        shown.append(action->isSeparator()         ? QStringLiteral("--")
                     : action->objectName().isEmpty() ? action->text()
                                                      : action->objectName());
    }
    EXPECT_EQ(shown, QStringList({"edit-undo", "edit-redo", "--", "edit-cut", "edit-copy", "edit-paste", "edit-delete",
                                  "--", "select-all", "--", "Deduplicate Log Lines", "--", "Delete Block"}));
    childNamed<QAction>(menu, QStringLiteral("select-all"))->trigger();
    menu->close();
    EXPECT_TRUE(view->isLoading()) << "the command put the rest in at once";
    ASSERT_TRUE(waitUntil([&] { return !view->holdsInput(); }, 120000));
    EXPECT_EQ(view->textCursor().selectionStart(), 0);
    EXPECT_EQ(view->textCursor().selectionEnd(), text.size()) << "the whole text is selected";
}

// While a large card's body is read on a worker there is nothing to type into yet: the
// editor says it is opening, keeps what is typed, and puts it in once the body is there
// (in the title when the title field had the focus, else in the first text block).
TEST_F(LargeTextTest, KeysTypedWhileALargeCardOpensAreKeptAndStored) {
    const QString text = longMarkdown(6000);
    ASSERT_GT(text.size(), CardWorkingCopy::kParseAsideChars);
    startWith({textBlock("a", text)});
    struct Case {
        bool inTitle;
        QString title;
        QString body;
    };
    for (const Case& c : {Case{false, "Card", "Hi " + text}, Case{true, "CardHi ", "Hi " + text}}) {
        SCOPED_TRACE(c.inTitle ? "title field" : "body");
        const auto editor = openingEditor();
        QWidget* target = c.inTitle ? static_cast<QWidget*>(editor->titleField()) : editor->scrollArea();
        target->setFocus();
        editor->titleField()->end(false);
        QTest::keyClicks(target, QStringLiteral("Hi "));
        ASSERT_TRUE(editor->workingCopy().isOpening());
        auto* note = editor->findChild<QLabel*>(QStringLiteral("readOnlyNote"));
        ASSERT_NE(note, nullptr);
        EXPECT_TRUE(note->isVisible());
        EXPECT_TRUE(note->text().startsWith("Opening")) << note->text().toStdString();

        ASSERT_TRUE(storedAs(c.title, c.body))
            << editor->titleField()->text().toStdString() << " | " << editor->workingCopy().title().toStdString() << " | "
            << storedNow();
        // The keys are written first; the card opens as stored then.
        EXPECT_TRUE(waitUntil([&] { return !note->isVisible(); }, 30000));
        ASSERT_TRUE(waitUntil([&] { return !editor->workingCopy().pendingEdit(); }));
    }
}

// A quit right after the keys: it waits for the body, the keys and their save.
TEST_F(LargeTextTest, AQuitWhileALargeCardOpensStoresTheKeysTypedMeanwhile) {
    const QString text = longMarkdown(6000);
    startWith({textBlock("a", text)});
    const auto editor = openingEditor();
    editor->scrollArea()->setFocus();
    QTest::keyClicks(editor->scrollArea(), QStringLiteral("Hi "));
    ASSERT_TRUE(editor->workingCopy().isOpening());

    EXPECT_EQ(QuitFlush::flushAndWait(30000), std::nullopt);
    ASSERT_EQ(stored().size(), 1);
    EXPECT_EQ(stored()[0].data.textValue(), "Hi " + text);
}

// Left before it opens: what was typed goes where it would have gone.
TEST_F(LargeTextTest, KeysTypedWhileALargeCardOpensAreStoredWhenTheCardIsLeftFirst) {
    const QString text = longMarkdown(6000);
    startWith({textBlock("a", text)});
    struct Case {
        bool inTitle;
        QString title;
        QString body;
    };
    for (const Case& c : {Case{false, "Card", "Hi\n " + text}, Case{true, "CardHi ", "Hi\n " + text}}) {
        SCOPED_TRACE(c.inTitle ? "title field" : "body");
        auto editor = openingEditor();
        QWidget* target = c.inTitle ? static_cast<QWidget*>(editor->titleField()) : editor->scrollArea();
        target->setFocus();
        editor->titleField()->end(false);
        QTest::keyClicks(target, QStringLiteral("Hix"));
        QTest::keyClick(target, Qt::Key_Backspace);
        QTest::keyClick(target, Qt::Key_Return);
        QTest::keyClicks(target, QStringLiteral(" "));
        ASSERT_TRUE(editor->workingCopy().isOpening());
        editor.reset();
        ASSERT_TRUE(storedAs(c.title, c.body)) << storedNow();
    }
}

// Once the card opened, the caret is where the keys kept meanwhile left it, whichever
// field they went to: what is typed next follows them. The caret's moves and Backspace
// with nothing typed before it are kept like the rest.
TEST_F(LargeTextTest, AfterKeysKeptWhileALargeCardOpensTheCaretIsWhereTheyLeftIt) {
    const QString text = longMarkdown(6000);
    struct Case {
        const char* name;
        bool inTitle;
        std::function<void(QWidget*)> keys;
        QString title;
        QString body;
    };
    const QList<Case> cases{
        {"Ctrl+End in the body", false,
         [](QWidget* w) {
             QTest::keyClick(w, Qt::Key_End, Qt::ControlModifier);
             QTest::keyClicks(w, QStringLiteral(" word"));
         },
         "Card", text + " word!"},
        {"Backspace at the title's end", true,
         [](QWidget* w) {
             QTest::keyClick(w, Qt::Key_Backspace);
             QTest::keyClicks(w, QStringLiteral("X"));
         },
         "CarX!", text},
        {"Delete at the body's start", false,
         [](QWidget* w) {
             QTest::keyClick(w, Qt::Key_Delete);
             QTest::keyClicks(w, QStringLiteral("X"));
         },
         "Card", "X!" + text.mid(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startWith({textBlock("a", text)});
        const auto editor = openingEditor();
        QWidget* target = c.inTitle ? static_cast<QWidget*>(editor->titleField()) : editor->scrollArea();
        target->setFocus();
        editor->titleField()->end(false);
        c.keys(target);
        ASSERT_TRUE(editor->workingCopy().isOpening());
        ASSERT_TRUE(waitUntil([&] { return !editor->workingCopy().isOpening(); }, 30000));
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClicks(focus, QStringLiteral("!"));
        ASSERT_TRUE(storedAs(c.title, c.body)) << storedNow();
    }
}

// Holds every large card's opening until it is let go (or the test ends): what is typed
// meanwhile surely comes while the card opens.
class HeldOpenings {
public:
    HeldOpenings() { CardWorkingCopy::holdOpenings(); }
    ~HeldOpenings() { release(); }
    void release() { CardWorkingCopy::releaseOpenings(); }
};

// A key as a keyboard sends it: text, or a key with its modifiers.
struct Key {
    int key = Qt::Key_unknown;
    Qt::KeyboardModifiers modifiers;
    QString text;
};
Key text(const QString& t) { return Key{Qt::Key_unknown, Qt::NoModifier, t}; }
Key press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { return Key{key, modifiers, QString()}; }

// Sends `keys` to the widget that has the focus in `editor`'s window, each when it comes.
void typeInto(ui::CardEditorView* editor, const QList<Key>& keys) {
    for (const Key& k : keys) {
        QWidget* focus = editor->window()->focusWidget();
        ASSERT_NE(focus, nullptr);
        if (k.text.isEmpty()) QTest::keyClick(focus, static_cast<Qt::Key>(k.key), k.modifiers);
        else QTest::keyClicks(focus, k.text);
    }
}

// Clicks the blank under an opening card's title and note, as a user does before typing.
void clickTheBlank(ui::CardEditorView* editor) {
    QWidget* content = editor->scrollArea()->widget();
    QTest::mouseClick(content, Qt::LeftButton, Qt::NoModifier, QPoint(content->width() / 2, content->height() - 8));
}

// A click in a large card that opens, then keys: the keys typed while it opens and those
// typed once it opened are all in its text, in order (the click put the focus where they
// are kept, and once open the focus is in the text where they left the caret). Keys typed
// into the title before the click stay the title's.
TEST_F(LargeTextTest, AClickInAnOpeningCardAndTheKeysTypedThenAllGoInItsText) {
    const QString body = longMarkdown(6000);
    ASSERT_GT(body.size(), CardWorkingCopy::kParseAsideChars);
    struct Case {
        const char* name;
        QString inTitle;       // typed into the title before the click
        QList<Key> whileOpening;
        QList<Key> onceOpen;
        QString title;
        QString text;
    };
    const QList<Case> cases{
        {"keys only once it opened", "", {}, {text("Hi ")}, "Card", "Hi " + body},
        {"keys while it opens and once it opened", "", {text("ab")}, {text("cd")}, "Card", "abcd" + body},
        {"moves and edits across its opening", "", {text("xy"), press(Qt::Key_Left)},
         {press(Qt::Key_Backspace), text("z")}, "Card", "zy" + body},
        {"the title first, then a click under it", "T", {text("xy")}, {text("z")}, "CardT", "xyz" + body},
        // Shift+Delete is the platform's Cut: with nothing selected it takes nothing.
        {"Shift+Delete once it opened", "", {}, {text("xy"), press(Qt::Key_Left), press(Qt::Key_Delete, Qt::ShiftModifier), text("z")},
         "Card", "xzy" + body},
        {"Shift+Delete while it opens", "", {text("xy"), press(Qt::Key_Left), press(Qt::Key_Delete, Qt::ShiftModifier)},
         {text("z")}, "Card", "xzy" + body},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startWith({textBlock("a", body)});
        HeldOpenings held;
        const auto editor = openingEditor();
        if (!c.inTitle.isEmpty()) {
            editor->titleField()->setFocus();
            editor->titleField()->end(false);
            QTest::keyClicks(editor->titleField(), c.inTitle);
        }
        clickTheBlank(editor.get());
        typeInto(editor.get(), c.whileOpening);
        ASSERT_TRUE(editor->workingCopy().isOpening());
        held.release();
        ASSERT_TRUE(waitUntil([&] { return !editor->workingCopy().isOpening(); }, 30000));
        typeInto(editor.get(), c.onceOpen);
        ASSERT_TRUE(storedAs(c.title, c.text)) << storedNow();
    }
}

// The title field takes its keys alike while the card opens, across its opening and once
// it is open: each sequence stores one title whenever it is typed, the one the open
// field gives (a line field leaves Ctrl+Home, Ctrl+End, Up and Down alone, and moves and
// selects as the platform's line fields do).
TEST_F(LargeTextTest, TheTitleTakesKeysAlikeWhileTheCardOpensAndOnceItIsOpen) {
    const QString body = longMarkdown(6000);
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    struct Case {
        const char* name;
        QList<Key> keys;
        QString want;  // when known beforehand
    };
    const QList<Case> cases{
        {"Ctrl+Home and Ctrl+End",
         {text("abc"), press(Qt::Key_Home, ctrl), text("X"), press(Qt::Key_End, ctrl), text("Y"), press(Qt::Key_Home),
          text("Z")},
         "ZabcXY"},
        {"Up, Down and Return", {text("ab"), press(Qt::Key_Up), text("c"), press(Qt::Key_Down), press(Qt::Key_Return), text("d")},
         "abcd"},
        {"words", {text("one two.three"), press(Qt::Key_Left, ctrl), press(Qt::Key_Left, ctrl), text("["),
                   press(Qt::Key_Right, ctrl), text("]"), press(Qt::Key_Backspace, ctrl), press(Qt::Key_Delete, ctrl)},
         ""},
        {"selections", {text("abcdef"), press(Qt::Key_Left, shift), press(Qt::Key_Left, shift), press(Qt::Key_Left),
                        text("|"), press(Qt::Key_Home, shift), press(Qt::Key_Right), text(">"),
                        press(Qt::Key_Home, ctrl | shift), text("^"), press(Qt::Key_Left, ctrl | shift), press(Qt::Key_Delete)},
         ""},
        {"Backspace and Delete at both ends", {press(Qt::Key_Home), press(Qt::Key_Backspace), press(Qt::Key_Delete),
                                               press(Qt::Key_End), press(Qt::Key_Delete), press(Qt::Key_Backspace), text("e")},
         "e"},
    };
    // The title each way of typing the keys stores: once open, while it opens, half before
    // it opened and half after.
    enum class When { open, opening, across };
    const auto typeTitle = [&](const QList<Key>& keys, When when) -> QString {
        startWith({textBlock("a", body)}, QString());
        HeldOpenings held;
        const auto editor = openingEditor();
        QLineEdit* field = editor->titleField();
        const qsizetype before = when == When::open ? 0 : when == When::opening ? keys.size() : keys.size() / 2;
        if (when == When::open) {
            held.release();
            EXPECT_TRUE(waitUntil([&] { return !editor->workingCopy().isOpening(); }, 30000));
        }
        field->setFocus();
        typeInto(editor.get(), keys.mid(0, before));
        EXPECT_TRUE(when == When::open || editor->workingCopy().isOpening());
        held.release();
        EXPECT_TRUE(waitUntil([&] { return !editor->workingCopy().isOpening(); }, 30000));
        EXPECT_EQ(editor->window()->focusWidget(), field);
        typeInto(editor.get(), keys.mid(before));
        EXPECT_TRUE(waitUntil([&] {
            return !editor->workingCopy().pendingEdit() && !store_->cardSaves().isCardPending(cardID_);
        }, 30000));
        EXPECT_EQ(stored().size(), 1);
        EXPECT_EQ(field->text(), editor->workingCopy().title());
        return store_->loadBlocks(cardID_).title;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString open = typeTitle(c.keys, When::open);
        if (!c.want.isEmpty()) {
            EXPECT_EQ(open, c.want);
        }
        EXPECT_EQ(typeTitle(c.keys, When::opening), open) << "typed while the card opens";
        EXPECT_EQ(typeTitle(c.keys, When::across), open) << "typed across its opening";
    }
}

// Log lines with repeats, about `size` characters.
QString longLog(qsizetype size) {
    QString text;
    for (int i = 0; text.size() < size; ++i) {
        text += QStringLiteral("2026-01-01 12:%1:00 INFO worker %2 finished job %3\n")
                    .arg(i % 60, 2, 10, QLatin1Char('0'))
                    .arg(i % 7)
                    .arg(i % 13);
    }
    return text;
}

// A long paste goes in a piece at a time too: the text holds it whole at once, the card
// stores it whole, it is one undo step, and the large-paste choice comes once it is all in.
// Undone before it is all in, the rest of it never comes.
TEST_F(LargeTextTest, ALongPasteGoesInInPiecesAsOneUndoStepAndIsTriagedWhenWhole) {
    const QString paste = longLog(3 * ui::QNTextView::kLoadPieceChars);
    startWith({textBlock("a", "start\n")});
    editor_ = openEditor();
    ASSERT_TRUE(showAndExpose(editor_));
    ui::QNTextView* view = textViewOf(editor_->rows()[0]);
    ASSERT_NE(view, nullptr);
    view->setFocus();
    view->moveCursor(QTextCursor::End);
    QApplication::clipboard()->setText(paste);

    QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(view->isLoading());
    EXPECT_LT(view->document()->characterCount(), paste.size());
    EXPECT_EQ(view->text(), "start\n" + paste);
    EXPECT_EQ(editor_->pasteDialog(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return editor_->pasteDialog() != nullptr; }, 60000));
    EXPECT_FALSE(view->isLoading());
    EXPECT_EQ(view->document()->toPlainText(), "start\n" + paste);
    QTest::mouseClick(childNamed<QPushButton>(editor_->pasteDialog(), "keepOriginalButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return editor_->pasteDialog() == nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return stored().size() == 1 && stored()[0].data.textValue() == "start\n" + paste; }, 20000));
    view->undo();
    EXPECT_EQ(view->text(), "start\n");

    // Undone while pieces are still to come.
    QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(view->isLoading());
    view->undo();
    ASSERT_TRUE(settled(view));
    EXPECT_EQ(view->text(), "start\n");
    EXPECT_EQ(editor_->pasteDialog(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return stored().size() == 1 && stored()[0].data.textValue() == "start\n"; }, 20000));
}

// A text replaced while pieces are still to come (another writer's change) ends as the new
// text, whether the change lies in the part already in the document or reaches beyond it.
TEST_F(LargeTextTest, ATextReplacedWhileItLoadsEndsAsTheNewText) {
    const QString text = longMarkdown(2600);
    struct Case {
        const char* name;
        qsizetype at;
        qsizetype removed;
    };
    const QList<Case> cases{{"in the part loaded", 100, 20},
                            {"across the part loaded", ui::QNTextView::kLoadPieceChars - 50, 200},
                            {"in the part to load", text.size() - 1000, 10},
                            {"all of it", 0, text.size()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui::QNTextView view;
        view.resize(600, 400);
        view.replaceText(text);
        ASSERT_TRUE(view.isLoading());
        QString other = text;
        other.replace(c.at, c.removed, QStringLiteral("**REPLACED**\n```\n"));
        view.replaceText(other);
        EXPECT_EQ(view.text(), other);
        ASSERT_TRUE(settled(&view));
        EXPECT_EQ(view.text(), other);
        EXPECT_EQ(view.document()->toPlainText(), other);
        EXPECT_EQ(view.document()->availableUndoSteps(), 0);
        EXPECT_EQ(wronglyStyled(&view), QList<int>());
    }
}

// Opening a card with a long text gives the event loop control long before the text is
// laid out to its end (the layout goes on in steps from the event loop, the view's height
// following it), and the height the view ends at is that of the whole text laid out at once.
TEST_F(LargeTextTest, ALongTextIsLaidOutInStepsAndEndsAtTheHeightOfItsWholeLayout) {
    const QString text = longMarkdown(6000);
    ASSERT_GT(text.size(), 4 * ui::QNTextView::kExactLayoutChars);
    startWith({textBlock("a", text)});
    editor_ = openEditor();
    editor_->show();
    // The card's blocks are read on a worker: the editor is there before them.
    EXPECT_TRUE(editor_->rows().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !editor_->rows().isEmpty(); }));
    ui::QNTextView* view = textViewOf(editor_->rows()[0]);
    ASSERT_NE(view, nullptr);
    // What the event loop finds on its first turn after the text block came: the text is
    // there whole (in the view's text), not all of it in the document or laid out yet.
    EXPECT_EQ(view->text(), text);
    bool firstTurn = false, laidOutThen = true;
    int heightThen = 0;
    QTimer::singleShot(0, [&] {
        firstTurn = true;
        laidOutThen = view->isLaidOut();
        heightThen = view->height();
    });
    ASSERT_TRUE(waitUntil([&] { return firstTurn; }));
    EXPECT_FALSE(laidOutThen);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor_));

    // Laid out, styled, and its height reported (wantedHeight() is asked only once the
    // layout is done: it lays out the whole text).
    const std::function<bool()> done = [&] {
        return !view->isLoading() && view->document()->lastBlock().layout()->lineCount() > 0 &&
               !view->highlighter()->isStyling() && view->height() == view->wantedHeight();
    };
    ASSERT_TRUE(waitUntil(done, 120000));
    EXPECT_LT(heightThen, view->height());

    // The same text in a view of the same width and font whose height is taken from the
    // whole layout at once.
    ui::QNTextView whole;
    whole.setEditorFont(view->document()->defaultFont());
    whole.setFixedWidth(view->width());
    whole.replaceText(text);
    ASSERT_TRUE(showAndExpose(&whole));
    ASSERT_TRUE(settled(&whole));
    ASSERT_EQ(whole.viewport()->width(), view->viewport()->width());
    EXPECT_EQ(view->height(), whole.wantedHeight());
    EXPECT_EQ(view->text(), text);

    // Laid out anew at another width (the window made narrower): the same again.
    editor_->resize(editor_->width() - 150, editor_->height());
    whole.setFixedWidth(view->width());
    ASSERT_TRUE(waitUntil(done, 120000));
    ASSERT_TRUE(waitUntil([&] { return whole.viewport()->width() == view->viewport()->width(); }));
    EXPECT_EQ(view->height(), whole.wantedHeight());
}

// Page Down and Page Up in a long text: the caret moves by the height of the editor's part
// in sight and stays where it was on screen (the editor scrolls by as much), Shift selects
// as it goes, and past the first or last page the caret goes to the text's start or end.
// (The text view is as high as its text: paging by its own height went to the end.)
TEST_F(LargeTextTest, PageDownAndUpMoveTheCaretByWhatIsInSight) {
    ui::QNTextView* view = openLong(longMarkdown(1500));
    ASSERT_NE(view, nullptr);
    QScrollArea* area = editor_->scrollArea();
    const int sight = area->viewport()->height();
    const int line = view->fontMetrics().lineSpacing();
    view->setFocus();
    view->moveCursor(QTextCursor::Start);
    ASSERT_EQ(area->verticalScrollBar()->value(), 0);
    const auto onScreen = [&] { return view->viewport()->mapTo(area->viewport(), view->cursorRect().center()).y(); };

    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    const Step steps[] = {{Qt::Key_PageDown, Qt::NoModifier},
                          {Qt::Key_PageDown, Qt::NoModifier},
                          {Qt::Key_PageDown, Qt::ShiftModifier},
                          {Qt::Key_PageDown, Qt::ShiftModifier},
                          {Qt::Key_PageUp, Qt::NoModifier},
                          {Qt::Key_PageUp, Qt::ShiftModifier}};
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.key == Qt::Key_PageDown ? "Page Down" : "Page Up") +
                     (step.modifiers ? " with Shift" : ""));
        const QTextCursor before = view->textCursor();
        const int y = view->cursorRect().center().y();
        const int screenY = onScreen();
        QTest::keyClick(view, step.key, step.modifiers);
        const int moved = view->cursorRect().center().y() - y;
        EXPECT_NEAR(moved, step.key == Qt::Key_PageDown ? sight : -sight, line);
        EXPECT_NEAR(onScreen(), screenY, line) << "the caret stays where it was on screen";
        EXPECT_EQ(view->textCursor().anchor(), step.modifiers ? before.anchor() : view->textCursor().position());
    }

    // From the first page to the start, from the last to the end.
    view->moveCursor(QTextCursor::Start);
    QTest::keyClick(view, Qt::Key_Down);
    QTest::keyClick(view, Qt::Key_PageUp);
    EXPECT_EQ(view->textCursor().position(), 0);
    view->moveCursor(QTextCursor::End);
    QTest::keyClick(view, Qt::Key_Up);
    QTest::keyClick(view, Qt::Key_PageDown);
    EXPECT_EQ(view->textCursor().position(), view->document()->characterCount() - 1);
    EXPECT_EQ(view->text(), longMarkdown(1500)) << "paging changes nothing";
}

}  // namespace
}  // namespace qn::test
