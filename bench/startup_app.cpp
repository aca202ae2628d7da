// The desktop application of orvex-note (the same start as the program's desktop mode)
// with the start-up benchmark's probe: "first-paint" on standard output once the main
// window has painted, and answers to "ping", "activate" and "cards" on standard input
// (startup_probe.h). The program users run has no such probe.
#include "startup_probe.h"
#include "ui/DesktopApp.h"
#include "ui/MainWindow.h"

int main(int argc, char** argv) {
    return qn::ui::DesktopApp::main(argc, argv, [](qn::ui::DesktopApp& app, qn::ui::MainWindow& window) {
        QObject::connect(&window, &qn::ui::MainWindow::firstPainted, &window, &qn::bench::StartupProbe::firstPaint);
        new qn::bench::StartupProbe(app.store(), &app);
    });
}
