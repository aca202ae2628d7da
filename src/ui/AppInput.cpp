#include "ui/AppInput.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

namespace qn::ui {

namespace {

AppInput* gCurrentInput = nullptr;

}  // namespace

AppInput::AppInput(QObject* parent) : QObject(parent) {
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
    if (!gCurrentInput) gCurrentInput = this;
}

AppInput::~AppInput() {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
    if (gCurrentInput == this) gCurrentInput = nullptr;
}

AppInput* AppInput::current() { return gCurrentInput; }

void AppInput::setQuit(QWidget* window, QAction* quit, std::function<bool()> mayQuit) {
    quitWindow_ = window;
    quit_ = quit;
    mayQuit_ = std::move(mayQuit);
}

void AppInput::onFirstPaint(QWidget* window, std::function<void()> painted) {
    paintWindow_ = window;
    painted_ = std::move(painted);
}

bool AppInput::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
        if (quitKey(watched, event)) return true;
        return pastes_.filter(watched, event);
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        pointer_.filter(watched, event);
        return pastes_.filter(watched, event);
    case QEvent::KeyRelease:
    case QEvent::InputMethod:  // typing held while a paste into a line field is read
    case QEvent::ContextMenu:  // a text field's menu, the guard's
        return pastes_.filter(watched, event);
    case QEvent::Hide:
        pointer_.filter(watched, event);
        pastes_.filter(watched, event);
        windowHidden(watched);
        return false;
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::DragLeave:
    case QEvent::Drop:
        pointer_.filter(watched, event);
        return false;
    case QEvent::Paint:
        if (painted_) notePaint(watched);
        return false;
    default:
        return false;
    }
}

bool AppInput::quitKey(QObject* watched, QEvent* event) {
    QWidget* window = quitWindow_.data();
    QAction* quit = quit_.data();
    if (!window || !quit || !window->isVisible() || !quit->isEnabled() || !watched->isWidgetType()) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->isAutoRepeat() || QKeySequence(key->keyCombination()) != quit->shortcut()) return false;
    // In the active main window the shortcut itself has taken the key before any filter;
    // it comes here from another window, or from the main window while no window is active.
    if (mayQuit_ && !mayQuit_()) return false;
    QTimer::singleShot(0, quit, &QAction::trigger);
    return true;
}

void AppInput::notePaint(QObject* watched) {
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w || !paintWindow_ || w->window() != paintWindow_.data()) return;
    std::function<void()> painted = std::move(painted_);
    painted_ = nullptr;
    // The frame is on screen once the event loop has run the flush that follows.
    QTimer::singleShot(0, paintWindow_.data(), std::move(painted));
}

void AppInput::windowHidden(QObject* watched) {
    if (!watched->isWidgetType()) return;
    auto* widget = static_cast<QWidget*>(watched);
    if (!widget->isWindow()) return;
    const Qt::WindowType type = widget->windowType();
    if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen) return;
    // Without a window manager nothing gives the focus back when a window goes: no window
    // is active, and the shortcuts of the one left (Quit among them) reach nothing. The
    // window a dialog belongs to, or the main window, takes it back.
    QWidget* parent = widget->parentWidget();
    QWidget* next = parent ? parent->window() : quitWindow_.data();
    if (!next || next == widget) return;
    QTimer::singleShot(0, next, [next = QPointer<QWidget>(next)] {
        if (next && next->isVisible() && !QApplication::activeWindow()) next->activateWindow();
    });
}

}  // namespace qn::ui
