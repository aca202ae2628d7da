#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include "core/Cancel.h"
#include "core/Error.h"

namespace qn {

// The child ran longer than its time limit and was killed.
class ChildTimeoutError : public Error {
public:
    using Error::Error;
};

struct ChildResult {
    int exitCode = -1;
    bool crashed = false;  // ended by a signal
    QByteArray out;        // standard output, the first kMaxCapture bytes
    QByteArray err;        // standard error, the first kMaxCapture bytes
};

// Where and with what a child runs.
struct ChildSetup {
    // The child's working folder; empty: a private (0700) folder made for the run under
    // the temporary folder and removed with what the child left in it.
    QString workingDirectory;
    // Variables passed on besides the few of childEnvironment().
    QStringList passOn;
    // Variables set for the child, over those passed on (HOME, say).
    QList<QPair<QString, QString>> variables;
};

// Runs `program` (an absolute path) with `arguments`, no shell. The child gets the null
// device as standard input, pipes for its output (read as they fill, so it never stalls;
// bytes beyond kMaxCapture are read and dropped), the reduced environment of
// childEnvironment(), a working folder that is not the application's, and a process
// group of its own, which is killed as a whole when `cancel` fires or `timeLimitMs`
// passes; the child itself ends with the program (setChildSetup()). Runs on the calling
// thread's event loop.
//
// Throws qn::Error when the program cannot be started, ChildTimeoutError, CancelledError.
QCoro::Task<ChildResult> runChild(QString program, QStringList arguments, int timeLimitMs, CancelToken cancel,
                                  ChildSetup setup = {});

inline constexpr qsizetype kMaxCapture = 1024 * 1024;

}  // namespace qn
