#include <QApplication>
#include <QCoreApplication>
#include <QStringList>
#include <QTimer>
#include <QCoro/QCoroTask>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "app/headless/CommandLine.h"
#include "app/headless/HeadlessMCPServe.h"
#include "core/Files.h"
#include "speech/WhisperEngine.h"
#include "speech/WhisperSelfTest.h"
#include "ui/DesktopApp.h"
#include "ui/DisplayCheck.h"

namespace {

// Runs a headless mode inside the event loop and ends the loop with its status.
QCoro::Task<void> runMode(qn::CommandLine line) {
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
        status = co_await qn::HeadlessMCPServe::runPrompt(line.texts, line.model, line.card);
    }
    QCoreApplication::exit(status);
}

// The desktop application. Without a display QApplication would abort: say so instead.
int runDesktop(int argc, char** argv) {
    if (const std::optional<QString> why = qn::ui::missingDisplay(QProcessEnvironment::systemEnvironment())) {
        const QString text = QStringLiteral("orvex-note: ") + *why +
                             QStringLiteral("\nStart it from a desktop session, or use --mcp-serve or --run-prompt "
                                            "without a display.\n");
        std::fputs(text.toLocal8Bit().constData(), stderr);
        return 1;
    }
    qn::usePrivateUmask();  // the notebook is the user's alone, as in the headless modes
    std::signal(SIGPIPE, SIG_IGN);  // a closed pipe to an MCP server must not kill the window
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("orvex-note"));
    QCoreApplication::setApplicationName(QStringLiteral("orvex-note"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Orvex Razi"));
    QGuiApplication::setDesktopFileName(QStringLiteral("orvex-note"));
    return qn::ui::DesktopApp::run(app);
}

}  // namespace

int main(int argc, char** argv) {
    QStringList args;
    args.reserve(argc);
    for (int i = 0; i < argc; ++i) args.append(QString::fromLocal8Bit(argv[i]));
    const qn::CommandLine line = qn::CommandLine::parse(args);

    switch (line.mode) {
        case qn::CommandLine::Mode::desktop:
            return runDesktop(argc, argv);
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
    QTimer::singleShot(0, &app, [line] { runMode(line); });
    const int status = app.exec();
    // The mode has ended: its replies are written and its notebook is closed. A platform
    // call still waiting on another thread (a Secret Service that has not answered yet)
    // must not hold the exit, so the process ends here, without the global clean-up
    // that would wait for that call.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
