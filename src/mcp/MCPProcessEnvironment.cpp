/*
 * Puts together the search path for server processes and tells from the environment whether this
 * process was itself started as such a server.
 */
#include "mcp/MCPProcessEnvironment.h"

#include <QDir>
#include <QStringList>

namespace qn {

QString MCPProcessEnvironment::curatedPATH(const std::optional<QString>& currentPath,
                                           const std::optional<QString>& nodeVersion) {
    const QStringList base = {QStringLiteral("/usr/bin"), QStringLiteral("/bin"), QStringLiteral("/usr/sbin"),
                              QStringLiteral("/sbin")};
    const QString home = QDir::homePath();
    const QStringList extra = {
        QStringLiteral("/opt/homebrew/bin"),
        QStringLiteral("/opt/homebrew/sbin"),
        QStringLiteral("/usr/local/bin"),
        QStringLiteral("/usr/local/sbin"),
        home + QStringLiteral("/.nvm/versions/node/") + nodeVersion.value_or(QString()) + QStringLiteral("/bin"),
        home + QStringLiteral("/.volta/bin"),
    };
    QStringList entries = base;
    if (currentPath) {
        for (const QString& entry : currentPath->split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
            // Filtered against both fixed lists, so "/a::/bin" adds only "/a", and a directory
            // from the later list keeps its place at the end.
            if (!base.contains(entry) && !extra.contains(entry)) entries.append(entry);
        }
    }
    entries.append(extra);
    return entries.join(QLatin1Char(':'));
}

bool MCPProcessEnvironment::startedByHost() {
    // A variable that is set but empty counts as not set.
    return !qEnvironmentVariableIsEmpty(kHostVariable);
}

}  // namespace qn
