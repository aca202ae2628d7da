#pragma once

#include <QObject>
#include <QPointer>

class QEvent;
class QWidget;

namespace qn::ui {

// Ends what the text fields of a window have running with the pointer before the window
// (or the part of it holding them) goes away.
//
// A text edit that is drag-selecting scrolls itself on a timer until the button's release,
// and Qt sends each tick on to its mouse handling as a move; a window that closes (a
// window manager's close button, Quit) while the button is down never gets that release,
// so the timer would go on driving a view that is on its way out. Given every event by
// the application's event filter (AppInput), the guard notes the text edit a left button went down in (and the one a
// drag hovers over), and when that text edit, or a widget holding it, is hidden it hands
// the text edit the release (or the drag's leaving) it was waiting for, lets go of a mouse
// grab in that window and cancels a drag started from it.
class PointerWork : public QObject {
    Q_OBJECT
public:
    explicit PointerWork(QObject* parent = nullptr);

    // Ends now what the text fields inside `widget` have running with the pointer.
    void endIn(QWidget* widget);

    // Deletes a closed window from the event loop once nothing of it is still on the
    // call stack: no drag from it runs (Qt runs one in an event loop of its own, inside
    // the handler of the widget it started from) and no event loop runs inside another
    // (a dialog's exec). Qt's deleteLater alone, called in such a loop, deletes the window
    // in that loop, under the handler that started it.
    static void deleteWhenUnwound(QWidget* window);

    // One event of any object of the application (see AppInput); never takes it.
    void filter(QObject* watched, QEvent* event);

private:
    QPointer<QWidget> pressed_;      // the viewport of a text edit a left button is down in
    QPointer<QWidget> draggedOver_;  // the viewport of a text edit a drag hovers over
};

}  // namespace qn::ui
