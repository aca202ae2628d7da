/*
 * Stacks the block rows of a card by hand and creates row widgets only near the visible band, with
 * estimated heights holding the place of the others. entries_ has one entry per block in display
 * order, and rows_ is a list derived from it. relayout assigns the tops and heights in one pass;
 * buildBand creates the rows the band reaches and lays out again, since measured heights then
 * replace estimates. If that moves the content in view, relayout shifts the band and emits
 * shiftedAbove so the view can follow.
 */
#include "ui/editor/BlockRowList.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHash>
#include <cmath>

#include "ui/Theme.h"
#include "ui/editor/BlockRow.h"

namespace qn::ui {

namespace {

// Width a text row takes beside its text: the row's margins, the drag handle, the delete
// button's column and the text view's own margins.
int textRowChrome() { return px(4) + px(24) + px(28) + 2 * px(4) + px(32) + px(4) + 2 * px(2); }

// How much taller than body lines the lines of a paragraph are, from its heading marks.
double lineScale(QStringView paragraph) {
    // The blank after the marks is required, so "#tag" counts as body text, as does a line with
    // four or more marks.
    if (paragraph.startsWith(u"# ")) return 1.6;
    if (paragraph.startsWith(u"## ")) return 1.3;
    if (paragraph.startsWith(u"### ")) return 1.15;
    return 1.0;
}

}  // namespace

BlockRowList::BlockRowList(RowMaker makeRow, QWidget* parent) : QWidget(parent), makeRow_(std::move(makeRow)) {
    setObjectName(QStringLiteral("blockList"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Fills in the font sizes before the first estimate, which divides by charWidth_.
    setTextFont(font());
}

void BlockRowList::setMargins(int top, int bottom) {
    marginTop_ = top;
    marginBottom_ = bottom;
    relayout();
}

void BlockRowList::setSpacing(int spacing) {
    spacing_ = spacing;
    relayout();
}

void BlockRowList::setTextFont(const QFont& font) {
    textFont_ = font;
    const QFontMetrics metrics(font);
    lineSpacing_ = metrics.lineSpacing();
    charWidth_ = std::max(1, metrics.averageCharWidth());
    chrome_ = textRowChrome();
    minText_ = px(60);
    textPad_ = px(16);
    divider_ = px(34);
    other_ = px(120);
    estimatedWidth_ = -1;  // every estimate again
    relayout();
    buildBand();
}

void BlockRowList::setRowsEnabled(bool enabled) {
    enabled_ = enabled;
    if (!enabled) keepFocusFrom(nullptr);
    for (BlockRow* r : std::as_const(rows_)) r->setEnabled(enabled);
}

void BlockRowList::keepFocusFrom(BlockRow* row) {
    QWidget* focus = window()->focusWidget();
    // Without a row this asks about any widget inside the list. The list is not its own ancestor,
    // so focus it already holds stays put.
    if (!focus || !(row ? row->isAncestorOf(focus) : isAncestorOf(focus))) return;
    // A focused widget that goes or is disabled hands the focus on to the next one in the
    // window, which may be another block (keys typed at its start) or a button the next
    // space would press: the list itself takes it instead, and the keys go nowhere else.
    setFocus(Qt::OtherFocusReason);
}

int BlockRowList::indexOf(const QString& blockID) const {
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].block.id == blockID) return static_cast<int>(i);
    }
    return -1;
}

BlockRow* BlockRowList::row(const QString& blockID) const {
    const int i = indexOf(blockID);
    return i < 0 ? nullptr : entries_[i].row;
}

BlockRow* BlockRowList::ensureRow(const QString& blockID) {
    const int i = indexOf(blockID);
    if (i < 0) return nullptr;
    if (!entries_[i].row) {
        build(i);
        // The measured height replaces the estimate, so the tops of later blocks may change; a
        // rowTop read before this call can be out of date.
        relayout();
        refreshRows();
    }
    return entries_[i].row;
}

