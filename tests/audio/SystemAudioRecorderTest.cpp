/*
 * Checks how playing streams become a list of applications to record, then records through a real
 * sound server. The list test works on plain data; the others share a fixture that writes a short
 * spoken WAV file and plays it as a named application. What the recorder hands back is judged by
 * its peak level, and the streams it holds are counted in the server's own listing. Tests that
 * need another server or module directory change process-wide state, so they put it back before
 * the next test runs.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QLocale>
#include <QTemporaryDir>
#include <QtEndian>
#include <atomic>
#include <cmath>

#include "audio/SystemAudioRecorder.h"
#include "core/LoadableModule.h"
#include "support/AwaitTask.h"
#include "support/SoundServer.h"

namespace qn::test {
namespace {

TEST(AppChoices, AllAppsFirstThenOnePerProcessByName) {
    using S = PlaybackStreamInfo;
    // A default-constructed QLocale copies the current default, so it has to be taken before
    // setDefault replaces it.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    const QList<AppAudioSource> none = SystemAudioRecorder::choicesFrom({});
    ASSERT_EQ(none.size(), 1);
    EXPECT_EQ(none[0], AppAudioSource({"system", "All Apps", false}));

    const QList<AppAudioSource> apps = SystemAudioRecorder::choicesFrom({
        S{"10", "zeta", "zeta-bin"},
        S{"11", "", "nameless"},
        S{"12", "Écran", "ecran"},
        S{"10", "zeta second stream", "zeta-bin"},
        S{"13", "apple", "apple-a"},
        S{"14", "Banana", "banana"},
        S{"15", "apple", "apple-b"},
    });
    // The stream without a name is gone, and the two zeta-bin streams share one entry. Sorting
    // follows the names, not the ids, by locale rules: apple, Banana, Écran, zeta. Plain
    // code-point order would put Banana before apple and Écran after zeta.
    QStringList order;
    for (const AppAudioSource& a : apps) order << a.id;
    EXPECT_EQ(order, QStringList({"system", "apple-a", "apple-b", "banana", "ecran", "zeta-bin"}));
    EXPECT_EQ(apps[1], AppAudioSource({"apple-a", "apple", true}));
    QLocale::setDefault(saved);
}

// Returns a null string when the speech could not be written, which SetUp turns into a failed
// test. The file lives as long as the caller's directory.
QString speechFile(QTemporaryDir& dir) {
    const QString path = dir.filePath("hello.wav");
    return SoundServer::writeSpeech({"Hello."}, 0.2, path) ? path : QString();
}

// Largest absolute sample of a 16-bit WAV.
int peakOf(const QByteArray& wav) {
    int peak = 0;
    // Samples start after the 44-byte header, and a trailing odd byte is not read. Widening to int
    // before abs matters for the lowest sample: -32768 becomes 32768, which a qint16 cannot hold.
    for (qsizetype at = 44; at + 2 <= wav.size(); at += 2) peak = std::max(peak, std::abs(int(qFromLittleEndian<qint16>(wav.constData() + at))));
    return peak;
}

// Takes the player over, so its process object is destroyed on return. A fatal failure here leaves
// this helper but not the calling test, which carries on.
void playAndWait(std::unique_ptr<QProcess> player) {
    ASSERT_TRUE(waitUntil([&] { return player->state() == QProcess::NotRunning; }, 15000));
    EXPECT_EQ(player->exitCode(), 0);
}

// A fatal failure in SetUp keeps the test body from running, so the tests can rely on a running
// server and an existing speech file.
class AppAudioTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { SoundServer::shared(); }
    void SetUp() override {
        ASSERT_TRUE(SoundServer::shared().running());
        speech_ = speechFile(dir_);
        ASSERT_FALSE(speech_.isEmpty());
    }
    // Recording streams of clients (the virtual microphone's own stream has no client).
    static int recordingClients() {
        int n = 0;
        for (const QString& line : SoundServer::shared().pactl({"list", "short", "source-outputs"}).split('\n')) {
            // The short listing is tab-separated with the client in the third column. The size
            // check skips the empty piece after the last newline.
            const QStringList cols = line.split('\t');
            n += cols.size() > 2 && cols[2] != "-" ? 1 : 0;
        }
        return n;
    }
    QTemporaryDir dir_;
    QString speech_;
};

TEST_F(AppAudioTest, ListsThePlayingApplication) {
    auto player = SoundServer::shared().playAsApplication(speech_, "QnTestPlayer");
    // The application is listed while its stream exists, so the query waits for a tab, present
    // once there is at least one row.
    ASSERT_TRUE(waitUntil([&] { return SoundServer::shared().pactl({"list", "short", "sink-inputs"}).contains("\t"); }, 5000));
    const QList<AppAudioSource> apps = awaitTask(SystemAudioRecorder::listApps());
    ASSERT_GE(apps.size(), 2);
    EXPECT_EQ(apps[0], AppAudioSource::allApps());
    // The id is the program that plays, pacat, while the shown name is the one the stream was
    // given.
    EXPECT_TRUE(apps.contains(AppAudioSource({"pacat", "QnTestPlayer", true})));
    playAndWait(std::move(player));
}

TEST_F(AppAudioTest, RecordsTheWholeSystemOrOnlyTheChosenProgram) {
    struct Case {
        const char* label;
        std::optional<AppAudioSource> source;
        bool hears;
    };
    const Case cases[] = {
        {"whole system", std::nullopt, true},
        {"all apps entry", AppAudioSource::allApps(), true},
        {"the player's program, started before it plays", AppAudioSource{"pacat", "QnTestPlayer", true}, true},
        {"a program that plays nothing hears nothing", AppAudioSource{"qn-not-running", "Absent", true}, false},
    };
    for (const Case& c : cases) {
        SystemAudioRecorder recorder;
        qsizetype sunk = 0;
        std::mutex mutex;
        // The sink may be called from a thread other than the test's, so the count is guarded here
        // and where it is read.
        recorder.setSampleSink([&](const QList<float>& s) {
            std::lock_guard lock(mutex);
            sunk += s.size();
        });
        awaitTask(recorder.start(c.source));
        awaitTask(recorder.start(c.source));  // a second start changes nothing
        // One application is followed from its first stream on; nothing plays yet.
        EXPECT_EQ(recordingClients(), c.source && c.source->isSpecificApp ? 0 : 1) << c.label;
        playAndWait(SoundServer::shared().playAsApplication(speech_, "QnTestPlayer"));
        const AudioRecording rec = awaitTask(recorder.stop());
        EXPECT_EQ(rec.sampleRate, 48000) << c.label;
        EXPECT_GT(rec.duration, 0.3) << c.label;
        EXPECT_EQ(peakOf(rec.data) > 1000, c.hears) << c.label;
        std::lock_guard lock(mutex);
        // Two bytes per sample after the header: the sink must have received exactly as many
        // samples as the WAV holds, also when the recording is silent.
        EXPECT_EQ(sunk, (rec.data.size() - 44) / 2) << c.label;
        EXPECT_EQ(recordingClients(), 0) << c.label << ": the stream ended";
    }
}

TEST_F(AppAudioTest, StopsOnceAndTheCoordinatorHoldsOneRecorder) {
    SystemAudioRecorder recorder;
    try {
        awaitTask(recorder.stop());
        ADD_FAILURE() << "stop while idle";
    } catch (const SystemAudioError& e) {
        EXPECT_EQ(e.kind(), SystemAudioError::Kind::notRecording);
        EXPECT_EQ(e.message(), "Not currently recording.");
    }
    SystemAudioCoordinator& coordinator = SystemAudioCoordinator::shared();
    EXPECT_THROW(awaitTask(coordinator.stop()), AudioError);
    awaitTask(coordinator.start(AppAudioSource::allApps()));
    // Unlike a second start on one recorder, this replaces the recorder held; a leftover stream
    // would make the count 2.
    awaitTask(coordinator.start(AppAudioSource::allApps()));
    EXPECT_EQ(recordingClients(), 1) << "the replaced recorder ended its stream";
    const AudioRecording rec = awaitTask(coordinator.stop());
    // Nothing was played, so a bare header is enough.
    EXPECT_GE(rec.data.size(), 44);
    EXPECT_FALSE(coordinator.holdsRecorder());
    EXPECT_EQ(recordingClients(), 0);
    EXPECT_THROW(awaitTask(coordinator.stop()), AudioError);
}

TEST_F(AppAudioTest, NoSoundServerIsReportedAsSuch) {
    const QByteArray saved = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(dir_.filePath("no-server-here")));
    // The parameter is generic because listing and starting return different task types; the task
    // is moved into the wait.
    auto expectDenied = [](auto task) {
        try {
            awaitTask(std::move(task));
            ADD_FAILURE() << "no server";
        } catch (const SystemAudioError& e) {
            EXPECT_EQ(e.kind(), SystemAudioError::Kind::permissionDenied);
            EXPECT_TRUE(e.message().contains("sound server")) << e.message().toStdString();
            EXPECT_FALSE(e.message().contains("System Settings"));
        }
    };
    expectDenied(SystemAudioRecorder::listApps());
    SystemAudioRecorder recorder;
    expectDenied(recorder.start(std::nullopt));
    EXPECT_FALSE(recorder.isCapturing());
    qputenv("PULSE_SERVER", saved);
}

// Without its module application audio says it is unavailable and why.
TEST_F(AppAudioTest, WithoutItsModuleApplicationAudioSaysWhy) {
    const QString missing = dir_.filePath("no-modules");
    modules::setDirectoryForTesting(missing);
    const QString expected =
        "Application audio recording is unavailable: its module libqn-pulse.so was not found in " + missing + ".";
    auto expectUnavailable = [&](auto task) {
        try {
            awaitTask(std::move(task));
            ADD_FAILURE() << "no module";
        } catch (const ModuleUnavailableError& e) {
            EXPECT_EQ(e.message(), expected);
        }
    };
    expectUnavailable(SystemAudioRecorder::listApps());
    SystemAudioRecorder recorder;
    expectUnavailable(recorder.start(std::nullopt));
    EXPECT_FALSE(recorder.isCapturing());
    modules::setDirectoryForTesting(QString());
}

// The server dies during a recording: the recorder says so once and keeps what came
// before; the control stops with the server alive.
TEST_F(AppAudioTest, ASoundServerThatDiesKeepsWhatWasRecorded) {
    for (const bool kill : {false, true}) {
        SCOPED_TRACE(kill ? "the server killed" : "control: the server alive");
        SoundServer own;
        ASSERT_TRUE(own.running());
        const QByteArray saved = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", own.address().toUtf8());
        SystemAudioRecorder recorder;
        std::atomic<int> losses{0};
        recorder.setLossHandler([&] { ++losses; });
        awaitTask(recorder.start(std::nullopt));
        // The variable matters while the recorder connects. Restoring it now leaves the recording
        // on the private server, as the peak check below confirms.
        qputenv("PULSE_SERVER", saved);
        playAndWait(own.playAsApplication(speech_, "QnTestPlayer"));
        if (kill) {
            own.kill();
            ASSERT_TRUE(waitUntil([&] { return losses.load() > 0; }, 30000)) << "the recorder never noticed";
        }
        const AudioRecording rec = awaitTask(recorder.stop());
        EXPECT_GT(peakOf(rec.data), 1000);
        EXPECT_EQ(rec.sourceLost, kill);
        // An ordinary stop must not count as a loss, and a dead server must be reported once, even
        // though stop follows.
        EXPECT_EQ(losses.load(), kill ? 1 : 0);
        EXPECT_FALSE(recorder.isCapturing());
    }
}

}  // namespace
}  // namespace qn::test
