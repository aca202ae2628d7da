#pragma once

#include <QFont>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

#include "blocks/Block.h"

namespace qn::ui {

class BlockRow;

// The card editor's column of block rows. A row is built only when it comes near the part
// of the column the user sees; until then an estimate of its height holds its place, so a
// long card opens at once and the scroll bar spans the whole card. Built rows stay, and
// are kept by block id when the blocks change (order, texts, deletions).
class BlockRowList : public QWidget {
    Q_OBJECT
public:
    using RowMaker = std::function<BlockRow*(const Block& block, QWidget* parent)>;

    explicit BlockRowList(RowMaker makeRow, QWidget* parent = nullptr);

    void setMargins(int top, int bottom);
    void setSpacing(int spacing);
    // The text font, for the estimated heights of text blocks not built yet.
    void setTextFont(const QFont& font);
    // Whether rows take input (built rows and those built later).
    void setRowsEnabled(bool enabled);

    // Brings the column to these blocks, in this order. Built rows are kept by block id
    // and handed their block's new version; rows of blocks gone are removed.
    void setBlocks(const QList<Block>& blocks);
    // The part of the column in view, in this widget's coordinates. Rows meeting it, or
    // within half a view of it, are built.
    void setVisibleBand(int top, int bottom);

    int count() const { return static_cast<int>(entries_.size()); }
    // The built rows in block order.
    const QList<BlockRow*>& rows() const { return rows_; }
    // The built row of a block, or nothing.
    BlockRow* row(const QString& blockID) const;
    // The row of a block, built now if it was not yet; nothing for an unknown block.
    BlockRow* ensureRow(const QString& blockID);
    // Where a block's row (built or not) starts in this widget; -1 for an unknown block.
    int rowTop(const QString& blockID) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // Rows above the visible band changed height (a row built there is taller or shorter
    // than its estimate): whatever shows moved down by dy; the view follows to keep it still.
    void shiftedAbove(int dy);

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Entry {
        Block block;
        BlockRow* row = nullptr;
        int estimate = -1;  // -1: to be estimated
        int top = 0;
        int height = 0;
    };

    int indexOf(const QString& blockID) const;
    // Takes the keyboard focus when `row` (any row, when none) holds it.
    void keepFocusFrom(BlockRow* row);
    BlockRow* build(int index);
    void relayout();
    void buildBand();
    void refreshRows();
    int estimate(const Block& block) const;
    int heightOf(BlockRow* row) const;

    RowMaker makeRow_;
    std::vector<Entry> entries_;
    QList<BlockRow*> rows_;
    QFont textFont_;
    int lineSpacing_ = 0;
    // Sizes of the estimate in pixels, worked out with the font.
    int chrome_ = 0;
    int minText_ = 0;
    int textPad_ = 0;
    int divider_ = 0;
    int other_ = 0;
    int charWidth_ = 0;
    int marginTop_ = 0;
    int marginBottom_ = 0;
    int spacing_ = 0;
    int total_ = 0;
    int bandTop_ = 0;
    int bandBottom_ = 0;
    int estimatedWidth_ = -1;
    bool enabled_ = true;
    bool laying_ = false;
};

}  // namespace qn::ui
