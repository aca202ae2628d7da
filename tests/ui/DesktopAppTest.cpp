#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QMessageBox>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <csignal>

#include <QTest>

#include "blocks/Block.h"
#include "store/AppDatabase.h"
#include "ui/DesktopApp.h"
#include "ui/DisplayCheck.h"
#include "ui/MainWindow.h"
#include "ui/UiFixture.h"
#include "ui/editor/CardEditorView.h"

namespace qn::test {
namespace {

class DesktopAppTest : public UiFixture {
protected:
    ui::DesktopApp::Options appOptions(const ui::ViewSlots& views) {
        ui::DesktopApp::Options o;
        o.store = options();
        o.views = views;
        return o;
    }
};

TEST_F(DesktopAppTest, TheStoreComesFirstAndEveryWindowSharesIt) {
    ui::ViewSlots views = recordingSlots();
    AppStore* seenBySettings = nullptr;
    AppStore* seenByRecording = nullptr;
    views.settings = [&](AppStore& s) {
        seenBySettings = &s;
        return new QLabel("settings");
    };
    views.liveRecording = [&](AppStore& s) {
        seenByRecording = &s;
        return new QLabel("recording");
    };
    ui::DesktopApp app(appOptions(views));
    EXPECT_EQ(ui::DesktopApp::current(), &app);
    ui::MainWindow* main = app.showMainWindow();
    EXPECT_EQ(app.showMainWindow(), main) << "one main window";
    EXPECT_EQ(app.window("live-recording"), nullptr) << "never opened by the application itself";

    ASSERT_TRUE(app.openWindow("live-recording"));
    QWidget* recording = app.window("live-recording");
    ASSERT_NE(recording, nullptr);
    EXPECT_EQ(recording->windowTitle(), "Live Recording");
    EXPECT_EQ(recording->size(), QSize(480, 560));
    EXPECT_TRUE(app.openWindow("live-recording"));
    EXPECT_EQ(app.window("live-recording"), recording) << "a single window";
    EXPECT_FALSE(app.openWindow("no-such-window"));

    main->settingsAction()->trigger();
    ASSERT_NE(app.settingsWindow(), nullptr);
    EXPECT_TRUE(app.settingsWindow()->isVisible());
    EXPECT_EQ(seenBySettings, &app.store());
    EXPECT_EQ(seenByRecording, &app.store());
}

// The settings window left alone would keep the program running with no notebook.
TEST_F(DesktopAppTest, ClosingTheMainWindowWhileSettingsIsOpenQuits) {
    ui::ViewSlots views = recordingSlots();
    views.settings = [](AppStore&) { return new QLabel("settings"); };
    ui::DesktopApp app(appOptions(views));
    ui::MainWindow* main = app.showMainWindow();
    ASSERT_TRUE(app.openSettings());
    QPointer<QWidget> settings = app.settingsWindow();
    ASSERT_TRUE(settings && settings->isVisible());

    bool closed = false;
    QTimer::singleShot(0, main, [&] { closed = main->close(); });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    limit.start(10000);
    const int status = QApplication::exec();
    EXPECT_EQ(status, 0) << "the program went on running with the settings window";
    EXPECT_TRUE(closed);
    EXPECT_EQ(app.mainWindow(), nullptr);
    EXPECT_TRUE(!settings || !settings->isVisible());
}

TEST_F(DesktopAppTest, WindowsNotInTheBuildDoNotOpen) {
    ui::DesktopApp app(appOptions(ui::ViewSlots{}));
    EXPECT_FALSE(app.openWindow("live-recording"));
    EXPECT_FALSE(app.openSettings());
}

TEST_F(DesktopAppTest, AnUnopenableDatabaseEndsInTheAlert) {
    // The data folder's parent is a file: the folder cannot be made.
    QFile blocker(dir_.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    qputenv("QN_DATA_DIR", QFile::encodeName(blocker.fileName() + "/data"));
    std::optional<AppStore::StartupError> error;
    try {
        ui::DesktopApp app(appOptions(recordingSlots()));
    } catch (const AppStore::StartupError& e) {
        error = e;
    }
    ASSERT_TRUE(error.has_value());

    QString title, informative;
    QStringList buttons;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        title = box->text();
        informative = box->informativeText();
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        for (QAbstractButton* b : box->buttons()) buttons << b->text();
        box->buttons().first()->click();
    });
    ui::DesktopApp::showStartupError(*error);
    EXPECT_EQ(title, "Orvex Razi couldn't open its database");
    EXPECT_TRUE(informative.endsWith("\n\nPath: " + blocker.fileName() + "/data/db.sqlite")) << informative.toStdString();
    EXPECT_EQ(buttons, QStringList({"Quit"}));
}

// The event loop can end with the main window still open (a relaunch quits without
// closing it first): the application object still takes it down whole, card editor and all.
TEST_F(DesktopAppTest, GoesWithItsMainWindowStillOpenOnACard) {
    CardRecord c = card(QStringLiteral("Open"));
    c.bodyJSON = bodyJSON({Block{QStringLiteral("t1"), BlockType::Text, BlockData::text(QStringLiteral("text")),
                                 std::nullopt, std::nullopt}});
    prepareQuiet({c});
    auto app = std::make_unique<ui::DesktopApp>(appOptions(ui::ViewSlots::standard()));
    app->store().setHasCompletedOnboarding(true);
    app->store().setSelection(SidebarSelection::card(c.id));
    ui::MainWindow* window = app->showMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(waitUntil([&] { return window->findChild<ui::CardEditorView*>() != nullptr; }));
    QPointer<ui::MainWindow> watched(window);
    app.reset();
    EXPECT_TRUE(watched.isNull());
}

// The program itself in desktop mode (or its desktop mode reporting the first paint).
class DesktopProcessTest : public ::testing::Test {
protected:
    QProcess* start(const QProcessEnvironment& env, const QString& program = QStringLiteral(QN_ORVEX_NOTE_BIN)) {
        process_.setProcessEnvironment(env);
        process_.start(program, {});
        return &process_;
    }
    QProcessEnvironment environment() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", dir_.path());
        env.insert("XDG_CONFIG_HOME", dir_.filePath(".config"));
        env.insert("XDG_DATA_HOME", dir_.filePath(".local/share"));
        env.insert("QN_DATA_DIR", dir_.filePath("data"));
        return env;
    }
    void TearDown() override {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    QTemporaryDir dir_;
    QProcess process_;
};

TEST_F(DesktopProcessTest, WithoutADisplayItSaysSoAndExitsWithStatusOne) {
    QProcessEnvironment env = environment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    QProcess* p = start(env);
    ASSERT_TRUE(p->waitForFinished(20000));
    EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p->exitCode(), 1);
    EXPECT_TRUE(p->readAllStandardError().contains("no display")) << "a clear message";
}

