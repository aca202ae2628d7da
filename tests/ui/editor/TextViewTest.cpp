// The text view of text blocks: formatting commands and shortcuts, large pastes and
// the triage dialog.

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QInputMethodEvent>
#include <QTextCursor>
#include <cstdlib>

#include "app/editor/PasteTriage.h"
#include "ui/LongWords.h"
#include "ui/editor/EditorFixture.h"
#include "ui/editor/MDFormat.h"
#include "support/Restore.h"
#include "ui/editor/MarkdownHighlighter.h"

namespace qn::test {
namespace {

// Tests the text view alone and inside the card editor: formatting commands, styling of replaced
// text, the followed copy of the document's text, triage of large pastes, drops, and wrapping of
// very long words. Tests of the view alone build it directly or through ShownView; those that need
// blocks and storage use EditorFixture, put blocks in, open the editor and take the view from a
// row. Pastes go through the application's clipboard. Dialogs, saving, loading in pieces and
// layout finish later, so the tests wait with waitUntil() or settled() before they read the
// outcome.
TEST(MDFormat, WrapAndLinkFollowTheSelection) {
    // `start`, `end`, `wantStart` and `wantEnd` are positions in the text, not lengths; equal ones
    // mean a bare caret.
    struct Case {
        const char* name;
        QString text;
        int start;
        int end;
        std::function<void(ui::QNTextView*)> command;
        QString want;
        int wantStart;
        int wantEnd;
    };
    auto wrap = [](const QString& m) { return [m](ui::QNTextView* v) { ui::MDFormat::wrap(v, m); }; };
    auto link = [](ui::QNTextView* v) { ui::MDFormat::link(v); };
    // Unwrapping needs room for both markers in the selection. "****" is two "**" around nothing
    // and becomes empty, while "**" has two characters where four are needed, so it is wrapped
    // into "******". After a link around "here", which starts at 4, "[here](" takes seven
    // characters and "url" is selected from 11 to 14; with nothing selected the caret goes between
    // the brackets.
    const Case cases[] = {
        {"bold with nothing selected", "ab", 1, 1, wrap("**"), "a****b", 3, 3},
        {"bold around a selection", "a word b", 2, 6, wrap("**"), "a **word** b", 2, 10},
        {"unwrap a wrapped selection", "a **word** b", 2, 10, wrap("**"), "a word b", 2, 6},
        {"selection of just the markers", "****", 0, 4, wrap("**"), "", 0, 0},
        {"too short to unwrap", "**", 0, 2, wrap("**"), "******", 0, 6},
        {"italic", "x", 0, 1, wrap("*"), "*x*", 0, 3},
        {"link with nothing selected", "", 0, 0, link, "[](url)", 1, 1},
        {"link around a selection", "see here", 4, 8, link, "see [here](url)", 11, 14},
        {"wrap across lines", "a\nb", 0, 3, wrap("~~"), "~~a\nb~~", 0, 7},
    };
    for (const Case& c : cases) {
        // A new view for each case keeps the selection and undo history of one case out of the
        // next.
        ui::QNTextView view;
        view.setPlainText(c.text);
        QTextCursor cur = view.textCursor();
        cur.setPosition(c.start);
        cur.setPosition(c.end, QTextCursor::KeepAnchor);
        view.setTextCursor(cur);
        c.command(&view);
        EXPECT_EQ(view.text(), c.want) << c.name;
        EXPECT_EQ(view.textCursor().selectionStart(), c.wantStart) << c.name;
        EXPECT_EQ(view.textCursor().selectionEnd(), c.wantEnd) << c.name;
    }
    // Without a focused text view the commands do nothing.
    ui::MDFormat::wrap(QStringLiteral("**"));
    ui::MDFormat::link();
}

// Every paragraph of `view` carries the formats a highlighter styling its text from
// scratch gives.
void expectFreshlyStyled(ui::QNTextView& view) {
    QTextDocument fresh;
    // The reference document and its highlighter get the view's own font and palette, since the
    // comparison covers whole formats and a different font or colour would count as a styling
    // error.
    fresh.setDefaultFont(view.document()->defaultFont());
    fresh.documentLayout();
    fresh.setPlainText(view.document()->toPlainText());
    ui::MarkdownHighlighter highlighter(&fresh, view.palette());
    // No events are processed between this call and the comparison, so the reference has to be
    // styled by the time it returns.
    highlighter.setBaseFont(view.document()->defaultFont());
    const QTextDocument* doc = view.document();
    // A fatal failure leaves this helper only; the calling test goes on with its next step.
    ASSERT_EQ(doc->blockCount(), fresh.blockCount());
    // Counts the paragraphs that should have formats. Without it, two documents with no styling at
    // all would compare as equal.
    int styled = 0;
    for (int p = 0; p < doc->blockCount(); ++p) {
        // A syntax highlighter keeps its formats in each paragraph's layout and leaves the
        // character formats of the document alone, so the layouts are what is compared.
        const auto got = doc->findBlockByNumber(p).layout()->formats();
        const auto want = fresh.findBlockByNumber(p).layout()->formats();
        styled += want.isEmpty() ? 0 : 1;
        ASSERT_EQ(got.size(), want.size()) << "paragraph " << p;
        for (qsizetype i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].start, want[i].start) << p;
            EXPECT_EQ(got[i].length, want[i].length) << p;
            EXPECT_EQ(got[i].format, want[i].format) << p;
        }
    }
    EXPECT_GT(styled, 0) << "the text has Markdown to show";
}

