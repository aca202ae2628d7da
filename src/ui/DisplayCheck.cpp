#include "ui/DisplayCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QStringList>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "core/TestSeams.h"

namespace qn::ui {

namespace {

// How long a Wayland compositor has to answer the check's first round trip.
constexpr std::chrono::milliseconds kWaylandAnswerWithin{3000};
// How long an X server has to take the check's connection and send its greeting.
constexpr std::chrono::milliseconds kXAnswerWithin{3000};

bool isSet(const QProcessEnvironment& env, const char* name) {
    return !env.value(QLatin1String(name)).isEmpty();
}

QString runtimeSocket(const QProcessEnvironment& env, const QString& name) {
    if (QDir::isAbsolutePath(name)) return name;
    const QString runtime = env.value(QStringLiteral("XDG_RUNTIME_DIR"));
    return runtime.isEmpty() ? QString() : QDir(runtime).filePath(name);
}

// A Wayland client without WAYLAND_DISPLAY connects to "wayland-0" in the runtime folder.
std::optional<QString> waylandName(const QProcessEnvironment& env) {
    if (isSet(env, "WAYLAND_DISPLAY")) return env.value(QStringLiteral("WAYLAND_DISPLAY"));
    const QString fallback = runtimeSocket(env, QStringLiteral("wayland-0"));
    if (!fallback.isEmpty() && QFileInfo::exists(fallback)) return QStringLiteral("wayland-0");
    return std::nullopt;
}

// A connection to the Unix socket at `path` made without waiting (a socket whose
// queue of connections is full refuses at once): its descriptor, or -1.
int connectUnixSocket(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address{};
    if (native.isEmpty() || static_cast<size_t>(native.size()) >= sizeof(address.sun_path)) return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, native.constData(), static_cast<size_t>(native.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void noteCallbackDone(void* data, wl_callback*, uint32_t) {
    *static_cast<bool*>(data) = true;
}

const wl_callback_listener kSyncListener{&noteCallbackDone};

// One round trip on a connection of the check's own: the registry asked for and a sync
// answered, as every Wayland client's first exchange. A socket that accepts and then
// says nothing (or answers with a protocol error) within `within` is no compositor: Qt's
// plugin would wait for it for ever.
bool waylandAnswers(const QString& path, std::chrono::milliseconds within) {
    const int fd = connectUnixSocket(path);
    if (fd < 0) return false;
    wl_display* display = wl_display_connect_to_fd(fd);  // takes the descriptor, even on failure
    if (!display) return false;
    bool done = false;
    wl_registry* registry = wl_display_get_registry(display);
    wl_callback* sync = wl_display_sync(display);
    wl_callback_add_listener(sync, &kSyncListener, &done);
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!done) {
        if (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0) break;
            continue;
        }
        // Two short requests fit any socket buffer; one not yet sent goes at the next turn.
        wl_display_flush(display);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{wl_display_get_fd(display), POLLIN, 0};
        const int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
        if (ready <= 0) {
            wl_display_cancel_read(display);
            if (ready < 0 && errno == EINTR) continue;
            break;
        }
        if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) break;
    }
    const bool answered = done && wl_display_get_error(display) == 0;
    wl_callback_destroy(sync);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return answered;
}

// An X connection to `display`, or null when none was made within `within`: a server
// that takes the connection and never sends its greeting would hold xcb_connect for ever,
// so it runs on a thread of its own, which is left to end by itself (its connection
// closed then) when the answer comes too late. xcb reads the authorisation file from the
// process's own environment, as Qt will.
xcb_connection_t* xcbConnectWithin(const QByteArray& display, std::chrono::milliseconds within) {
    struct Attempt {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        bool abandoned = false;
        xcb_connection_t* connection = nullptr;
    };
    const auto attempt = std::make_shared<Attempt>();
    std::thread([attempt, display] {
        xcb_connection_t* c = xcb_connect(display.constData(), nullptr);
        if (xcb_connection_has_error(c) != 0) {
            xcb_disconnect(c);
            c = nullptr;
        }
        std::lock_guard lock(attempt->mutex);
        if (attempt->abandoned) {
            if (c) xcb_disconnect(c);
        } else {
            attempt->connection = c;
        }
        attempt->done = true;
        attempt->ended.notify_all();
    }).detach();
    std::unique_lock lock(attempt->mutex);
    if (!attempt->ended.wait_for(lock, within, [&] { return attempt->done; })) {
        attempt->abandoned = true;
        return nullptr;
    }
    return attempt->connection;
}

// The display variable a platform plugin needs, or null for one that needs none.
const char* variableOf(const QString& platform) {
    if (platform == QLatin1String("xcb")) return "DISPLAY";
    if (platform.startsWith(QLatin1String("wayland"))) return "WAYLAND_DISPLAY";
    return nullptr;
}

QString neitherNor(const QStringList& names) {
    if (names.size() == 1) return names.first() + QStringLiteral(" is not set");
    if (names.size() == 2) return QStringLiteral("neither %1 nor %2 is set").arg(names[0], names[1]);
    return QStringLiteral("none of %1 is set").arg(names.join(QStringLiteral(", ")));
}

struct Named {
    DisplayServer server;
    QString name;
    friend bool operator==(const Named&, const Named&) = default;
};

QString describe(const Named& d) {
    return (d.server == DisplayServer::x11 ? QStringLiteral("display \"") : QStringLiteral("Wayland display \"")) +
           d.name + QLatin1Char('"');
}

// A display that was named but cannot take the window.
struct Refusal {
    Named display;
    bool noPlugin = false;  // else nothing answered there
};

QString reasonOf(const Refusal& r) {
    if (r.noPlugin) {
        return r.display.server == DisplayServer::x11 ? QStringLiteral("Qt's X11 platform plugin (xcb) is not installed")
                                                      : QStringLiteral("Qt's Wayland platform plugin is not installed");
    }
    return r.display.server == DisplayServer::x11 ? QStringLiteral("no X server answers there")
                                                  : QStringLiteral("no Wayland compositor answers there");
}

// The displays named, none of which can take the window.
QString refused(const QList<Refusal>& refusals) {
    QStringList names;
    QStringList reasons;
    bool x11 = false;
    bool wayland = false;
    bool plugin = false;
    for (const Refusal& r : refusals) {
        names.append(describe(r.display));
        reasons.append(reasonOf(r));
        (r.display.server == DisplayServer::x11 ? x11 : wayland) = true;
        plugin = plugin || r.noPlugin;
    }
    const QString start = QStringLiteral("no window can open on ");
    if (plugin || reasons.size() == 1) {
        QStringList each;
        for (qsizetype i = 0; i < names.size(); ++i) each.append(names[i] + QStringLiteral(" (") + reasons[i] + QLatin1Char(')'));
        return start + each.join(QStringLiteral(" nor on ")) + QLatin1Char('.');
    }
    const QString who = x11 && wayland ? QStringLiteral("nothing answers there")
                        : x11          ? QStringLiteral("no X server answers there")
                                       : QStringLiteral("no Wayland compositor answers there");
    return start + names.join(QStringLiteral(" nor on ")) + QStringLiteral(" (") + who + QStringLiteral(").");
}

// Qt's own order when no platform is named: Wayland first in a Wayland session, except
// on GNOME, whose windows Qt opens through X.
bool waylandFirst(const QProcessEnvironment& env) {
    if (env.value(QStringLiteral("XDG_SESSION_TYPE")) != QLatin1String("wayland")) return false;
    const QString desktops = env.value(QStringLiteral("XDG_CURRENT_DESKTOP")) + QLatin1Char(' ') +
                             env.value(QStringLiteral("XDG_SESSION_DESKTOP"));
    return !desktops.contains(QLatin1String("gnome"), Qt::CaseInsensitive);
}

QString pluginName(DisplayServer server) {
    return server == DisplayServer::x11 ? QStringLiteral("xcb") : QStringLiteral("wayland");
}

QString quotedNames(const QStringList& names) {
    QStringList quoted;
    for (const QString& n : names) quoted.append(QLatin1Char('"') + n + QLatin1Char('"'));
    return quoted.join(QStringLiteral(" nor "));
}

// Qt's option in its one- or two-dash form ("--platform" is "-platform").
QString optionOf(const QString& argument) {
    return argument.startsWith(QLatin1String("--")) ? argument.mid(1) : argument;
}

// The X display Qt's xcb platform opens: the -display argument's (an empty one is
// DISPLAY's, as Xlib takes it), else DISPLAY's; nothing when neither names one.
std::optional<Named> xDisplay(const QProcessEnvironment& env, const PlatformArguments& arguments) {
    if (arguments.display && !arguments.display->isEmpty()) return Named{DisplayServer::x11, *arguments.display};
    if (isSet(env, "DISPLAY")) return Named{DisplayServer::x11, env.value(QStringLiteral("DISPLAY"))};
    return std::nullopt;
}

}  // namespace

