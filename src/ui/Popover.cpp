#include "ui/Popover.h"

#include <QScreen>
#include <QVBoxLayout>

namespace qn::ui {

Popover::Popover(QWidget* content, QWidget* parent) : QFrame(parent, Qt::Popup), content_(content) {
    setObjectName(QStringLiteral("popover"));
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    content_->setParent(this);
    layout->addWidget(content_);
}

void Popover::popUp(QWidget* anchor) {
    adjustSize();
    QPoint at = anchor ? anchor->mapToGlobal(QPoint(anchor->width() / 2 - width() / 2, anchor->height())) : QPoint();
    if (anchor && anchor->screen()) {
        const QRect area = anchor->screen()->availableGeometry();
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - width())));
        at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - height())));
    }
    move(at);
    show();
}

void Popover::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    Q_EMIT closed();
}

}  // namespace qn::ui
