// orvex-note's desktop mode (the program's own start, DesktopApp::main) with a typist: it
// makes a new card and, once the card's text is on screen, prints "ready"; for each line
// "type TEXT" on standard input it types TEXT into that text, key by key as a keyboard
// sends them, and prints "typed". The desktop process tests type into it, then end the
// process as a desktop session does (SIGTERM, SIGHUP, SIGINT).
#include <QPointer>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

#include "app/store/AppStore.h"
#include "ui/DesktopApp.h"
#include "ui/MainWindow.h"
#include "ui/editor/QNTextView.h"

namespace {

void say(const char* line) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void typeFromInput(QPointer<qn::ui::QNTextView> view) {
    auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, view);
    auto pending = std::make_shared<QByteArray>();
    QObject::connect(input, &QSocketNotifier::activated, view, [view, input, pending] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input->setEnabled(false);
            return;
        }
        pending->append(buffer, n);
        for (qsizetype end = pending->indexOf('\n'); end >= 0; end = pending->indexOf('\n')) {
            const QByteArray line = pending->left(end);
            pending->remove(0, end + 1);
            if (!line.startsWith("type ") || !view) continue;
            view->setFocus();
            QTest::keyClicks(view, QString::fromUtf8(line.mid(5)));
            say("typed");
        }
    });
}

}  // namespace

int main(int argc, char** argv) {
    return qn::ui::DesktopApp::main(argc, argv, [](qn::ui::DesktopApp& app, qn::ui::MainWindow& window) {
        app.store().setHasCompletedOnboarding(true);
        app.store().newCard();
        auto* look = new QTimer(&window);
        look->setInterval(20);
        QObject::connect(look, &QTimer::timeout, &window, [&window, look] {
            auto* view = window.findChild<qn::ui::QNTextView*>();
            if (!view || !view->isVisible()) return;
            look->stop();
            typeFromInput(view);
            say("ready");
        });
        look->start();
    });
}
