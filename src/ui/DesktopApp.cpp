#include "ui/DesktopApp.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "app/store/AppNotifier.h"
#include "platform/QuitFlush.h"
#include "ui/BenchProbe.h"
#include "ui/MainWindow.h"
#include "ui/Theme.h"
#include "ui/WindowTitle.h"

namespace qn::ui {

namespace {

// The card list is read at the latest this long after the window was shown.
constexpr int kCardListStartLimitMs = 500;

DesktopApp* gCurrent = nullptr;

// A top-level window around one content view.
QWidget* makeWindow(QWidget* content, const QString& title, const QString& name) {
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setObjectName(name);
    window->setWindowTitle(title);
    window->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    content->setParent(window);
    layout->addWidget(content);
    return window;
}

}  // namespace

DesktopApp::DesktopApp() : DesktopApp(Options{}) {}

DesktopApp::DesktopApp(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {
    store_ = std::make_unique<AppStore>(options_.store);
    updater_ = std::make_unique<UpdateChecker>(options_.updates);
    gCurrent = this;
}

DesktopApp::~DesktopApp() {
    if (gCurrent == this) gCurrent = nullptr;
    for (const QPointer<QWidget>& w : std::as_const(windows_)) delete w.data();
    delete settings_.data();
    delete mainWindow_.data();
}

DesktopApp* DesktopApp::current() { return gCurrent; }

MainWindow* DesktopApp::showMainWindow() {
    if (!mainWindow_) {
        mainWindow_ = new MainWindow(*store_, *updater_, options_.views);
        mainWindow_->setAttribute(Qt::WA_DeleteOnClose);
        connect(mainWindow_, &MainWindow::settingsRequested, this, &DesktopApp::openSettings);
    }
    mainWindow_->show();
    mainWindow_->raise();
    mainWindow_->activateWindow();
    return mainWindow_;
}

bool DesktopApp::openWindow(const QString& id) {
    if (id != QLatin1String(kLiveRecordingID) || !options_.views.liveRecording) return false;
    QPointer<QWidget>& slot = windows_[id];
    if (!slot) {
        slot = makeWindow(options_.views.liveRecording(*store_), QStringLiteral("Live Recording"), id);
        slot->resize(px(480), px(560));
    }
    slot->show();
    slot->raise();
    slot->activateWindow();
    return true;
}

bool DesktopApp::openSettings() {
    if (!options_.views.settings) return false;
    if (!settings_) {
        settings_ = makeWindow(options_.views.settings(*store_), QStringLiteral("Settings"), QStringLiteral("settings"));
        // The window takes its content's size and keeps it.
        settings_->layout()->setSizeConstraint(QLayout::SetFixedSize);
    }
    settings_->show();
    settings_->raise();
    settings_->activateWindow();
    return true;
}

bool DesktopApp::displayAvailable() {
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("DISPLAY");
}

void DesktopApp::showStartupError(const AppStore::StartupError& error) {
    QMessageBox box(QMessageBox::Critical, QLatin1String(kProductName), AppStore::StartupError::title());
    box.setInformativeText(error.message());
    box.addButton(QStringLiteral("Quit"), QMessageBox::AcceptRole);
    box.exec();
}

int DesktopApp::run(QApplication& app) {
    QuitFlush::installOnAboutToQuit();
    keepPlaceholdersReadable(app);
    QGuiApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("orvex-note"), QIcon(QStringLiteral(":/qn/app/orvex-note.svg"))));
    std::unique_ptr<DesktopApp> shell;
    try {
        // The window shows before the card list is read, and the read starts once the
        // window is on screen; the list fills in when it is read.
        Options options;
        options.store.firstCardListWaits = true;
        shell = std::make_unique<DesktopApp>(std::move(options));
    } catch (const AppStore::StartupError& e) {
        std::fprintf(stderr, "orvex-note: %s\n%s\n", qUtf8Printable(AppStore::StartupError::title()),
                     qUtf8Printable(e.message()));
        showStartupError(e);
        return 1;
    }
    MainWindow* window = shell->showMainWindow();
    AppStore* store = &shell->store();
    QObject::connect(window, &MainWindow::firstPainted, store, &AppStore::startCardList);
    // A window that starts hidden (minimised, on another workspace) paints later or never.
    QTimer::singleShot(kCardListStartLimitMs, store, &AppStore::startCardList);
    if (!qEnvironmentVariableIsEmpty("QN_BENCH_FIRST_PAINT")) {
        QObject::connect(window, &MainWindow::firstPainted, window, [] {
            std::fputs("first-paint\n", stdout);
            std::fflush(stdout);
        });
        new BenchProbe(shell->store(), shell.get());
    }
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, shell.get(), [](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) AppNotifier::postApplicationBecameActive();
    });
    const int status = app.exec();
    shell.reset();
    return status;
}

}  // namespace qn::ui
