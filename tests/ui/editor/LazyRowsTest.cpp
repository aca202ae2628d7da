// A long card in the editor: rows are built as they come into view, and rows not built
// yet still follow edits, reloads, reordering and deletion; built rows keep the view still.

#include <QScrollArea>
#include <QScrollBar>

#include "support/SaveCard.h"
#include "ui/Theme.h"
#include "ui/editor/BlockRowList.h"
#include "ui/editor/EditorFixture.h"

namespace qn::test {
namespace {

class LazyRowsTest : public EditorFixture {
protected:
    static QString idOf(int i) { return QStringLiteral("b%1").arg(i, 3, 10, QLatin1Char('0')); }

    // `count` text blocks; every fifth holds a long run of wide letters, which wraps onto
    // more lines than an estimate from the average letter width expects.
    static QList<Block> longCard(int count) {
        QList<Block> blocks;
        for (int i = 0; i < count; ++i) {
            QString text = QStringLiteral("line %1\nsecond line").arg(i);
            if (i % 5 == 0) text += QLatin1Char('\n') + QString(400, QLatin1Char('W'));
            blocks.append(textBlock(idOf(i), text));
        }
        return blocks;
    }

    ui::CardEditorView* openShown() {
        auto* editor = openEditor();
        EXPECT_TRUE(showAndExpose(editor));
        settle();
        return editor;
    }
    static void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    static QScrollBar* barOf(ui::CardEditorView* editor) { return editor->scrollArea()->verticalScrollBar(); }
    static int yInView(ui::CardEditorView* editor, QWidget* w) {
        return w->mapTo(editor->scrollArea()->viewport(), QPoint(0, 0)).y();
    }
    static QStringList builtIDs(ui::CardEditorView* editor) {
        QStringList ids;
        for (ui::BlockRow* r : editor->rows()) ids << r->blockID();
        return ids;
    }
    // Built rows lie one under the other, each as high as it wants to be.
    static void expectStacked(ui::CardEditorView* editor) {
        int bottom = -1;
        for (ui::BlockRow* r : editor->rows()) {
            EXPECT_GT(r->y(), bottom) << r->blockID().toStdString();
            EXPECT_EQ(r->height(), r->sizeHint().height()) << r->blockID().toStdString();
            bottom = r->geometry().bottom();
        }
    }
};

TEST_F(LazyRowsTest, RowsAreBuiltAsTheyComeIntoViewAndTheScrollRangeSpansTheCard) {
    startWith(longCard(200));
    auto* editor = openShown();
    const QStringList first = builtIDs(editor);
    ASSERT_FALSE(first.isEmpty());
    EXPECT_EQ(first.constFirst(), idOf(0));
    EXPECT_LT(first.size(), 40);
    EXPECT_EQ(editor->rowFor(idOf(199)), nullptr);
    expectStacked(editor);

    QScrollBar* bar = barOf(editor);
    ASSERT_GT(bar->maximum(), 200 * ui::px(34));  // every block has its place
    bar->setValue(bar->maximum());
    ASSERT_TRUE(waitUntil([&] { return bar->value() == bar->maximum() && editor->rowFor(idOf(199)); }));
    settle();
    ui::BlockRow* last = editor->rowFor(idOf(199));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(textViewOf(last)->toPlainText(), "line 199\nsecond line");
    const QRect shown(QPoint(0, yInView(editor, last)), last->size());
    EXPECT_TRUE(editor->scrollArea()->viewport()->rect().intersects(shown));
    EXPECT_EQ(editor->rowFor(idOf(100)), nullptr);  // passed over, never built
    // Built rows are listed in block order.
    QStringList ids = builtIDs(editor);
    QStringList sorted = ids;
    sorted.sort();
    EXPECT_EQ(ids, sorted);
    expectStacked(editor);
}

TEST_F(LazyRowsTest, RowsBuiltAboveTheViewKeepWhatItShowsStill) {
    startWith(longCard(120));
    auto* editor = openShown();
    QScrollBar* bar = barOf(editor);
    bar->setValue(bar->maximum());
    ASSERT_TRUE(waitUntil([&] { return editor->rowFor(idOf(119)) != nullptr; }));
    settle();
    // Up in small steps into rows only estimated so far: each step moves what shows by
    // the step, however much taller than estimated the rows built above it come out.
    const int step = ui::px(15);
    const auto built = editor->rows().size();
    for (int i = 0; i < 60 && bar->value() > step; ++i) {
        ui::BlockRow* shown = nullptr;
        for (ui::BlockRow* r : editor->rows()) {
            if (yInView(editor, r) >= 0) {
                shown = r;
                break;
            }
        }
        ASSERT_NE(shown, nullptr);
        const int before = yInView(editor, shown);
        bar->setValue(bar->value() - step);
        settle();
        ASSERT_EQ(yInView(editor, shown), before + step) << i << " " << shown->blockID().toStdString();
    }
    EXPECT_GT(editor->rows().size(), built + 5);  // the steps built rows
    expectStacked(editor);
}

TEST_F(LazyRowsTest, TheCaretStaysInViewWhenItsTextGrowsAboveOtherRows) {
    startWith(longCard(60));
    auto* editor = openShown();
    ui::QNTextView* view = textViewOf(editor->rowFor(idOf(0)));
    ASSERT_NE(view, nullptr);
    view->setFocus();
    view->moveCursor(QTextCursor::End);
    QStringList lines;
    for (int i = 0; i < 150; ++i) lines << QStringLiteral("pasted line %1").arg(i);
    view->insertPlainText(QLatin1Char('\n') + lines.join(QLatin1Char('\n')));
    ASSERT_TRUE(waitUntil([&] { return !editor->workingCopy().pendingEdit(); }));
    settle();
    const QRect caret(view->viewport()->mapTo(editor->scrollArea()->viewport(), view->cursorRect().topLeft()),
                      view->cursorRect().size());
    EXPECT_TRUE(editor->scrollArea()->viewport()->rect().contains(caret)) << caret.y();
    expectStacked(editor);
}

TEST_F(LazyRowsTest, ARowBuiltLateEditsAndSavesAndReloadsKeepRowsByID) {
    startWith(longCard(200));
    auto* editor = openShown();
    QScrollBar* bar = barOf(editor);
    bar->setValue(bar->maximum());
    ASSERT_TRUE(waitUntil([&] { return editor->rowFor(idOf(199)) != nullptr; }));
    ui::BlockRow* last = editor->rowFor(idOf(199));
    ui::QNTextView* view = textViewOf(last);
    view->setFocus();
    view->moveCursor(QTextCursor::End);
    QTest::keyClicks(view, "!");
    ASSERT_TRUE(waitUntil([&] { return !editor->workingCopy().pendingEdit(); }));
    QList<Block> saved = stored();
    ASSERT_EQ(saved.size(), 200);
    EXPECT_EQ(saved[199].data.textValue(), "line 199\nsecond line!");
    EXPECT_EQ(saved[100].data.textValue(), "line 100\nsecond line\n" + QString(400, QLatin1Char('W')));

    // A write elsewhere changes a built row and a row never built.
    ASSERT_TRUE(saveCardNow(*store_, cardID_, "Card", [](QList<Block>& l) {
        l[1].data = BlockData::text(QStringLiteral("one, rewritten"));
        l[150].data = BlockData::text(QStringLiteral("hundred and fifty, rewritten"));
    }));
    EXPECT_EQ(editor->rowFor(idOf(199)), last);
    EXPECT_EQ(textViewOf(last), view);
    EXPECT_EQ(view->toPlainText(), "line 199\nsecond line!");
    ui::BlockRow* one = editor->ensureRow(idOf(1));
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(textViewOf(one)->toPlainText(), "one, rewritten");
    EXPECT_EQ(editor->rowFor(idOf(150)), nullptr);
    ui::BlockRow* late = editor->ensureRow(idOf(150));
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(textViewOf(late)->toPlainText(), "hundred and fifty, rewritten");
    settle();
    expectStacked(editor);
}

TEST_F(LazyRowsTest, ReorderingAndDeletionMoveRowsNotBuiltToo) {
    startWith(longCard(200));
    auto* editor = openShown();
    ui::BlockRowList* list = editor->rowList();
    ASSERT_EQ(editor->rowFor(idOf(150)), nullptr);

    // A block never built is dragged to the top (the drop in the working copy, as a row's
    // drop handler does it).
    CardWorkingCopy& copy = editor->workingCopy();
    copy.startDrag(idOf(150));
    copy.dropEntered(0);
    ASSERT_TRUE(copy.performDrop());
    ASSERT_TRUE(test::waitUntil([&] { return !copy.pendingEdit(); }));  // written off the main thread
    settle();
    EXPECT_EQ(stored()[0].id, idOf(150));
    EXPECT_EQ(list->rowTop(idOf(150)), ui::px(12));
    ui::BlockRow* moved = editor->rowFor(idOf(150));  // now in view, so built
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(builtIDs(editor).constFirst(), idOf(150));
    EXPECT_LT(list->rowTop(idOf(150)), list->rowTop(idOf(0)));

    // The stored order reversed elsewhere: every block, built or not, takes its new place.
    ASSERT_TRUE(saveCardNow(*store_, cardID_, "Card", [](QList<Block>& l) { std::reverse(l.begin(), l.end()); }));
    settle();
    for (int i : {0, 50, 148, 198}) EXPECT_GT(list->rowTop(idOf(i)), list->rowTop(idOf(i + 1))) << i;
    EXPECT_GT(list->rowTop(idOf(150)), list->rowTop(idOf(0)));
    EXPECT_EQ(editor->rowFor(idOf(150)), moved);  // the same widget, now at the bottom
    EXPECT_EQ(builtIDs(editor).constFirst(), idOf(199));

    // Deleting a block never built removes its place.
    const int height = list->height();
    copy.deleteBlockAt(copy.indexOf(idOf(100)));
    settle();
    EXPECT_EQ(list->rowTop(idOf(100)), -1);
    EXPECT_LT(list->height(), height);
    EXPECT_EQ(stored().size(), 199);
    expectStacked(editor);
}

}  // namespace
}  // namespace qn::test