PlatformArguments PlatformArguments::read(const QStringList& arguments, const QProcessEnvironment& env) {
    PlatformArguments out;
    // Qt's first pass, before it loads a platform: its own options, each with a value
    // after it; -geometry, -title and -icon only while the platform so far is X's.
    static const QStringList withValue = {QStringLiteral("-platformpluginpath"), QStringLiteral("-platformtheme"),
                                          QStringLiteral("-qwindowgeometry"), QStringLiteral("-qwindowtitle"),
                                          QStringLiteral("-qwindowicon")};
    static const QStringList withValueOnX = {QStringLiteral("-geometry"), QStringLiteral("-title"), QStringLiteral("-icon")};
    QString platform = env.value(QStringLiteral("QT_QPA_PLATFORM"));
    if (platform.isEmpty()) platform = waylandFirst(env) ? QStringLiteral("wayland;xcb") : QStringLiteral("xcb");
    QStringList rest;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (!argument.startsWith(QLatin1Char('-'))) {
            rest.append(argument);
            continue;
        }
        const QString option = optionOf(argument);
        const bool onX = platform.startsWith(QLatin1String("xcb"));
        if (option == QLatin1String("-platform")) {
            if (i + 1 < arguments.size()) out.platformAt.append(i);
            if (++i < arguments.size()) out.platform = platform = arguments[i];
        } else if (withValue.contains(option) || (onX && withValueOnX.contains(option))) {
            ++i;
        } else {
            rest.append(argument);
        }
    }
    // The X platform's pass over what is left.
    static const QStringList xWithValue = {QStringLiteral("-display"), QStringLiteral("-name"), QStringLiteral("-visual")};
    for (qsizetype i = 0; i + 1 < rest.size(); ++i) {
        const QString option = optionOf(rest[i]);
        if (!xWithValue.contains(option)) continue;
        ++i;
        if (option == QLatin1String("-display")) out.display = rest[i];
    }
    return out;
}

