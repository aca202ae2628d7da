#include "ui/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include "app/store/AppStore.h"
#include "app/update/UpdateChecker.h"
#include "core/UserWrites.h"
#include "platform/QuitFlush.h"
#include "ui/AppInput.h"
#include "ui/ContentView.h"
#include "ui/Theme.h"

namespace qn::ui {

MainWindow::MainWindow(AppStore& store, UpdateChecker& updater, const ViewSlots& views, QWidget* parent)
    : QMainWindow(parent), store_(store), updater_(updater), views_(views),
      content_(new ContentView(store, updater, views, this)), toolbar_(new QToolBar(QStringLiteral("Toolbar"), this)) {
    setObjectName(QStringLiteral("mainWindow"));
    setCentralWidget(content_);
    // The card edits and the conversations' records still being written when the window
    // closes or the app quits, and the user's other writes still under way.
    QuitFlush::addWriter(
        this, [this] { store_.hurryWrites(); }, [this] { return store_.unwrittenWrites(); });
    resize(px(kWidth), px(kHeight));

    toolbar_->setObjectName(QStringLiteral("mainToolbar"));
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    auto* spacer = new QWidget(toolbar_);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar_->addWidget(spacer);
    toolbar_->addAction(content_->spellsAction());
    toolbar_->setVisible(content_->spellsAction()->isVisible());
    addToolBar(Qt::TopToolBarArea, toolbar_);
    connect(content_->spellsAction(), &QAction::triggered, this, [this] {
        content_->showSpellList(toolbar_->widgetForAction(content_->spellsAction()));
    });

    setWindowTitle(content_->windowTitle());
    connect(content_, &QWidget::windowTitleChanged, this, &QWidget::setWindowTitle);
    connect(&store_, &AppStore::hasCompletedOnboardingChanged, this, &MainWindow::syncOnboarding);
    buildMenus();
    // Quit from every window and the first paint come through the application's one input
    // filter (the desktop application's; a window made alone makes its own).
    AppInput* input = AppInput::current();
    if (!input) input = new AppInput(this);
    input->setQuit(this, quit_, [this] { return !settling_; });
    input->onFirstPaint(this, [this] { Q_EMIT firstPainted(); });
}

MainWindow::~MainWindow() { updateCheck_.cancel(); }

void MainWindow::buildMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));

    newCard_ = file->addAction(QStringLiteral("New Card"));
    newCard_->setObjectName(QStringLiteral("newCardAction"));
    newCard_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    connect(newCard_, &QAction::triggered, this, [this] { store_.newCard(); });

    file->addSeparator();
    settings_ = file->addAction(QStringLiteral("Settings\u2026"));
    settings_->setObjectName(QStringLiteral("settingsAction"));
    settings_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    settings_->setMenuRole(QAction::PreferencesRole);
    settings_->setVisible(static_cast<bool>(views_.settings));
    connect(settings_, &QAction::triggered, this, &MainWindow::settingsRequested);

    reloadServers_ = file->addAction(QStringLiteral("Reload MCP Servers"));
    reloadServers_->setObjectName(QStringLiteral("reloadServersAction"));
    reloadServers_->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_M));
    connect(reloadServers_, &QAction::triggered, this, [this] {
        // Started, not awaited: the reload goes on in the background.
        if (ExternalMCPHost* host = store_.externalMCPHost()) host->reload();
    });

    file->addSeparator();
    quit_ = file->addAction(QStringLiteral("Quit"));
    quit_->setObjectName(QStringLiteral("quitAction"));
    quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit_->setMenuRole(QAction::QuitRole);
    connect(quit_, &QAction::triggered, this, [this] {
        if (!settleBeforeClosing(UserWrites::failureMark())) return;
        closeConfirmed_ = true;
        QApplication::closeAllWindows();
        QuitFlush::quitSettled(0);
    });
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!checkStarted_) {
        checkStarted_ = true;
        updater_.check(updateCheck_);
    }
    // After the window is up, so the dialog is modal to it.
    QTimer::singleShot(0, this, &MainWindow::syncOnboarding);
}

void MainWindow::syncOnboarding() {
    if (store_.hasCompletedOnboarding()) {
        if (onboarding_) onboarding_->accept();
        return;
    }
    if (onboarding_ || !views_.onboarding || !isVisible()) return;
    QDialog* dialog = views_.onboarding(store_, this);
    if (!dialog) return;
    onboarding_ = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // Any way the dialog goes away counts as done.
    connect(dialog, &QDialog::finished, this, [this] { store_.setHasCompletedOnboarding(true); });
    dialog->open();
}

