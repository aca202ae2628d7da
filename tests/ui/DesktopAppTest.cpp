#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocalServer>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <csignal>
#include <iostream>

#include "app/store/Worker.h"
#include "audio/AudioRecorder.h"
#include "blocks/Block.h"
#include "config/McpServerList.h"
#include "platform/QuitSignals.h"
#include "speech/SpeechTranscriber.h"
#include "store/AppDatabase.h"
#include "support/AwaitTask.h"
#include "support/ClosedXDisplay.h"
#include "support/FullDisk.h"
#include "support/NotebookLock.h"
#include "support/SoundServer.h"
#include "support/StubbornServer.h"
#include "support/TestCompositor.h"
#include "ui/DesktopApp.h"
#include "ui/DisplayCheck.h"
#include "ui/MainWindow.h"
#include "ui/UiFixture.h"
#include "ui/editor/CardEditorView.h"
#include "ui/editor/QNTextView.h"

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
// closing it first): the application object still takes it down whole, card editor and
// all, and what was just typed is written while the views that follow the store are whole.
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
    auto* text = window->findChild<ui::CardEditorView*>()->findChild<ui::QNTextView*>();
    ASSERT_NE(text, nullptr);
    text->setFocus();
    text->moveCursor(QTextCursor::End);
    QTest::keyClicks(text, QStringLiteral(" typed"));  // within the save's delay
    QPointer<ui::MainWindow> watched(window);
    // The first save is handed on while the window still shows: its answer may come at
    // once, and the views that follow the store must be whole to take it.
    std::optional<bool> handedOnWhileShown;
    const QPointer<QWidget> shown(window);
    QObject::connect(&app->store().cardSaves(), &CardSaveQueue::stateChanged, [&] {
        if (!handedOnWhileShown) handedOnWhileShown = shown && shown->isVisible();
    });
    app.reset();
    EXPECT_TRUE(watched.isNull());
    EXPECT_EQ(handedOnWhileShown, true);
    // The save handed on is written on a store worker, which may still be at it.
    ASSERT_TRUE(storeWorkers().waitForDone(30'000));
    AppDatabase db(dbPath());
    const std::optional<CardRecord> stored = db.fetchCard(c.id);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->bodyJSON.contains(QStringLiteral("text typed"))) << stored->bodyJSON.toStdString();
}

