#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "support/ClosedXDisplay.h"
#include "support/TestCompositor.h"
#include "support/TestEnv.h"
#include "ui/DisplayCheck.h"

// A Wayland socket that accepts and never answers, in a Wayland session where Qt would
// try Wayland first, beside the real X server this entry runs on: the window opens on X.
namespace qn::test {
namespace {

class DisplayFallbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(runtime_.isValid());
        ASSERT_TRUE(silent_.isListening());
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "runs on an X server of its own";
    }
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("QT_QPA_PLATFORM");
        env.insert("XDG_RUNTIME_DIR", runtime_.path());
        env.insert("WAYLAND_DISPLAY", "wayland-4");
        env.insert("XDG_SESSION_TYPE", "wayland");
        return env;
    }
    // The program's desktop mode, reporting its first paint, on a home of its own.
    QProcess* startProgram(QProcessEnvironment env, const QStringList& arguments = {}) {
        env.insert("HOME", home_.path());
        env.insert("XDG_CONFIG_HOME", home_.filePath(".config"));
        env.insert("XDG_DATA_HOME", home_.filePath(".local/share"));
        env.insert("QN_DATA_DIR", home_.filePath("data"));
        process_.setProcessEnvironment(env);
        process_.start(QStringLiteral(QN_DESKTOP_PAINT_APP), arguments);
        EXPECT_TRUE(process_.waitForStarted(30000));
        return &process_;
    }
    void stopProgram() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.kill();
        process_.waitForFinished(10000);
    }
    void TearDown() override { stopProgram(); }
    QTemporaryDir runtime_;
    SilentSocket silent_{QDir(runtime_.path()).filePath("wayland-4")};
    QTemporaryDir home_;
    QProcess process_;
};

TEST_F(DisplayFallbackTest, ASilentWaylandSocketFallsBackToX) {
    const QProcessEnvironment env = environment();
    const ui::DisplayCheck check = ui::checkDisplay(env, ui::platformPluginFolders(env));
    EXPECT_EQ(check.missing, std::nullopt);
    EXPECT_EQ(check.platform, "xcb");
    EXPECT_TRUE(check.connection);
}

TEST_F(DisplayFallbackTest, TheProgramOpensItsWindowOnX) {
    QProcess* p = startProgram(environment());
    ASSERT_TRUE(waitUntil([&] { return p->canReadLine() || p->state() == QProcess::NotRunning; }, 60000))
        << "the program waits on the silent compositor";
    EXPECT_EQ(p->readLine().trimmed(), "first-paint") << p->readAllStandardError().toStdString();
}

// The display named by Qt's -display argument is the one judged, not DISPLAY: with
// DISPLAY unset it opens there (after the silent compositor, in a Wayland session), and
// -platform takes over QT_QPA_PLATFORM.
TEST_F(DisplayFallbackTest, TheProgramOpensOnTheDisplayItsCommandLineNames) {
    const QString live = qEnvironmentVariable("DISPLAY");
    struct Case {
        QStringList arguments;
        bool waylandSession;
        QString platform;  // QT_QPA_PLATFORM, when set
    };
    const QList<Case> cases = {
        {{"-display", live}, false, {}},
        {{"--display", live}, true, {}},
        {{"-platform", "xcb", "-display", live}, false, "wayland"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.arguments.join(' ') + " " + c.platform).toStdString());
        QProcessEnvironment env = c.waylandSession ? environment() : QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        if (!c.platform.isEmpty()) env.insert("QT_QPA_PLATFORM", c.platform);
        QProcess* p = startProgram(env, c.arguments);
        ASSERT_TRUE(waitUntil([&] { return p->canReadLine() || p->state() == QProcess::NotRunning; }, 60000));
        EXPECT_EQ(p->readLine().trimmed(), "first-paint") << p->readAllStandardError().toStdString();
        stopProgram();
    }
}

// A -display with no server there is refused with the program's message, though DISPLAY
// names one that answers.
TEST_F(DisplayFallbackTest, ADeadDisplayOnTheCommandLineIsRefused) {
    const std::optional<QString> closed = closedXDisplay();
    if (!closed) GTEST_SKIP() << "every X display number from :90 to :199 is in use";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("WAYLAND_DISPLAY");
    QProcess* p = startProgram(env, {"-display", *closed});
    ASSERT_TRUE(p->waitForFinished(60000));
    EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p->exitCode(), 1);
    const QString err = QString::fromLocal8Bit(p->readAllStandardError());
    EXPECT_TRUE(err.startsWith("orvex-note: no window can open on display \"" + *closed +
                               "\" (no X server answers there).\nStart it from a desktop session"))
        << err.toStdString();
    EXPECT_FALSE(p->readAllStandardOutput().contains("first-paint"));
}

}  // namespace
}  // namespace qn::test
