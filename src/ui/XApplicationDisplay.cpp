#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include "ui/XSelectionText.h"

// Xlib last: its macros (Status, None, Bool, ...) would clash with the names above.
#include <X11/Xlib.h>

namespace qn::ui {

QByteArray XSelectionText::applicationDisplay() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app || QGuiApplication::platformName() != QLatin1String("xcb")) return QByteArray();
    // Qt opens its display through Xlib (the name given by -display, else DISPLAY), which
    // keeps the name it was opened with.
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = x11 ? x11->display() : nullptr;
    if (!display) return QByteArray();
    const char* name = XDisplayString(display);
    return name ? QByteArray(name) : QByteArray();
}

}  // namespace qn::ui