// A platform named without its display server: the program's own message, not Qt's abort.
TEST_F(DesktopProcessTest, AnXcbPlatformWithoutADisplaySaysSoAndExitsWithStatusOne) {
    QProcessEnvironment env = environment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) env.remove(name);
    env.insert("QT_QPA_PLATFORM", "xcb");
    QProcess* p = start(env);
    ASSERT_TRUE(p->waitForFinished(20000));
    EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p->exitCode(), 1);
    const QString err = QString::fromLocal8Bit(p->readAllStandardError());
    EXPECT_TRUE(err.startsWith("orvex-note: no display to open the window on (QT_QPA_PLATFORM is \"xcb\" but DISPLAY "
                               "is not set).\nStart it from a desktop session, or use --mcp-serve or --run-prompt"))
        << err.toStdString();
}

bool everyDisplayAnswers(ui::DisplayServer, const QString&, const QProcessEnvironment&) { return true; }

TEST(DisplayCheck, EachPlatformNeedsItsOwnDisplay) {
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    struct Case {
        QStringList vars;  // NAME=value
        std::optional<QString> why;
    };
    const QString none = "no display to open the window on (";
    const QList<Case> cases = {
        {{}, none + "neither DISPLAY nor WAYLAND_DISPLAY is set)."},
        {{"DISPLAY=:0"}, std::nullopt},
        {{"WAYLAND_DISPLAY=wayland-1"}, std::nullopt},
        {{"QT_QPA_PLATFORM=offscreen"}, std::nullopt},
        {{"QT_QPA_PLATFORM=minimal"}, std::nullopt},
        {{"QT_QPA_PLATFORM=vnc:size=800x600"}, std::nullopt},
        {{"QT_QPA_PLATFORM=xcb"}, none + "QT_QPA_PLATFORM is \"xcb\" but DISPLAY is not set)."},
        {{"QT_QPA_PLATFORM=xcb", "WAYLAND_DISPLAY=wayland-0"}, none + "QT_QPA_PLATFORM is \"xcb\" but DISPLAY is not set)."},
        {{"QT_QPA_PLATFORM=xcb", "DISPLAY=:99"}, std::nullopt},
        {{"QT_QPA_PLATFORM=wayland"}, none + "QT_QPA_PLATFORM is \"wayland\" but WAYLAND_DISPLAY is not set)."},
        {{"QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=wayland-1"}, std::nullopt},
        {{"QT_QPA_PLATFORM=wayland;xcb"},
         none + "QT_QPA_PLATFORM is \"wayland;xcb\" but neither WAYLAND_DISPLAY nor DISPLAY is set)."},
        {{"QT_QPA_PLATFORM=wayland;xcb", "DISPLAY=:0"}, std::nullopt},
        {{"QT_QPA_PLATFORM=xcb;offscreen"}, std::nullopt},
        {{"QT_QPA_PLATFORM=;"}, none + "neither DISPLAY nor WAYLAND_DISPLAY is set)."},
        {{"QT_QPA_PLATFORM= "}, none + "neither DISPLAY nor WAYLAND_DISPLAY is set)."},
    };
    for (const Case& c : cases) {
        QProcessEnvironment env;
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        for (const QString& v : c.vars) env.insert(v.section('=', 0, 0), v.section('=', 1));
        EXPECT_EQ(ui::missingDisplay(env, everyDisplayAnswers), c.why) << c.vars.join(' ').toStdString();
    }
    // A Wayland compositor's default socket serves a client without WAYLAND_DISPLAY.
    QFile socket(QDir(runtime.path()).filePath("wayland-0"));
    ASSERT_TRUE(socket.open(QIODevice::WriteOnly));
    socket.close();
    QProcessEnvironment env;
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    env.insert("QT_QPA_PLATFORM", "wayland");
    EXPECT_EQ(ui::missingDisplay(env, everyDisplayAnswers), std::nullopt);
}

