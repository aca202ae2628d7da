/*
 * Shows a content widget in a frame placed beside an anchor and closes it on an outside click or
 * Escape. A popup leaves the closing to Qt, while a tool window does it here: an event filter on
 * the application sees each press, and keyPressEvent() handles Escape. Whichever way it is hidden,
 * hideEvent() emits closed().
 */
#include "ui/Popover.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>

namespace qn::ui {

Popover::Popover(QWidget* content, QWidget* parent, Kind kind)
    : QFrame(parent, kind == Kind::popup ? Qt::Popup : (Qt::Tool | Qt::FramelessWindowHint)), content_(content),
      kind_(kind), keepOpen_([] { return QApplication::activeModalWidget() != nullptr; }) {
    setObjectName(QStringLiteral("popover"));
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    content_->setParent(this);
    layout->addWidget(content_);
    if (kind_ == Kind::toolWindow) qApp->installEventFilter(this);
}

Popover::~Popover() {
    // qApp is null when the application object has gone before the popover.
    if (kind_ == Kind::toolWindow && qApp) qApp->removeEventFilter(this);
}

void Popover::popUp(QWidget* anchor) {
    adjustSize();
    // Centred under the anchor: for an anchor 100 wide and a popover 300 wide, x is 50 - 150 =
    // -100 in the anchor's coordinates.
    QPoint at = anchor ? anchor->mapToGlobal(QPoint(anchor->width() / 2 - width() / 2, anchor->height())) : QPoint();
    if (anchor && anchor->screen()) {
        const QRect area = anchor->screen()->availableGeometry();
        // No room below the control: above it instead.
        const int above = anchor->mapToGlobal(QPoint(0, 0)).y() - height();
        if (at.y() + height() > area.bottom() && above >= area.top()) at.setY(above);
        // The inner max keeps the upper bound from falling under the lower one, which std::clamp
        // does not allow; a popover wider than the screen then starts at its left edge.
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - width())));
        at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - height())));
    }
    move(at);
    show();
    if (kind_ == Kind::toolWindow) {
        raise();
        activateWindow();
    }
}

void Popover::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    Q_EMIT closed();
}

void Popover::keyPressEvent(QKeyEvent* event) {
    if (kind_ == Kind::toolWindow && event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QFrame::keyPressEvent(event);
}

bool Popover::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::MouseButtonPress || !isVisible() || !watched->isWidgetType()) {
        return QFrame::eventFilter(watched, event);
    }
    // A press inside the popover or in a window it owns (its content's form) is its own.
    for (auto* w = static_cast<QWidget*>(watched); w; w = w->parentWidget()) {
        if (w == this) return QFrame::eventFilter(watched, event);
    }
    const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
    // keepOpen_ is asked last, only for a press outside the frame, and an empty function counts as
    // no.
    if (!frameGeometry().contains(at) && !(keepOpen_ && keepOpen_())) close();
    return QFrame::eventFilter(watched, event);
}

}  // namespace qn::ui
