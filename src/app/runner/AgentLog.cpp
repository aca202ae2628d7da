/*
 * Appends lines to the agent log: write() resolves the target, restricts a file already there,
 * then appends.
 */
#include "app/runner/AgentLog.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <mutex>

#include "config/Config.h"
#include "core/Files.h"

namespace qn {

namespace {

QString processLogPath() {
    static const QString path = AgentLog::defaultPath();
    return path;
}

// Sets an existing file to owner-only once per path and process.
void tightenOnce(const QString& path) {
    static std::mutex mutex;
    static QSet<QString> done;
    // Every AgentLog in the process shares the set, so the lock covers both the lookup and the
    // insert.
    std::lock_guard lock(mutex);
    if (done.contains(path)) return;
    // Recorded before the file is checked: a path with no file yet, or whose permission change
    // fails, is not tried again.
    done.insert(path);
    if (QFile::exists(path)) QFile::setPermissions(path, kPrivateFile);
}

}  // namespace

AgentLog::AgentLog() = default;

AgentLog::AgentLog(QString path) : path_(std::move(path)) {}

QString AgentLog::defaultPath() {
    return QDir(Config::dataDir()).filePath(QStringLiteral("logs/agent.log"));
}

// An explicit but empty path also selects the process-wide default.
QString AgentLog::path() const { return path_.isEmpty() ? processLogPath() : path_; }

void AgentLog::write(const QString& line) const {
    const QString target = path();
    tightenOnce(target);
    appendPrivateLogLine(target, line);
}

}  // namespace qn