bool MainWindow::settleBeforeClosing(quint64 failureMark) {
    // A write the quit waits for that fails is said, never passed over as if it had
    // landed: the failures from the mark on.
    const std::optional<Unwritten> left = QuitFlush::flushAndWait(QuitFlush::waitMs());
    if (!left && UserWrites::failuresSince(failureMark).isEmpty()) return true;
    QMessageBox box(QMessageBox::Warning, windowTitle(), QString(), QMessageBox::NoButton, this);
    box.setObjectName(QStringLiteral("unsavedEditsAlert"));
    QPushButton* keep = box.addButton(QStringLiteral("Keep Window Open"), QMessageBox::RejectRole);
    QPushButton* quit = box.addButton(QStringLiteral("Quit Anyway"), QMessageBox::DestructiveRole);
    keep->setObjectName(QStringLiteral("keepWindowOpenButton"));
    quit->setObjectName(QStringLiteral("quitAnywayButton"));
    box.setDefaultButton(keep);
    // What still waits, or else the writes that failed while the quit waited: the user
    // reads why before the window goes, and chooses.
    const auto show = [&box, quit, failureMark](const std::optional<Unwritten>& now) {
        const QList<UserWrites::Failure> failures = UserWrites::failuresSince(failureMark);
        if (now) {
            box.setText(now->question());
            const QString failed = failures.isEmpty() ? QString() : u' ' + UserWrites::failedText(failures);
            box.setInformativeText(now->explanation() + failed);
            return;
        }
        box.setText(UserWrites::failedText(failures));
        box.setInformativeText(QStringLiteral("Nothing else is waiting. Keep the window open to try again, or quit."));
        quit->setText(QStringLiteral("Quit"));
    };
    // The alert goes by itself once the last unwritten edit lands (the other program let
    // the notebook go) and the last write under way is done: nothing is lost any more, and
    // closing goes on as asked. Until then it names what still waits. A write that fails
    // meanwhile keeps it, saying so.
    std::optional<Unwritten> asked = QuitFlush::unwritten();
    if (!asked && UserWrites::failuresSince(failureMark).isEmpty()) return true;
    show(asked);
    bool landed = false;
    quint64 failuresShown = UserWrites::failureMark();
    const auto checkLanded = [&box, &asked, &landed, &show, &failuresShown, failureMark] {
        if (landed) return;
        const std::optional<Unwritten> now = QuitFlush::unwritten();
        const bool failed = !UserWrites::failuresSince(failureMark).isEmpty();
        if (!now && !failed) {
            landed = true;
            box.done(QDialog::Accepted);
        } else if (now.has_value() != asked.has_value() || UserWrites::failureMark() != failuresShown ||
                   (now && (now->edits != asked->edits || now->records != asked->records ||
                            now->recording != asked->recording || now->writes != asked->writes))) {
            asked = now;
            failuresShown = UserWrites::failureMark();
            show(now);
        }
    };
    connect(&store_.cardSaves(), &CardSaveQueue::stateChanged, &box, checkLanded);
    connect(&store_.conversationRecords(), &ConversationRecords::changed, &box, checkLanded);
    connect(&UserWrites::notifier(), &UserWrites::changed, &box, checkLanded, Qt::QueuedConnection);
    // A recording being saved says nothing when it is done: looked at now and then.
    QTimer look;
    look.setInterval(100);
    connect(&look, &QTimer::timeout, &box, checkLanded);
    look.start();
    settling_ = true;
    box.exec();
    settling_ = false;
    return landed || box.clickedButton() == quit;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Edits still being written: the window stays while quitting waits for them and asks
    // (outside this event, which must not run an event loop of its own).
    const quint64 failureMark = UserWrites::failureMark();
    if (!closeConfirmed_ && QuitFlush::flushAndWait(0)) {
        event->ignore();
        QTimer::singleShot(0, this, [this, failureMark] {
            if (!settleBeforeClosing(failureMark)) return;
            closeConfirmed_ = true;
            close();
        });
        return;
    }
    closeConfirmed_ = false;  // the views were flushed above, or by the confirmation
    // The check belongs to the shown window: a later show starts a new one.
    updateCheck_.cancel();
    updateCheck_ = CancelToken();
    checkStarted_ = false;
    QMainWindow::closeEvent(event);
    if (event->isAccepted()) Q_EMIT closed();
}

}  // namespace qn::ui
