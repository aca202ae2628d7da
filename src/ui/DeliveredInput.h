#pragma once

#include <QDeadlineTimer>
#include <functional>

class QObject;

namespace qn::ui {

// Applies the input the window system has delivered to this program up to now: every key
// the X server has sent it (also those still in the socket, in Qt's reader thread or in
// Qt's own queue) has gone to its widget when this returns. Runs the event loop meanwhile,
// until `deadline`; false when the deadline came first. Main thread only.
//
// QGuiApplication::sync() does not do this on xcb: its round trip only brings the events to
// the connection, and Qt's reader thread hands them to the window's thread later, so the
// events processed right after it may still lack them. Here a mark sent to ourselves
// through the X server comes back behind every event sent before it, and the loop runs
// until it is back. Without X (Wayland, offscreen) it is QGuiApplication::sync().
bool applyDeliveredInput(const QDeadlineTimer& deadline);

// The same without waiting: runs `then` from the event loop once the input the window
// system delivered up to now has gone to its widgets (the mark back, and one more pass of
// the loop), or once `boundMs` passed without the mark; never when `context` went first.
// A window-modal dialog opened by `then` takes no key typed before it was asked for: Qt
// drops every key that reaches a window blocked by a modal one, and a key still on its
// way to the window behind the dialog would be lost. Main thread only.
void afterDeliveredInput(QObject* context, std::function<void()> then, int boundMs = 5000);

}  // namespace qn::ui
