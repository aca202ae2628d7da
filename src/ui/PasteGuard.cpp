#include "ui/PasteGuard.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace qn::ui {

namespace {

// The object name Qt gives the "Paste" action of the standard context menus of line
// fields and text edits.
constexpr QLatin1StringView kPasteActionName("edit-paste");

bool isTextField(const QObject* object) {
    return qobject_cast<const QLineEdit*>(object) || qobject_cast<const QTextEdit*>(object) ||
           qobject_cast<const QPlainTextEdit*>(object);
}

bool isMiddleButtonEvent(const QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        return static_cast<const QMouseEvent*>(event)->button() == Qt::MiddleButton;
    default:
        return false;
    }
}

// Whether `event` may choose an action of a menu.
bool maySelectMenuAction(const QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) return true;
    if (event->type() != QEvent::KeyPress) return false;
    switch (static_cast<const QKeyEvent*>(event)->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Select:
        return true;
    default:
        // A mnemonic letter chooses an action too.
        return !static_cast<const QKeyEvent*>(event)->text().isEmpty();
    }
}

}  // namespace

PasteGuard::PasteGuard(QObject* parent) : QObject(parent) {
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

bool PasteGuard::holdsData(QClipboard::Mode mode) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    const QMimeData* data = clipboard->mimeData(mode);
    return data && !data->formats().isEmpty();
}

QWidget* PasteGuard::textFieldOf(QWidget* widget) {
    if (!widget) return nullptr;
    if (isTextField(widget)) return widget;
    // Text edits take their mouse events on their viewport.
    auto* area = qobject_cast<QAbstractScrollArea*>(widget->parentWidget());
    if (area && area->viewport() == widget && isTextField(area)) return area;
    return nullptr;
}

bool PasteGuard::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
        type != QEvent::MouseButtonDblClick) {
        return false;
    }
    if (!watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);

    if (type == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste)) {
        return textFieldOf(widget) && !holdsData(QClipboard::Clipboard);
    }
    if (isMiddleButtonEvent(event)) {
        const QClipboard* clipboard = QGuiApplication::clipboard();
        return clipboard && clipboard->supportsSelection() && textFieldOf(widget) &&
               !holdsData(QClipboard::Selection);
    }
    // The clipboard may have emptied since the menu opened: its "Paste" is chosen only
    // while there is something to paste.
    if (auto* menu = qobject_cast<QMenu*>(widget); menu && maySelectMenuAction(event)) {
        QAction* paste = nullptr;
        for (QAction* action : menu->actions()) {
            if (action->objectName() == kPasteActionName && action->isEnabled()) paste = action;
        }
        if (paste && !holdsData(QClipboard::Clipboard)) paste->setEnabled(false);
    }
    return false;
}

}  // namespace qn::ui
