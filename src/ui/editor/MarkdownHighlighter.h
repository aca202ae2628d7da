#pragma once

#include <QFont>
#include <QHash>
#include <QPalette>
#include <QSyntaxHighlighter>
#include <QTimer>
#include <QTextCharFormat>
#include <functional>
#include <utility>
#include <vector>

#include "core/TestSeams.h"
#include "ui/editor/MarkdownRules.h"

namespace qn::ui {

// Shows the Markdown rules (MarkdownRules) in a text document. After each change only the
// paragraphs the change can affect are styled again (MarkdownStyler), and of those only
// the ones whose styling changed are laid out and drawn again. Styling lives in the
// layout, never in the text: it is no undo step.
//
// A change styles at most about kSliceUnits characters at once (or what it inserted, up to
// kEditUnits): the part in view (see
// setVisibleRange), then the paragraphs from the edit on. What is left (a code fence
// opened at the top of a long text, a replaced or newly set text) is styled in further
// slices from the event loop, the part in view first each time; edits made
// in between are followed. When no slice is left the formats are those of styling the
// whole text at once. rehighlight() still styles everything at once. Each slice has the
// document lay out everything after it again, so a slice is at least kSliceUnits
// characters and a kSlicesPerText-th of the text (a fence opened at the top of an
// 8 MB text is styled in that many slices, not in five hundred).
class MarkdownHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    MarkdownHighlighter(QTextDocument* document, const QPalette& palette);
    ~MarkdownHighlighter() override;

    // The base font (the editor font); every size is relative to it. Restyles.
    void setBaseFont(const QFont& font);
    void setPalette(const QPalette& palette);
    // Styles the whole document again from its text (after it was replaced whole), the
    // part in view at once and the rest in slices.
    void restyleAll();
    // Where the document is in view: positions of its first and last visible character,
    // or (-1, -1) when none is. Those paragraphs are styled first.
    void setVisibleRange(std::function<std::pair<int, int>()> visible) { visible_ = std::move(visible); }
    // How many characters a change or one slice styles at most (whole paragraphs, and
    // always the whole part in view).
    static constexpr qsizetype kSliceUnits = 16 * 1024;
    static constexpr qsizetype kSlicesPerText = 32;
    // The text an edit inserts (or a text set whole), up to this many characters, is styled
    // with it at once: the document lays it out in the same pass anyway, and a slice later
    // would lay out everything after it again.
    static constexpr qsizetype kEditUnits = 128 * 1024;
    // The fixed gold of the star (red 1.0, green 0.84, blue 0).
    static QColor goldColor();

    // The format a style gets with this base font and palette.
    QTextCharFormat format(const MDStyle& style) const;
    // The document's text (paragraphs joined by "\n"), followed through each change it
    // reports: reading it costs what the last change inserted, where reading the document
    // whole walks every paragraph. Read whole again only after a change not followed.
    const QString& text();
#ifdef QN_TEST_SEAMS
    // What tests and benchmarks look at (builds with the seams only).
    // Whether paragraphs are still waiting for their styles (slices to come).
    bool isStyling() const { return styler_.hasPending(); }
    // Whether the paragraphs meeting [from, to) of the document have their final styles.
    bool isStyled(int from, int to) const;
    // Paragraphs whose formats changed since the last change began.
    int lastRestyledParagraphs() const { return restyled_; }
#endif

protected:
    void highlightBlock(const QString& text) override;

private:
    // Reads the document's text whole after a change not followed.
    void ensureFresh();
    void readWhole();
    void textChanged(int position, int removed, int added);
    void restyleChangedParagraphs();
    // Styles the part in view, then from `near` on, up to about `budget` characters,
    // and brings the document's formats to the result; slices the rest.
    // Inside the document's change notice the part in view is left out (`visibleFirst`
    // false): finding it asks the layout, which has not seen the change yet.
    void styleSome(qsizetype near, qsizetype budget = kSliceUnits, bool visibleFirst = true);
    // Styles the pending paragraphs in view.
    void styleVisible();
    // Styles what is left in slices from the event loop.
    void scheduleSlices();
    void slice();
    void applyStyles(const std::vector<MarkdownStyler::Range>& ranges);
    void restyleFormats();

    MarkdownStyler styler_;
    // The document's text as the styles know it (paragraphs joined by "\n").
    QString text_;
    int revision_ = -1;
    // Where the last edit was, and where the last slice ended.
    qsizetype editAt_ = 0;
    qsizetype resumeAt_ = 0;
    // A change too large to style at once: the base class's pass over it leaves pending
    // paragraphs unstyled (the slices style them).
    bool bulk_ = false;
    // Inside a slice: the document's change notices of the new formats are no edits.
    bool slicing_ = false;
    // Inside the document's change notice (before it lays out the change).
    bool inChange_ = false;
    // Counts format changes (font, palette): paragraphs styled before take the new ones.
    int epoch_ = 0;
    QTimer* sliceTimer_ = nullptr;
    std::function<std::pair<int, int>()> visible_;
    QFont base_;
    QPalette palette_;
    mutable QHash<quint64, QTextCharFormat> formats_;
#ifdef QN_TEST_SEAMS
    void countRestyled(bool anew) { restyled_ = anew ? 0 : restyled_ + 1; }
    int restyled_ = 0;
#else
    void countRestyled(bool) {}
#endif
    QMetaObject::Connection before_;
    QMetaObject::Connection after_;
};

}  // namespace qn::ui
