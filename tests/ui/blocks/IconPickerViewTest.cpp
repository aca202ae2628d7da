// The icon picker against a real text view: typed insertion with one undo step, the
// recent list in the settings, chips and search.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTextEdit>
#include <QToolButton>

#include "support/WidgetTestSupport.h"
#include "ui/blocks/IconCatalog.h"
#include "ui/blocks/IconPickerView.h"

namespace qn {
namespace {

using test::childNamed;

// The recent list lives in QSettings and so outlasts a picker and even the test run. It is removed
// before each test as well as after, so that a list left by an interrupted run cannot change what
// a test finds.
class IconPickerViewTest : public ::testing::Test {
protected:
    void SetUp() override { QSettings().remove(ui::IconPickerView::recentKey()); }
    void TearDown() override { QSettings().remove(ui::IconPickerView::recentKey()); }
    // Finds a cell by its object name, "icon:" plus the icon's exact text, variation selector
    // included. The result is null when the picker has no such cell.
    static QToolButton* cell(QWidget* picker, const QString& icon) {
        return picker->findChild<QToolButton*>(QStringLiteral("icon:") + icon);
    }
    // Reads the setting anew, so the tests compare what was stored and not what the picker holds
    // in memory.
    static QString recent() { return QSettings().value(ui::IconPickerView::recentKey()).toString(); }
};

TEST_F(IconPickerViewTest, ChoosingAnIconTypesItIntoTheTargetAsOneUndoStep) {
    QTextEdit target;
    target.setAcceptRichText(false);
    target.setPlainText("ab");
    QTextCursor c = target.textCursor();
    // Puts the cursor between "a" and "b". textCursor() returned a copy, so the move takes effect
    // only with setTextCursor().
    c.setPosition(1);
    target.setTextCursor(c);
    ui::IconPickerView picker(&target);
    ASSERT_TRUE(test::showAndExpose(&picker));
    EXPECT_EQ(picker.width(), 316);
    EXPECT_EQ(picker.selectedCategory(), "Status");
    const QString warning = QString::fromUtf8("\u26A0\uFE0F");
    ASSERT_NE(cell(&picker, warning), nullptr);
    QTest::mouseClick(cell(&picker, warning), Qt::LeftButton);
    // The warning sign is two UTF-16 units, yet the single undo() below has to remove both.
    EXPECT_EQ(target.toPlainText(), "a" + warning + "b");
    EXPECT_EQ(recent(), warning);
    EXPECT_EQ(picker.selectedCategory(), "Recent");
    EXPECT_EQ(picker.displayedIcons(), QStringList{warning});
    ASSERT_TRUE(picker.isVisible()) << "the picker stays open for more";
    target.undo();
    EXPECT_EQ(target.toPlainText(), "ab") << "one undo step takes the icon away";
    target.redo();
    EXPECT_EQ(target.toPlainText(), "a" + warning + "b");

    // Another one, then the first again: it moves to the front, no repeat.
    picker.insert(QString::fromUtf8("★"));
    picker.insert(warning);
    EXPECT_EQ(recent(), warning + "," + QString::fromUtf8("★"));
    EXPECT_EQ(target.toPlainText(), "a" + warning + QString::fromUtf8("★") + warning + "b");
}

TEST_F(IconPickerViewTest, WithoutATargetOnlyTheRecentListChanges) {
    auto* target = new QTextEdit;
    ui::IconPickerView picker(target);
    delete target;  // the text view went while the picker was open
    // The picker has to notice that its target was destroyed: insert() must not touch the old
    // pointer, but still records the icon.
    picker.insert(QString::fromUtf8("🚀"));
    EXPECT_EQ(recent(), QString::fromUtf8("🚀"));
    // A second picker, with no target from the start, continues the list the first one stored: ✓
    // lands in front of 🚀.
    ui::IconPickerView none(nullptr);
    none.insert(QString::fromUtf8("✓"));
    EXPECT_EQ(recent(), QString::fromUtf8("✓,🚀"));
    EXPECT_EQ(none.selectedCategory(), "Recent");
}

TEST_F(IconPickerViewTest, SearchChipsAndEmptyTexts) {
    ui::IconPickerView picker(nullptr);
    ASSERT_TRUE(test::showAndExpose(&picker));
    picker.selectCategory("Recent");
    // This label is looked up once and used to the end of the test, so the picker has to change
    // its text and visibility in place and not build a new label.
    auto* empty = childNamed<QLabel>(&picker, "emptyText");
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->text(), "No recent icons yet");

    // The picker lower-cases the query before it searches; searchResults() itself finds nothing
    // for "Star".
    picker.setSearchText("Star");
    EXPECT_TRUE(picker.displayedIcons().contains(QString::fromUtf8("🌟")));
    EXPECT_EQ(picker.selectedCategory(), "Recent") << "the chip stays, but does not filter";
    // The trailing space is kept, both for matching and in the message, which quotes the query
    // with it.
    picker.setSearchText("star ");
    EXPECT_EQ(empty->text(), "No results for \"star \"");
    EXPECT_TRUE(empty->isVisible());

    // A chip clears the search and shows its category.
    QTest::mouseClick(childNamed<QPushButton>(&picker, "chip:Symbols"), Qt::LeftButton);
    EXPECT_EQ(childNamed<QLineEdit>(&picker, "iconSearch")->text(), "");
    // 23 is the full size of the Symbols table, which shows that the old query no longer filters.
    EXPECT_EQ(picker.displayedIcons().size(), 23);
    EXPECT_FALSE(empty->isVisible());
    EXPECT_TRUE(childNamed<QPushButton>(&picker, "chip:Symbols")->property("selected").toBool());
    EXPECT_NE(cell(&picker, QString::fromUtf8("∞")), nullptr);
    EXPECT_EQ(cell(&picker, QString::fromUtf8("∞"))->toolTip(), QString::fromUtf8("∞"));
}

TEST_F(IconPickerViewTest, SeventeenInsertionsKeepSixteenRecentIcons) {
    ui::IconPickerView picker(nullptr);
    const QStringList all = ui::icons::categoryIcons("Status");
    // Status holds 20 icons, enough for 17 different ones. The seventeenth, at index 16, ends up
    // first and the one at index 0 falls off the end.
    for (int i = 0; i < 17; ++i) picker.insert(all.at(i));
    const QStringList list = recent().split(',');
    EXPECT_EQ(list.size(), 16);
    EXPECT_EQ(list.first(), all.at(16));
    EXPECT_FALSE(list.contains(all.at(0)));
    // The cells follow the stored order, newest first, after the last insertion as well.
    EXPECT_EQ(picker.displayedIcons(), list);
}

}  // namespace
}  // namespace qn
