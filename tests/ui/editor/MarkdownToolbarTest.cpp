// The formatting bar and its commands on real text views: each command is one undo
// step, acts on the focused view only, and the icon picker inserts into the view that
// had the focus last.

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QSettings>
#include <QToolButton>

#include "support/WidgetTestSupport.h"
#include "ui/Popover.h"
#include "ui/blocks/IconPickerView.h"
#include "ui/editor/MDFormat.h"
#include "ui/editor/MarkdownToolbar.h"
#include "ui/editor/QNTextView.h"

namespace qn::ui {
namespace {

using test::childNamed;

// Clicks the buttons of a MarkdownToolbar above two text views in one shown window and checks the
// resulting text, selection, undo step and enabled state. SetUp passes the focus signal of MDFocus
// on to the bar, so edit() switches the formatting group on by giving a view the focus, and
// press() must come after it. The icon picker test relies on the order in which the views were
// focused instead. The window owns the bar and both views, and the recent icons live in QSettings,
// outside the fixture, so they are removed before and after each test.
class MarkdownToolbarTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The icon test compares the whole stored list, so an entry left from an earlier run would
        // make it fail.
        QSettings().remove(IconPickerView::recentKey());
        window_ = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(window_.get());
        toolbar_ = new MarkdownToolbar(window_.get());
        column->addWidget(toolbar_);
        a_ = new QNTextView(window_.get());
        b_ = new QNTextView(window_.get());
        column->addWidget(a_);
        column->addWidget(b_);
        // The bar is the context object: deleting it with the window ends the connection, so the
        // lambda, which holds this fixture, is not called for focus changes of a later test.
        QObject::connect(&MDFocus::instance(), &MDFocus::mdFocusChanged, toolbar_,
                         [this](QNTextView* v) { toolbar_->setFormattingActive(v != nullptr); });
        window_->resize(600, 400);
        ASSERT_TRUE(test::showAndExpose(window_.get()));
        // setFocus() gives a widget the keyboard focus only while its window is active, and edit()
        // depends on that.
        window_->activateWindow();
    }
    void TearDown() override {
        window_.reset();
        QSettings().remove(IconPickerView::recentKey());
    }

    // Focuses `view` with `text`, selecting [start, start + length).
    void edit(QNTextView* view, const QString& text, int start, int length = 0) {
        view->setFocus();
        QCoreApplication::processEvents();
        view->replaceText(text);
        QTextCursor c = view->textCursor();
        // The first call moves caret and anchor together, the second moves the caret alone; with
        // length 0 both stay at `start` and nothing is selected.
        c.setPosition(start);
        c.setPosition(start + length, QTextCursor::KeepAnchor);
        view->setTextCursor(c);
    }
    // Returns start and length, not start and end, so a bare caret at 5 reads (5, 0).
    static std::pair<int, int> selection(QNTextView* view) {
        const QTextCursor c = view->textCursor();
        return {c.selectionStart(), c.selectionEnd() - c.selectionStart()};
    }
    void press(const QString& name) { QTest::mouseClick(childNamed<QToolButton>(toolbar_, name), Qt::LeftButton); }

    std::unique_ptr<QWidget> window_;
    MarkdownToolbar* toolbar_ = nullptr;
    QNTextView* a_ = nullptr;
    QNTextView* b_ = nullptr;
};

// A desktop font given in pixels (its point size reads -1) sizes the buttons in pixels
// too, instead of asking for a negative point size.
TEST(MarkdownToolbarFonts, APixelSizedFontGivesButtonsPixelSizes) {
    QWidget parent;
    QFont pixels = parent.font();
    pixels.setPixelSize(26);
    parent.setFont(pixels);
    auto* toolbar = new MarkdownToolbar(&parent);
    const QFont label = childNamed<QToolButton>(toolbar, QStringLiteral("inlineCode"))->font();
    const QFont fence = childNamed<QToolButton>(toolbar, QStringLiteral("codeBlock"))->font();
    EXPECT_EQ(label.pixelSize(), 22);  // 26 x 11/13
    // 22 x 0.85 is 18.7, so 19 needs rounding to the nearest pixel; cutting the fraction off would
    // give 18.
    EXPECT_EQ(fence.pixelSize(), 19);  // then 0.85 of that
}