// The program itself in desktop mode (or its desktop mode reporting the first paint).
class DesktopProcessTest : public ::testing::Test {
protected:
    QProcess* start(const QProcessEnvironment& env, const QString& program = QStringLiteral(QN_ORVEX_NOTE_BIN)) {
        process_.setProcessEnvironment(env);
        process_.start(program, {});
        return &process_;
    }
    // The program's environment with its home, configuration and notebook in `home`
    // (the fixture's folder when none is named).
    QProcessEnvironment environment(const QTemporaryDir* home = nullptr) {
        const QTemporaryDir& dir = home ? *home : dir_;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", dir.path());
        env.insert("XDG_CONFIG_HOME", dir.filePath(".config"));
        env.insert("XDG_DATA_HOME", dir.filePath(".local/share"));
        env.insert("QN_DATA_DIR", dir.filePath("data"));
        return env;
    }
    // The desktop start with a typist (tests/ui/app/desktop_typing_app.cpp) on its own
    // notebook in `home`, offscreen.
    QProcess* startTypist(const QTemporaryDir& home) {
        QProcessEnvironment env = environment(&home);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        return start(env, QStringLiteral(QN_DESKTOP_TYPING_APP));
    }
    // Reads `p`'s lines until one starts with `prefix` (other lines, toasts say, are passed
    // over); the line, or nothing once the program has ended without it.
    static std::optional<QByteArray> lineStartingWith(QProcess* p, const QByteArray& prefix) {
        for (;;) {
            if (!waitUntil([&] { return p->canReadLine() || p->state() == QProcess::NotRunning; }, 60000))
                return std::nullopt;
            if (!p->canReadLine()) return std::nullopt;
            const QByteArray line = p->readLine().trimmed();
            if (line.startsWith(prefix)) return line;
        }
    }
    // The notebook's blocks of `type` on its recent cards, with their artifacts' files.
    static int storedWithFile(const QString& dbPath, BlockType type) {
        AppDatabase db(dbPath);
        int count = 0;
        for (const CardRecord& card : db.fetchRecentCards(5)) {
            for (const Block& b : blocks(card.bodyJSON)) {
                if (b.type != type) continue;
                const std::optional<ArtifactRecord> artifact =
                    db.fetchArtifact(b.artifactID.value_or(QString()));
                if (artifact && QFileInfo(artifact->blobPath).size() > 0) ++count;
            }
        }
        return count;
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

// A Wayland socket that accepts and stays silent, and no X: the program's message and
// status 1 (Qt's plugin would wait for the compositor's answer for ever).
TEST_F(DesktopProcessTest, ASilentWaylandSocketWithoutXSaysSoAndExitsWithStatusOne) {
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    test::SilentSocket silent(QDir(runtime.path()).filePath("wayland-3"));
    ASSERT_TRUE(silent.isListening());
    QProcessEnvironment env = environment();
    for (const char* name : {"DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    env.insert("WAYLAND_DISPLAY", "wayland-3");
    QProcess* p = start(env);
    ASSERT_TRUE(p->waitForFinished(60000)) << "the program waits on a silent compositor";
    EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p->exitCode(), 1);
    const QString err = QString::fromLocal8Bit(p->readAllStandardError());
    EXPECT_TRUE(err.startsWith("orvex-note: no window can open on Wayland display \"wayland-3\" (no Wayland compositor "
                               "answers there)."))
        << err.toStdString();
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

ui::DisplayConnection everyDisplayAnswers(ui::DisplayServer, const QString&, const QProcessEnvironment&) {
    return ui::DisplayConnection::answered();
}

// A folder of platform plugins (empty files of the plugins' names).
QString pluginFolder(const QTemporaryDir& dir, const QStringList& plugins) {
    const QString folder = dir.filePath("platforms");
    QDir().mkpath(folder);
    for (const QString& plugin : plugins) {
        QFile file(QDir(folder).filePath("libq" + plugin + ".so"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    }
    return folder;
}

const QStringList kEveryPlugin = {"xcb", "wayland-generic", "offscreen", "minimal", "vnc"};

TEST(DisplayCheck, EachPlatformNeedsItsOwnDisplay) {
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QStringList plugins = {pluginFolder(runtime, kEveryPlugin)};
    struct Case {
        QStringList vars;  // NAME=value
        QString platform;  // chosen, when a window can open
        std::optional<QString> why;
    };
    const QString none = "no display to open the window on (";
    const QList<Case> cases = {
        {{}, {}, none + "neither DISPLAY nor WAYLAND_DISPLAY is set)."},
        {{"DISPLAY=:0"}, "xcb", std::nullopt},
        {{"WAYLAND_DISPLAY=wayland-1"}, "wayland", std::nullopt},
        // Qt's own order: X first, Wayland first in a Wayland session other than GNOME's.
        {{"DISPLAY=:0", "WAYLAND_DISPLAY=wayland-1"}, "xcb", std::nullopt},
        {{"DISPLAY=:0", "WAYLAND_DISPLAY=wayland-1", "XDG_SESSION_TYPE=wayland"}, "wayland", std::nullopt},
        {{"DISPLAY=:0", "WAYLAND_DISPLAY=wayland-1", "XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=ubuntu:GNOME"},
         "xcb",
         std::nullopt},
        {{"QT_QPA_PLATFORM=offscreen"}, "offscreen", std::nullopt},
        {{"QT_QPA_PLATFORM=minimal"}, "minimal", std::nullopt},
        {{"QT_QPA_PLATFORM=vnc:size=800x600"}, "vnc:size=800x600", std::nullopt},
        {{"QT_QPA_PLATFORM=xcb"}, {}, none + "QT_QPA_PLATFORM is \"xcb\" but DISPLAY is not set)."},
        {{"QT_QPA_PLATFORM=xcb", "WAYLAND_DISPLAY=wayland-0"},
         {},
         none + "QT_QPA_PLATFORM is \"xcb\" but DISPLAY is not set)."},
        {{"QT_QPA_PLATFORM=xcb", "DISPLAY=:99"}, "xcb", std::nullopt},
        {{"QT_QPA_PLATFORM=wayland"}, {}, none + "QT_QPA_PLATFORM is \"wayland\" but WAYLAND_DISPLAY is not set)."},
        {{"QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=wayland-1"}, "wayland", std::nullopt},
        {{"QT_QPA_PLATFORM=wayland;xcb"},
         {},
         none + "QT_QPA_PLATFORM is \"wayland;xcb\" but neither WAYLAND_DISPLAY nor DISPLAY is set)."},
        {{"QT_QPA_PLATFORM=wayland;xcb", "DISPLAY=:0"}, "xcb", std::nullopt},
        {{"QT_QPA_PLATFORM=xcb;offscreen"}, "offscreen", std::nullopt},
        {{"QT_QPA_PLATFORM=;"}, {}, none + "neither DISPLAY nor WAYLAND_DISPLAY is set)."},
        {{"QT_QPA_PLATFORM= "}, {}, none + "neither DISPLAY nor WAYLAND_DISPLAY is set)."},
        // A platform Qt has no plugin for is no platform: the program's message, not Qt's abort.
        {{"QT_QPA_PLATFORM=garbage", "DISPLAY=:0"},
         {},
         none + "QT_QPA_PLATFORM is \"garbage\" but Qt has no platform plugin \"garbage\")."},
        {{"QT_QPA_PLATFORM=garbage;eglfs"},
         {},
         none + "QT_QPA_PLATFORM is \"garbage;eglfs\" but Qt has no platform plugin \"garbage\" nor \"eglfs\")."},
        {{"QT_QPA_PLATFORM=garbage;offscreen"}, "offscreen", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vars.join(' ').toStdString());
        QProcessEnvironment env;
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        for (const QString& v : c.vars) env.insert(v.section('=', 0, 0), v.section('=', 1));
        const ui::DisplayCheck check = ui::checkDisplay(env, plugins, everyDisplayAnswers);
        EXPECT_EQ(check.missing, c.why);
        EXPECT_EQ(check.platform, c.platform);
    }
    // A Wayland compositor's default socket serves a client without WAYLAND_DISPLAY.
    QFile socket(QDir(runtime.path()).filePath("wayland-0"));
    ASSERT_TRUE(socket.open(QIODevice::WriteOnly));
    socket.close();
    QProcessEnvironment env;
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    env.insert("QT_QPA_PLATFORM", "wayland");
    EXPECT_EQ(ui::checkDisplay(env, plugins, everyDisplayAnswers).platform, "wayland");
}

// A display that is named but does not answer, or whose platform plugin is missing, is
// no display either; one that can take the window among several is enough.
TEST(DisplayCheck, ANamedDisplayMustAnswerAndHaveItsPlugin) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QStringList every = {pluginFolder(dir, kEveryPlugin)};
    QTemporaryDir xOnlyDir;
    const QStringList xOnly = {pluginFolder(xOnlyDir, {"xcb"})};
    const QString noWaylandPlugin = "(Qt's Wayland platform plugin is not installed)";
    struct Case {
        QStringList vars;       // NAME=value
        QStringList answering;  // the names that answer
        QStringList plugins;
        QString platform;
        std::optional<QString> why;
    };
    const QList<Case> cases = {
        {{"DISPLAY=:99"}, {}, every, {}, "no window can open on display \":99\" (no X server answers there)."},
        {{"DISPLAY=garbage"}, {}, every, {}, "no window can open on display \"garbage\" (no X server answers there)."},
        {{"DISPLAY=:99"}, {":99"}, every, "xcb", std::nullopt},
        {{"WAYLAND_DISPLAY=wayland-7"},
         {},
         every,
         {},
         "no window can open on Wayland display \"wayland-7\" (no Wayland compositor answers there)."},
        {{"DISPLAY=:99", "WAYLAND_DISPLAY=wayland-7"},
         {},
         every,
         {},
         "no window can open on display \":99\" nor on Wayland display \"wayland-7\" (nothing answers there)."},
        {{"DISPLAY=:99", "WAYLAND_DISPLAY=wayland-7"}, {"wayland-7"}, every, "wayland", std::nullopt},
        {{"QT_QPA_PLATFORM=xcb", "DISPLAY=:99"},
         {},
         every,
         {},
         "no window can open on display \":99\" (no X server answers there)."},
        {{"QT_QPA_PLATFORM=xcb;offscreen", "DISPLAY=:99"}, {}, every, "offscreen", std::nullopt},
        {{"QT_QPA_PLATFORM=wayland;xcb", "DISPLAY=:99"}, {":99"}, every, "xcb", std::nullopt},
        // A compositor that answers is not enough without Qt's Wayland plugin: X, when it
        // answers, takes the window instead.
        {{"WAYLAND_DISPLAY=wayland-7"},
         {"wayland-7"},
         xOnly,
         {},
         "no window can open on Wayland display \"wayland-7\" " + noWaylandPlugin + "."},
        {{"WAYLAND_DISPLAY=wayland-7", "XDG_SESSION_TYPE=wayland", "DISPLAY=:97"},
         {"wayland-7", ":97"},
         xOnly,
         "xcb",
         std::nullopt},
        {{"WAYLAND_DISPLAY=wayland-7", "XDG_SESSION_TYPE=wayland", "DISPLAY=:97"},
         {"wayland-7"},
         xOnly,
         {},
         "no window can open on Wayland display \"wayland-7\" " + noWaylandPlugin +
             " nor on display \":97\" (no X server answers there)."},
        {{"QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=wayland-7"},
         {"wayland-7"},
         xOnly,
         {},
         "no display to open the window on (QT_QPA_PLATFORM is \"wayland\" but Qt has no platform plugin \"wayland\")."},
        {{"DISPLAY=:99"},
         {":99"},
         {},
         {},
         "no window can open on display \":99\" (Qt's X11 platform plugin (xcb) is not installed)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vars.join(' ').toStdString());
        QProcessEnvironment env;
        for (const QString& v : c.vars) env.insert(v.section('=', 0, 0), v.section('=', 1));
        const auto probe = [&](ui::DisplayServer, const QString& name, const QProcessEnvironment&) {
            return c.answering.contains(name) ? ui::DisplayConnection::answered() : ui::DisplayConnection();
        };
        const ui::DisplayCheck check = ui::checkDisplay(env, c.plugins, probe);
        EXPECT_EQ(check.missing, c.why);
        EXPECT_EQ(check.platform, c.platform);
        EXPECT_EQ(bool(check.connection), !c.platform.isEmpty() && c.platform != "offscreen");
    }
}

// The command line as Qt reads it: -platform and -display, with one dash or two, the
// last of each; one without its value, or standing as the value of another of Qt's
// options, is none.
TEST(DisplayCheck, TheCommandLineIsReadAsQtReadsIt) {
    struct Case {
        QStringList arguments;  // after the program's path
        QStringList vars;       // NAME=value
        std::optional<QString> platform;
        std::optional<QString> display;
        QList<qsizetype> platformAt = {};
    };
    const QList<Case> cases = {
        {{}, {}, std::nullopt, std::nullopt},
        {{"-display", ":5"}, {}, std::nullopt, ":5"},
        {{"--display", ":5"}, {}, std::nullopt, ":5"},
        {{"-display", ":5", "-display", ":6"}, {}, std::nullopt, ":6"},
        {{"-display"}, {}, std::nullopt, std::nullopt},
        {{"-display", ""}, {}, std::nullopt, ""},
        {{"---display", ":5"}, {}, std::nullopt, std::nullopt},
        {{"-displays", ":5"}, {}, std::nullopt, std::nullopt},
        {{"notes", "-display", ":5", "more"}, {}, std::nullopt, ":5"},
        {{"-platform", "offscreen"}, {}, "offscreen", std::nullopt, {1}},
        {{"--platform", "xcb", "-display", ":5"}, {}, "xcb", ":5", {1}},
        {{"-platform", "wayland", "-platform", "xcb"}, {}, "xcb", std::nullopt, {1, 3}},
        {{"-platform"}, {}, std::nullopt, std::nullopt},
        // Values of the other options: the platform's and the window's, and the X platform's.
        {{"-qwindowtitle", "-display", ":5"}, {}, std::nullopt, std::nullopt},
        {{"-platformtheme", "-platform", "xcb"}, {}, std::nullopt, std::nullopt},
        {{"-name", "-display", ":5"}, {}, std::nullopt, std::nullopt},
        {{"-visual", "-display", "-display", ":5"}, {}, std::nullopt, ":5"},
        // -title takes a value only while the platform so far is X's.
        {{"-title", "-display", ":5"}, {}, std::nullopt, std::nullopt},
        {{"-title", "-display", ":5"}, {"QT_QPA_PLATFORM=offscreen"}, std::nullopt, ":5"},
        {{"-title", "-display", ":5"}, {"XDG_SESSION_TYPE=wayland"}, std::nullopt, ":5"},
        {{"-platform", "xcb", "-title", "-display", ":5"}, {"QT_QPA_PLATFORM=offscreen"}, "xcb", std::nullopt, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.arguments.join(' ') + " / " + c.vars.join(' ')).toStdString());
        QProcessEnvironment env;
        for (const QString& v : c.vars) env.insert(v.section('=', 0, 0), v.section('=', 1));
        const ui::PlatformArguments read = ui::PlatformArguments::read(QStringList{"orvex-note"} + c.arguments, env);
        EXPECT_EQ(read.platform, c.platform);
        EXPECT_EQ(read.display, c.display);
        EXPECT_EQ(read.platformAt, c.platformAt);
    }
}

// The display judged is the one Qt will open: -display over DISPLAY (an empty one is
// DISPLAY's, as Xlib takes it), -platform over QT_QPA_PLATFORM.
TEST(DisplayCheck, TheCommandLineNamesTheDisplayAndPlatform) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QStringList every = {pluginFolder(dir, kEveryPlugin)};
    const QString none = "no display to open the window on (";
    struct Case {
        QStringList arguments;
        QStringList vars;       // NAME=value
        QStringList answering;  // the names that answer
        QString platform;
        std::optional<QString> why;
    };
    const QList<Case> cases = {
        {{"-display", ":5"}, {}, {":5"}, "xcb", std::nullopt},
        {{"-display", ":5"}, {"DISPLAY=:0"}, {":0"}, {}, "no window can open on display \":5\" (no X server answers there)."},
        {{"-display", ":5"}, {"DISPLAY=:0"}, {":0", ":5"}, "xcb", std::nullopt},
        {{"-display", ""}, {"DISPLAY=:0"}, {":0"}, "xcb", std::nullopt},
        {{"-display", ""}, {}, {}, {}, none + "neither DISPLAY nor WAYLAND_DISPLAY is set)."},
        {{"-display"}, {"DISPLAY=:0"}, {":0"}, "xcb", std::nullopt},
        // Qt's order is kept: Wayland first in a Wayland session, X the fallback.
        {{"-display", ":5"}, {"WAYLAND_DISPLAY=wayland-7", "XDG_SESSION_TYPE=wayland"}, {"wayland-7", ":5"}, "wayland", std::nullopt},
        {{"-display", ":5"}, {"WAYLAND_DISPLAY=wayland-7", "XDG_SESSION_TYPE=wayland"}, {":5"}, "xcb", std::nullopt},
        {{"-display", ":5"},
         {"WAYLAND_DISPLAY=wayland-7", "DISPLAY=:0"},
         {":0", "wayland-7"},
         "wayland",
         std::nullopt},
        {{"-display", ":5"}, {"QT_QPA_PLATFORM=xcb"}, {":5"}, "xcb", std::nullopt},
        {{"-display", ":5"}, {"QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=wayland-7"}, {":5"}, {},
         "no window can open on Wayland display \"wayland-7\" (no Wayland compositor answers there)."},
        {{"-platform", "offscreen"}, {"QT_QPA_PLATFORM=xcb"}, {}, "offscreen", std::nullopt},
        {{"-platform", "xcb"}, {"QT_QPA_PLATFORM=offscreen"}, {}, {}, none + "-platform is \"xcb\" but DISPLAY is not set)."},
        {{"-platform", "xcb", "-display", ":5"}, {"QT_QPA_PLATFORM=offscreen"}, {":5"}, "xcb", std::nullopt},
        {{"-platform", "garbage"}, {}, {}, {}, none + "-platform is \"garbage\" but Qt has no platform plugin \"garbage\")."},
        {{"-platform", " "}, {"QT_QPA_PLATFORM=offscreen"}, {}, "offscreen", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.arguments.join(' ') + " / " + c.vars.join(' ')).toStdString());
        QProcessEnvironment env;
        for (const QString& v : c.vars) env.insert(v.section('=', 0, 0), v.section('=', 1));
        const auto probe = [&](ui::DisplayServer, const QString& name, const QProcessEnvironment&) {
            return c.answering.contains(name) ? ui::DisplayConnection::answered() : ui::DisplayConnection();
        };
        const ui::DisplayCheck check =
            ui::checkDisplay(env, every, probe, ui::PlatformArguments::read(QStringList{"orvex-note"} + c.arguments, env));
        EXPECT_EQ(check.missing, c.why);
        EXPECT_EQ(check.platform, c.platform);
    }
}

// The probe itself against real sockets: a listening Wayland socket answers, a file
// or a missing name does not; a malformed X display never answers. A compositor stand-in
// is taken only with Qt's Wayland plugin at hand.
TEST(DisplayCheck, TheProbeConnectsToRealSockets) {
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    QProcessEnvironment env;
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    const QString compositorPath = QDir(runtime.path()).filePath("wayland-5");
    test::TestCompositor compositor(compositorPath);
    ASSERT_TRUE(compositor.isListening());
    QFile stale(QDir(runtime.path()).filePath("wayland-6"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    // A socket that takes the connection and never answers the handshake: Qt's Wayland
    // plugin would wait on it for ever.
    test::SilentSocket silent(QDir(runtime.path()).filePath("wayland-9"));
    ASSERT_TRUE(silent.isListening());
    using ui::connectDisplay;
    using ui::DisplayServer;
    EXPECT_TRUE(connectDisplay(DisplayServer::wayland, "wayland-5", env));
    EXPECT_TRUE(connectDisplay(DisplayServer::wayland, compositorPath, QProcessEnvironment()));
    EXPECT_FALSE(connectDisplay(DisplayServer::wayland, "wayland-6", env));
    EXPECT_FALSE(connectDisplay(DisplayServer::wayland, "wayland-8", env));
    EXPECT_FALSE(connectDisplay(DisplayServer::wayland, "wayland-9", env));
    EXPECT_FALSE(connectDisplay(DisplayServer::wayland, "wayland-5", QProcessEnvironment()));
    EXPECT_FALSE(connectDisplay(DisplayServer::x11, "garbage", env));

    QTemporaryDir withDir;
    QTemporaryDir withoutDir;
    const QStringList with = {pluginFolder(withDir, {"wayland-generic"})};
    const QStringList without = {pluginFolder(withoutDir, {})};
    env.insert("WAYLAND_DISPLAY", "wayland-5");
    const ui::DisplayCheck taken = ui::checkDisplay(env, with);
    EXPECT_EQ(taken.missing, std::nullopt);
    EXPECT_EQ(taken.platform, "wayland");
    EXPECT_EQ(ui::checkDisplay(env, without).missing,
              "no window can open on Wayland display \"wayland-5\" (Qt's Wayland platform plugin is not installed).");
    for (const char* name : {"wayland-6", "wayland-9"}) {
        env.insert("WAYLAND_DISPLAY", name);
        EXPECT_EQ(ui::checkDisplay(env, with).missing, QStringLiteral("no window can open on Wayland display \"%1\" (no "
                                                                      "Wayland compositor answers there).")
                                                           .arg(name));
    }
}

// Qt's own plugin folder is looked in, and the folders QT_PLUGIN_PATH names.
TEST(DisplayCheck, PluginFoldersAreQtsOwnAndThoseNamed) {
    QTemporaryDir extra;
    ASSERT_TRUE(extra.isValid());
    QProcessEnvironment env;
    env.insert("QT_PLUGIN_PATH", extra.path());
    const QStringList folders = ui::platformPluginFolders(env);
    EXPECT_TRUE(folders.contains(QDir(QLibraryInfo::path(QLibraryInfo::PluginsPath)).filePath("platforms")));
    EXPECT_TRUE(folders.contains(QDir(extra.path()).filePath("platforms")));
    EXPECT_FALSE(ui::hasPlatformPlugin("garbage", folders));
    EXPECT_FALSE(ui::hasPlatformPlugin("../platforms/xcb", folders));
    pluginFolder(extra, {"garbage"});
    EXPECT_TRUE(ui::hasPlatformPlugin("garbage", ui::platformPluginFolders(env)));
    EXPECT_TRUE(ui::hasPlatformPlugin("Garbage", ui::platformPluginFolders(env))) << "names are not case-sensitive";
}

// A display that names no X server: the program's own message and status 1, not Qt's abort.
TEST_F(DesktopProcessTest, ADisplayWithNothingThereSaysSoAndExitsWithStatusOne) {
    const std::optional<QString> closed = test::closedXDisplay();
    if (!closed) GTEST_SKIP() << "every X display number from :90 to :199 is in use";
    struct Case {
        QString display;
        QString platform;  // empty: none named
    };
    // An X socket that takes the connection and never greets: xcb would wait for ever.
    const std::optional<QString> silentDisplay = test::closedXDisplay(closed->mid(1).toInt() + 1);
    ASSERT_TRUE(silentDisplay);
    const bool socketFolderExisted = QFileInfo::exists("/tmp/.X11-unix");
    // Made as X servers make it (sticky, for everyone), so that one starting meanwhile takes it.
    if (!socketFolderExisted) {
        ASSERT_EQ(::mkdir("/tmp/.X11-unix", 01777), 0);
        ::chmod("/tmp/.X11-unix", 01777);
    }
    const auto removeFolder = qScopeGuard([&] {
        if (!socketFolderExisted) QDir().rmdir("/tmp/.X11-unix");
    });
    test::SilentSocket silentX("/tmp/.X11-unix/X" + silentDisplay->mid(1));
    ASSERT_TRUE(silentX.isListening());
    for (const Case& c : {Case{*closed, {}}, Case{*closed, "xcb"}, Case{"garbage", {}}, Case{*silentDisplay, {}}}) {
        SCOPED_TRACE((c.display + " " + c.platform).toStdString());
        QProcessEnvironment env = environment();
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        env.insert("DISPLAY", c.display);
        if (!c.platform.isEmpty()) env.insert("QT_QPA_PLATFORM", c.platform);
        QProcess* p = start(env);
        ASSERT_TRUE(p->waitForFinished(60000));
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

// A Wayland-only session (a compositor stand-in listening where WAYLAND_DISPLAY points)
// without Qt's Wayland plugin, with or without a silent X display beside it, and a
// platform Qt has no plugin for: the program's own message and status 1, never Qt's
// abort (status 134).
TEST_F(DesktopProcessTest, AWindowQtCannotOpenSaysSoAndExitsWithStatusOne) {
    const std::optional<QString> closed = test::closedXDisplay();
    if (!closed) GTEST_SKIP() << "every X display number from :90 to :199 is in use";
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    QLocalServer compositor;
    ASSERT_TRUE(compositor.listen(QDir(runtime.path()).filePath("wayland-5")));
    const QString noPlugins = runtime.filePath("no-plugins");
    ASSERT_TRUE(QDir().mkpath(noPlugins));
    const QString noWayland = "Wayland display \"wayland-5\" (Qt's Wayland platform plugin is not installed)";
    struct Case {
        QStringList vars;  // NAME=value; QN_TEST_PLATFORM_PLUGINS: the one folder of platform plugins
        QString why;
    };
    const QList<Case> cases = {
        {{"WAYLAND_DISPLAY=wayland-5", "QN_TEST_PLATFORM_PLUGINS=" + noPlugins}, "no window can open on " + noWayland + "."},
        {{"WAYLAND_DISPLAY=wayland-5", "XDG_SESSION_TYPE=wayland", "DISPLAY=" + *closed,
          "QN_TEST_PLATFORM_PLUGINS=" + noPlugins},
         "no window can open on " + noWayland + " nor on display \"" + *closed +
             "\" (Qt's X11 platform plugin (xcb) is not installed)."},
        {{"QT_QPA_PLATFORM=garbage"},
         "no display to open the window on (QT_QPA_PLATFORM is \"garbage\" but Qt has no platform plugin \"garbage\")."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vars.join(' ').toStdString());
        QProcessEnvironment env = environment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE",
                                 "QN_TEST_PLATFORM_PLUGINS"}) {
            env.remove(name);
        }
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        for (const QString& v : c.vars) env.insert(v.section('=', 0, 0), v.section('=', 1));
        QProcess* p = start(env);
        ASSERT_TRUE(p->waitForFinished(20000));
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 1);
        const QString err = QString::fromLocal8Bit(p->readAllStandardError());
        EXPECT_TRUE(err.startsWith("orvex-note: " + c.why + "\nStart it from a desktop session")) << err.toStdString();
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
        QProcess* p = startTypist(dir);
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

// A blob still being stored when the program ends (its source holds back the rest, as a
// picture's server that stops sending): Quit and a signal remove its partial file.
TEST_F(DesktopProcessTest, QuitOrASignalWhileABlobIsStoredLeavesNoPartialFile) {
    const std::pair<const char*, int> ends[] = {{"Quit", 0}, {"SIGTERM", SIGTERM}};
    for (const auto& [name, number] : ends) {
        SCOPED_TRACE(name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QProcess* p = startTypist(dir);
        ASSERT_TRUE(waitUntil([&] { return p->canReadLine() || p->state() == QProcess::NotRunning; }, 60000));
        ASSERT_EQ(p->readLine().trimmed(), "ready") << p->readAllStandardError().toStdString();
        p->write("blob\n");
        const QDir blobs(dir.filePath("data/blobs"));
        const auto partial = [&] { return blobs.entryInfoList({".blob.*"}, QDir::Files | QDir::Hidden); };
        ASSERT_TRUE(waitUntil([&] { return !partial().isEmpty() && partial().first().size() >= (1 << 20); }, 60000));
        if (number == 0) {
            p->write("quit\n");
        } else {
            ASSERT_EQ(::kill(static_cast<pid_t>(p->processId()), number), 0);
        }
        ASSERT_TRUE(p->waitForFinished(30000));
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
        EXPECT_TRUE(partial().isEmpty());
    }
}

// A photo, a file import or a card's export that the user asked for just before the program
// ends: Quit (Ctrl+Q), the main window's close and SIGTERM each wait for it (as for the
// last edits), so it is in the notebook, or on disk, and the program ends with status 0.
// The control ends the program once the write is over. A blob file an earlier run wrote
// and never named goes at the start; one an artifact names stays.
TEST_F(DesktopProcessTest, APhotoAnImportOrAnExportJustBeforeTheEndIsFinishedFirst) {
    enum class End { quit, closed, sigterm, later };
    const std::pair<const char*, End> ends[] = {{"Quit", End::quit},
                                                {"the window closed", End::closed},
                                                {"SIGTERM", End::sigterm},
                                                {"later", End::later}};
    const char* const writes[] = {"photo", "import", "export"};
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    // A photo of 24 MB and a document of 3 MB: each takes a while to read and store.
    const QByteArray photoBytes(24 << 20, 'j');
    QByteArray document;
    for (int i = 0; document.size() < (3 << 20); ++i)
        document += "Imported line " + QByteArray::number(i) + ".\n";
    const auto writeFile = [&](const QString& name, const QByteArray& bytes) {
        QFile f(files.filePath(name));
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    ASSERT_TRUE(writeFile("beach.jpg", photoBytes));
    ASSERT_TRUE(writeFile("notes.md", document));
    const QString unnamed = QString(64, QLatin1Char('a'));  // a digest no artifact names
    for (const char* what : writes) {
        for (const auto& [name, end] : ends) {
            SCOPED_TRACE(std::string(what) + ", " + name);
            QTemporaryDir home;
            ASSERT_TRUE(home.isValid());
            ASSERT_TRUE(QDir().mkpath(home.filePath("data/blobs")));
            {
                QFile f(home.filePath("data/blobs/" + unnamed));
                ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write("left by a run that ended") > 0);
            }
            QProcess* p = startTypist(home);
            const auto lineIs = [&](const QByteArray& want) {
                if (!waitUntil([&] { return p->canReadLine() || p->state() == QProcess::NotRunning; }, 60000))
                    return false;
                return p->readLine().trimmed() == want;
            };
            ASSERT_TRUE(lineIs("ready")) << p->readAllStandardError().toStdString();
            ASSERT_TRUE(
                waitUntil([&] { return !QFile::exists(home.filePath("data/blobs/" + unnamed)); }, 30000))
                << "the unnamed blob goes at the start";
            const QString exported = home.filePath("Trip.html");
            if (QByteArray(what) == "export") {
                p->write("type exported words\n");
                ASSERT_TRUE(lineIs("typed"));
                // The export takes the card as stored.
                ASSERT_TRUE(waitUntil(
                    [&] {
                        const QList<CardRecord> cards =
                            AppDatabase(home.filePath("data/db.sqlite")).fetchRecentCards(5);
                        return !cards.isEmpty() && cards.first().bodyJSON.contains("exported words");
                    },
                    30000));
            }
            const QString path = QByteArray(what) == "photo"    ? files.filePath("beach.jpg")
                                 : QByteArray(what) == "import" ? files.filePath("notes.md")
                                                                : exported;
            QByteArray command = QByteArray(what) + ' ' + path.toUtf8();
            if (end == End::sigterm) command += " sigterm";
            command += '\n';
            // Quit and the close come right behind the write, in the same read.
            if (end == End::quit) command += "quit\n";
            if (end == End::closed) command += "close\n";
            // Whether the write is done: the block in the card, the page on disk.
            const auto done = [&] {
                QString bodies;
                for (const CardRecord& c : AppDatabase(home.filePath("data/db.sqlite")).fetchRecentCards(5))
                    bodies += c.bodyJSON;
                if (QByteArray(what) == "photo") return bodies.contains("beach.jpg");
                if (QByteArray(what) == "import") return bodies.contains("notes.md");
                QFile page(exported);
                return page.open(QIODevice::ReadOnly) && page.readAll().contains("exported words");
            };
            p->write(command);
            if (end == End::later) {
                ASSERT_TRUE(lineIs("started"));
                ASSERT_TRUE(waitUntil(done, 60000));
                p->write("quit\n");
            }
            ASSERT_TRUE(p->waitForFinished(60000));
            const QString err = QString::fromLocal8Bit(p->readAllStandardError());
            EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(p->exitCode(), 0) << err.toStdString();
            EXPECT_FALSE(err.contains("not finished")) << err.toStdString();
            EXPECT_TRUE(done()) << "the write asked for before the end is done";
            AppDatabase db(home.filePath("data/db.sqlite"));
            if (QByteArray(what) == "photo") {
                EXPECT_EQ(db.countArtifacts(), 1);
                EXPECT_EQ(QDir(home.filePath("data/blobs")).entryList(QDir::Files).size(), 1)
                    << "the photo's file, named by its artifact";
            } else if (QByteArray(what) == "import") {
                EXPECT_TRUE(db.fetchRecentCards(5).first().bodyJSON.contains("Imported line 0."));
            }
        }
    }
}

// An import whose card write another program's lock holds back past a signal's wait: the
// program ends saying on standard error that the import is not finished, with status 1.
TEST_F(DesktopProcessTest, AnImportTheEndCannotWaitForIsNamedAndTheStatusSaysSo) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QFile document(home.filePath("notes.md"));
    ASSERT_TRUE(document.open(QIODevice::WriteOnly) && document.write("# Notes\nA line.\n") > 0);
    document.close();
    QProcessEnvironment env = environment(&home);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QN_TEST_SIGNAL_WAIT_MS", "500");
    QProcess* p = start(env, QStringLiteral(QN_DESKTOP_TYPING_APP));
    ASSERT_TRUE(waitUntil([&] { return p->canReadLine() || p->state() == QProcess::NotRunning; }, 60000));
    ASSERT_EQ(p->readLine().trimmed(), "ready") << p->readAllStandardError().toStdString();
    // The new card is stored before the other program takes the lock.
    ASSERT_TRUE(waitUntil(
        [&] { return !AppDatabase(home.filePath("data/db.sqlite")).fetchRecentCards(5).isEmpty(); }, 30000));
    NotebookLock lock(home.filePath("data/db.sqlite"));
    ASSERT_TRUE(lock.acquire());
    p->write("import " + home.filePath("notes.md").toUtf8() + " sigterm\n");
    ASSERT_TRUE(p->waitForFinished(60000));
    const QString err = QString::fromLocal8Bit(p->readAllStandardError());
    EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p->exitCode(), 1) << err.toStdString();
    // The card's editor shows the block the import adds only once it is written: its own
    // save, held back by the same lock, may be named beside it.
    EXPECT_TRUE(
        err.contains(QRegularExpression("^orvex-note: ending with .*the import of notes.md.* not finished",
                                        QRegularExpression::MultilineOption)))
        << err.toStdString();
}

// A photo whose write another program's lock holds back, then SIGTERM; the lock goes
// around the end of the signal's wait for the writes, just before it, at it or just after
// it. Whatever the timing, the end's words and status say what the notebook holds: the
// photo named as not finished with status 1, and then nothing of it in the notebook; or
// not named, status 0, and the photo stored whole (its block, its artifact, its file).
TEST_F(DesktopProcessTest, TheEndsWordsOnAPhotoTheLockHeldAreTrueWhenTheLockGoesAtTheDeadline) {
    constexpr int kWaitMs = 3000;  // the signal's wait for the writes
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    {
        QFile photo(files.filePath("beach.jpg"));
        const QByteArray bytes(24 << 20, 'j');
        ASSERT_TRUE(photo.open(QIODevice::WriteOnly) && photo.write(bytes) == bytes.size());
    }
    int named = 0;
    for (const int offsetMs : {-300, -100, -30, 0, 30, 100, 300}) {
        SCOPED_TRACE("the lock goes " + std::to_string(offsetMs) + " ms from the end of the wait");
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        QProcessEnvironment env = environment(&home);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QN_TEST_SIGNAL_WAIT_MS", QString::number(kWaitMs));
        QProcess* p = start(env, QStringLiteral(QN_DESKTOP_TYPING_APP));
        ASSERT_TRUE(waitUntil([&] { return p->canReadLine() || p->state() == QProcess::NotRunning; }, 60000));
        ASSERT_EQ(p->readLine().trimmed(), "ready") << p->readAllStandardError().toStdString();
        const QString dbPath = home.filePath("data/db.sqlite");
        // The new card is stored before the other program takes the lock.
        ASSERT_TRUE(waitUntil([&] { return !AppDatabase(dbPath).fetchRecentCards(5).isEmpty(); }, 30000));
        NotebookLock lock(dbPath);
        ASSERT_TRUE(lock.acquire());
        p->write("photo " + files.filePath("beach.jpg").toUtf8() + " sigterm\n");
        // The signal follows the line at once.
        ASSERT_TRUE(waitUntil([&] { return p->canReadLine() || p->state() == QProcess::NotRunning; }, 60000));
        ASSERT_EQ(p->readLine().trimmed(), "started");
        QElapsedTimer sinceSignal;
        sinceSignal.start();
        ASSERT_TRUE(waitUntil([&] { return sinceSignal.elapsed() >= kWaitMs + offsetMs; }, 60000));
        ASSERT_TRUE(lock.release());
        // It may have ended already (its wait given up before the lock went).
        ASSERT_TRUE(waitUntil([&] { return p->state() == QProcess::NotRunning; }, 60000));
        const QString err = QString::fromLocal8Bit(p->readAllStandardError());
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        AppDatabase db(dbPath);
        if (err.contains("the photo beach.jpg")) {
            ++named;
            EXPECT_TRUE(err.contains(QRegularExpression("^orvex-note: ending with .*the photo beach.jpg.* not finished",
                                                        QRegularExpression::MultilineOption)))
                << err.toStdString();
            EXPECT_EQ(p->exitCode(), 1) << err.toStdString();
            EXPECT_EQ(storedWithFile(dbPath, BlockType::Photo), 0) << "named as lost: not in the notebook";
            EXPECT_EQ(db.countArtifacts(), 0) << err.toStdString();
        } else {
            EXPECT_EQ(p->exitCode(), 0) << err.toStdString();
            EXPECT_EQ(storedWithFile(dbPath, BlockType::Photo), 1) << "not named: in the notebook, whole";
            EXPECT_EQ(db.countArtifacts(), 1);
        }
    }
    // Which way each timing goes depends on the machine; the words are true either way.
    std::cout << named << " of 7 ends named the photo as not finished\n";
}

// A user's MCP server that ignores SIGTERM and the end of its input, with a grandchild
// it left in its group that ignores SIGTERM too, ends with the program every way the
// program ends: Quit, its window closed, a signal (the program ending by itself, or its
// window's thread stuck and the signal's watchdog ending it).
TEST_F(DesktopProcessTest, EveryEndEndsTheUsersServersAndWhatTheyStarted) {
    struct Case {
        const char* name;
        QByteArray line;  // written to the typist first, when any
        int signal;       // then sent, when any
        int status;
    };
    const Case cases[] = {{"Quit", "quit", 0, 0},
                          {"the window closed", "close", 0, 0},
                          {"SIGTERM", {}, SIGTERM, 0},
                          {"SIGTERM, the window's thread stuck: the watchdog ends it", "block", SIGTERM,
                           QuitSignals::kWatchdogStatus}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        StubbornServer stubborn(home.filePath("stubborn.pids"));
        MCPServerConfig server;
        server.name = "stubborn";
        server.transport = "stdio";
        server.command = stubborn.command();
        saveMCPServers({server}, home.filePath(".config/orvex-note"));
        QProcessEnvironment env = environment(&home);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QN_TEST_SIGNAL_WAIT_MS", "500");
        // Past the servers' grace, unless the window's thread is stuck.
        env.insert("QN_TEST_SIGNAL_WATCHDOG_MS", c.line == "block" ? "1000" : "10000");
        QProcess* p = start(env, QStringLiteral(QN_DESKTOP_TYPING_APP));
        const auto lineIs = [&](const QByteArray& want) {
            if (!waitUntil([&] { return p->canReadLine() || p->state() == QProcess::NotRunning; }, 60000))
                return false;
            return p->readLine().trimmed() == want;
        };
        ASSERT_TRUE(lineIs("ready")) << p->readAllStandardError().toStdString();
        ASSERT_TRUE(stubborn.watch(30000)) << "the server was not started";
        ASSERT_EQ(stubborn.stillRunning(0), 2);
        if (!c.line.isEmpty()) p->write(c.line + "\n");
        if (c.line == "block") {
            ASSERT_TRUE(lineIs("blocking"));
        }
        if (c.signal != 0) {
            ASSERT_EQ(::kill(static_cast<pid_t>(p->processId()), c.signal), 0);
        }
        ASSERT_TRUE(p->waitForFinished(30000));
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), c.status) << p->readAllStandardError().toStdString();
        EXPECT_EQ(stubborn.stillRunning(), 0) << "of the server and its grandchild, after the program";
    }
}

// A recording of the microphone under way (a batch that only records) when the program is
// asked to end, each way it ends, or a moment after Stop & Save: the program stops it, saves
// it on its card as Stop & Save does and ends with status 0. The control ends it once Stop &
// Save is over: the same one recording.
TEST_F(DesktopProcessTest, EveryEndWhileRecordingSavesTheRecording) {
    struct Case {
        const char* name;
        QList<QByteArray> lines;  // written to the typist once it records
        int signal;               // then sent, when any
    };
    const Case cases[] = {
        {"Quit", {"quit"}, 0},
        {"Ctrl+Q in the recording window", {"quit-recording"}, 0},
        {"the main window closed", {"close"}, 0},
        {"SIGTERM", {}, SIGTERM},
        {"SIGTERM right after Stop & Save", {"stop"}, SIGTERM},
        {"control: Quit once Stop & Save is over", {"stop", "saved", "quit"}, 0},
    };
    SoundServer::shared();  // the microphone the program records, through the environment
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QProcess* p = startTypist(dir);
        const auto lineIs = [&](const QByteArray& want) {
            if (!waitUntil([&] { return p->canReadLine() || p->state() == QProcess::NotRunning; }, 60000))
                return false;
            return p->readLine().trimmed() == want;
        };
        ASSERT_TRUE(lineIs("ready")) << p->readAllStandardError().toStdString();
        p->write("record\n");
        ASSERT_TRUE(lineIs("recording")) << p->readAllStandardError().toStdString();
        for (const QByteArray& line : c.lines) {
            p->write(line + "\n");
            if (line == "saved") {
                ASSERT_TRUE(lineIs("saved"));
            }
        }
        if (c.signal != 0) {
            ASSERT_EQ(::kill(static_cast<pid_t>(p->processId()), c.signal), 0);
        }
        ASSERT_TRUE(p->waitForFinished(60000));
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
        AppDatabase db(dir.filePath("data/db.sqlite"));
        int recordings = 0;
        for (const CardRecord& card : db.fetchRecentCards(5)) {
            for (const Block& b : blocks(card.bodyJSON)) {
                if (b.type != BlockType::Audio) continue;
                ++recordings;
                const std::optional<ArtifactRecord> artifact =
                    db.fetchArtifact(b.artifactID.value_or(QString()));
                ASSERT_TRUE(artifact);
                EXPECT_GT(QFileInfo(artifact->blobPath).size(), 44) << "the recording's file holds its audio";
            }
        }
        EXPECT_EQ(recordings, 1);
    }
}

// A sentence said four times into the microphone while the program records live, with the
// engine it uses when no Whisper model is installed (the system recogniser): the card's
// transcript hears each time what the same recogniser hears in the card's stored
// recording, the sentence's first words included.
TEST_F(DesktopProcessTest, ALiveTranscriptHearsWhatTheStoredRecordingHears) {
    SoundServer::shared();  // the microphone the program records, through the environment
    const QString sentence =
        QStringLiteral("The quick brown fox jumps over the lazy dog near the river bank.");
    const QString leadIn = QStringLiteral("the quick brown fox");
    // The control is the stored recording heard whole. On a loaded machine the sound
    // server may drop some of what it plays into the microphone, and the recording then
    // holds too little of the sentence to judge by: such a round is recorded again.
    QString live;
    QString heard;
    int storedLeadIns = 0;
    for (int round = 0; round < 3 && storedLeadIns < 2; ++round) {
        live.clear();
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString speech = dir.filePath("fox.wav");
        ASSERT_TRUE(SoundServer::writeSpeech({sentence, sentence, sentence, sentence}, 1.5, speech));
        QProcessEnvironment env = environment(&dir);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QN_MODELS_DIR", dir.filePath("no-models"));
        env.insert("LC_ALL", "C.UTF-8");  // the recogniser's language
        QProcess* p = start(env, QStringLiteral(QN_DESKTOP_TYPING_APP));
        const auto lineIs = [&](const QByteArray& want) {
            if (!waitUntil([&] { return p->canReadLine() || p->state() == QProcess::NotRunning; }, 120000))
                return false;
            return p->readLine().trimmed() == want;
        };
        ASSERT_TRUE(lineIs("ready")) << p->readAllStandardError().toStdString();
        p->write("record-live\n");
        ASSERT_TRUE(lineIs("recording")) << p->readAllStandardError().toStdString();
        auto player = SoundServer::shared().playIntoMicrophone(speech);
        ASSERT_TRUE(waitUntil([&] { return player->state() == QProcess::NotRunning; }, 60000));
        p->write("stop\nsaved\n");
        ASSERT_TRUE(lineIs("saved")) << p->readAllStandardError().toStdString();
        p->write("quit\n");
        ASSERT_TRUE(p->waitForFinished(60000));
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();

        AppDatabase db(dir.filePath("data/db.sqlite"));
        QString audioPath;
        for (const CardRecord& card : db.fetchRecentCards(5)) {
            for (const Block& b : blocks(card.bodyJSON)) {
                if (b.type == BlockType::Transcript) live = b.data.textValue();
                if (b.type != BlockType::Audio) continue;
                const std::optional<ArtifactRecord> artifact = db.fetchArtifact(b.artifactID.value_or(QString()));
                ASSERT_TRUE(artifact);
                audioPath = artifact->blobPath;
            }
        }
        ASSERT_FALSE(audioPath.isEmpty()) << "the recording is on the card";
        SpeechTranscriber whole{QLocale::c()};
        heard = test::awaitTask(whole.transcribe(audioPath), 120000);
        storedLeadIns = int(heard.count(leadIn));
    }
    ASSERT_GE(storedLeadIns, 2) << "the stored recording's transcript: " << heard.toStdString();
    // The chunks end on the microphone's blocks, which fall differently from run to run,
    // and the recogniser adapts at each chunk's end where the whole recording adapts every
    // few seconds: one sentence of the four may be heard otherwise. Each chunk heard afresh
    // heard none of them.
    EXPECT_GE(int(live.count(leadIn)), storedLeadIns - 1)
        << "live: " << live.toStdString() << "\nstored: " << heard.toStdString();
}

// The sound server goes away (killed, as when it crashes or is restarted) while the
// microphone is recorded: the recording window says the recording stopped and why, and Stop
// & Save (once that is said, or at once) or Ctrl+Q end nothing but the recording: the program
// goes on, then ends as asked with status 0, and the card holds the audio recorded before.
// A server that hangs (stopped) holds neither back. The controls do the same with the server
// alive.
TEST_F(DesktopProcessTest, ASoundServerThatGoesAwayDuringARecordingLeavesWhatCameBefore) {
    struct Case {
        const char* name;
        bool kill;
        bool waitForLoss;
        QList<QByteArray> lines;  // written to the typist then
        bool stall = false;       // the server stopped instead
    };
    const Case cases[] = {
        {"Stop & Save once the loss is shown", true, true, {"stop", "saved", "quit"}},
        {"Stop & Save at once", true, false, {"stop", "saved", "quit"}},
        {"Ctrl+Q once the loss is shown", true, true, {"quit-recording"}},
        {"Ctrl+Q at once", true, false, {"quit-recording"}},
        {"Stop & Save with the server hung", false, false, {"stop", "saved", "quit"}, true},
        {"Ctrl+Q with the server hung", false, false, {"quit-recording"}, true},
        {"control: Stop & Save", false, false, {"stop", "saved", "quit"}},
        {"control: Ctrl+Q", false, false, {"quit-recording"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SoundServer server;  // the microphone, this case's own
        ASSERT_TRUE(server.running());
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QProcessEnvironment env = environment(&dir);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        const QProcessEnvironment pulse = server.clientEnvironment();
        for (const char* name : {"PULSE_SERVER", "PULSE_RUNTIME_PATH", "PULSE_CLIENTCONFIG"}) {
            env.insert(name, pulse.value(name));
        }
        QProcess* p = start(env, QStringLiteral(QN_DESKTOP_TYPING_APP));
        const auto nextLine = [&]() -> QByteArray {
            if (!waitUntil([&] { return p->canReadLine() || p->state() == QProcess::NotRunning; }, 60000))
                return {};
            return p->readLine().trimmed();
        };
        ASSERT_EQ(nextLine(), "ready") << p->readAllStandardError().toStdString();
        p->write("record\n");
        ASSERT_EQ(nextLine(), "recording") << p->readAllStandardError().toStdString();
        if (c.kill) server.kill();
        if (c.stall) server.stall(true);
        const auto resume = qScopeGuard([&] { server.stall(false); });
        if (c.waitForLoss) {
            p->write("lost\n");
            EXPECT_EQ(nextLine(),
                      "lost Recording stopped. Stop & Save keeps what was recorded before. | The sound "
                      "server went away, so the recording stopped.")
                << p->readAllStandardError().toStdString();
        }
        for (const QByteArray& line : c.lines) {
            p->write(line + "\n");
            if (line == "saved") {
                ASSERT_EQ(nextLine(), "saved") << p->readAllStandardError().toStdString();
            }
        }
        ASSERT_TRUE(p->waitForFinished(60000));
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit) << p->readAllStandardError().toStdString();
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
        AppDatabase db(dir.filePath("data/db.sqlite"));
        int recordings = 0;
        for (const CardRecord& card : db.fetchRecentCards(5)) {
            for (const Block& b : blocks(card.bodyJSON)) {
                if (b.type != BlockType::Audio) continue;
                ++recordings;
                const std::optional<ArtifactRecord> artifact =
                    db.fetchArtifact(b.artifactID.value_or(QString()));
                ASSERT_TRUE(artifact);
                QFile blob(artifact->blobPath);
                ASSERT_TRUE(blob.open(QIODevice::ReadOnly));
                const std::optional<WAVLength> length = wavLength(blob.readAll());
                ASSERT_TRUE(length);
                EXPECT_GE(length->seconds(), 2.0) << "the two seconds recorded before are kept";
            }
        }
        EXPECT_EQ(recordings, 1);
    }
}

// The program records again once its sound server is back, without a restart: the server
// dies during a recording and a new one starts in its place (the next start records it at
// once), or it hangs (stopped) during a start, which ends with its words within the
// recorder's bound (or at once when cancelled) and leaves no capture stream open once the
// server goes on: the next recording's is the only one, and none is left after it.
TEST_F(DesktopProcessTest, ASoundServerThatComesBackOrHangsLetsTheNextRecordingStart) {
    enum class Trouble { diesAndComesBack, hangsDuringAStart, hangsDuringACancelledStart };
    for (const Trouble trouble :
         {Trouble::diesAndComesBack, Trouble::hangsDuringAStart, Trouble::hangsDuringACancelledStart}) {
        SCOPED_TRACE(int(trouble));
        SoundServer server;  // the microphone, this case's own
        ASSERT_TRUE(server.running());
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QProcessEnvironment env = environment(&dir);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        const QProcessEnvironment pulse = server.clientEnvironment();
        for (const char* name : {"PULSE_SERVER", "PULSE_RUNTIME_PATH", "PULSE_CLIENTCONFIG"}) {
            env.insert(name, pulse.value(name));
        }
        QProcess* p = start(env, QStringLiteral(QN_DESKTOP_TYPING_APP));
        const auto nextLine = [&]() -> QByteArray {
            if (!waitUntil([&] { return p->canReadLine() || p->state() == QProcess::NotRunning; }, 90000))
                return {};
            return p->readLine().trimmed();
        };
        const auto recordAndSave = [&] {
            p->write("record\n");
            ASSERT_EQ(nextLine(), "recording") << p->readAllStandardError().toStdString();
            EXPECT_TRUE(waitUntil([&] { return server.captureStreams() == 1; }, 30000))
                << server.pactl({"list", "short", "source-outputs"}).toStdString();
            p->write("stop\nsaved\n");
            ASSERT_EQ(nextLine(), "saved") << p->readAllStandardError().toStdString();
            EXPECT_TRUE(waitUntil([&] { return server.captureStreams() == 0; }, 30000))
                << server.pactl({"list", "short", "source-outputs"}).toStdString();
        };
        ASSERT_EQ(nextLine(), "ready") << p->readAllStandardError().toStdString();
        const auto resume = qScopeGuard([&] { server.stall(false); });
        if (trouble == Trouble::diesAndComesBack) {
            p->write("record\n");
            ASSERT_EQ(nextLine(), "recording") << p->readAllStandardError().toStdString();
            server.kill();
            p->write("lost\n");
            ASSERT_TRUE(nextLine().startsWith("lost "));
            p->write("stop\nsaved\n");
            ASSERT_EQ(nextLine(), "saved") << p->readAllStandardError().toStdString();
            ASSERT_TRUE(server.restart());
        } else {
            recordAndSave();  // Qt's backend is connected, as after an earlier recording
            server.stall(true);
            QElapsedTimer waited;
            waited.start();
            p->write("record\n");
            if (trouble == Trouble::hangsDuringACancelledStart) p->write("cancel-start\n");
            const QByteArray ended = nextLine();
            if (trouble == Trouble::hangsDuringAStart) {
                EXPECT_EQ(ended, "not recording: " + AudioRecorder::serverSilentText().toUtf8());
                EXPECT_LT(waited.elapsed(), AudioRecorder::startTimeoutMs + 10000);
            } else {
                EXPECT_EQ(ended, "not recording:");
                EXPECT_LT(waited.elapsed(), 10000);
            }
            server.stall(false);
        }
        recordAndSave();
        p->write("quit\n");
        ASSERT_TRUE(p->waitForFinished(60000));
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit) << p->readAllStandardError().toStdString();
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
        AppDatabase db(dir.filePath("data/db.sqlite"));
        int recordings = 0;
        for (const CardRecord& card : db.fetchRecentCards(5)) {
            for (const Block& b : blocks(card.bodyJSON)) recordings += b.type == BlockType::Audio ? 1 : 0;
        }
        EXPECT_EQ(recordings, 2);
    }
}

// A photo added, or a recording stopped and saved, while another program holds the
// notebook: its write waits in the card's line past the signal's wait. The program ends with
// status 1, naming it by what it is ("the photo beach.jpg", "the recording"), not only as
// "edits" (the card editor's own save, held back by the same lock, may be named beside
// it), and the notebook holds neither.
TEST_F(DesktopProcessTest, APhotoOrARecordingCutByAnotherProgramsLockIsNamedByWhatItIs) {
    struct Case {
        const char* name;
        QByteArray start;  // written to the typist once it is ready
        QByteArray write;  // written once the other program holds the notebook
        QByteArray kept;   // the toast that says the write waits
        const char* named;
        BlockType type;
    };
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    {
        QFile photo(files.filePath("beach.jpg"));
        ASSERT_TRUE(photo.open(QIODevice::WriteOnly) && photo.write(QByteArray(256 << 10, 'j')) > 0);
    }
    const Case cases[] = {
        {"a photo",
         {},
         "photo " + files.filePath("beach.jpg").toUtf8(),
         "toast The photo is not saved yet",
         "the photo beach.jpg",
         BlockType::Photo},
        {"a recording", "record", "stop", "toast The audio is not saved yet", "the recording",
         BlockType::Audio},
    };
    SoundServer::shared();  // the microphone the program records, through the environment
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        QProcessEnvironment env = environment(&home);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QN_TEST_SIGNAL_WAIT_MS", "500");
        env.insert("QN_TEST_TOASTS", "1");
        QProcess* p = start(env, QStringLiteral(QN_DESKTOP_TYPING_APP));
        ASSERT_TRUE(lineStartingWith(p, "ready")) << p->readAllStandardError().toStdString();
        const QString dbPath = home.filePath("data/db.sqlite");
        ASSERT_TRUE(waitUntil([&] { return !AppDatabase(dbPath).fetchRecentCards(5).isEmpty(); }, 30000));
        if (!c.start.isEmpty()) {
            p->write(c.start + "\n");
            ASSERT_TRUE(lineStartingWith(p, "recording")) << p->readAllStandardError().toStdString();
        }
        NotebookLock lock(dbPath);
        ASSERT_TRUE(lock.acquire());
        p->write(c.write + "\n");
        // The write has met the lock and waits in the card's line.
        ASSERT_TRUE(lineStartingWith(p, c.kept)) << p->readAllStandardError().toStdString();
        ASSERT_EQ(::kill(static_cast<pid_t>(p->processId()), SIGTERM), 0);
        ASSERT_TRUE(p->waitForFinished(60000));
        const QString err = QString::fromLocal8Bit(p->readAllStandardError());
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 1) << err.toStdString();
        EXPECT_TRUE(
            err.contains(QRegularExpression(QStringLiteral("^orvex-note: ending with .*%1.* not finished")
                                                .arg(QRegularExpression::escape(c.named)),
                                            QRegularExpression::MultilineOption)))
            << err.toStdString();
        ASSERT_TRUE(lock.release());
        EXPECT_EQ(storedWithFile(dbPath, c.type), 0) << "what was said to be lost is not in the notebook";
    }
}

