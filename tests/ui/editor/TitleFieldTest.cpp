// The card's title field keeps a title on one line and of a name's length, whatever is
// pasted into it, and never cuts a longer title that was stored before.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QDropEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>

#include "EditorFixture.h"
#include "blocks/CardTitle.h"
#include "support/AppToolCall.h"

namespace qn::test {
namespace {

using TitleFieldTest = EditorFixture;

// 32,000 pasted characters over many lines: the field keeps one line of the most a title
// holds, and that is what is saved.
TEST_F(TitleFieldTest, APastedPageBecomesOneBoundedLine) {
    startWith({textBlock("t", "x")}, "Old");
    auto* editor = openEditor();
    ASSERT_TRUE(showAndExpose(editor));
    QString page;
    while (page.size() < 32000) page += QStringLiteral("A line of pasted text\n");
    QGuiApplication::clipboard()->setText(page);
    QLineEdit* field = editor->titleField();
    field->setFocus();
    field->selectAll();
    QTest::keySequence(field, QKeySequence::Paste);
    EXPECT_EQ(field->text(), oneLineTitle(page));
    EXPECT_EQ(field->text().size(), kCardTitleMaxLength);
    EXPECT_FALSE(field->text().contains('\n'));
    ASSERT_TRUE(waitUntil([&] { return !editor->workingCopy().pendingEdit(); }));
    EXPECT_EQ(store_->loadBlocks(cardID_).title, oneLineTitle(page));
}

// A text of several lines dropped at the start of the title: it goes in on one line,
// before the title, as one undo step, and is what is saved.
TEST_F(TitleFieldTest, ADroppedTextOfSeveralLinesGoesInAsOneLine) {
    startWith({textBlock("t", "x")}, "Report");
    auto* editor = openEditor();
    ASSERT_TRUE(showAndExpose(editor));
    QLineEdit* field = editor->titleField();
    QMimeData dragged;
    dragged.setText("Re:\nweekly");
    const QPoint at(1, field->height() / 2);
    // (A drop reaches the field once it took the drag in.)
    QDragEnterEvent enter(at, Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(field, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(field, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(field->text(), "Re: weeklyReport");
    ASSERT_TRUE(waitUntil([&] { return !editor->workingCopy().pendingEdit(); }));
    EXPECT_EQ(store_->loadBlocks(cardID_).title, "Re: weeklyReport");
    field->undo();
    EXPECT_EQ(field->text(), "Report");
}

// A title of 499 characters stored before the rule (or by another program): the field
// shows it whole, and one key stores it whole with that key.
TEST_F(TitleFieldTest, OneKeyInALongStoredTitleKeepsTheRest) {
    const QString long499(499, QLatin1Char('t'));
    startWith({textBlock("t", "x")}, long499);
    auto* editor = openEditor();
    ASSERT_TRUE(showAndExpose(editor));
    QLineEdit* field = editor->titleField();
    EXPECT_EQ(field->text(), long499);
    field->setFocus();
    QTest::keyClick(field, Qt::Key_End);
    QTest::keyClick(field, Qt::Key_Backspace);
    ASSERT_TRUE(waitUntil([&] { return !editor->workingCopy().pendingEdit(); }));
    EXPECT_EQ(store_->loadBlocks(cardID_).title, long499.left(498));
    // It may shrink, never grow past what it was: a key more fills the place again.
    QTest::keyClicks(field, "xy");
    ASSERT_TRUE(waitUntil([&] { return !editor->workingCopy().pendingEdit(); }));
    EXPECT_EQ(store_->loadBlocks(cardID_).title, long499.left(498) + "x");
}

// A 499-character title from the agent's tool is stored as the field keeps titles; the
// field shows what was stored, and one key in it changes only that key.
TEST_F(TitleFieldTest, AToolsLongTitleThenOneKeyInTheField) {
    startWith({textBlock("t", "x")}, "Old");
    auto* editor = openEditor();
    ASSERT_TRUE(showAndExpose(editor));
    const QString long499(499, QLatin1Char('t'));
    const QString reply = callAppTool(*store_, "card.update_title", {{"card_id", cardID_}, {"title", long499}});
    EXPECT_TRUE(reply.startsWith("ok (")) << reply.toStdString();
    const QString stored = oneLineTitle(long499);
    ASSERT_EQ(store_->loadBlocks(cardID_).title, stored);
    QLineEdit* field = editor->titleField();
    ASSERT_TRUE(waitUntil([&] { return field->text() == stored; }));
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Home);
    QTest::keyClick(field, Qt::Key_Delete);
    ASSERT_TRUE(waitUntil([&] { return !editor->workingCopy().pendingEdit(); }));
    EXPECT_EQ(store_->loadBlocks(cardID_).title, stored.mid(1));
}

// Spaces alone make no title: the card has the empty title (shown as "Untitled"), as
// when a tool is given one; the field keeps what is typed on screen.
TEST_F(TitleFieldTest, SpacesAloneStoreTheEmptyTitle) {
    startWith({textBlock("t", "x")}, "Old");
    auto* editor = openEditor();
    ASSERT_TRUE(showAndExpose(editor));
    QLineEdit* field = editor->titleField();
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, "   ");
    EXPECT_EQ(field->text(), "   ");
    ASSERT_TRUE(waitUntil([&] { return !editor->workingCopy().pendingEdit(); }));
    EXPECT_EQ(store_->loadBlocks(cardID_).title, "") << store_->loadBlocks(cardID_).title.toStdString();
    QTest::keyClicks(field, "Trip");
    ASSERT_TRUE(waitUntil([&] { return !editor->workingCopy().pendingEdit(); }));
    EXPECT_EQ(store_->loadBlocks(cardID_).title, "   Trip");
}

}  // namespace
}  // namespace qn::test
