#include <QDir>
#include <QFileInfo>
#include <pwd.h>
#include <unistd.h>

#include "config/Config.h"
#include "config/FileMoves.h"

namespace qn {
namespace {

QString homeDirectory() {
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty()) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) {
        return QFile::decodeName(pw->pw_dir);
    }
    return QDir::homePath();
}

// The per-user application data directory of the XDG base directory rules.
QString xdgDataHome() {
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    // Relative values are invalid by the XDG rules and are ignored.
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return xdg;
    return homeDirectory() + QStringLiteral("/.local/share");
}

// Runs the two legacy moves of one directory family and returns the current path.
QString withLegacyMoves(const QString& base, const QString& current, const QString& previous,
                        const QString& oldest) {
    const QString result = base + u'/' + current;
    const QString prev = base + u'/' + previous;
    config_detail::moveIfTargetFree(base + u'/' + oldest, prev);
    config_detail::moveIfTargetFree(prev, result);
    return result;
}

}  // namespace

QString Config::configDir() {
    return withLegacyMoves(homeDirectory(), QStringLiteral(".config/orvex-note"),
                           QStringLiteral(".config/orvex-office"), QStringLiteral(".config/voziruridada"));
}

QString Config::dataDir() {
    const QString overridden = qEnvironmentVariable("QN_DATA_DIR");
    if (!overridden.isEmpty()) {
        // Taken as given (no trimming, no "~" expansion); relative to the working directory.
        const QString path = QDir::isAbsolutePath(overridden) ? overridden : QDir::currentPath() + u'/' + overridden;
        QDir().mkpath(path);  // a failure shows up at the caller's first write
        return path;
    }
    return withLegacyMoves(xdgDataHome(), QStringLiteral("orvex-note"), QStringLiteral("orvex-office"),
                           QStringLiteral("voziruridada"));
}

QString Config::blobDir() { return QDir(dataDir()).filePath(QStringLiteral("blobs")); }

}  // namespace qn