int BlockRowList::rowTop(const QString& blockID) const {
    const int i = indexOf(blockID);
    return i < 0 ? -1 : entries_[i].top;
}

QSize BlockRowList::sizeHint() const { return QSize(px(200), total_); }
QSize BlockRowList::minimumSizeHint() const { return sizeHint(); }

void BlockRowList::setBlocks(const QList<Block>& blocks) {
    QHash<QString, int> old;
    old.reserve(static_cast<qsizetype>(entries_.size()));
    for (size_t i = 0; i < entries_.size(); ++i) old.insert(entries_[i].block.id, static_cast<int>(i));
    std::vector<bool> taken(entries_.size(), false);
    std::vector<Entry> fresh;
    fresh.reserve(static_cast<size_t>(blocks.size()));
    for (const Block& block : blocks) {
        const auto it = old.constFind(block.id);
        // An id that comes twice gets a fresh entry the second time, because one row widget cannot
        // stand in two places.
        if (it == old.constEnd() || taken[*it]) {
            fresh.push_back(Entry{block});
            continue;
        }
        taken[*it] = true;
        Entry e = std::move(entries_[*it]);
        if (e.row) {
            e.row->setBlock(block);
        } else if (!(e.block == block)) {
            // Only an unbuilt block needs a new estimate; a built row is measured by relayout.
            e.estimate = -1;
        }
        e.block = block;
        fresh.push_back(std::move(e));
    }
    for (size_t i = 0; i < entries_.size(); ++i) {
        // Moving an entry out leaves its row pointer behind, so taken is what keeps reused rows
        // from being deleted here.
        if (taken[i] || !entries_[i].row) continue;
        // Runs before hide, which would already pass the focus on.
        keepFocusFrom(entries_[i].row);
        entries_[i].row->hide();
        entries_[i].row->deleteLater();
    }
    entries_ = std::move(fresh);
    // Done before relayout, whose signal could otherwise reach a listener while rows_ still lists
    // removed rows.
    refreshRows();
    relayout();
    buildBand();
}

void BlockRowList::setVisibleBand(int top, int bottom) {
    bandTop_ = top;
    bandBottom_ = std::max(top, bottom);
    buildBand();
}

int BlockRowList::estimate(const Block& block) const {
    if (block.type == BlockType::Divider) return divider_;
    if (block.type != BlockType::Text) return other_;
    const QString text = block.data.textValue();
    // With 700 px left for text and 7 px per character a line holds 100. "# Title" followed by a
    // paragraph of 250 characters gives 1.6 + 3 = 4.6 lines; at 20 px each that is 92, plus a
    // padding of 16 makes 108.
    const int perLine = std::max(1, (estimatedWidth_ - chrome_) / charWidth_);
    double lines = 0;
    qsizetype start = 0;
    // The "<=" counts an empty text as one line and a final line break as one more empty line.
    while (start <= text.size()) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0) end = text.size();
        const QStringView paragraph = QStringView(text).mid(start, end - start);
        const qsizetype wraps = std::max<qsizetype>(1, (paragraph.size() + perLine - 1) / perLine);
        lines += static_cast<double>(wraps) * lineScale(paragraph);
        start = end + 1;
    }
    return std::max(minText_, static_cast<int>(std::ceil(lines * lineSpacing_)) + textPad_);
}

int BlockRowList::heightOf(BlockRow* row) const {
    int h = row->hasHeightForWidth() ? row->heightForWidth(width()) : row->sizeHint().height();
    h = std::max(h, row->minimumSizeHint().height());
    return std::clamp(h, row->minimumHeight(), row->maximumHeight());
}

BlockRow* BlockRowList::build(int index) {
    Entry& e = entries_[static_cast<size_t>(index)];
    if (e.row) return e.row;
    e.row = makeRow_(e.block, this);
    e.row->setEnabled(enabled_);
    // A provisional place only. The caller has to run refreshRows and relayout afterwards to list
    // the row and give it its measured height.
    e.row->setGeometry(0, e.top, width(), e.height > 0 ? e.height : estimate(e.block));
    e.row->show();
    return e.row;
}

