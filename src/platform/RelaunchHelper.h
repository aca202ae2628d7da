#pragma once

#include <QString>
#include <QStringList>

#include "core/TestSeams.h"

namespace qn {

// Starts a fresh instance of the running program and ends this one shortly after; used
// where a newly granted permission takes effect only in a new process.
class RelaunchHelper {
public:
    // Lets views flush pending edits, starts applicationFilePath() detached (without
    // arguments: the desktop application), and quits the application 0.5 s later,
    // also when the start failed (which is logged). Returns at once.
    static void relaunch();

#ifdef QN_TEST_SEAMS
    // Tests: the program started (empty: the running one) and its arguments, and the
    // delay before quitting.
    static void setProgramForTesting(const QString& program, const QStringList& arguments = {});
    static void setQuitDelayMsForTesting(int ms);
#endif
    // The delay before quitting (500 ms).
    static int quitDelayMs();
};

}  // namespace qn