// A display that is named but does not answer is no display either; one that answers
// among several is enough.
TEST(DisplayCheck, ANamedDisplayMustAnswer) {
    struct Case {
        QStringList vars;     // NAME=value
        QStringList answering;  // the names that answer
        std::optional<QString> why;
    };
    const QList<Case> cases = {
        {{"DISPLAY=:99"}, {}, "no window can open on display \":99\" (no X server answers there)."},
        {{"DISPLAY=garbage"}, {}, "no window can open on display \"garbage\" (no X server answers there)."},
        {{"DISPLAY=:99"}, {":99"}, std::nullopt},
        {{"WAYLAND_DISPLAY=wayland-7"}, {},
         "no window can open on Wayland display \"wayland-7\" (no Wayland compositor answers there)."},
        {{"DISPLAY=:99", "WAYLAND_DISPLAY=wayland-7"}, {},
         "no window can open on display \":99\" nor on Wayland display \"wayland-7\" (nothing answers there)."},
        {{"DISPLAY=:99", "WAYLAND_DISPLAY=wayland-7"}, {"wayland-7"}, std::nullopt},
        {{"QT_QPA_PLATFORM=xcb", "DISPLAY=:99"}, {}, "no window can open on display \":99\" (no X server answers there)."},
        {{"QT_QPA_PLATFORM=xcb;offscreen", "DISPLAY=:99"}, {}, std::nullopt},
        {{"QT_QPA_PLATFORM=wayland;xcb", "DISPLAY=:99"}, {":99"}, std::nullopt},
    };
    for (const Case& c : cases) {
        QProcessEnvironment env;
        for (const QString& v : c.vars) env.insert(v.section('=', 0, 0), v.section('=', 1));
        QStringList asked;
        const auto probe = [&](ui::DisplayServer, const QString& name, const QProcessEnvironment&) {
            asked.append(name);
            return c.answering.contains(name);
        };
        EXPECT_EQ(ui::missingDisplay(env, probe), c.why) << c.vars.join(' ').toStdString();
    }
}

// The probe itself against real sockets: a listening Wayland socket answers, a file
// or a missing name does not; a malformed X display never answers.
TEST(DisplayCheck, TheProbeConnectsToRealSockets) {
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    QProcessEnvironment env;
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    QLocalServer compositor;
    ASSERT_TRUE(compositor.listen(QDir(runtime.path()).filePath("wayland-5")));
    QFile stale(QDir(runtime.path()).filePath("wayland-6"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    EXPECT_TRUE(ui::displayAnswers(ui::DisplayServer::wayland, "wayland-5", env));
    EXPECT_TRUE(ui::displayAnswers(ui::DisplayServer::wayland, compositor.fullServerName(), QProcessEnvironment()));
    EXPECT_FALSE(ui::displayAnswers(ui::DisplayServer::wayland, "wayland-6", env));
    EXPECT_FALSE(ui::displayAnswers(ui::DisplayServer::wayland, "wayland-8", env));
    EXPECT_FALSE(ui::displayAnswers(ui::DisplayServer::wayland, "wayland-5", QProcessEnvironment()));
    EXPECT_FALSE(ui::displayAnswers(ui::DisplayServer::x11, "garbage", env));
}

// An X display number with no server: no socket and no lock file for it.
std::optional<QString> closedXDisplay() {
    for (int n = 90; n < 200; ++n) {
        if (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) ||
            QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n))) {
            continue;
        }
        const QString name = QStringLiteral(":%1").arg(n);
        if (!ui::displayAnswers(ui::DisplayServer::x11, name, QProcessEnvironment())) return name;
    }
    return std::nullopt;
}

