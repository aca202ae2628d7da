/*
 * Checks the view that lays out and paints a reply while it streams in, and the cursor that
 * follows its last character. The main rule is that text arriving in pieces breaks into the same
 * lines as the whole text, which is tested by comparing the start and length of every line. The
 * other tests cover fresh layouts, the painted pixels and the cursor's position inside a message
 * row. Line breaks depend on the width, so each test shows a real widget and waits until it is
 * exposed before it reads lines or positions.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <memory>

#include "support/WidgetTestSupport.h"
#include "ui/TerminalPalette.h"
#include "ui/dialog/DialogMessageRow.h"
#include "ui/dialog/StreamingTextView.h"

namespace qn::test {
namespace {

using Lines = QList<std::pair<qsizetype, qsizetype>>;

Lines linesOf(const ui::StreamingTextView& view) {
    // Pairs compare with ==, so two whole layouts can be checked in one assertion.
    Lines out;
    for (const ui::StreamingTextView::Line& l : view.lines()) out.append({l.start, l.length});
    return out;
}

// A view of a fixed width, shown so that it is laid out.
std::unique_ptr<ui::StreamingTextView> shownView(int width) {
    auto view = std::make_unique<ui::StreamingTextView>(ui::monoFont(ui::TextStyle::body), Qt::black);
    view->resize(width, 200);
    view->show();
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    return view;
}

// Text appended piece by piece (as longer text or as the piece) breaks into the same
// lines as the whole text laid out at once, at every step.
TEST(StreamingTextView, AppendedPiecesBreakLikeTheWholeText) {
    QString words;
    // Each repeat is 20 characters long, so the 20-character pieces all end just after a space.
    for (int i = 0; i < 120; ++i) words += QStringLiteral("streamed text piece ");
    QString lineBreaks;
    // Every third row, from row 0 on, gets a second line break and so an empty line after it.
    for (int i = 0; i < 60; ++i) lineBreaks += QStringLiteral("row %1\n%2").arg(i).arg(i % 3 ? QString() : QStringLiteral("\n"));
    // 900 letters without a space force breaks inside the word.
    const QString longWord = QString(900, QLatin1Char('x')) + QStringLiteral(" tail");
    struct Case {
        const char* name;
        QString text;
        int pieceSize;
    };
    for (const Case& c : {Case{"words in 20-character pieces", words, 20}, Case{"words char by char", words.left(700), 1},
                          Case{"line breaks, empty lines", lineBreaks, 7},
                          Case{"a word wider than the view", longWord, 13},
                          Case{"pieces across a break", QStringLiteral("ab cd\n\nef gh ij kl mn op qr st uv wx yz ") +
                                                            words.left(300), 3}}) {
        SCOPED_TRACE(c.name);
        // One view gets the growing text through setText, one gets only the new piece, and the
        // third is the reference.
        auto streamed = shownView(173);
        auto appended = shownView(173);
        auto whole = shownView(173);
        for (qsizetype at = 0; at < c.text.size(); at += c.pieceSize) {
            // left() and mid() stop at the end of the text, so the last piece may be shorter than
            // the others.
            const QString shown = c.text.left(at + c.pieceSize);
            streamed->setText(shown);
            appended->append(c.text.mid(at, c.pieceSize));
            // Emptying the view first leaves no earlier lines to build on, so the reference is
            // laid out from nothing at each step.
            whole->setText(QString());
            whole->setText(shown);
            ASSERT_EQ(linesOf(*streamed), linesOf(*whole)) << "after " << shown.size() << " characters";
            ASSERT_EQ(appended->text(), shown);
            ASSERT_EQ(linesOf(*appended), linesOf(*whole)) << "after " << shown.size() << " characters";
        }
        // Guards against a case that would pass only because its text never wrapped.
        EXPECT_GT(streamed->lines().size(), 3);
        EXPECT_EQ(streamed->heightForWidth(173), whole->heightForWidth(173));
    }
}

// A change that is not an append, a new width and a new font lay the text out again.
TEST(StreamingTextView, ReplacedTextAndNewWidthsLayOutAgain) {
    auto view = shownView(200);
    QString text;
    for (int i = 0; i < 50; ++i) text += QStringLiteral("word%1 ").arg(i);
    view->setText(text);
    const qsizetype narrow = view->lines().size();
    const int narrowHeight = view->heightForWidth(200);
    // Asks for the height at a width the view does not have yet.
    EXPECT_GT(view->heightForWidth(400), 0);
    EXPECT_LT(view->heightForWidth(400), narrowHeight) << "a wider view needs fewer lines";
    view->resize(400, 200);
    // Lets waiting resize and layout events run before the lines are counted.
    QCoreApplication::processEvents();
    EXPECT_LT(view->lines().size(), narrow);
    // The height is the line count times the line spacing, with no margin added.
    EXPECT_EQ(view->heightForWidth(400), int(view->lines().size()) * QFontMetrics(view->font()).lineSpacing());

    view->setText(QStringLiteral("short"));
    ASSERT_EQ(view->lines().size(), 1);
    EXPECT_EQ(view->lines().first().length, 5);
    view->setText(QString());
    // Empty text still has one line, of length 0, so code that takes the first or last line finds
    // one.
    EXPECT_EQ(view->lines().size(), 1);
    EXPECT_EQ(view->lines().first().length, 0);
}

// The text is drawn: the picture of a shown text has the text's colour in it, and
// nothing below its last line.
TEST(StreamingTextView, DrawsItsLines) {
    auto view = std::make_unique<ui::StreamingTextView>(ui::monoFont(ui::TextStyle::body), QColor(255, 0, 0));
    // A white background leaves the text as the only source of red.
    view->setAutoFillBackground(true);
    QPalette p = view->palette();
    p.setColor(QPalette::Window, Qt::white);
    view->setPalette(p);
    view->resize(300, 300);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    view->setText(QStringLiteral("first line\nsecond line"));
    const QImage image = view->grab().toImage();
    const int lh = QFontMetrics(view->font()).lineSpacing();
    // White has green at 255, so it never counts. A pixel blended from red and white passes once
    // red covers more than about half of it, which lets smoothed glyph edges count.
    const auto redIn = [&](int top, int bottom) {
        for (int y = top; y < bottom && y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (QColor(image.pixel(x, y)).red() > 200 && QColor(image.pixel(x, y)).green() < 120) return true;
        return false;
    };
    // The font metrics are in logical pixels and the grabbed image in device pixels, so line
    // positions are scaled by this ratio.
    const qreal dpr = image.devicePixelRatio();
    EXPECT_TRUE(redIn(0, int(lh * dpr)));
    EXPECT_TRUE(redIn(int(lh * dpr), int(2 * lh * dpr)));
    // The extra pixel skips a row that a fractional scale may share with the second line: with a
    // spacing of 17 and a ratio of 1.25 that line ends at 42.5, and the search starts at 43.
    EXPECT_FALSE(redIn(int(2 * lh * dpr) + 1, image.height()));
}

// The streaming cursor of a reply sits right after its last character, on its last
// line, in a pane of any width; the lines leave room for it.
TEST(StreamingTextView, TheCursorSitsAfterTheText) {
    DialogMessage m("1", DialogMessage::Role::assistant, "Hi");
    ui::DialogMessageRow line(m, true);
    line.resize(700, 200);
    line.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&line));
    auto* text = line.findChild<ui::StreamingTextView*>("streamingText");
    ASSERT_NE(text, nullptr);
    QWidget* cursor = text->trailer();
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->objectName(), "blinkingCursor");
    const QFontMetrics fm(text->font());
    const int lh = fm.lineSpacing();
    // Uses the cursor's vertical centre, so a cursor shorter than the line still counts for its
    // line. With a spacing of 20, a cursor at y 22 and 16 high gives 30 / 20, row 1.
    const auto rowOf = [&] { return (cursor->y() + cursor->height() / 2) / lh; };
    EXPECT_EQ(cursor->x(), fm.horizontalAdvance("Hi"));
    EXPECT_EQ(rowOf(), 0);
    EXPECT_TRUE(cursor->isVisible());

    m.content = "Hi\nthere";
    line.setMessage(m, true);
    // No events are processed in between, so setMessage itself has to move the cursor. Only the
    // last line's text counts towards x.
    EXPECT_EQ(cursor->x(), fm.horizontalAdvance("there"));
    EXPECT_EQ(rowOf(), 1);

    QString words;
    // 600 characters, enough to wrap in the row.
    for (int i = 0; i < 40; ++i) words += QStringLiteral("streamed words ");
    m.content = words;
    line.setMessage(m, true);
    QCoreApplication::processEvents();
    EXPECT_GT(text->lines().size(), 1);
    EXPECT_EQ(rowOf(), text->lines().size() - 1);
    EXPECT_LE(cursor->x() + cursor->width(), text->width()) << "the cursor fits on the last line";
}

}  // namespace
}  // namespace qn::test
