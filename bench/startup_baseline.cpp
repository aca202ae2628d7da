// The baseline of the start-up benchmark: the least a Qt Widgets program does to show a
// main window of the same size and shape (a menu bar, a splitter with a list on the left
// and a text editor on the right), printing "first-paint" once it has painted and
// answering the benchmark's probes on standard input as startup_app does ("ping" and
// "activate" answered "pong", "cards" "cards 0").
#include <QApplication>
#include <QListView>
#include <QMainWindow>
#include <QMenuBar>
#include <QSocketNotifier>
#include <QSplitter>
#include <QStringListModel>
#include <QTextEdit>
#include <QTimer>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

void say(const char* line) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class Window : public QMainWindow {
public:
    Window() {
        menuBar()->addMenu(QStringLiteral("&File"))->addAction(QStringLiteral("Quit"));
        auto* split = new QSplitter(this);
        auto* list = new QListView(split);
        list->setModel(new QStringListModel({QStringLiteral("Folders"), QStringLiteral("Trash")}, list));
        split->addWidget(list);
        split->addWidget(new QTextEdit(split));
        split->setSizes({400, 700});
        setCentralWidget(split);
        resize(1100, 720);
        qApp->installEventFilter(this);

        ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
        auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(input, &QSocketNotifier::activated, this, [this, input] {
            char buffer[256];
            for (;;) {
                const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
                if (n > 0) {
                    pending_.append(buffer, n);
                    continue;
                }
                if (n == 0) input->setEnabled(false);
                break;
            }
            for (qsizetype end = pending_.indexOf('\n'); end >= 0; end = pending_.indexOf('\n')) {
                const QByteArray request = pending_.left(end).trimmed();
                pending_.remove(0, end + 1);
                if (request == "ping" || request == "activate") say("pong");
                if (request == "cards") say("cards 0");
            }
        });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!painted_ && event->type() == QEvent::Paint) {
            auto* w = qobject_cast<QWidget*>(watched);
            if (w && w->window() == this) {
                painted_ = true;
                QTimer::singleShot(0, this, [] { say("first-paint"); });
            }
        }
        return QMainWindow::eventFilter(watched, event);
    }

private:
    bool painted_ = false;
    QByteArray pending_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Window w;
    w.show();
    return app.exec();
}
