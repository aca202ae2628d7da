/*
 * Starts a detached second instance of the program and then quits this one, once pending edits are
 * flushed; the program, arguments and quit delay come from one shared set of values.
 */
#include "platform/RelaunchHelper.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>
#include <QtGlobal>

#include "platform/QuitFlush.h"

namespace qn {

namespace {

struct Seams {
    // Empty means the running executable, as relaunch() resolves it.
    QString program;
    QStringList arguments;
    int quitDelayMs = 500;
};

Seams& seams() {
    static Seams s;
    return s;
}

}  // namespace

#ifdef QN_TEST_SEAMS
void RelaunchHelper::setProgramForTesting(const QString& program, const QStringList& arguments) {
    seams().program = program;
    seams().arguments = arguments;
}

void RelaunchHelper::setQuitDelayMsForTesting(int ms) { seams().quitDelayMs = ms; }
#endif

int RelaunchHelper::quitDelayMs() { return seams().quitDelayMs; }

void RelaunchHelper::relaunch() {
    // The new instance reads the notebook at its start: what the views still hold
    // must be stored before it starts.
    QuitFlush::flushAndWait(QuitFlush::waitMs());
    const QString program =
        seams().program.isEmpty() ? QCoreApplication::applicationFilePath() : seams().program;
    QProcess child;
    child.setProgram(program);
    child.setArguments(seams().arguments);
    // Detached, so the child outlives both this local QProcess and the process itself.
    if (!child.startDetached()) {
        qWarning("RelaunchHelper: failed to spawn %s: %s", qUtf8Printable(program),
                 qUtf8Printable(child.errorString()));
    }
    // Returns at once; the quit comes from the event loop, 500 ms later by default, and is dropped
    // if the application object goes first.
    QTimer::singleShot(seams().quitDelayMs, QCoreApplication::instance(), [] { QCoreApplication::quit(); });
}

}  // namespace qn
