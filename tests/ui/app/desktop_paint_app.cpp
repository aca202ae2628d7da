// orvex-note's desktop mode (the program's own start, DesktopApp::main) that prints
// "first-paint" on standard output once the main window has painted: the desktop
// process tests start it to see the window paint, which the program itself never reports.
#include <QObject>
#include <cstdio>

#include "ui/DesktopApp.h"
#include "ui/MainWindow.h"

int main(int argc, char** argv) {
    return qn::ui::DesktopApp::main(argc, argv, [](qn::ui::DesktopApp&, qn::ui::MainWindow& window) {
        QObject::connect(&window, &qn::ui::MainWindow::firstPainted, &window, [] {
            std::fputs("first-paint\n", stdout);
            std::fflush(stdout);
        });
    });
}
