// Ends through ProgramEnd::exit(1) while a child that ignores SIGTERM is given its grace,
// under a signal watchdog of one millisecond. The child says "asked" on standard error
// (forwarded) once it has been asked to end: the test signals this program then, and the
// watchdog fires while the program is in its last steps.

#include <QCoreApplication>
#include <QProcess>

#include "core/LiveChildren.h"
#include "core/ProgramEnd.h"
#include "platform/QuitSignals.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qn::QuitSignals quitSignals(1);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"),
                 QStringLiteral("trap 'echo asked >&2' TERM; echo started; while :; do sleep 0.1; done")});
    if (!child.waitForStarted(10000)) return 2;
    qn::LiveChildren::add(child.processId(), false);
    // Its trap is set once it has said so.
    while (!child.canReadLine()) {
        if (!child.waitForReadyRead(10000)) return 2;
    }
    qn::ProgramEnd::exit(1);
}
