#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace qn::ui {

enum class DisplayServer { x11, wayland };

// A display server that answered, with the connection the check made, open while the
// object (or a copy) lives. An X server started without -noreset resets itself when its
// last client leaves and refuses whoever connects meanwhile, so the check's connection
// stays open until Qt has made its own. False: nothing answered.
class DisplayConnection {
public:
    DisplayConnection() = default;
    // An answer with nothing kept open (a Wayland compositor, which never resets).
    static DisplayConnection answered();
    // An answer whose connection `close` ends.
    static DisplayConnection holding(std::function<void()> close);

    explicit operator bool() const { return answered_; }
    // Ends the connection (when no copy still holds it).
    void release() { held_.reset(); }

private:
    bool answered_ = false;
    std::shared_ptr<void> held_;
};

// Connects to the display server at `name`: an X display such as ":0" or "host:1.0"
// (as an X client does, with the user's authorisation; a server that has not greeted
// within 3 s does not answer), kept open; or a Wayland socket
// name (relative to XDG_RUNTIME_DIR) or path, which answers only when a compositor there
// completes a first round trip (registry and sync) within 3 s, closed at once.
DisplayConnection connectDisplay(DisplayServer server, const QString& name, const QProcessEnvironment& env);

using DisplayProbe = std::function<DisplayConnection(DisplayServer, const QString&, const QProcessEnvironment&)>;

// The folders Qt looks for platform plugins in: QT_QPA_PLATFORM_PLUGIN_PATH, the
// "platforms" folder of each QT_PLUGIN_PATH entry and of Qt's own plugin folder.
QStringList platformPluginFolders(const QProcessEnvironment& env);

// Whether one of `folders` holds the plugin of the platform `name` ("xcb", "wayland",
// "offscreen", ...).
bool hasPlatformPlugin(const QString& name, const QStringList& folders);

// What the command line tells Qt about its platform, read as Qt reads it: "-platform name"
// (taken over QT_QPA_PLATFORM) and the X platform's "-display name" (taken over DISPLAY),
// either also with two dashes. The last of each counts; one that ends the command line,
// without its value, counts not. The values of Qt's other options that take one are no
// options ("-qwindowtitle -display" names a title).
struct PlatformArguments {
    std::optional<QString> platform;
    std::optional<QString> display;
    // Where each -platform Qt takes stands in the arguments (its value right after it).
    QList<qsizetype> platformAt;

    // `arguments` as the process got them, the program first; `env` for the platform Qt
    // starts from (some options take a value only when it is X's).
    static PlatformArguments read(const QStringList& arguments, const QProcessEnvironment& env);
};

// What the desktop application opens its window on, decided from the environment and the
// command line before QApplication exists (Qt aborts the process when no platform it
// tries can start).
struct DisplayCheck {
    // Why no window can open, as one line for people ("no display to open the window on
    // (…)", "no window can open on display \":99\" (…)"); nothing when one can.
    std::optional<QString> missing;
    // Otherwise the platform Qt is to start with (with its options, "vnc:size=800x600").
    QString platform;
    // The display that answered, open until Qt has connected to it.
    DisplayConnection connection;
};

// With a platform named (the -platform argument, else QT_QPA_PLATFORM), its platforms
// (";"-separated) are tried in order; without, Wayland (WAYLAND_DISPLAY) and X, Wayland
// first in a Wayland session other than GNOME's (as Qt orders them), X first otherwise.
// The X display is the -display argument's, else DISPLAY's. A platform needs its plugin
// in `pluginFolders`; xcb and wayland also need their display named and a server that
// answers there (`probe`); platforms that draw without one ("offscreen", "minimal",
// "vnc", ...) need nothing more. The first that has all it needs is chosen.
DisplayCheck checkDisplay(const QProcessEnvironment& env, const QStringList& pluginFolders,
                          const DisplayProbe& probe = connectDisplay, const PlatformArguments& arguments = {});

}  // namespace qn::ui
