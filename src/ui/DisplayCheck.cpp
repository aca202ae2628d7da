#include "ui/DisplayCheck.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace qn::ui {

namespace {

bool isSet(const QProcessEnvironment& env, const char* name) {
    return !env.value(QLatin1String(name)).isEmpty();
}

// A Wayland client without WAYLAND_DISPLAY connects to "wayland-0" in the runtime folder.
bool waylandReachable(const QProcessEnvironment& env) {
    if (isSet(env, "WAYLAND_DISPLAY")) return true;
    const QString runtime = env.value(QStringLiteral("XDG_RUNTIME_DIR"));
    return !runtime.isEmpty() && QFileInfo::exists(QDir(runtime).filePath(QStringLiteral("wayland-0")));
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

}  // namespace

std::optional<QString> missingDisplay(const QProcessEnvironment& env) {
    const QString prefix = QStringLiteral("no display to open the window on (");
    const QString named = env.value(QStringLiteral("QT_QPA_PLATFORM")).trimmed();
    // Qt tries the platforms in order; one that can start is enough. "name:options"
    // passes options to the plugin.
    QStringList platforms;
    for (const QString& entry : named.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString platform = entry.section(QLatin1Char(':'), 0, 0).trimmed();
        if (!platform.isEmpty()) platforms.append(platform);
    }
    if (platforms.isEmpty()) {
        if (isSet(env, "DISPLAY") || isSet(env, "WAYLAND_DISPLAY")) return std::nullopt;
        return prefix + QStringLiteral("neither DISPLAY nor WAYLAND_DISPLAY is set).");
    }
    QStringList missing;
    for (const QString& platform : platforms) {
        const char* variable = variableOf(platform);
        if (!variable) return std::nullopt;
        const bool reachable = platform == QLatin1String("xcb") ? isSet(env, "DISPLAY") : waylandReachable(env);
        if (reachable) return std::nullopt;
        const QString name = QLatin1String(variable);
        if (!missing.contains(name)) missing.append(name);
    }
    return prefix + QStringLiteral("QT_QPA_PLATFORM is \"%1\" but %2).").arg(named, neitherNor(missing));
}

}  // namespace qn::ui