DisplayConnection DisplayConnection::answered() {
    DisplayConnection c;
    c.answered_ = true;
    return c;
}

DisplayConnection DisplayConnection::holding(std::function<void()> close) {
    DisplayConnection c = answered();
    c.held_ = std::shared_ptr<void>(nullptr, [close = std::move(close)](void*) {
        if (close) close();
    });
    return c;
}

DisplayConnection connectDisplay(DisplayServer server, const QString& name, const QProcessEnvironment& env) {
    if (server == DisplayServer::wayland) {
        const QString path = runtimeSocket(env, name);
        return !path.isEmpty() && waylandAnswers(path, kWaylandAnswerWithin) ? DisplayConnection::answered()
                                                                               : DisplayConnection();
    }
    xcb_connection_t* connection = xcbConnectWithin(name.toLocal8Bit(), kXAnswerWithin);
    if (!connection) return {};
    return DisplayConnection::holding([connection] { xcb_disconnect(connection); });
}

QStringList platformPluginFolders(const QProcessEnvironment& env) {
#ifdef QN_TEST_SEAMS
    // Tests name the one folder that holds the platform plugins.
    if (env.contains(QStringLiteral("QN_TEST_PLATFORM_PLUGINS"))) return {env.value(QStringLiteral("QN_TEST_PLATFORM_PLUGINS"))};
#endif
    QStringList folders;
    const QString platformPath = env.value(QStringLiteral("QT_QPA_PLATFORM_PLUGIN_PATH"));
    if (!platformPath.isEmpty()) folders.append(platformPath);
    for (const QString& path : env.value(QStringLiteral("QT_PLUGIN_PATH")).split(QDir::listSeparator(), Qt::SkipEmptyParts))
        folders.append(QDir(path).filePath(QStringLiteral("platforms")));
    folders.append(QDir(QLibraryInfo::path(QLibraryInfo::PluginsPath)).filePath(QStringLiteral("platforms")));
    return folders;
}