void BlockRowList::refreshRows() {
    rows_.clear();
    for (const Entry& e : entries_) {
        if (e.row) rows_.append(e.row);
    }
}

void BlockRowList::relayout() {
    // Resizing rows below can lead back here; a nested pass would work on half-updated tops.
    if (laying_) return;
    laying_ = true;
    const int w = width();
    if (w != estimatedWidth_) {
        estimatedWidth_ = w;
        for (Entry& e : entries_) e.estimate = -1;
    }
    // The first block in view, to keep it where it is when rows above it change height.
    QString anchorID;
    int anchorTop = 0;
    if (bandTop_ > marginTop_) {
        for (const Entry& e : entries_) {
            // Uses the tops and heights of the previous pass, which are what the user still sees.
            if (e.top + e.height > bandTop_) {
                anchorID = e.block.id;
                anchorTop = e.top;
                break;
            }
        }
    }
    int y = marginTop_;
    int anchorNow = anchorTop;
    for (Entry& e : entries_) {
        if (e.row) {
            e.height = heightOf(e.row);
        } else {
            if (e.estimate < 0) e.estimate = estimate(e.block);
            e.height = e.estimate;
        }
        e.top = y;
        if (e.block.id == anchorID) anchorNow = y;
        if (e.row) {
            const QRect r(0, y, w, e.height);
            if (e.row->geometry() != r) e.row->setGeometry(r);
        }
        y += e.height + spacing_;
    }
    // The loop adds a spacing after the last row too, so one is taken off. Margins of 10, spacing
    // 4 and heights 50 and 30 bring y to 98, and the total is 98 - 4 + 10 = 104.
    const int total = entries_.empty() ? marginTop_ + marginBottom_ : y - spacing_ + marginBottom_;
    if (total != total_) {
        total_ = total;
        updateGeometry();
    }
    // Released before the signal, because a listener may call setVisibleBand and buildBand does
    // nothing while the flag is set.
    laying_ = false;
    if (anchorNow != anchorTop) {
        const int dy = anchorNow - anchorTop;
        // If a row above was estimated at 120 and measures 180, dy is 60 and a band of 500 to 1100
        // becomes 560 to 1160, showing the same blocks.
        bandTop_ += dy;
        bandBottom_ += dy;
        Q_EMIT shiftedAbove(dy);
    }
}

void BlockRowList::buildBand() {
    if (entries_.empty() || laying_) return;
    // Rows are built as the band reaches them, before anything paints: a small reach does.
    const int reach = minText_;
    // Rows built here change the heights below them: a few rounds until the band is covered.
    for (int round = 0; round < 8; ++round) {
        const int lo = bandTop_ - reach;
        const int hi = bandBottom_ + reach;
        // The binary search relies on bottoms that ascend from entry to entry, so relayout must
        // have placed the entries first.
        auto it = std::partition_point(entries_.begin(), entries_.end(),
                                       [lo](const Entry& e) { return e.top + e.height < lo; });
        bool built = false;
        for (; it != entries_.end() && it->top <= hi; ++it) {
            if (it->row) continue;
            // build fills the entry in place, which keeps the iterator valid; the row maker must
            // not change the blocks.
            build(static_cast<int>(it - entries_.begin()));
            built = true;
        }
        if (!built) break;
        refreshRows();
        relayout();
    }
}

bool BlockRowList::event(QEvent* event) {
    // There is no QLayout here, so a row whose size hint changes is noticed through this event.
    // Rows that shrink can pull unbuilt ones into the band, hence buildBand.
    if (event->type() == QEvent::LayoutRequest) {
        relayout();
        buildBand();
        return true;
    }
    return QWidget::event(event);
}

void BlockRowList::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
    buildBand();
}

}  // namespace qn::ui
