/*
 * Limits what one source can add to the log by two means that build on each other. repeat() folds
 * a run of equal keys into its first line and a count, and the lines that remain, summaries
 * included, pass through admit(), which spends a budget per time window. The gate's own notices
 * about dropped lines go straight to the log, outside that budget.
 */
#include "mcp/MCPLogGate.h"

#include <utility>

#include "mcp/MCPLog.h"

namespace qn {

MCPLogGate::MCPLogGate(QString logPath, QString source, Limits limits)
    : logPath_(std::move(logPath)), source_(std::move(source)), limits_(limits) {
    clock_.start();
    reportTimer_.setSingleShot(true);
    QObject::connect(&reportTimer_, &QTimer::timeout, [this] { reportRepeats(); });
}

MCPLogGate::~MCPLogGate() {
    close();
}

void MCPLogGate::write(const QString& text) {
    writeAdmitted(text);
}

void MCPLogGate::repeat(const QString& key, const QString& text, std::function<QString(qint64)> summary) {
    // A null key means no run is under way; the test is needed because a null QString compares
    // equal to an empty one.
    if (!runKey_.isNull() && runKey_ == key) {
        ++repeats_;
        if (!reportTimer_.isActive()) reportTimer_.start(limits_.repeatReport);
        return;
    }
    // Has to come before the new key and summary are stored, so that the old count is reported in
    // the old run's words.
    endRun();
    runKey_ = key;
    summary_ = std::move(summary);
    writeAdmitted(text);
}

void MCPLogGate::endRun() {
    reportRepeats();
    runKey_ = QString();
    summary_ = nullptr;
}

void MCPLogGate::close() {
    // Comes first, because the run's summary may itself be dropped and must then be in the count
    // written next.
    endRun();
    reportDropped();
}

bool MCPLogGate::admit() {
    const qint64 now = clock_.elapsed();
    if (windowStart_ < 0 || now - windowStart_ >= qint64(limits_.window.count())) {
        reportDropped();
        windowStart_ = now;
        writtenInWindow_ = 0;
    }
    if (writtenInWindow_ < limits_.linesPerWindow) {
        ++writtenInWindow_;
        return true;
    }
    // With a limit of 100, the 101st line gets here with the counter at 100, writes the notice and
    // moves it to 101, so later lines are only counted. The 101st is dropped too.
    if (writtenInWindow_ == limits_.linesPerWindow) {
        ++writtenInWindow_;
        appendToMCPLog(logPath_,
                       QStringLiteral("'%1' caused more than %2 lines of this log within %3 s; its further "
                                      "lines are dropped and counted")
                           .arg(source_)
                           .arg(limits_.linesPerWindow)
                           .arg(std::chrono::duration_cast<std::chrono::seconds>(limits_.window).count()));
    }
    ++dropped_;
    return false;
}

void MCPLogGate::writeAdmitted(const QString& text) {
    if (admit()) appendToMCPLog(logPath_, text);
}

void MCPLogGate::reportRepeats() {
    reportTimer_.stop();
    if (repeats_ == 0 || !summary_) return;
    const qint64 count = std::exchange(repeats_, 0);
    writeAdmitted(summary_(count));
}

void MCPLogGate::reportDropped() {
    if (dropped_ == 0) return;
    appendToMCPLog(logPath_, QStringLiteral("'%1': %2 more of its lines were dropped")
                                 .arg(source_)
                                 .arg(std::exchange(dropped_, 0)));
}

}  // namespace qn