bool hasPlatformPlugin(const QString& name, const QStringList& folders) {
    const QString platform = name.trimmed().toLower();
    if (platform.isEmpty() || platform.contains(QLatin1Char('/'))) return false;
    // "wayland" is served by the generic and the EGL client plugin alike.
    const QStringList files = platform == QLatin1String("wayland")
                                  ? QStringList{QStringLiteral("libqwayland-generic.so"), QStringLiteral("libqwayland-egl.so")}
                                  : QStringList{QStringLiteral("libq") + platform + QStringLiteral(".so")};
    for (const QString& folder : folders) {
        for (const QString& file : files) {
            if (QFileInfo(QDir(folder).filePath(file)).isFile()) return true;
        }
    }
    return false;
}

DisplayCheck checkDisplay(const QProcessEnvironment& env, const QStringList& pluginFolders, const DisplayProbe& probe,
                          const PlatformArguments& arguments) {
    const QString prefix = QStringLiteral("no display to open the window on (");
    // The -platform argument takes over QT_QPA_PLATFORM, as in Qt.
    const bool platformArgument = arguments.platform && !arguments.platform->trimmed().isEmpty();
    const QString named = platformArgument ? arguments.platform->trimmed()
                                           : env.value(QStringLiteral("QT_QPA_PLATFORM")).trimmed();
    const QString namedBy = platformArgument ? QStringLiteral("-platform") : QStringLiteral("QT_QPA_PLATFORM");
    const std::optional<Named> x = xDisplay(env, arguments);
    // Qt tries the platforms in order; one that can start is enough. "name:options"
    // passes options to the plugin.
    QStringList platforms;
    for (const QString& entry : named.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        if (!entry.section(QLatin1Char(':'), 0, 0).trimmed().isEmpty()) platforms.append(entry.trimmed());
    }
    QList<Refusal> refusals;
    QList<Named> asked;
    // The display answers: the check is done.
    auto tryDisplay = [&](const QString& platform, const Named& d, DisplayCheck& out) {
        if (asked.contains(d)) return false;
        asked.append(d);
        DisplayConnection connection = probe(d.server, d.name, env);
        if (!connection) {
            refusals.append({d, false});
            return false;
        }
        out.platform = platform;
        out.connection = std::move(connection);
        return true;
    };

    DisplayCheck check;
    if (platforms.isEmpty()) {
        QList<Named> displays;
        if (x) displays.append(*x);
        if (isSet(env, "WAYLAND_DISPLAY")) {
            const Named wayland{DisplayServer::wayland, env.value(QStringLiteral("WAYLAND_DISPLAY"))};
            if (waylandFirst(env)) displays.prepend(wayland);
            else displays.append(wayland);
        }
        if (displays.isEmpty()) {
            check.missing = prefix + QStringLiteral("neither DISPLAY nor WAYLAND_DISPLAY is set).");
            return check;
        }
        for (const Named& d : std::as_const(displays)) {
            if (!hasPlatformPlugin(pluginName(d.server), pluginFolders)) {
                refusals.append({d, true});
                continue;
            }
            if (tryDisplay(pluginName(d.server), d, check)) return check;
        }
        check.missing = refused(refusals);
        return check;
    }

    QStringList missingVariables;
    QStringList withoutPlugin;
    for (const QString& platform : std::as_const(platforms)) {
        const QString name = platform.section(QLatin1Char(':'), 0, 0).trimmed();
        if (!hasPlatformPlugin(name, pluginFolders)) {
            if (!withoutPlugin.contains(name)) withoutPlugin.append(name);
            continue;
        }
        const char* variable = variableOf(name.toLower());
        if (!variable) {
            check.platform = platform;
            return check;
        }
        std::optional<Named> display;
        if (name.toLower() == QLatin1String("xcb")) {
            display = x;
        } else if (const std::optional<QString> wayland = waylandName(env)) {
            display = Named{DisplayServer::wayland, *wayland};
        }
        if (!display) {
            const QString missing = QLatin1String(variable);
            if (!missingVariables.contains(missing)) missingVariables.append(missing);
            continue;
        }
        if (tryDisplay(platform, *display, check)) return check;
    }
    if (!refusals.isEmpty()) {
        check.missing = refused(refusals);
    } else if (!missingVariables.isEmpty()) {
        check.missing = prefix + QStringLiteral("%1 is \"%2\" but %3).").arg(namedBy, named, neitherNor(missingVariables));
    } else {
        check.missing = prefix + QStringLiteral("%1 is \"%2\" but Qt has no platform plugin %3).")
                                     .arg(namedBy, named, quotedNames(withoutPlugin));
    }
    return check;
}

}  // namespace qn::ui
