// The baseline of the start-up benchmark: the least a Qt Widgets program does to show a
// main window of the same size with a menu bar, printing "first-paint" once it has
// painted, as orvex-note does with QN_BENCH_FIRST_PAINT.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QTimer>
#include <cstdio>

namespace {

class Window : public QMainWindow {
public:
    Window() {
        menuBar()->addMenu(QStringLiteral("&File"))->addAction(QStringLiteral("Quit"));
        setCentralWidget(new QLabel(QStringLiteral("No Card Selected")));
        resize(1100, 720);
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!painted_ && event->type() == QEvent::Paint) {
            auto* w = qobject_cast<QWidget*>(watched);
            if (w && w->window() == this) {
                painted_ = true;
                QTimer::singleShot(0, this, [] {
                    std::fputs("first-paint\n", stdout);
                    std::fflush(stdout);
                });
            }
        }
        return QMainWindow::eventFilter(watched, event);
    }

private:
    bool painted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Window w;
    w.show();
    return app.exec();
}
