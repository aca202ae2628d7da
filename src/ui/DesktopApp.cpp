#include "ui/DesktopApp.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QIcon>
#include <QMessageBox>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "app/store/AppNotifier.h"
#include "core/Files.h"
#include "core/NumberText.h"
#include "core/ProgramEnd.h"
#include "core/TestSeams.h"
#include "platform/QuitFlush.h"
#include "platform/QuitSignals.h"
#include "ui/AppInput.h"
#include "ui/DeliveredInput.h"
#include "ui/DisplayCheck.h"
#include "ui/MainWindow.h"
#include "ui/Theme.h"
#include "ui/WindowTitle.h"

namespace qn::ui {

namespace {

// The card list is read at the latest this long after the window was shown.
constexpr int kCardListStartLimitMs = 500;

DesktopApp* gCurrentApp = nullptr;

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
    // The one filter of the application's input: no paste of an empty clipboard reaches a
    // text field, a paste that cannot be read says so, a drag-select's scroll, a grab or a
    // drag ends before the window holding the field goes away, Quit works from every window.
    auto* input = new AppInput(this);
    input->pastes().setNotice([store = store_.get()](const QString& message) { store->showToast(message); });
    input->pastes().setNoticeWithdrawal([store = store_.get()](const QString& message) {
        if (store->toastMessage() == message) store->setToastMessage(std::nullopt);
    });
    gCurrentApp = this;
}

DesktopApp::~DesktopApp() {
    if (gCurrentApp == this) gCurrentApp = nullptr;
    if (mainWindow_) disconnect(mainWindow_.data(), &QObject::destroyed, this, nullptr);
    // What was typed is handed on while every window is whole: a save may be answered at
    // once, and the views that follow the store (a window's title) take that answer.
    QuitFlush::flushAll();
    // Each window is hidden while it is whole, then deleted: a view that hands pieces
    // back when it hides (the card editor its window's toolbar items) must not do that
    // from inside its window's destructor, as when the event loop ended without the
    // windows being closed first (a relaunch).
    const auto closeAndDelete = [](QWidget* window) {
        if (!window) return;
        window->hide();
        delete window;
    };
    for (const QPointer<QWidget>& w : std::as_const(windows_)) closeAndDelete(w.data());
    closeAndDelete(settings_.data());
    closeAndDelete(mainWindow_.data());
}

DesktopApp* DesktopApp::current() { return gCurrentApp; }

MainWindow* DesktopApp::showMainWindow() {
    if (!mainWindow_) {
        mainWindow_ = new MainWindow(*store_, *updater_, options_.views);
        // Deleted once closed, from the event loop itself: never from a loop that runs
        // inside one of its own widgets' handlers (a text view's drag, a dialog's exec).
        connect(mainWindow_, &MainWindow::closed, this, [this] { PointerWork::deleteWhenUnwound(mainWindow_); });
        connect(mainWindow_, &MainWindow::settingsRequested, this, &DesktopApp::openSettings);
        // The notebook lives in the main window: once it has closed (after its wait for
        // the edits still being written), the settings or recording window left alone
        // would keep the program running with no way back to it. It quits as Quit does.
        connect(
            mainWindow_, &QObject::destroyed, this,
            [] {
                QApplication::closeAllWindows();
                QuitFlush::quitSettled(0);
            },
            Qt::QueuedConnection);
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

void DesktopApp::showStartupError(const AppStore::StartupError& error) {
    QMessageBox box(QMessageBox::Critical, QLatin1String(kProductName), AppStore::StartupError::title());
    box.setInformativeText(error.message());
    box.addButton(QStringLiteral("Quit"), QMessageBox::AcceptRole);
    box.exec();
}

int DesktopApp::main(int argc, char** argv, const Started& started) {
    // Without a display QApplication would abort: say so instead. The display judged is
    // the one Qt will open, which the command line may name (-platform, -display).
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QStringList commandLine;
    for (int i = 0; i < argc; ++i) commandLine.append(QString::fromLocal8Bit(argv[i]));
    const PlatformArguments named = PlatformArguments::read(commandLine, env);
    DisplayCheck display = checkDisplay(env, platformPluginFolders(env), connectDisplay, named);
    if (display.missing) {
        const QString text = QStringLiteral("orvex-note: ") + *display.missing +
                             QStringLiteral("\nStart it from a desktop session, or use --mcp-serve or --run-prompt "
                                            "without a display.\n");
        std::fputs(text.toLocal8Bit().constData(), stderr);
        return 1;
    }
    usePrivateUmask();  // the notebook is the user's alone, as in the headless modes
    std::signal(SIGPIPE, SIG_IGN);  // a closed pipe to an MCP server must not kill the window
    // Qt starts on the platform the check found usable ("-platform", which Qt takes over
    // QT_QPA_PLATFORM), not on one it would pick by itself and fail to start. Qt takes the
    // last of several, so the command line's own go: the check has judged them already.
    QByteArray programName("orvex-note");
    QByteArray platformSwitch("-platform");
    QByteArray platform = display.platform.toLocal8Bit();
    std::vector<char*> arguments{argc > 0 ? argv[0] : programName.data(), platformSwitch.data(), platform.data()};
    for (int i = 1; i < argc; ++i) {
        if (named.platformAt.contains(i)) ++i;  // the switch and its value
        else arguments.push_back(argv[i]);
    }
    int qtArgc = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    QApplication app(qtArgc, arguments.data());
    // Qt holds its own connection now: the check's may go.
    display.connection.release();
    QCoreApplication::setOrganizationName(QStringLiteral("orvex-note"));
    QCoreApplication::setApplicationName(QStringLiteral("orvex-note"));
    QGuiApplication::setApplicationDisplayName(QLatin1String(kProductName));
    QGuiApplication::setDesktopFileName(QStringLiteral("orvex-note"));
    return run(app, started);
}

int DesktopApp::run(QApplication& app, const Started& started) {
    QuitFlush::installOnAboutToQuit();
    // A logout, `kill` or Ctrl+C in the terminal ends the program as Quit does, without
    // asking: the last edits are flushed and waited for, then every window goes. A
    // program that cannot end by itself is ended by the signal's watchdog.
    QuitSignals quitSignals(QuitFlush::signalWatchdogMs());
    QObject::connect(&quitSignals, &QuitSignals::received, &app, [] {
        static bool ending = false;
        if (std::exchange(ending, true)) return;
        // The input the window system delivered before the signal goes in first, as it
        // does before Quit (whose key comes after it): the keys still waiting behind a
        // long edit of a large card are typed, not dropped. Both share the signal's time,
        // counted from its arrival, however late this thread sees it.
        const QDeadlineTimer deadline = QuitSignals::endDeadline();
        applyDeliveredInput(deadline);
        QuitFlush::endNow(0, deadline);
    });
    keepPlaceholdersReadable(app);
    QGuiApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("orvex-note"), QIcon(QStringLiteral(":/qn/app/orvex-note.svg"))));
    std::unique_ptr<DesktopApp> shell;
    try {
        // The window shows before the card list is read, and the read starts once the
        // window is on screen; the list fills in when it is read.
        Options options;
        options.store.firstCardListWaits = true;
#ifdef QN_TEST_SEAMS
        // The tests' page servers listen on this machine: their port passes the guard.
        if (const auto port = readInteger(qEnvironmentVariable("QN_TEST_LOOPBACK_PORT"));
            port && *port > 0 && *port < 65536)
            options.store.fetchGuard = FetchGuard::permittingLoopbackPort(static_cast<quint16>(*port));
#endif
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
    if (started) started(*shell, *window);
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, shell.get(), [](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) {
            AppNotifier::postApplicationBecameActive();
        } else {
            AppNotifier::postApplicationBecameInactive();
        }
    });
    const int status = QuitFlush::endStatus(app.exec());
    // The loop has ended after Quit's flush and wait (QuitFlush, on aboutToQuit): every
    // edit that could be written is in the notebook, and every write the user asked for
    // (a photo, an import, an export, the settings: UserWrites) has landed, failed, or was
    // named as not finished. The process ends here, without taking the windows apart and
    // without waiting for the work still queued on the worker threads (a spelling check
    // of a large text, a card list read): taking a large card's text apart or checking it
    // to the end would keep a quit waiting for seconds.
    ProgramEnd::exit(status);
}

}  // namespace qn::ui
