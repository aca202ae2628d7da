// The card's title field keeps a title on one line and of a name's length, whatever is
// pasted into it.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTest>

#include "EditorFixture.h"
#include "ui/editor/TitleRules.h"

namespace qn::test {
namespace {

TEST(TitleRules, OneLineOfANamesLength) {
    struct Case {
        QString typed, kept;
    };
    const QString max(ui::kCardTitleMaxLength, QLatin1Char('m'));
    const QList<Case> cases{
        {"Trip", "Trip"},
        {"Line one\nline two\r\nthree\tfour", "Line one line two  three four"},
        {QString::fromUtf8("a\u2028b\u2029c"), "a b c"},
        {max + "overflow", max},
        {QString(ui::kCardTitleMaxLength - 1, QLatin1Char('m')) + QString::fromUtf8("😀"),
         QString(ui::kCardTitleMaxLength - 1, QLatin1Char('m'))},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ui::oneLineTitle(c.typed), c.kept) << c.typed.left(40).toStdString();
}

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
    EXPECT_EQ(field->text(), ui::oneLineTitle(page));
    EXPECT_EQ(field->text().size(), ui::kCardTitleMaxLength);
    EXPECT_FALSE(field->text().contains('\n'));
    ASSERT_TRUE(waitUntil([&] { return !editor->workingCopy().pendingEdit(); }));
    EXPECT_EQ(store_->loadBlocks(cardID_).title, ui::oneLineTitle(page));
}

}  // namespace
}  // namespace qn::test
