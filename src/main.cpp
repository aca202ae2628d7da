#include <QCoreApplication>
#include <QStringList>
#include <QTimer>
#include <QCoro/QCoroTask>
#include <csignal>
#include <cstdio>

#include "app/headless/CommandLine.h"
#include "app/headless/HeadlessMCPServe.h"
#include "core/Files.h"

namespace {

// Runs a headless mode inside the event loop and ends the loop with its status.
QCoro::Task<void> runMode(qn::CommandLine line) {
    int status = 0;
    if (line.mode == qn::CommandLine::Mode::mcpServe) {
        status = co_await qn::HeadlessMCPServe::run();
    } else {
        status = co_await qn::HeadlessMCPServe::runPrompt(line.texts, line.model, line.card);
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
        case qn::CommandLine::Mode::whisperSelfTest:
            // The speech model ships with the audio subsystem, which this build does not
            // have yet: the self-test fails the way it does for a missing model.
            std::fputs("modelFolder: nil\n", stdout);
            std::fputs("FAIL failed(\"Bundled transcription model is missing from the app. Please reinstall.\")\n",
                       stdout);
            std::fflush(stdout);
            return 2;
        case qn::CommandLine::Mode::desktop:
            std::fputs("orvex-note: the desktop application is not part of this build yet.\n"
                       "Run it with --mcp-serve (an MCP server on standard input and output) or with\n"
                       "--run-prompt --text \"...\" (one agent run, summary on standard output).\n",
                       stderr);
            return 1;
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
    return app.exec();
}
