/*
 * Puts one block of the card editor on screen and turns mouse, drag and menu input on it into
 * calls on the shared CardWorkingCopy. The row keeps its own copy of the block but looks its
 * position up by id whenever it needs one, because blocks can move or vanish meanwhile. New
 * versions come in through setBlock, which passes them to the content widget or has buildContent
 * replace it. A drag begins in eventFilter on the handle; the rows it crosses then report their
 * positions to the working copy, which is told of its start and its end.
 */
#include "ui/editor/BlockRow.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QToolButton>

#include "app/editor/CardWorkingCopy.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/editor/BlockRowFactory.h"
#include "ui/editor/QNTextView.h"

namespace qn::ui {

namespace {

// The fixed red of a hovered delete button (the platform's destructive red).
const QColor kDeleteRed(0xE5, 0x48, 0x4D);

}  // namespace

BlockRow::BlockRow(AppStore& store, CardWorkingCopy& copy, const Block& block, QWidget* parent)
    : QWidget(parent), store_(store), copy_(copy), block_(block), handle_(new QLabel(this)),
      delete_(new QToolButton(this)) {
    setObjectName(QStringLiteral("blockRow"));
    setAcceptDrops(true);
    setAttribute(Qt::WA_Hover);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(px(4), 0, px(24), 0);
    layout->setSpacing(0);

    handle_->setObjectName(QStringLiteral("dragHandle"));
    handle_->setFixedSize(px(28) + 2 * px(4), px(32));
    handle_->setAlignment(Qt::AlignCenter);
    handle_->setCursor(Qt::OpenHandCursor);
    handle_->setToolTip(QStringLiteral("Drag to reorder"));
    // The handle is a plain label with no drag logic of its own, so the row watches its mouse
    // events in eventFilter.
    handle_->installEventFilter(this);
    layout->addWidget(handle_, 0, Qt::AlignTop);

    delete_->setObjectName(QStringLiteral("deleteBlockButton"));
    delete_->setAutoRaise(true);
    delete_->setFixedSize(px(32), px(32));
    delete_->setIconSize(QSize(px(15), px(15)));
    delete_->setToolTip(QStringLiteral("Delete Block"));
    delete_->setFocusPolicy(Qt::NoFocus);
    delete_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    connect(delete_, &QToolButton::clicked, this, [this] {
        // The position is looked up at the click, not when the row is made; a negative one means
        // the block is already gone and nothing is deleted.
        const int at = position();
        if (at >= 0) copy_.deleteBlockAt(at);
    });

    // Has to stand between adding the handle and adding the delete column: the first build appends
    // to the layout, so this order puts the content in the middle.
    buildContent();
    auto* right = new QWidget(this);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, px(2), px(4), 0);
    rightLayout->addWidget(delete_);
    rightLayout->addStretch();
    layout->addWidget(right, 0, Qt::AlignTop);
    // Draws both icons for the first time; until this call neither the handle nor the button has a
    // picture.
    setHovered(false);
}

QWidget* BlockRow::handle() const { return handle_; }

int BlockRow::position() const { return copy_.indexOf(block_.id); }

void BlockRow::buildContent() {
    auto* layout = static_cast<QHBoxLayout*>(this->layout());
    QWidget* fresh = makeBlockRowContent(store_, copy_.cardID(), block_, this);
    fresh->setSizePolicy(QSizePolicy::Expanding, fresh->sizePolicy().verticalPolicy());
    if (content_) {
        // replaceWidget puts the new content into the old one's slot and gives the old layout item
        // to the caller, hence the delete. The old widget itself goes later, so a call still
        // running inside it can finish.
        delete layout->replaceWidget(content_, fresh);  // the layout's item for the old content
        content_->deleteLater();
    } else {
        layout->addWidget(fresh, 1, Qt::AlignTop);
    }
    content_ = fresh;
    if (auto* view = content_->findChild<QNTextView*>()) {
        // The text's own menu (cut, copy, paste, …) followed by the row's items.
        view->setMenuEntries([this](QMenu* menu) {
            // The row's menu is a child of the text's menu. It owns the actions added below, so it
            // has to live as long as they are shown, and both go together.
            QMenu* rowMenu = makeContextMenu(menu);
            menu->addSeparator();
            for (QAction* a : rowMenu->actions()) menu->addAction(a);
        });
    }
    Q_EMIT contentReplaced(content_);
}

void BlockRow::setBlock(const Block& block) {
    // A text row's view holds edits its block value does not know of yet: it compares
    // with what it shows itself. Other views hear only of real changes.
    if (block == block_ && block.type != BlockType::Text) return;
    // Compared before block_ is overwritten. block_ must then be set before buildContent, which
    // reads the new version from it.
    const bool sameKind = block.type == block_.type;
    block_ = block;
    if (sameKind && updateBlockRowContent(content_, block)) return;
    buildContent();
}

