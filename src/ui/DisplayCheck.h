#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <functional>
#include <optional>

namespace qn::ui {

enum class DisplayServer { x11, wayland };

// Whether a display server accepts a client at `name`: an X display such as ":0" or
// "host:1.0" (connecting as an X client does, with the user's authorisation), or a
// Wayland socket name (relative to XDG_RUNTIME_DIR) or path. Connects and disconnects.
bool displayAnswers(DisplayServer server, const QString& name, const QProcessEnvironment& env);

using DisplayProbe = std::function<bool(DisplayServer, const QString&, const QProcessEnvironment&)>;

// Whether the desktop application has a display to open its window on, decided from the
// environment before QApplication exists (without one, Qt aborts the process). The
// platform plugins named in QT_QPA_PLATFORM ("xcb", "wayland", a ";"-separated list)
// each need their display server's variable; platforms that draw without one
// ("offscreen", "minimal", "vnc", "eglfs", "linuxfb", ...) need nothing. With no
// platform named, DISPLAY or WAYLAND_DISPLAY must be set. A display that is named must
// also answer (`answers`): DISPLAY=:99 with no X server there, or a malformed name, is
// no display either.
//
// Nothing when a window can open; otherwise why not, as one line for people
// ("no display to open the window on (…)", "no window can open on display \":99\" (…)").
std::optional<QString> missingDisplay(const QProcessEnvironment& env, const DisplayProbe& answers = displayAnswers);

}  // namespace qn::ui