// SIGTERM while the window's thread is busy (a long edit), held until well past the
// signal's wait: the end's wait is counted from the signal's arrival, as the headless modes
// count it, not from when the window's thread sees the signal, so the program ends as soon
// as that thread is free, naming the photo still held back by another program's lock. The
// program reports when its end's wait was over, counted from the signal's arrival.
TEST_F(DesktopProcessTest, ASignalsEndIsCountedFromItsArrivalWhenTheWindowsThreadIsBusy) {
    constexpr int kWaitMs = 8000;    // the signal's wait
    constexpr int kStallMs = 12000;  // the window's thread busy, from the signal's arrival
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    {
        QFile photo(home.filePath("beach.jpg"));
        ASSERT_TRUE(photo.open(QIODevice::WriteOnly) && photo.write(QByteArray(256 << 10, 'j')) > 0);
    }
    QProcessEnvironment env = environment(&home);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QN_TEST_SIGNAL_WAIT_MS", QString::number(kWaitMs));
    env.insert("QN_TEST_TOASTS", "1");
    QProcess* p = start(env, QStringLiteral(QN_DESKTOP_TYPING_APP));
    ASSERT_TRUE(lineStartingWith(p, "ready")) << p->readAllStandardError().toStdString();
    const QString dbPath = home.filePath("data/db.sqlite");
    ASSERT_TRUE(waitUntil([&] { return !AppDatabase(dbPath).fetchRecentCards(5).isEmpty(); }, 30000));
    NotebookLock lock(dbPath);
    ASSERT_TRUE(lock.acquire());
    p->write("photo " + home.filePath("beach.jpg").toUtf8() + "\n");
    ASSERT_TRUE(lineStartingWith(p, "toast The photo is not saved yet"))
        << p->readAllStandardError().toStdString();
    p->write("stall " + QByteArray::number(kStallMs) + "\n");
    ASSERT_TRUE(lineStartingWith(p, "stalling"));
    ASSERT_EQ(::kill(static_cast<pid_t>(p->processId()), SIGTERM), 0);
    const std::optional<QByteArray> over = lineStartingWith(p, "end-wait-over ");
    ASSERT_TRUE(p->waitForFinished(90000));
    const QString err = QString::fromLocal8Bit(p->readAllStandardError());
    ASSERT_TRUE(over) << err.toStdString();
    const qint64 overMs = over->mid(14).toLongLong();
    EXPECT_GE(overMs, kStallMs) << "the end came once the window's thread was free";
    // Counted from when the window's thread saw the signal, the wait would end kWaitMs
    // after the stall.
    EXPECT_LT(overMs, kStallMs + kWaitMs) << "the wait is over by the time the thread is free";
    EXPECT_EQ(p->exitCode(), 1) << err.toStdString();
    EXPECT_TRUE(err.contains("the photo beach.jpg not finished")) << err.toStdString();
}