// Headings work on the line where the selection starts: 1 to 7 in "one\ntwo\nthree" reaches into
// "two", yet just "one" gets the marker. Another level replaces the marker, the same level removes
// it, and seven hashes count as plain text. The checklist marker goes to the start of the text
// even with the caret on the second line, and a ticked item is not taken for an existing marker.
TEST_F(MarkdownToolbarTest, LineCommandsAsTheyShouldAndOneUndoEach) {
    const struct {
        const char* button;
        QString text;
        int start;
        int length;
        QString result;
    } cases[] = {
        {"heading2", "plain\nnext", 2, 0, "## plain\nnext"},
        {"heading2", "## plain\nnext", 2, 0, "plain\nnext"},
        {"heading1", "a\n### three", 4, 0, "a\n# three"},
        {"heading1", "####### seven", 0, 0, "# ####### seven"},
        {"heading3", "a\nlast", 3, 0, "a\n### last"},
        {"heading1", "a\n", 2, 0, "a\n# "},
        {"heading2", "one\ntwo\nthree", 1, 6, "## one\ntwo\nthree"},
        {"checklist", "task", 0, 0, "- [ ] task"},
        {"checklist", "- [ ] task", 3, 0, "task"},
        {"checklist", "- [x] done", 0, 0, "- [ ] - [x] done"},
        {"checklist", "", 0, 0, "- [ ] "},
        {"checklist", "a\n", 2, 0, "- [ ] a\n"},
        {"codeBlock", "ab", 1, 0, "a```\n\n```b"},
        {"codeBlock", "x\ny", 0, 3, "```\nx\ny\n```"},
        {"horizontalRule", "abc", 1, 1, "a\n\n---\n\nc"},
        {"strikethrough", "word", 0, 4, "~~word~~"},
        {"inlineCode", "x", 1, 0, "x``"},
        {"bold", "**b**", 0, 5, "b"},
        {"italic", "**b**", 0, 5, "*b*"},
        {"link", "word", 0, 4, "[word](url)"},
    };
    for (const auto& c : cases) {
        edit(a_, c.text, c.start, c.length);
        ASSERT_TRUE(toolbar_->formattingActive());
        press(c.button);
        EXPECT_EQ(a_->text(), c.result) << c.button << " on " << c.text.toStdString();
        EXPECT_EQ(QNTextView::current(), a_) << "the bar never takes the focus";
        // One undo has to land exactly on the case's own text: stopping short means several steps,
        // going past it means the command was merged with the replaceText() in edit().
        a_->undo();
        EXPECT_EQ(a_->text(), c.text) << "one undo step: " << c.button;
    }
    // The caret lands where typing should go on.
    edit(a_, "ab", 1);
    press("codeBlock");
    // The fence opens at 1 with three backticks and a line feed, so the empty line inside it
    // starts at 1 + 4 = 5.
    EXPECT_EQ(selection(a_), std::make_pair(5, 0));
    edit(a_, "word", 0, 4);
    press("link");
    // "[word](" is seven characters long, so the placeholder "url" is selected from 7, ready to be
    // typed over.
    EXPECT_EQ(selection(a_), std::make_pair(7, 3));
}

TEST_F(MarkdownToolbarTest, WithoutAFocusedTextViewTheGroupIsDisabledAndCommandsDoNothing) {
    edit(a_, "text", 0, 4);
    toolbar_->setFocus();
    childNamed<QToolButton>(toolbar_, "insertIcon")->setFocus();
    window_->setFocus();
    QCoreApplication::processEvents();
    ASSERT_EQ(QNTextView::current(), nullptr);
    EXPECT_FALSE(toolbar_->formattingActive());
    EXPECT_FALSE(childNamed<QWidget>(toolbar_, "formattingGroup")->isEnabled());
    // The icon button stays usable because its target is the last focused view, not the current
    // one.
    EXPECT_TRUE(childNamed<QToolButton>(toolbar_, "insertIcon")->isEnabled());
    // The text of a_ was selected whole, so a command that fell back on the last focused view
    // would show in the comparison at the end.
    MDFormat::heading(1);
    MDFormat::checklist();
    MDFormat::codeFence();
    MDFormat::horizontalRule();
    MDFormat::wrap("**");
    EXPECT_EQ(a_->text(), "text");
}

TEST_F(MarkdownToolbarTest, IconPickerInsertsIntoTheLastFocusedViewAndSurvivesItsEnd) {
    // b_ is focused first so that a_ is the last one; b_ holds text and a caret too, which would
    // show an icon going to the wrong view.
    edit(b_, "xy", 1);
    edit(a_, "ab", 1);
    EXPECT_EQ(toolbar_->lastFocusedTV(), a_);
    press("insertIcon");
    IconPickerView* picker = toolbar_->iconPicker();
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->selectedCategory(), "Status");
    picker->insert(QString::fromUtf8("✓"));
    EXPECT_EQ(a_->text(), QString::fromUtf8("a✓b"));
    EXPECT_EQ(b_->text(), "xy");
    // The target goes while the picker is open: only the recent list changes.
    delete a_;
    a_ = nullptr;
    picker->insert(QString::fromUtf8("★"));
    // The list is joined by commas with the newest icon first, and the insertion that found no
    // view is recorded as well.
    EXPECT_EQ(QSettings().value(IconPickerView::recentKey()).toString(), QString::fromUtf8("★,✓"));
    EXPECT_EQ(b_->text(), "xy");
}

}  // namespace
}  // namespace qn::ui
