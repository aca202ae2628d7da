#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>

#include <QTest>

#include "blocks/Block.h"
#include "ui/DesktopApp.h"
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

// The program itself in desktop mode.
class DesktopProcessTest : public ::testing::Test {
protected:
    QProcess* start(const QProcessEnvironment& env) {
        process_.setProcessEnvironment(env);
        process_.start(QStringLiteral(QN_ORVEX_NOTE_BIN), {});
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

TEST_F(DesktopProcessTest, OpensAndPaintsTheMainWindow) {
    QProcessEnvironment env = environment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QN_BENCH_FIRST_PAINT", "1");
    QProcess* p = start(env);
    ASSERT_TRUE(waitUntil([&] { return p->canReadLine() || p->state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(p->readLine().trimmed(), "first-paint") << p->readAllStandardError().toStdString();
    EXPECT_TRUE(QFile::exists(dir_.filePath("data/db.sqlite"))) << "the store opened its notebook first";
}

}  // namespace
}  // namespace qn::test
