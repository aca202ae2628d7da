#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/store/AppStore.h"
#include "app/store/AppStoreOptions.h"
#include "app/update/UpdateChecker.h"
#include "ui/MainWindow.h"
#include "ui/ViewSlots.h"

class QApplication;

namespace qn::ui {

// The desktop application: the central state and the update checker, made once, the one
// filter of the application's input (AppInput: pastes, pointer work in text fields, Quit
// from every window), and the windows: the main window, the "Live Recording" window
// (opened only by the recording controls, through openWindow("live-recording")) and the
// settings window.
class DesktopApp : public QObject {
    Q_OBJECT
public:
    struct Options {
        AppStore::Options store;
        UpdateChecker::Options updates;
        ViewSlots views = ViewSlots::standard();
    };

    static constexpr const char* kLiveRecordingID = "live-recording";

    // Makes the store, then the update checker. Throws AppStore::StartupError when the
    // database cannot be opened.
    explicit DesktopApp(Options options, QObject* parent = nullptr);
    DesktopApp();
    ~DesktopApp() override;

    AppStore& store() const { return *store_; }
    UpdateChecker& updateChecker() const { return *updater_; }
    const ViewSlots& views() const { return options_.views; }

    // Builds the main window on first use and shows it.
    MainWindow* showMainWindow();
    MainWindow* mainWindow() const { return mainWindow_; }

    // Opens (or raises) the window registered under `id`; false for an unknown id or
    // a window whose content is not in this build.
    bool openWindow(const QString& id);
    QWidget* window(const QString& id) const { return windows_.value(id); }
    // Opens (or raises) the settings window; false when it is not in this build.
    bool openSettings();
    QWidget* settingsWindow() const { return settings_; }

    // The application object of this process, if one exists.
    static DesktopApp* current();

    // Called once the main window is shown, before the event loop runs (what a program
    // built around the desktop mode, such as a benchmark's, adds to it).
    using Started = std::function<void(DesktopApp&, MainWindow&)>;

    // The desktop mode of the process: without a display says so and returns 1; else
    // makes the QApplication (private umask, SIGPIPE ignored, the program's names) and
    // returns run()'s status.
    static int main(int argc, char** argv, const Started& started = {});

    // The desktop mode: makes the application object (the database alert and status 1
    // when the database cannot be opened), shows the main window and runs the event loop;
    // once the loop has ended (Quit, the main window closed, SIGTERM, SIGHUP or SIGINT,
    // each after the edits were flushed and waited for) ends the process with its status.
    static int run(QApplication& app, const Started& started = {});

    // Shows the database alert: "Orvex Razi couldn't open its database", the error and
    // path, one "Quit" button.
    static void showStartupError(const AppStore::StartupError& error);

private:
    Options options_;
    std::unique_ptr<AppStore> store_;
    std::unique_ptr<UpdateChecker> updater_;
    QPointer<MainWindow> mainWindow_;
    QHash<QString, QPointer<QWidget>> windows_;
    QPointer<QWidget> settings_;
};

}  // namespace qn::ui