// Text replaced from outside (an agent's edit, Deduplicate Log Lines, a paste triage
// choice) is styled whole, like text typed in; also when the new text is shorter,
// longer, or only a part of it differs.
TEST(QNTextView, ReplacedTextIsStyledWhole) {
    ui::QNTextView view;
    view.resize(400, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.replaceText(QStringLiteral("# Title\nplain **bold** text\n```\ncode\n```"));
    expectFreshlyStyled(view);
    // The texts go in one after the other on the same view, so each starts from the formats the
    // last one left. The first keeps the five paragraphs and adds one after the closing fence, the
    // second differs from the start, the third shrinks to a single line, and the last brings the
    // fence back. Whether "code" is styled as code depends on the paragraph above it, so a
    // paragraph's own text is not enough to style it.
    for (const QString& next : {QStringLiteral("# Title\nplain **bold** text\n```\ncode\n```\nmore *i*"),
                                QStringLiteral("## Other\n- [ ] task\n> quote"),
                                QStringLiteral("one line with `code`"),
                                QStringLiteral("# Title\nplain **bold** text\n```\ncode\n```")}) {
        SCOPED_TRACE(next.toStdString());
        view.replaceText(next);
        QCoreApplication::processEvents();
        EXPECT_EQ(view.text(), next);
        expectFreshlyStyled(view);
    }
}

// The view's text is followed through each change of its document rather than read
// whole on every key: after every kind of change, one after the other on the same view,
// it is the document's own text (paragraphs joined by "\n").
TEST(QNTextView, ItsTextIsTheDocumentsAfterEveryKindOfChange) {
    // Compared here, not by the check every widget test turns on.
    const Restore checking(ui::QNTextView::checkFollowedText());
    // The setting belongs to the class, not to one view, so the guard above has to be made before
    // this line changes it for the other tests.
    ui::QNTextView::checkFollowedText() = false;
    ui::QNTextView view;
    view.resize(400, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.setFocus();
    // Takes two absolute positions; equal ones give a bare caret, different ones a selection with
    // the caret at `position`.
    const auto cursorAt = [&](int anchor, int position) {
        QTextCursor c = view.textCursor();
        c.setPosition(anchor);
        c.setPosition(position, QTextCursor::KeepAnchor);
        view.setTextCursor(c);
    };
    const auto key = [&](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(&view, k, m); };
    struct Step {
        const char* name;
        std::function<void()> act;
    };
    // The order counts: positions, undo and redo refer to what the steps before left. "# Title"
    // and its paragraph end fill 0 to 7, so 8 is the start of the second paragraph. Typing and
    // both kinds of Return happen behind it, so Backspace at 8 still removes that paragraph end
    // and joins the two paragraphs.
    const Step steps[] = {
        {"a text set", [&] { view.replaceText(QStringLiteral("# Title\nfirst line\nsecond **bold** line")); }},
        {"keys typed", [&] { cursorAt(8, 8); QTest::keyClicks(&view, QStringLiteral("typed ")); }},
        {"Return", [&] { key(Qt::Key_Return); }},
        {"Shift+Return (a line break inside the paragraph)", [&] { key(Qt::Key_Return, Qt::ShiftModifier); }},
        {"Backspace over a paragraph end", [&] { cursorAt(8, 8); key(Qt::Key_Backspace); }},
        {"Delete", [&] { key(Qt::Key_Delete); }},
        {"a selection over two paragraphs typed over", [&] { cursorAt(3, 20); QTest::keyClicks(&view, QStringLiteral("x")); }},
        {"a surrogate pair", [&] { view.insertPlainText(QString::fromUtf8("\U0001F600 ")); }},
        {"undo", [&] { view.undo(); }},
        {"undo again", [&] { view.undo(); }},
        {"redo", [&] { view.redo(); }},
        {"one edit block changing the start and the end",
         [&] {
             // Qt reports an edit block as one change. With insertions at both ends, that change
             // spans the text between them too, although none of it differs.
             QTextCursor c(view.document());
             c.beginEditBlock();
             c.insertText(QStringLiteral("start "));
             c.movePosition(QTextCursor::End);
             c.insertText(QStringLiteral("\nend"));
             c.endEditBlock();
         }},
        {"a format change alone",
         [&] {
             // A change of format is also reported as a change of the document's contents, with as
             // many characters removed as added; the followed text must come out of it the same.
             QTextCursor c(view.document());
             c.setPosition(2);
             c.setPosition(9, QTextCursor::KeepAnchor);
             QTextCharFormat f;
             f.setFontUnderline(true);
             c.mergeCharFormat(f);
         }},
        {"a paste", [&] { view.insertPlainText(QStringLiteral("pasted\r\nlines\n")); }},
        {"input method text", [&] {
             // Text from an input method comes as a committed string in an event of its own,
             // without key presses, so code that watched keys alone would miss it.
             QInputMethodEvent e;
             e.setCommitString(QStringLiteral("\u00e9t\u00e9"));
             QCoreApplication::sendEvent(&view, &e);
         }},
        {"select all and a letter", [&] { view.selectAll(); QTest::keyClicks(&view, QStringLiteral("z")); }},
        {"the whole text set by the text edit itself", [&] { view.setPlainText(QStringLiteral("new\n\ntext")); }},
        {"cleared", [&] { view.clear(); }},
        {"typed into nothing", [&] { QTest::keyClicks(&view, QStringLiteral("again")); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        QCoreApplication::processEvents();
        // The raw text keeps U+2029 between paragraphs and U+2028 for a line break inside one.
        // Only the first is turned into a line feed, so the break from Shift+Return has to stay
        // U+2028 in the view's text as well. toPlainText() would turn both into line feeds and
        // hide the difference.
        QString whole = view.document()->toRawText();
        whole.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
        EXPECT_EQ(view.text(), whole);
    }
}

class TextViewTest : public EditorFixture {};

TEST_F(TextViewTest, CtrlBIAndKFormatAndCtrlWithShiftIsLeftAlone) {
    startWith({textBlock("a", "word")});
    auto* editor = openEditor();
    ASSERT_TRUE(showAndExpose(editor));
    ui::QNTextView* view = textViewOf(editor->rows()[0]);
    view->setFocus();
    view->selectAll();
    QTest::keyClick(view, Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(view->text(), "**word**");
    // The whole "**word**" is selected, and it starts and ends with "*": italic unwraps it.
    QTest::keyClick(view, Qt::Key_I, Qt::ControlModifier);
    EXPECT_EQ(view->text(), "*word*");
    QTextCursor c = view->textCursor();
    // Moving the caret drops the selection, so Ctrl+K takes the path for nothing selected and
    // leaves the caret at 1, between the brackets.
    c.movePosition(QTextCursor::Start);
    view->setTextCursor(c);
    QTest::keyClick(view, Qt::Key_K, Qt::ControlModifier);  // not "delete to end of line"
    EXPECT_EQ(view->text(), "[](url)*word*");
    EXPECT_EQ(view->textCursor().position(), 1);
    QTest::keyClick(view, Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(view->text(), "[](url)*word*");
    // Each command is one undo step.
    view->undo();
    EXPECT_EQ(view->text(), "*word*");
    // Edits are stored some time after they are made; reading the stored block while one is
    // pending could still give the old text.
    ASSERT_TRUE(waitUntil([&] { return !editor->workingCopy().pendingEdit(); }));
    EXPECT_EQ(stored()[0].data.textValue(), "*word*");
}

// Joins `lines` lines of 24 characters with line feeds, one fewer than there are lines, and fills
// the last line up with "z" to reach `characters`. bigPaste(60, 7000) is 60 x 24 + 59 = 1499
// characters and 5501 times "z". A text already longer than asked for is not cut, so the number of
// lines always holds.
QString bigPaste(int lines, qsizetype characters) {
    QStringList parts;
    for (int i = 0; i < lines; ++i) parts << QStringLiteral("12:00:%1 GET /health 200").arg(i % 60, 2, 10, QLatin1Char('0'));
    QString text = parts.join('\n');
    if (text.size() < characters) text += QString(characters - text.size(), 'z');
    return text;
}

TEST_F(TextViewTest, ALargePasteIsInsertedThenTriagedAndTheChoiceActsOnThePasteOnly) {
    startWith({textBlock("a", "typed "), textBlock("b", "b")});
    auto* editor = openEditor();
    ASSERT_TRUE(showAndExpose(editor));
    ui::QNTextView* view = textViewOf(editor->rows()[0]);
    view->setFocus();
    // The paste has to go behind "typed ", so that taking it out again can be told apart from
    // clearing the whole block.
    view->moveCursor(QTextCursor::End);

    // Below the thresholds: an ordinary paste.
    QApplication::clipboard()->setText(bigPaste(20, 6999));
    QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(editor->pasteDialog(), nullptr);
    view->undo();
    EXPECT_EQ(view->text(), "typed ");

    // One character more than the paste before and three times its lines, enough for the question
    // and for the log block choice.
    const QString paste = bigPaste(60, 7000);
    QApplication::clipboard()->setText(paste);
    QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(view->text(), "typed " + paste);  // pasted first
    ASSERT_TRUE(waitUntil([&] { return editor->pasteDialog() != nullptr; }))
        << "asked once the keys typed before went in";
    QMessageBox* dialog = editor->pasteDialog();
    EXPECT_EQ(dialog->text(), "Large paste: 60 lines");
    QStringList buttons;
    for (QAbstractButton* b : dialog->buttons()) buttons << b->text();
    // The paste of 21 lines in the next test gets three buttons; the fourth here is the log block
    // choice.
    EXPECT_EQ(buttons.size(), 4);
    EXPECT_TRUE(buttons.contains("Open as Log Block"));

    QTest::mouseClick(childNamed<QPushButton>(dialog, "openAsLogButton"), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return editor->pasteDialog() == nullptr; }));
    // (The log block's row is built as it comes near the view.)
    ASSERT_TRUE(waitUntil([&] { return editor->rows().size() == 3; })) << editor->rows().size() << " rows";
    // The choice moves the paste: it leaves this view and becomes the text of a new row between
    // "a" and "b".
    EXPECT_EQ(view->text(), "typed ");  // what was typed before the paste stays
    EXPECT_EQ(editor->rows()[1]->blockType(), BlockType::DraftLog);
    EXPECT_EQ(editor->rows()[1]->block().data.textValue(), paste);
    EXPECT_EQ(store_->toastMessage(), "Opened as log block");
    // Stored where it shows: after the block the paste was in, and there once saved.
    ASSERT_TRUE(waitUntil([&] { return !editor->workingCopy().pendingEdit(); }));
    const QList<Block> saved = stored();
    ASSERT_EQ(saved.size(), 3);
    EXPECT_EQ(saved[1].type, BlockType::DraftLog);
    EXPECT_EQ(saved[2].id, "b");
    ASSERT_EQ(editor->rows().size(), 3);
    EXPECT_EQ(editor->rows()[1]->blockType(), BlockType::DraftLog);
}

TEST_F(TextViewTest, KeepOriginalAndEscapeLeaveThePasteAndASecondPasteAsksAgain) {
    startWith({textBlock("a", "")});
    auto* editor = openEditor();
    ASSERT_TRUE(showAndExpose(editor));
    ui::QNTextView* view = textViewOf(editor->rows()[0]);
    view->setFocus();
    const QString paste = bigPaste(21, 7000);  // 20 line feeds: no log block offered
    QApplication::clipboard()->setText(paste);
    QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return editor->pasteDialog() != nullptr; }))
        << "asked once the keys typed before went in";
    EXPECT_EQ(editor->pasteDialog()->text(), "Large paste: 21 lines");
    EXPECT_EQ(editor->pasteDialog()->buttons().size(), 3);
    QTest::mouseClick(childNamed<QPushButton>(editor->pasteDialog(), "keepOriginalButton"), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return editor->pasteDialog() == nullptr; }));
    // Neither keeping the original nor Escape may leave a deduplication waiting, which would
    // change the text later on.
    EXPECT_FALSE(editor->workingCopy().pendingDedup());
    EXPECT_EQ(view->text(), paste);

    QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return editor->pasteDialog() != nullptr; }))
        << "asked once the keys typed before went in";
    QTest::keyClick(editor->pasteDialog(), Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return editor->pasteDialog() == nullptr; }));
    EXPECT_FALSE(editor->workingCopy().pendingDedup());
    // The caret stood behind the first paste, so the second follows it directly; the block holding
    // a large text already does not stop the question from being asked again.
    EXPECT_EQ(view->text(), paste + paste);
}

