#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QStringList>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <functional>

#include "app/headless/CommandLine.h"
#include "app/headless/HeadlessMCPServe.h"
#include "core/Files.h"
#include "core/ProgramEnd.h"
#include "platform/QuitFlush.h"
#include "platform/QuitSignals.h"
#include "speech/WhisperEngine.h"
#include "speech/WhisperSelfTest.h"
#include "ui/DesktopApp.h"

namespace {

// The name of a signal that asks the program to end.
QString signalName(int signal) {
    switch (signal) {
        case SIGTERM:
            return QStringLiteral("SIGTERM");
        case SIGHUP:
            return QStringLiteral("SIGHUP");
        case SIGINT:
            return QStringLiteral("SIGINT");
        default:
            return QStringLiteral("signal %1").arg(signal);
    }
}

// Runs a headless mode inside the event loop and ends the loop with its status.
QCoro::Task<void> runMode(qn::CommandLine line, qn::PromptRunEnd promptEnd) {
    int status = 0;
    if (line.mode == qn::CommandLine::Mode::whisperSelfTest) {
        // Named, not a temporary inside co_await (GCC 12 destroys those twice).
        std::function<void(const QString&)> printLine = [](const QString& text) {
            std::fputs((text + u'\n').toLocal8Bit().constData(), stdout);
            std::fflush(stdout);
        };
        status = co_await qn::runWhisperSelfTest(line.audioPath, qn::WhisperEngine::shared(), std::move(printLine));
    } else if (line.mode == qn::CommandLine::Mode::mcpServe) {
        status = co_await qn::HeadlessMCPServe::run();
    } else {
        status =
            co_await qn::HeadlessMCPServe::runPrompt(line.texts, line.model, line.card, std::move(promptEnd));
    }
    QCoreApplication::exit(status);
}

}  // namespace

int main(int argc, char** argv) {
    QStringList args;
    args.reserve(argc);
    for (int i = 0; i < argc; ++i) args.append(QString::fromLocal8Bit(argv[i]));
    const qn::CommandLine line = qn::CommandLine::parse(args);

    switch (line.mode) {
        case qn::CommandLine::Mode::desktop:
            return qn::ui::DesktopApp::main(argc, argv);
        case qn::CommandLine::Mode::whisperSelfTest:
        case qn::CommandLine::Mode::mcpServe:
        case qn::CommandLine::Mode::runPrompt:
            break;
    }

    // The notebook, its logs and settings are the user's alone, whatever umask the
    // shell had; child processes get the user's umask back.
    qn::usePrivateUmask();

    // A reader that went away must not kill the process in the middle of a database
    // write: writes to a closed pipe fail with EPIPE instead.
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("orvex-note"));
    QCoreApplication::setApplicationName(QStringLiteral("orvex-note"));
    // SIGTERM, SIGHUP or SIGINT end the mode once the card saves still held back are
    // written (a bounded wait), as the desktop program's Quit does. The prompt runner ends
    // its own way: it starts nothing more and waits, as long, for what its turns stored.
    // Both bounds count from the signal's arrival, however late the main thread sees it
    // (QuitSignals::endDeadline, as in the desktop mode), and the watchdog leaves room
    // after the wait for the child programs' grace.
    qn::QuitSignals quitSignals(qn::QuitFlush::signalWatchdogMs());
    qn::PromptRunEnd promptEnd;
    QObject::connect(&quitSignals, &qn::QuitSignals::received, &app,
                     [mode = line.mode, promptEnd](int signal) mutable {
                         const QDeadlineTimer deadline = qn::QuitSignals::endDeadline();
                         if (mode == qn::CommandLine::Mode::runPrompt)
                             promptEnd.request(signalName(signal), deadline);
                         else
                             qn::QuitFlush::endNow(0, deadline);
                     });
    QTimer::singleShot(0, &app, [line, promptEnd] { runMode(line, promptEnd); });
    const int status = qn::QuitFlush::endStatus(app.exec());
    // The mode has ended: its replies are written and its notebook is closed.
    qn::ProgramEnd::exit(status);
}