void BlockRow::setHovered(bool hovered) {
    // Both icons are drawn anew from the current palette and pixel ratio, so a change of either
    // shows at the next enter or leave.
    hovered_ = hovered;
    const QPalette pal = palette();
    handle_->setPixmap(pixmap(Symbol::line3Horizontal, px(12),
                              withOpacity(color(ColorRole::secondaryLabel, pal), hovered ? 0.65 : 0.22),
                              devicePixelRatioF()));
    delete_->setIcon(QIcon(pixmap(Symbol::trash, px(15),
                                  hovered ? kDeleteRed : withOpacity(color(ColorRole::secondaryLabel, pal), 0.35),
                                  devicePixelRatioF())));
}

void BlockRow::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    setHovered(true);
}

void BlockRow::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setHovered(false);
}

QMenu* BlockRow::makeContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("blockContextMenu"));
    // The actions keep the id by value and look the block up when triggered, as its position may
    // have changed while the menu was open.
    const QString id = block_.id;
    if (block_.data.isText() && block_.data.textValue().contains(QLatin1Char('\n'))) {
        QMenu* dedup = menu->addMenu(QStringLiteral("Deduplicate Log Lines"));
        // They change the text: after the input its view holds (a long text going in).
        const auto deduplicate = [this, id](LogDeduplicator::Mode mode) {
            // The command may run after this row is gone, so it carries a guarded pointer to the
            // working copy and the id, and nothing of the row.
            const auto command = [copy = QPointer<CardWorkingCopy>(&copy_), id, mode] {
                if (copy) copy->deduplicateBlock(id, mode);
            };
            if (auto* view = content_ ? content_->findChild<QNTextView*>() : nullptr) view->afterHeldInput(command);
            else command();
        };
        dedup->addAction(QStringLiteral("Remove duplicates, ignore timestamps"), this,
                         [deduplicate] { deduplicate(LogDeduplicator::Mode::normalized); });
        dedup->addAction(QStringLiteral("Remove exact duplicate lines only"), this,
                         [deduplicate] { deduplicate(LogDeduplicator::Mode::exact); });
        menu->addSeparator();
    }
    QAction* del = menu->addAction(icon(Symbol::trash), QStringLiteral("Delete Block"));
    connect(del, &QAction::triggered, this, [this, id] {
        const int at = copy_.indexOf(id);
        if (at >= 0) copy_.deleteBlockAt(at);
    });
    return menu;
}

void BlockRow::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = makeContextMenu(this);
    // popup returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

bool BlockRow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == handle_) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() == Qt::LeftButton) {
                pressed_ = true;
                pressAt_ = e->position().toPoint();
            }
            return true;
        }
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            // The distance is the sum of both axes: a press at (10, 10) and a move to (14, 17)
            // give 11, enough for a start distance of 10. Shorter moves stay a click.
            if (pressed_ && (e->position().toPoint() - pressAt_).manhattanLength() >= QApplication::startDragDistance()) {
                // Cleared first because the drag runs its own event loop and takes the release,
                // which would otherwise leave the flag set.
                pressed_ = false;
                startDrag();
            }
            return true;
        }
        case QEvent::MouseButtonRelease: pressed_ = false; return true;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void BlockRow::startDrag() {
    // Comes before exec, since the rows entered during the drag already ask the working copy about
    // it.
    copy_.startDrag(block_.id);
    auto* mime = new QMimeData;
    // The text form is what dragEnterEvent and dragMoveEvent check for with hasText.
    mime->setText(block_.id);
    mime->setData(QNTextView::blockMimeType(), block_.id.toUtf8());
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    drag->setPixmap(grab().scaledToWidth(std::min(width(), px(320)), Qt::SmoothTransformation));
    // Taken before exec: events handled during the drag may destroy this row, and copy_ could not
    // be read through it afterwards.
    CardWorkingCopy* copy = &copy_;
    drag->exec(Qt::MoveAction);
    // A drag that ended outside every row leaves the moved order unwritten.
    copy->endDrag();
}

void BlockRow::dragEnterEvent(QDragEnterEvent* event) {
    if (!event->mimeData()->hasText() || !copy_.validateDrop()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Entering a row is what reports the target position. Moves within the row only keep the drag
    // accepted, and dropEvent passes no position.
    const int at = position();
    if (at >= 0) copy_.dropEntered(at);
}

void BlockRow::dragMoveEvent(QDragMoveEvent* event) {
    if (!event->mimeData()->hasText() || !copy_.validateDrop()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void BlockRow::dropEvent(QDropEvent* event) {
    if (!copy_.validateDrop()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    copy_.performDrop();
}

}  // namespace qn::ui