TEST_F(TextViewTest, CrLfPastesAreNeverTriaged) {
    startWith({textBlock("a", "")});
    auto* editor = openEditor();
    ASSERT_TRUE(showAndExpose(editor));
    ui::QNTextView* view = textViewOf(editor->rows()[0]);
    view->setFocus();
    // With 100 lines and 9000 characters this is larger than the pastes that bring up the dialog
    // above, so the carriage returns are what makes the difference.
    QString paste = bigPaste(100, 9000);
    paste.replace("\n", "\r\n");
    QApplication::clipboard()->setText(paste);
    QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(editor->pasteDialog(), nullptr);
    // 100 lines have 99 ends: each "\r\n" becomes one paragraph end, not two.
    EXPECT_EQ(view->text().count('\n'), 99);
}

// Text another program offers in a drag, counting how often its data is asked for; one
// whose owner left answers nothing.
class OfferedText : public QMimeData {
public:
    OfferedText(QString text, bool gone) : text_(std::move(text)), gone_(gone) {}
    // The formats are answered without touching the text, so looking at what is on offer does not
    // count as reading it.
    QStringList formats() const override { return {QStringLiteral("text/plain")}; }
    bool hasFormat(const QString& format) const override { return format == QLatin1String("text/plain"); }
    mutable int asked = 0;

protected:
    // Qt calls this for each read of the data, and it is const, hence the mutable counter. An
    // invalid QVariant stands for an owner that no longer answers.
    QVariant retrieveData(const QString&, QMetaType) const override {
        ++asked;
        return gone_ ? QVariant() : QVariant(text_);
    }

private:
    QString text_;
    bool gone_;
};