// A display that names no X server: the program's own message and status 1, not Qt's abort.
TEST_F(DesktopProcessTest, ADisplayWithNothingThereSaysSoAndExitsWithStatusOne) {
    const std::optional<QString> closed = closedXDisplay();
    if (!closed) GTEST_SKIP() << "every X display number from :90 to :199 is in use";
    struct Case {
        QString display;
        QString platform;  // empty: none named
    };
    for (const Case& c : {Case{*closed, {}}, Case{*closed, "xcb"}, Case{"garbage", {}}}) {
        SCOPED_TRACE((c.display + " " + c.platform).toStdString());
        QProcessEnvironment env = environment();
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        env.insert("DISPLAY", c.display);
        if (!c.platform.isEmpty()) env.insert("QT_QPA_PLATFORM", c.platform);
        QProcess* p = start(env);
        ASSERT_TRUE(p->waitForFinished(20000));
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 1);
        const QString err = QString::fromLocal8Bit(p->readAllStandardError());
        EXPECT_TRUE(err.startsWith("orvex-note: no window can open on display \"" + c.display +
                                   "\" (no X server answers there).\nStart it from a desktop session, or use "
                                   "--mcp-serve or --run-prompt"))
            << err.toStdString();
        EXPECT_FALSE(err.contains("Reinstalling")) << err.toStdString();
        EXPECT_FALSE(QFile::exists(dir_.filePath("data/db.sqlite"))) << "nothing opened";
    }
}

TEST_F(DesktopProcessTest, OpensAndPaintsTheMainWindow) {
    QProcessEnvironment env = environment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess* p = start(env, QStringLiteral(QN_DESKTOP_PAINT_APP));
    ASSERT_TRUE(waitUntil([&] { return p->canReadLine() || p->state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(p->readLine().trimmed(), "first-paint") << p->readAllStandardError().toStdString();
    EXPECT_TRUE(QFile::exists(dir_.filePath("data/db.sqlite"))) << "the store opened its notebook first";
}

// A desktop session ends the program with a signal (logout and `kill` send SIGTERM, a
// closed terminal SIGHUP, Ctrl+C SIGINT). Sent 0.1 s after a keystroke, while the edit
// still waits for its save, the program ends as Quit does: status 0, the text stored.
TEST_F(DesktopProcessTest, ASignalToEndStoresWhatWasJustTyped) {
    const std::pair<const char*, int> signals[] = {{"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGINT", SIGINT}};
    for (const auto& [name, number] : signals) {
        SCOPED_TRACE(name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QProcessEnvironment env = environment();
        env.insert("HOME", dir.path());
        env.insert("XDG_CONFIG_HOME", dir.filePath(".config"));
        env.insert("XDG_DATA_HOME", dir.filePath(".local/share"));
        env.insert("QN_DATA_DIR", dir.filePath("data"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess* p = start(env, QStringLiteral(QN_DESKTOP_TYPING_APP));
        const auto lineIs = [&](const QByteArray& want) {
            if (!waitUntil([&] { return p->canReadLine() || p->state() == QProcess::NotRunning; }, 60000)) return false;
            return p->readLine().trimmed() == want;
        };
        ASSERT_TRUE(lineIs("ready")) << p->readAllStandardError().toStdString();
        const QString words = QStringLiteral("typed before %1").arg(QLatin1String(name));
        p->write("type " + words.toUtf8() + "\n");
        ASSERT_TRUE(lineIs("typed"));
        // The keystroke's save waits half a second: the signal comes well inside that wait.
        QThread::msleep(100);
        ASSERT_EQ(::kill(static_cast<pid_t>(p->processId()), number), 0);
        ASSERT_TRUE(p->waitForFinished(30000));
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
        AppDatabase db(dir.filePath("data/db.sqlite"));
        bool stored = false;
        for (const CardRecord& c : db.fetchRecentCards(5)) stored = stored || c.bodyText.contains(words);
        EXPECT_TRUE(stored) << "the text typed 0.1 s before the signal is in the notebook";
    }
}

}  // namespace
}  // namespace qn::test
