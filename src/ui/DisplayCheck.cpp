#include "ui/DisplayCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstring>

namespace qn::ui {

namespace {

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

bool unixSocketAnswers(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address{};
    if (native.isEmpty() || static_cast<size_t>(native.size()) >= sizeof(address.sun_path)) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, native.constData(), static_cast<size_t>(native.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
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
};

QString describe(const Named& d) {
    return (d.server == DisplayServer::x11 ? QStringLiteral("display \"") : QStringLiteral("Wayland display \"")) +
           d.name + QLatin1Char('"');
}

// The displays named, none of which answered.
QString silent(const QList<Named>& displays) {
    QStringList names;
    bool x11 = false;
    bool wayland = false;
    for (const Named& d : displays) {
        names.append(describe(d));
        (d.server == DisplayServer::x11 ? x11 : wayland) = true;
    }
    const QString who = x11 && wayland ? QStringLiteral("nothing answers there")
                        : x11          ? QStringLiteral("no X server answers there")
                                       : QStringLiteral("no Wayland compositor answers there");
    return QStringLiteral("no window can open on ") + names.join(QStringLiteral(" nor on ")) + QStringLiteral(" (") +
           who + QStringLiteral(").");
}

}  // namespace

bool displayAnswers(DisplayServer server, const QString& name, const QProcessEnvironment& env) {
    if (server == DisplayServer::wayland) {
        const QString path = runtimeSocket(env, name);
        return !path.isEmpty() && unixSocketAnswers(path);
    }
    // xcb reads the authorisation file from the process's own environment, as Qt will.
    const QByteArray display = name.toLocal8Bit();
    xcb_connection_t* connection = xcb_connect(display.constData(), nullptr);
    const bool answers = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return answers;
}

std::optional<QString> missingDisplay(const QProcessEnvironment& env, const DisplayProbe& answers) {
    const QString prefix = QStringLiteral("no display to open the window on (");
    const QString named = env.value(QStringLiteral("QT_QPA_PLATFORM")).trimmed();
    // Qt tries the platforms in order; one that can start is enough. "name:options"
    // passes options to the plugin.
    QStringList platforms;
    for (const QString& entry : named.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString platform = entry.section(QLatin1Char(':'), 0, 0).trimmed();
        if (!platform.isEmpty()) platforms.append(platform);
    }
    QList<Named> candidates;
    auto add = [&candidates](DisplayServer server, const QString& name) {
        for (const Named& d : std::as_const(candidates)) {
            if (d.server == server && d.name == name) return;
        }
        candidates.append({server, name});
    };
    QStringList missing;
    if (platforms.isEmpty()) {
        if (isSet(env, "DISPLAY")) add(DisplayServer::x11, env.value(QStringLiteral("DISPLAY")));
        if (isSet(env, "WAYLAND_DISPLAY")) add(DisplayServer::wayland, env.value(QStringLiteral("WAYLAND_DISPLAY")));
        if (candidates.isEmpty()) return prefix + QStringLiteral("neither DISPLAY nor WAYLAND_DISPLAY is set).");
    } else {
        for (const QString& platform : platforms) {
            const char* variable = variableOf(platform);
            if (!variable) return std::nullopt;
            if (platform == QLatin1String("xcb")) {
                if (isSet(env, "DISPLAY")) {
                    add(DisplayServer::x11, env.value(QStringLiteral("DISPLAY")));
                    continue;
                }
            } else if (const std::optional<QString> wayland = waylandName(env)) {
                add(DisplayServer::wayland, *wayland);
                continue;
            }
            const QString name = QLatin1String(variable);
            if (!missing.contains(name)) missing.append(name);
        }
    }
    for (const Named& d : std::as_const(candidates)) {
        if (answers(d.server, d.name, env)) return std::nullopt;
    }
    if (!candidates.isEmpty()) return silent(candidates);
    return prefix + QStringLiteral("QT_QPA_PLATFORM is \"%1\" but %2).").arg(named, neitherNor(missing));
}

}  // namespace qn::ui
