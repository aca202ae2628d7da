#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

#include "ui/PasteGuard.h"
#include "ui/PointerWork.h"

class QAction;
class QEvent;
class QWidget;

namespace qn::ui {

// The application's one event filter: installed on the application object, it sees every
// event of every widget, and hands the few kinds it looks at to the part that needs them:
// - pastes into text fields (PasteGuard): paste keys, middle-button clicks, text fields'
//   context menus;
// - the pointer's work in text fields (PointerWork): left-button presses and releases,
//   drags over them, widgets hidden;
// - Quit from every window: the main window's quit shortcut pressed in any window (the
//   settings window, a sheet over the main window, the main window itself when no window
//   is active), which those windows' own shortcut handling does not reach;
// - after a window closes with no window active (no window manager gave the focus back),
//   the window a dialog belongs to, or the main window, is activated again, so that its
//   shortcuts work;
// - the first paint of the main window, once.
// Every other event passes at the cost of one switch. One per application: the desktop
// application makes it; a main window made alone (as in tests) makes its own.
class AppInput : public QObject {
    Q_OBJECT
public:
    explicit AppInput(QObject* parent = nullptr);
    ~AppInput() override;

    // The live filter, if one exists.
    static AppInput* current();

    PasteGuard& pastes() { return pastes_; }
    PointerWork& pointerWork() { return pointer_; }

    // Ctrl+Q (`quit`'s shortcut) pressed anywhere triggers `quit` while `window` shows,
    // `quit` is enabled and `mayQuit` allows it (the window is not already asking).
    void setQuit(QWidget* window, QAction* quit, std::function<bool()> mayQuit);
    // Runs `painted` once, after the first paint of any widget of `window`.
    void onFirstPaint(QWidget* window, std::function<void()> painted);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool quitKey(QObject* watched, QEvent* event);
    void notePaint(QObject* watched);
    void windowHidden(QObject* watched);

    PasteGuard pastes_;
    PointerWork pointer_;
    QPointer<QWidget> quitWindow_;
    QPointer<QAction> quit_;
    std::function<bool()> mayQuit_;
    QPointer<QWidget> paintWindow_;
    std::function<void()> painted_;
};

}  // namespace qn::ui
