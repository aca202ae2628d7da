/*
 * Lays out, measures and paints a growing text as lines of one fixed height. A change of text goes
 * through setText or append, which renew the line ranges and then call changed to update the
 * geometry, the trailer and the picture. Until the first resize gives a width, text is only
 * collected; resizeEvent then breaks it into lines. Painting and height both rest on the line
 * count times lineHeight, so layout, trailer position and drawing must use the same font and line
 * height.
 */
#include "ui/dialog/StreamingTextView.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>

namespace qn::ui {

StreamingTextView::StreamingTextView(const QFont& font, const QColor& colour, QWidget* parent)
    : QWidget(parent), colour_(colour) {
    setFont(font);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int StreamingTextView::lineHeight() const { return QFontMetrics(font()).lineSpacing(); }

// The width the lines are broken at: the view's, less the room the trailer takes.
int StreamingTextView::layoutWidth(int width) const {
    // The room is taken from all lines, not just the last, so the breaks stay valid whichever line
    // the trailer ends up on. A view 300 wide with a trailer of 8 breaks at 292.
    const int room = trailer_ ? trailer_->sizeHint().width() : 0;
    return std::max(1, width - room);
}

void StreamingTextView::setTrailer(QWidget* trailer) {
    trailer_ = trailer;
    if (!trailer_) return;
    // Qt hides a widget that moves to a new parent, so showing the trailer is left to the caller.
    trailer_->setParent(this);
    trailer_->resize(trailer_->sizeHint());
    if (laidOutWidth_ > 0) relayout();
    updateGeometry();
    placeTrailer();
}

void StreamingTextView::placeTrailer() {
    if (!trailer_) return;
    int x = 0;
    int row = 0;
    if (!lines_.isEmpty()) {
        row = int(lines_.size()) - 1;
        QString last = text_.mid(lines_.last().start, lines_.last().length);
        while (last.endsWith(QLatin1Char('\n'))) last.chop(1);
        x = QFontMetrics(font()).horizontalAdvance(last);
    }
    // Spaces at the end of a line may reach past its width; the trailer stays inside.
    x = std::min(x, std::max(0, width() - trailer_->width()));
    // Centred in the last line: with line height 20, a trailer 12 high on row 2 goes to y = 2 * 20
    // + 4 = 44.
    const int lh = lineHeight();
    trailer_->move(x, row * lh + (lh - trailer_->height()) / 2);
}

// Changes no member, so heightForWidth can try other widths with it. Offsets are shifted back to
// the whole text: with `from` 10, a line starting at 4 in the part is stored as 14.
QList<StreamingTextView::Line> StreamingTextView::layoutFrom(qsizetype from, int width) const {
    QList<Line> out;
    QString part = text_.mid(from);
    // A line break ends a line; the separator keeps the offsets of the text.
    part.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(part, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(layoutWidth(width));
        out.append({from + line.textStart(), line.textLength()});
    }
    layout.endLayout();
    // At least one line comes back, so lines_ is not empty after a layout and append can take its
    // last line.
    if (out.isEmpty()) out.append({from, 0});
    return out;
}

void StreamingTextView::relayout() {
    laidOutWidth_ = width();
    lines_ = layoutFrom(0, laidOutWidth_);
    // The remembered height may belong to another text, font or trailer.
    cachedWidth_ = -1;
}

void StreamingTextView::setText(const QString& text) {
    if (text == text_) return;
    // An empty shown text is a prefix too, so a first text after layout also takes the append
    // path.
    if (laidOutWidth_ > 0 && !lines_.isEmpty() && text.startsWith(text_)) {
        append(text.mid(text_.size()));
        return;
    }
    const qsizetype linesBefore = lines_.size();
    text_ = text;
    if (laidOutWidth_ > 0) relayout();
    changed(linesBefore, 0);
}

void StreamingTextView::append(const QString& piece) {
    if (piece.isEmpty()) return;
    const qsizetype linesBefore = lines_.size();
    int firstChangedY = 0;
    if (laidOutWidth_ > 0 && !lines_.isEmpty()) {
        // The last line is laid out again with what follows it.
        const qsizetype from = lines_.last().start;
        // Order matters: the start is read before the line is removed, and the text grows before
        // layoutFrom reads it. With three lines of height 20, the third is laid out again and
        // repainting starts at y = 40.
        text_ += piece;
        lines_.removeLast();
        firstChangedY = int(lines_.size()) * lineHeight();
        lines_.append(layoutFrom(from, laidOutWidth_));
    } else {
        text_ += piece;
        if (laidOutWidth_ > 0) relayout();
    }
    changed(linesBefore, firstChangedY);
}

// After the text changed: sizes, the trailer and the lines from `firstChangedY` down.
void StreamingTextView::changed(qsizetype linesBefore, int firstChangedY) {
    cachedWidth_ = -1;
    // The height depends on the number of lines alone, so a piece that fits on the last line
    // spares the parent a new layout.
    if (lines_.size() != linesBefore || laidOutWidth_ <= 0) updateGeometry();
    placeTrailer();
    update(QRect(0, firstChangedY, width(), height() - firstChangedY));
}

int StreamingTextView::heightForWidth(int width) const {
    if (width == laidOutWidth_) return int(lines_.size()) * lineHeight();
    if (width != cachedWidth_) {
        cachedWidth_ = width;
        cachedHeight_ = int(layoutFrom(0, width).size()) * lineHeight();
    }
    return cachedHeight_;
}

QSize StreamingTextView::sizeHint() const {
    // Before the first layout there is no width to go by, so about 60 average characters stand in
    // for it.
    const int w = laidOutWidth_ > 0 ? laidOutWidth_ : QFontMetrics(font()).averageCharWidth() * 60;
    return {w, heightForWidth(w)};
}

QSize StreamingTextView::minimumSizeHint() const { return {QFontMetrics(font()).averageCharWidth() * 4, lineHeight()}; }

void StreamingTextView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Line breaks depend on the width only; a change of height keeps them.
    if (width() == laidOutWidth_) return;
    const qsizetype before = lines_.size();
    relayout();
    if (lines_.size() != before) updateGeometry();
    placeTrailer();
}

void StreamingTextView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange && laidOutWidth_ > 0) {
        relayout();
        // Needed even when the line count stays the same, since the line height may have changed.
        updateGeometry();
        placeTrailer();
        update();
    }
}

void StreamingTextView::paintEvent(QPaintEvent* event) {
    if (lines_.isEmpty()) return;
    QPainter p(this);
    p.setPen(colour_);
    const int lh = lineHeight();
    const QRect r = event->rect();
    const qsizetype first = std::clamp<qsizetype>(r.top() / lh, 0, lines_.size() - 1);
    const qsizetype last = std::clamp<qsizetype>(r.bottom() / lh, 0, lines_.size() - 1);
    for (qsizetype i = first; i <= last; ++i) {
        QString line = text_.mid(lines_[i].start, lines_[i].length);
        while (line.endsWith(QLatin1Char('\n'))) line.chop(1);
        p.drawText(QRectF(0, qreal(i * lh), width(), lh), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextExpandTabs,
                   line);
    }
}

}  // namespace qn::ui
