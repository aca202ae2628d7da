#pragma once

#include <QDialog>
#include <QMainWindow>
#include <QPointer>

#include "core/Cancel.h"
#include "ui/ViewSlots.h"

class QAction;
class QDialog;
class QToolBar;

namespace qn {
class AppStore;
class UpdateChecker;
}

namespace qn::ui {

class ContentView;

// The main window: ContentView, the File menu ("New Card", "Settings…", "Reload MCP
// Servers", "Quit"), the toolbar with "Spells", the onboarding dialog while the
// first-run flow is not done, and one update check per shown window, cancelled with
// the window. Closing it first lets views store pending edits.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr double kWidth = 1100;
    static constexpr double kHeight = 720;

    MainWindow(AppStore& store, UpdateChecker& updater, const ViewSlots& views, QWidget* parent = nullptr);
    ~MainWindow() override;

    ContentView* content() const { return content_; }
    QAction* newCardAction() const { return newCard_; }
    QAction* settingsAction() const { return settings_; }
    QAction* reloadServersAction() const { return reloadServers_; }
    QAction* quitAction() const { return quit_; }
    QDialog* onboarding() const { return onboarding_; }
    // The cancel token of this window's update check.
    const CancelToken& updateCheckToken() const { return updateCheck_; }

Q_SIGNALS:
    // Asks the application for the settings window.
    void settingsRequested();
    // Emitted once, after the window's first paint.
    void firstPainted();
    // The window closed (a close it accepted: the window manager's close button, Quit).
    void closed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenus();
    void syncOnboarding();
    // Flushes every view and waits a bounded time for the notebook writes still under
    // way; when some cannot be written, or one of the user's writes failed after
    // `failureMark` (UserWrites::failureMark() when the closing began), says so and asks.
    // True: go on closing.
    bool settleBeforeClosing(quint64 failureMark);

    AppStore& store_;
    UpdateChecker& updater_;
    ViewSlots views_;
    ContentView* content_;
    QToolBar* toolbar_;
    QAction* newCard_ = nullptr;
    QAction* settings_ = nullptr;
    QAction* reloadServers_ = nullptr;
    QAction* quit_ = nullptr;
    QPointer<QDialog> onboarding_;
    CancelToken updateCheck_;
    bool checkStarted_ = false;
    bool closeConfirmed_ = false;
    bool settling_ = false;  // the unsaved-edits alert is up
};

}  // namespace qn::ui
