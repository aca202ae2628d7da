// Relaunches itself once through RelaunchHelper and writes what happened to the file
// named by QN_RELAUNCH_LOG: "start", "relaunching", "flush", "returned" and "exit" lines of the first
// instance, "start" and "second" of the relaunched one, each with the pid and the time.
// With --bad-program the relaunch names a program that does not exist.

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QTextStream>

#include "platform/QuitFlush.h"
#include "platform/RelaunchHelper.h"

namespace {

void note(const char* what) {
    QFile f(qEnvironmentVariable("QN_RELAUNCH_LOG"));
    if (!f.open(QIODevice::Append | QIODevice::Text)) return;
    QTextStream(&f) << what << ' ' << QCoreApplication::applicationPid() << ' '
                    << QDateTime::currentMSecsSinceEpoch() << '\n';
}

int starts() {
    QFile f(qEnvironmentVariable("QN_RELAUNCH_LOG"));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return 0;
    int n = 0;
    while (!f.atEnd()) n += f.readLine().startsWith("start ") ? 1 : 0;
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    note("start");
    if (starts() > 1) {
        note("second");
        return 0;
    }
    if (app.arguments().contains(QStringLiteral("--bad-program"))) {
        qn::RelaunchHelper::setProgramForTesting(QStringLiteral("/nonexistent/orvex-note"));
    }
    qn::QuitFlush::installOnAboutToQuit();
    qn::QuitFlush::add(&app, [] { note("flush"); });
    note("relaunching");
    qn::RelaunchHelper::relaunch();
    note("returned");
    const int rc = app.exec();
    note("exit");
    return rc;
}