TEST_F(TextViewTest, ADropFromAnotherProgramIsReadOnceAndOneWhoseOwnerLeftInsertsNothing) {
    startWith({textBlock("a", "start")});
    auto* editor = openEditor();
    ASSERT_TRUE(showAndExpose(editor));
    ui::QNTextView* view = textViewOf(editor->rows()[0]);
    for (const bool gone : {false, true}) {
        SCOPED_TRACE(gone ? "owner gone" : "owner there");
        // The three events below hold just a pointer to the offered data, so it has to outlive
        // them.
        OfferedText mime(QStringLiteral(" dropped"), gone);
        QTextCursor end(view->document());
        end.movePosition(QTextCursor::End);
        // Two pixels right of the centre of the caret's place at the end, so the drop goes in
        // behind the last character. The separate cursor leaves the view's own caret where it is.
        const QPoint at = view->cursorRect(end).center() + QPoint(2, 0);
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &move);
        EXPECT_TRUE(move.isAccepted());
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &drop);
        if (!gone) {
            EXPECT_EQ(mime.asked, 1);  // (with no answer Qt asks for its other text forms)
        }
        // The same text is expected in both rounds: the first adds " dropped", the second runs on
        // that text and must add nothing.
        EXPECT_EQ(view->text(), "start dropped");
    }
}

