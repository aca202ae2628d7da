#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <optional>

namespace qn::ui {

// Whether the desktop application has a display to open its window on, decided from the
// environment before QApplication exists (without one, Qt aborts the process). The
// platform plugins named in QT_QPA_PLATFORM ("xcb", "wayland", a ";"-separated list)
// each need their display server's variable; platforms that draw without one
// ("offscreen", "minimal", "vnc", "eglfs", "linuxfb", ...) need nothing. With no
// platform named, DISPLAY or WAYLAND_DISPLAY must be set.
//
// Nothing when a window can open; otherwise why not, as one line for people
// ("no display to open the window on (…)").
std::optional<QString> missingDisplay(const QProcessEnvironment& env);

}  // namespace qn::ui
