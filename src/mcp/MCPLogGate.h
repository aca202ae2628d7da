#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>

namespace qn {

// The dated lines that one server's transport writes to the MCP log (appendToMCPLog),
// held within bounds whatever the server does:
// - a line the server can cause again and again (a request left unanswered, a text it
//   wrote that was dropped) is written once for a run of lines of the same key; the rest
//   of the run is counted, and its summary ("… N more …") is written when the run ends
//   (a repeated line of another key, endRun(), close()) or, while it goes on, once per
//   `repeatReport`; other lines written meanwhile do not end it;
// - at most `linesPerWindow` lines are written within each `window`; then one line says
//   that the server's further lines are dropped, and the number dropped is written when
//   the next window begins or at close().
// Used on the thread that creates it (its timer runs there).
class MCPLogGate {
public:
    struct Limits {
        int linesPerWindow = 100;
        std::chrono::milliseconds window = std::chrono::hours(1);
        std::chrono::milliseconds repeatReport = std::chrono::minutes(1);
    };

    // `source` names the server in the gate's own lines (the program as configured).
    MCPLogGate(QString logPath, QString source, Limits limits);
    ~MCPLogGate();
    MCPLogGate(const MCPLogGate&) = delete;
    MCPLogGate& operator=(const MCPLogGate&) = delete;

    // Writes a line (within the budget; a run of repeats goes on across it).
    void write(const QString& text);
    // Writes `text` when it starts a run of `key`; counts it when it continues one. The
    // summary of the run is summary(count of lines counted since the last report).
    void repeat(const QString& key, const QString& text, std::function<QString(qint64)> summary);
    // Ends the run of repeats under way, writing its summary when lines were counted.
    void endRun();
    // Writes what is counted (the run's summary, the number of dropped lines). The gate
    // can be used again after it.
    void close();

private:
    bool admit();
    void writeAdmitted(const QString& text);
    void reportRepeats();
    void reportDropped();

    QString logPath_;
    QString source_;
    Limits limits_;
    QElapsedTimer clock_;
    qint64 windowStart_ = -1;
    int writtenInWindow_ = 0;
    qint64 dropped_ = 0;
    QString runKey_;
    qint64 repeats_ = 0;
    std::function<QString(qint64)> summary_;
    QTimer reportTimer_;
};

}  // namespace qn
