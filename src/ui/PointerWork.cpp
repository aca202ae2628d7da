/*
 * Notes which text edit viewport has a left press or a drag in it, and finishes that work when the
 * viewport or a widget around it is hidden. filter() keeps the two pointers current, and a Hide
 * event takes it into endIn(), which sends the viewport the event it still waits for. Both are
 * QPointers, so a viewport deleted in between reads as null. deleteWhenUnwound() shares none of
 * this state: it polls with a timer until the window can go.
 */
#include "ui/PointerWork.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QCursor>
#include <QDrag>
#include <QDragLeaveEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QWidget>

namespace qn::ui {

namespace {

// The viewport of a text edit, or nothing.
QWidget* textViewport(QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    // Mouse and drag events reach the viewport, a child of the edit, so the edit is looked up from
    // the child's parent.
    auto* area = qobject_cast<QAbstractScrollArea*>(widget->parentWidget());
    if (!area || area->viewport() != widget) return nullptr;
    if (!qobject_cast<QTextEdit*>(area) && !qobject_cast<QPlainTextEdit*>(area)) return nullptr;
    return widget;
}

bool holds(const QWidget* outer, const QWidget* inner) {
    // isAncestorOf does not count the widget itself, hence the first comparison; a null `inner` is
    // held by nothing.
    return inner && (outer == inner || outer->isAncestorOf(inner));
}

}  // namespace

PointerWork::PointerWork(QObject* parent) : QObject(parent) {}

void PointerWork::endIn(QWidget* widget) {
    if (!widget) return;
    bool ended = false;
    if (QWidget* viewport = pressed_.data(); holds(widget, viewport)) {
        ended = true;
        // Cleared before sending: the release passes through filter() again, and a hide it causes
        // must not send a second one.
        pressed_ = nullptr;
        // The release the text edit waits for, where the pointer is: its selection ends
        // there and its scroll timer stops.
        const QPointF at = viewport->mapFromGlobal(QCursor::pos());
        QMouseEvent release(QEvent::MouseButtonRelease, at, viewport->mapTo(viewport->window(), at),
                            viewport->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &release);
    }
    if (QWidget* viewport = draggedOver_.data(); holds(widget, viewport)) {
        ended = true;
        draggedOver_ = nullptr;
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(viewport, &leave);
    }
    // With nothing ended, a mouse grab or drag that belongs to other work is left alone.
    if (!ended) return;
    if (QWidget* grabber = QWidget::mouseGrabber(); holds(widget->window(), grabber)) grabber->releaseMouse();
    // A drag from this window (Qt runs it in a loop of its own) ends as if Escape was pressed.
    if (!widget->window()->findChildren<QDrag*>().isEmpty()) QDrag::cancel();
}

void PointerWork::deleteWhenUnwound(QWidget* window) {
    if (!window) return;
    // As a child of the window, the timer goes with it if something else deletes the window first.
    auto* check = new QTimer(window);
    check->setInterval(0);
    connect(check, &QTimer::timeout, window, [window, check] {
        // Level 1 is the outermost event loop, so anything above it means a nested one; the check
        // then repeats every 20 ms.
        const bool nested = QThread::currentThread()->loopLevel() > 1;
        if (nested || !window->findChildren<QDrag*>().isEmpty()) {
            check->setInterval(20);
            return;
        }
        check->stop();
        // Posted from the outermost loop: Qt runs it there, never in a loop opened later.
        window->deleteLater();
    });
    check->start();
}

void PointerWork::filter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            if (QWidget* viewport = textViewport(watched)) pressed_ = viewport;
        }
        break;
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && watched == pressed_.data())
            pressed_ = nullptr;
        break;
    case QEvent::DragEnter:
    case QEvent::DragMove:
        if (QWidget* viewport = textViewport(watched)) draggedOver_ = viewport;
        break;
    case QEvent::DragLeave:
    case QEvent::Drop:
        if (watched == draggedOver_.data()) draggedOver_ = nullptr;
        break;
    case QEvent::Hide:
        if (watched->isWidgetType() && (pressed_ || draggedOver_)) endIn(static_cast<QWidget*>(watched));
        break;
    default:
        break;
    }
}

}  // namespace qn::ui