// Wrapping of texts holding very long words: a view whose text gets a word longer than
// the bound wraps anywhere from before the text goes in; one that does not stays at word
// boundaries.

constexpr qsizetype kBound = ui::longwords::longestWord;

QString word(qsizetype length, char letter = 'x') { return QString(length, QLatin1Char(letter)); }
// Ten-letter words, about `size` characters on one line.
QString words(qsizetype size) {
    // Adds whole groups of eleven characters, so the result can be up to ten longer than asked:
    // words(3000) gives 273 x 11 = 3003. It ends in a space, so a word appended to it stands
    // alone.
    QString text;
    while (text.size() < size) text += QStringLiteral("wordswords ");
    return text;
}

struct ShownView {
    ui::QNTextView view;
    ShownView() {
        view.resize(400, 300);
        view.show();
    }
    void caretAt(int at) {
        QTextCursor c = view.textCursor();
        c.setPosition(at);
        view.setTextCursor(c);
    }
    // Text, undo and height mean little while input is held back, pieces of a paste still go in or
    // the layout is unfinished, so all three have to be over. Returns false when the time runs
    // out, which is why callers assert it.
    bool settled() {
        return waitUntil([&] { return !view.holdsInput() && !view.isPasting() && view.isLaidOut(); }, 120000);
    }
};

