#pragma once

#include <QPoint>
#include <QString>
#include <QWidget>

#include "blocks/Block.h"

class QLabel;
class QMenu;
class QToolButton;

namespace qn {
class AppStore;
class CardWorkingCopy;
}

namespace qn::ui {

// One row of the card editor: drag handle, the block's own view, delete button; a drop
// target for blocks dragged in this editor and a context menu ("Deduplicate Log Lines"
// for texts with line breaks, "Delete Block").
class BlockRow : public QWidget {
    Q_OBJECT
public:
    BlockRow(AppStore& store, CardWorkingCopy& copy, const Block& block, QWidget* parent = nullptr);

    const QString& blockID() const { return block_.id; }
    BlockType blockType() const { return block_.type; }
    const Block& block() const { return block_; }
    QWidget* content() const { return content_; }
    QWidget* handle() const;
    QToolButton* deleteButton() const { return delete_; }
    bool isHovered() const { return hovered_; }

    // A changed version of the same block; the content is rebuilt when it cannot take it.
    void setBlock(const Block& block);
    // The context menu as it is offered now (the caller owns it).
    QMenu* makeContextMenu(QWidget* parent);

Q_SIGNALS:
    // A new content widget (a text row's signals need connecting again).
    void contentReplaced(QWidget* content);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildContent();
    void setHovered(bool hovered);
    void startDrag();
    int position() const;

    AppStore& store_;
    CardWorkingCopy& copy_;
    Block block_;
    QLabel* handle_;
    QWidget* content_ = nullptr;
    QToolButton* delete_;
    bool hovered_ = false;
    QPoint pressAt_;
    bool pressed_ = false;
};

}  // namespace qn::ui
