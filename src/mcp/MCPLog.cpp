#include "mcp/MCPLog.h"

#include <QFile>
#include <QSet>
#include <mutex>

#include "config/Config.h"
#include "core/Clock.h"
#include "core/Files.h"

namespace qn {

QString defaultMCPLogPath() {
    return Config::dataDir() + QStringLiteral("/logs/mcp.log");
}

void appendToMCPLog(const QString& logPath, const QString& text) {
    if (logPath.isEmpty()) return;
    const QString stamp = Clock::now().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    appendPrivateLogLine(logPath, QLatin1Char('[') + stamp + QStringLiteral(" +0000] ") + text);
}

void mcpLog(const QString& logPath, const QString& text) {
    if (logPath.isEmpty()) return;
    {
        static std::mutex mutex;
        static QSet<QString> prepared;
        std::lock_guard lock(mutex);
        if (!prepared.contains(logPath)) {
            prepared.insert(logPath);
            if (QFile::exists(logPath)) QFile::setPermissions(logPath, kPrivateFile);
        }
    }
    appendPrivateLogLine(logPath, QStringLiteral("[ExternalMCP] ") + text);
}

}  // namespace qn
