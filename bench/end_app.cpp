// The desktop application of orvex-note (the same start as the program's desktop mode)
// with the end benchmark's controls on standard input: it makes a new card and prints
// "ready"; "photo PATH" adds that photo to it as Add Photo does and prints "kept" once its
// write waits for the notebook (the toast says so); "stall MS" prints "stalling" and holds
// the window's thread for MS milliseconds; "block" holds it for good. The program users run
// has no such controls.
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>

#include "app/store/AppStore.h"
#include "app/store/MediaService.h"
#include "ui/DesktopApp.h"
#include "ui/MainWindow.h"

namespace {

void say(const char* line) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void obey(qn::ui::DesktopApp& app, QObject* owner) {
    auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, owner);
    auto pending = std::make_shared<QByteArray>();
    QObject::connect(input, &QSocketNotifier::activated, owner, [&app, input, pending] {
        char buffer[512];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input->setEnabled(false);
            return;
        }
        pending->append(buffer, n);
        for (qsizetype end = pending->indexOf('\n'); end >= 0; end = pending->indexOf('\n')) {
            const QByteArray line = pending->left(end);
            pending->remove(0, end + 1);
            if (line.startsWith("photo ")) app.store().media().addPhoto(QString::fromUtf8(line.mid(6)));
            if (line.startsWith("stall ")) {
                say("stalling");
                ::usleep(static_cast<useconds_t>(line.mid(6).toInt()) * 1000);
            }
            if (line == "block") {
                say("stalling");
                for (;;) ::pause();
            }
        }
    });
}

}  // namespace

int main(int argc, char** argv) {
    return qn::ui::DesktopApp::main(argc, argv, [](qn::ui::DesktopApp& app, qn::ui::MainWindow& window) {
        app.store().setHasCompletedOnboarding(true);
        app.store().newCard();
        QObject::connect(&app.store(), &qn::AppStore::toastMessageChanged, &window, [&app] {
            const std::optional<QString>& toast = app.store().toastMessage();
            if (toast && toast->startsWith(QStringLiteral("The photo is not saved yet"))) say("kept");
        });
        auto* look = new QTimer(&window);
        look->setInterval(20);
        QObject::connect(look, &QTimer::timeout, &window, [&app, &window, look] {
            if (!app.store().selectedCardID()) return;
            look->stop();
            obey(app, &window);
            say("ready");
        });
        look->start();
    });
}
