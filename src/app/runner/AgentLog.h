#pragma once

#include <QString>

namespace qn {

// The agent log: "<data dir>/logs/agent.log", lines starting "[Agent] ", no time stamps,
// only appended to, never rotated. The file is created with permissions 0600; an
// existing file is set to 0600 the first time this process writes to it. A line that
// cannot be written is dropped without a report. Callable from any thread.
class AgentLog {
public:
    // The process's own log: its path is worked out from the data directory on first use
    // and kept for the rest of the process.
    AgentLog();
    // A log at an explicit path (tests).
    explicit AgentLog(QString path);

    // The path, worked out now when it was not yet.
    QString path() const;

    // Appends `line` and a line feed.
    void write(const QString& line) const;

    // "<data dir>/logs/agent.log" for the current data directory.
    static QString defaultPath();

private:
    QString path_;  // empty: the process-wide default
};

}  // namespace qn