// The notebook's disk full: Stop & Save cannot store the recording, and SIGTERM comes. The
// end tries it again while it waits, and its words and status say what the notebook holds
// when it ends: with room made after the end's first try, the recording is stored and the
// status is 0; with none, the recording is said to be lost, status 1, and is not there.
TEST_F(DesktopProcessTest, AtTheEndOfAFullDiskTheWordsAndStatusSayWhatTheNotebookHolds) {
    const ::qn::test::SmallTmpfs mount = ::qn::test::enterSmallTmpfs("64m");
    if (mount.where == ::qn::test::SmallTmpfs::Where::cannotMount) GTEST_SKIP() << mount.reason.toStdString();
    if (mount.where == ::qn::test::SmallTmpfs::Where::parentDone) return;
    SoundServer::shared();  // the microphone the program records, through the environment
    for (const bool roomMade : {true, false}) {
        SCOPED_TRACE(roomMade ? "room made after the end's first try" : "no room made");
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        const QString data = QDir(mount.path).filePath(roomMade ? "made" : "none");
        QProcessEnvironment env = environment(&home);
        env.insert("QN_DATA_DIR", data);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QN_TEST_SIGNAL_WAIT_MS", "10000");
        env.insert("QN_TEST_TOASTS", "1");
        QProcess* p = start(env, QStringLiteral(QN_DESKTOP_TYPING_APP));
        ASSERT_TRUE(lineStartingWith(p, "ready")) << p->readAllStandardError().toStdString();
        p->write("record\n");
        ASSERT_TRUE(lineStartingWith(p, "recording")) << p->readAllStandardError().toStdString();
        // Hurried after the recording's own writer, added when it started.
        p->write("watch-hurry\n");
        ASSERT_TRUE(lineStartingWith(p, "watching"));
        fillUp(mount.path);
        p->write("stop\n");
        ASSERT_TRUE(lineStartingWith(p, "toast Couldn't save the audio"))
            << p->readAllStandardError().toStdString();
        ASSERT_EQ(::kill(static_cast<pid_t>(p->processId()), SIGTERM), 0);
        // The end's first try (the recording's included) is over.
        ASSERT_TRUE(lineStartingWith(p, "hurried"));
        if (roomMade) {
            ASSERT_TRUE(QFile::remove(QDir(mount.path).filePath("filler")));
        }
        ASSERT_TRUE(p->waitForFinished(60000));
        const QString err = QString::fromLocal8Bit(p->readAllStandardError());
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        QFile::remove(QDir(mount.path).filePath("filler"));  // room to read the notebook
        const int held = storedWithFile(QDir(data).filePath("db.sqlite"), BlockType::Audio);
        const bool saidLost = err.contains(QRegularExpression("^orvex-note: ending with .*the recording not",
                                                              QRegularExpression::MultilineOption));
        EXPECT_EQ(held, roomMade ? 1 : 0) << err.toStdString();
        EXPECT_EQ(p->exitCode(), held == 1 ? 0 : 1) << err.toStdString();
        EXPECT_EQ(saidLost, held == 0) << err.toStdString();
    }
}

}  // namespace
}  // namespace qn::test
