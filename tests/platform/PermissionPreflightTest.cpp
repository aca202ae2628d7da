/*
 * Steers the probe by environment variables: PULSE_SERVER points it at a daemon with a microphone,
 * at one without, at an address nobody serves, or at a socket that stays silent, and the reported
 * missing permissions are compared with that choice. The variable, the time limit and the module
 * directory belong to the whole process, so they are set before a probe and put back afterwards.
 * The last test needs no sound server: it swaps PATH to control which settings program can be
 * found.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

#include "core/LoadableModule.h"
#include "platform/PermissionPreflight.h"
#include "support/AwaitTask.h"
#include "support/PulseDaemon.h"
#include "support/TestEnv.h"

namespace qn::test {
namespace {

// The two daemons are started once and shared by all tests of the suite. A test picks one with
// use() before it probes, as the choice is read from the environment.
class PermissionPreflightTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        withMicrophone_ = new PulseDaemon(true);
        withoutMicrophone_ = new PulseDaemon(false);
    }
    static void TearDownTestSuite() {
        delete withMicrophone_;
        delete withoutMicrophone_;
    }
    // A failed ASSERT here keeps the test body from running, so a daemon that did not start is
    // reported as such and not as wrong permissions.
    void SetUp() override {
        ASSERT_TRUE(withMicrophone_->running());
        ASSERT_TRUE(withoutMicrophone_->running());
        PermissionPreflight::setTimeoutMsForTesting(2000);
    }
    // Runs after a failed test too, so neither its server address nor a shortened limit carries
    // over to the next one.
    void TearDown() override {
        qunsetenv("PULSE_SERVER");
        PermissionPreflight::setTimeoutMsForTesting(2000);
    }
    static void use(const QString& address) { qputenv("PULSE_SERVER", address.toUtf8()); }

    // Static because GoogleTest makes a new fixture object for each test, while the daemons
    // outlive them all.
    static PulseDaemon* withMicrophone_;
    static PulseDaemon* withoutMicrophone_;
};

PulseDaemon* PermissionPreflightTest::withMicrophone_ = nullptr;
PulseDaemon* PermissionPreflightTest::withoutMicrophone_ = nullptr;

TEST_F(PermissionPreflightTest, ReportsWhatTheSoundServerLacks) {
    using P = RequiredPermission;
    const QString nowhere = "unix:" + QDir::temp().filePath("qn-no-sound-server-here");
    struct Case {
        const char* label;
        QString server;
        bool needsScreen;
        QList<P> missing;
    };
    // The lists are compared in order, microphone first. A monitor source is enough for app audio
    // but is no microphone: the third row asks for both and misses only the microphone.
    const std::vector<Case> cases{
        {"microphone and app audio there", withMicrophone_->address(), true, {}},
        {"app audio not asked for", withMicrophone_->address(), false, {}},
        {"only a monitor source", withoutMicrophone_->address(), true, {P::microphone}},
        {"no server, both missing in order", nowhere, true, {P::microphone, P::screenRecording}},
        {"no server, app audio not asked for", nowhere, false, {P::microphone}},
    };
    for (const Case& c : cases) {
        use(c.server);
        EXPECT_EQ(PermissionPreflight::probe(c.needsScreen).missing, c.missing) << c.label;
    }
    use(withMicrophone_->address());
    const SoundServerReport report = PermissionPreflight::querySoundServer();
    EXPECT_TRUE(report.reachable);
    EXPECT_EQ(report.captureSources, 1);
    EXPECT_EQ(rawValue(P::microphone), "microphone");
    EXPECT_EQ(rawValue(P::screenRecording), "screenRecording");
}

// Without its module the server is not asked: it reads as unreachable, and the report
// says why.
TEST_F(PermissionPreflightTest, WithoutItsModuleTheServerReadsAsUnreachable) {
    // A server that works, so the module alone can be the reason for an unreachable report.
    use(withMicrophone_->address());
    QTemporaryDir dir;
    const QString missing = dir.filePath("no-modules");
    modules::setDirectoryForTesting(missing);
    const SoundServerReport report = PermissionPreflight::querySoundServer();
    const PermissionState state = awaitTask(PermissionPreflight::probeInBackground(true), 5000);
    // Put back before the expectations, since the last one asks the same server again and must
    // reach it: a failed load is not remembered.
    modules::setDirectoryForTesting(QString());
    EXPECT_FALSE(report.reachable);
    EXPECT_EQ(report.captureSources, 0);
    EXPECT_EQ(report.unavailable,
              "The sound server check is unavailable: its module libqn-pulse.so was not found in " + missing + ".");
    EXPECT_EQ(state.missing, QList<RequiredPermission>({RequiredPermission::microphone, RequiredPermission::screenRecording}));
    EXPECT_TRUE(PermissionPreflight::querySoundServer().reachable);
}

TEST_F(PermissionPreflightTest, AServerThatNeverAnswersCostsNoMoreThanTheLimit) {
    QTemporaryDir dir;
    QLocalServer silent;  // accepts connections and never speaks
    ASSERT_TRUE(silent.listen(dir.filePath("silent")));
    use("unix:" + dir.filePath("silent"));
    PermissionPreflight::setTimeoutMsForTesting(300);
    QElapsedTimer t;
    t.start();
    const PermissionState state = PermissionPreflight::probe(true);
    // The bound separates the two limits: 300 ms set here ends well below it, while the 2000 ms
    // from SetUp would not.
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_EQ(state.missing, QList<RequiredPermission>({RequiredPermission::microphone, RequiredPermission::screenRecording}));

    // In the background the caller's event loop keeps running meanwhile.
    int ticks = 0;
    // A wait of about 300 ms has room for some 15 ticks of 20 ms. Five are enough on a busy
    // machine, and a probe that blocked this thread would allow hardly any.
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    awaitTask(PermissionPreflight::probeInBackground(true), 5000);
    EXPECT_GE(ticks, 5);
}

// The second answer differs from the first, so each request looks at the server anew.
TEST_F(PermissionPreflightTest, RequestingTheMicrophoneAnswersWithTheProbe) {
    use(withMicrophone_->address());
    EXPECT_TRUE(awaitTask(PermissionPreflight::requestMicrophone()));
    use(withoutMicrophone_->address());
    EXPECT_FALSE(awaitTask(PermissionPreflight::requestMicrophone()));
}

TEST(SoundSettings, OpensTheInstalledSettingsProgramOrNothing) {
    QTemporaryDir bin;
    const QByteArray oldPath = qgetenv("PATH");
    // PATH holds only an empty directory, which hides any mixer installed on this machine.
    qputenv("PATH", QFile::encodeName(bin.path()));
    EXPECT_FALSE(PermissionPreflight::soundSettingsCommand().has_value()) << "callers hide their link";
    PermissionPreflight::openScreenRecordingSettings();  // does nothing, does not fail

    // A fake mixer on PATH that records that it was started.
    const QString marker = bin.filePath("started");
    QFile fake(bin.filePath("pavucontrol"));
    ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
    // The script manages with this narrow PATH: the shell is named by its full path and echo is
    // built into it.
    fake.write("#!/bin/sh\necho \"$@\" > '" + QFile::encodeName(marker) + "'\n");
    // Closing writes out the buffered script, and Linux refuses to execute a file that is still
    // open for writing.
    fake.close();
    fake.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const auto command = PermissionPreflight::soundSettingsCommand();
    ASSERT_TRUE(command.has_value());
    EXPECT_EQ(command->first(), fake.fileName());
    PermissionPreflight::openScreenRecordingSettings();
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(marker); }, 5000));
    qputenv("PATH", oldPath);
}

}  // namespace
}  // namespace qn::test