TEST(QNTextViewLongWords, APasteMakingAWordOverTheBoundWrapsAnywhereFromItsFirstPiece) {
    struct Case {
        const char* name;
        QString before;
        int caret;
        int selected;  // characters selected after the caret
        QString paste;
        bool anywhere;
    };
    // The space is at 200. Putting "x" in its place makes one word of 401 letters, while " x "
    // leaves words of 200, 1 and 200. With the caret at 201, sixty letters join the 200 behind it
    // into 260; a space after them keeps the two apart. These cases hold as long as the bound is
    // from 200 to 259.
    const QString split = word(200, 'a') + QLatin1Char(' ') + word(200, 'b');
    const Case cases[] = {
        {"a word at the bound (control)", QString(), 0, 0, word(kBound), false},
        {"a word over the bound", QString(), 0, 0, word(kBound + 1), true},
        {"a long line of words (control, in pieces)", QString(), 0, 0, words(200 * 1024), false},
        {"a long line without spaces, in pieces", QString(), 0, 0, word(200 * 1024), true},
        {"joining the words on either side of a selection", split, 200, 1, QStringLiteral("x"), true},
        {"beside a selection's words (control)", split, 200, 1, QStringLiteral(" x "), false},
        {"reaching the word after the caret", split, 201, 0, word(60), true},
        {"ending at a space before the word after it (control)", split, 201, 0, word(60) + QLatin1Char(' '), false},
        {"words with a long word among them", QString(), 0, 0, words(2000) + word(kBound + 1) + words(2000), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShownView v;
        v.view.replaceText(c.before);
        ASSERT_TRUE(v.settled());
        // The text before the paste must not need the mode by itself, or the check after the paste
        // would prove nothing.
        ASSERT_FALSE(v.view.wrapsAnywhere());
        v.view.setFocus();
        v.caretAt(c.caret);
        QTextCursor selection = v.view.textCursor();
        selection.setPosition(c.caret + c.selected, QTextCursor::KeepAnchor);
        v.view.setTextCursor(selection);
        QApplication::clipboard()->setText(c.paste);
        v.view.paste();
        // A long paste is decided before its first piece goes in, not once it is in.
        EXPECT_EQ(v.view.wrapsAnywhere(), c.anywhere);
        ASSERT_TRUE(v.settled());
        // The expected text is worked out on a copy: `selected` characters from the caret on give
        // way to the paste, and with 0 it is a plain insertion.
        EXPECT_EQ(v.view.text(), QString(c.before).replace(c.caret, c.selected, c.paste));
        EXPECT_EQ(v.view.wrapsAnywhere(), c.anywhere);
        // Undo and redo keep the mode: the paste redone is laid out as fast.
        v.view.undo();
        ASSERT_TRUE(v.settled());
        EXPECT_EQ(v.view.text(), c.before);
        // After the undo the long word is gone but the view still wraps anywhere; going back to
        // word boundaries is tested below, with replaceText().
        EXPECT_EQ(v.view.wrapsAnywhere(), c.anywhere);
        v.view.redo();
        ASSERT_TRUE(v.settled());
        EXPECT_EQ(v.view.wrapsAnywhere(), c.anywhere);
    }
}

TEST(QNTextViewLongWords, ADropMakingAWordOverTheBoundWrapsAnywhere) {
    for (const bool longWord : {false, true}) {
        SCOPED_TRACE(longWord ? "a long word dropped" : "words dropped (control)");
        ShownView v;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&v.view));
        v.view.replaceText(QStringLiteral("start"));
        // The leading space keeps the dropped text from joining "start", so the long word is
        // exactly one letter over the bound.
        const QString dropped = longWord ? QLatin1Char(' ') + word(kBound + 1) : QLatin1Char(' ') + words(4000);
        OfferedText mime(dropped, false);
        QTextCursor end(v.view.document());
        end.movePosition(QTextCursor::End);
        const QPoint at = v.view.cursorRect(end).center() + QPoint(2, 0);
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(v.view.viewport(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(v.view.viewport(), &move);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(v.view.viewport(), &drop);
        // Read without waiting: text and mode have to be in place when the drop event has been
        // handled.
        EXPECT_EQ(v.view.text(), QStringLiteral("start") + dropped);
        EXPECT_EQ(v.view.wrapsAnywhere(), longWord);
    }
}

// A text set whole (a card opened) or replaced (another writer) takes the mode it needs,
// one after the other on the same view; the height the view reports follows the layout.
TEST(QNTextViewLongWords, ATextSetOrReplacedTakesTheModeItNeeds) {
    struct Step {
        const char* name;
        QString text;
        bool anywhere;
    };
    // Ends in a space, so the long word added to it below counts by itself, and "end" stays a
    // short word.
    const QString normal = words(3000);
    const Step steps[] = {
        {"a card of words opened (control)", normal, false},
        {"replaced by words and a long word", normal + word(kBound + 1), true},
        {"the long word grown", normal + word(kBound + 100), true},
        {"replaced by words again", normal + QStringLiteral("end"), false},
        {"replaced by nothing", QString(), false},
        {"a long line without spaces loaded in pieces", word(200 * 1024), true},
        {"replaced by another long line", word(100 * 1024, 'y'), true},
        {"replaced by a short text", QStringLiteral("short"), false},
        {"a word at the bound", word(kBound), false},
    };
    ShownView v;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&v.view));
    // Starts at -1 so that a height that was never reported is not mistaken for the right one.
    int reported = -1;
    QObject::connect(&v.view, &ui::QNTextView::heightWanted, [&](int h) { reported = h; });
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        v.view.replaceText(step.text);
        // Checked before settled(), because a mode chosen after the text is in would have it laid
        // out twice, first at word boundaries.
        EXPECT_EQ(v.view.wrapsAnywhere(), step.anywhere) << "as the text goes in";
        ASSERT_TRUE(v.settled());
        EXPECT_EQ(v.view.text(), step.text);
        EXPECT_EQ(v.view.wrapsAnywhere(), step.anywhere);
        // The report may come after the layout is done and may differ from it by one pixel.
        EXPECT_TRUE(waitUntil([&] { return std::abs(reported - v.view.wantedHeight()) <= 1; }))
            << "reported " << reported << ", laid out " << v.view.wantedHeight();
    }
    // Replaced by words while the pieces of a long line still go in.
    v.view.replaceText(QString());
    v.view.replaceText(word(300 * 1024));
    // The case needs a load still under way; if these 307200 letters went in at once, the next
    // replacement would interrupt nothing.
    ASSERT_TRUE(v.view.isLoading());
    ASSERT_TRUE(v.view.wrapsAnywhere());
    v.view.replaceText(normal);
    EXPECT_FALSE(v.view.wrapsAnywhere());
    ASSERT_TRUE(v.settled());
    // An exact match also shows that no remaining piece of the long line was added after the new
    // text.
    EXPECT_EQ(v.view.text(), normal);
    EXPECT_FALSE(v.view.wrapsAnywhere());
}

}  // namespace
}  // namespace qn::test
