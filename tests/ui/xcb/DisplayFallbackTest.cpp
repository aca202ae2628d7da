#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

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
    QTemporaryDir runtime_;
    SilentSocket silent_{QDir(runtime_.path()).filePath("wayland-4")};
};

TEST_F(DisplayFallbackTest, ASilentWaylandSocketFallsBackToX) {
    const QProcessEnvironment env = environment();
    const ui::DisplayCheck check = ui::checkDisplay(env, ui::platformPluginFolders(env));
    EXPECT_EQ(check.missing, std::nullopt);
    EXPECT_EQ(check.platform, "xcb");
    EXPECT_TRUE(check.connection);
}

TEST_F(DisplayFallbackTest, TheProgramOpensItsWindowOnX) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = environment();
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.filePath(".config"));
    env.insert("XDG_DATA_HOME", home.filePath(".local/share"));
    env.insert("QN_DATA_DIR", home.filePath("data"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(QN_DESKTOP_PAINT_APP), {});
    ASSERT_TRUE(p.waitForStarted(30000));
    ASSERT_TRUE(waitUntil([&] { return p.canReadLine() || p.state() == QProcess::NotRunning; }, 60000))
        << "the program waits on the silent compositor";
    EXPECT_EQ(p.readLine().trimmed(), "first-paint") << p.readAllStandardError().toStdString();
    p.kill();
    p.waitForFinished(10000);
}

}  // namespace
}  // namespace qn::test
