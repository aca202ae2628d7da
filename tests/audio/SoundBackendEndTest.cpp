// The end of a process whose sound server went away just before it. Qt's PulseAudio backend
// then drops each of its connections on the thread it is tied to, and again from its global
// destructors as the process ends; when both run at once libpulse frees its main loop twice
// and aborts the process, after every test passed. On a busy machine that happens once in a
// while; here it is made to happen every time: each case runs this binary again in a child
// process with libpulse's main-loop stop stretched (tests/support/slow-pulse-stop.cpp), so
// the drops on those threads are still under way when the child returns from main. The parent test
// ("SoundBackendEnd.*") checks how the child ended; the child test ("SoundBackendEndChild.*")
// runs only when the parent asks for it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAudioDevice>
#include <QCoreApplication>
#include <QFile>
#include <QMediaDevices>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <map>

#include "audio/AudioRecorder.h"
#include "support/AwaitTask.h"
#include "support/SoundServer.h"

namespace qn::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The control's thread for Qt's backend.
constexpr char kControlThread[] = "sound-control";

// ---- Parent side ----

struct ChildEnd {
    bool crashed = false;
    int exitCode = -1;
    std::string output;
};

// Runs SoundBackendEndChild.<name> with the drop of a connection stretched on `thread`.
ChildEnd runChild(const QString& name, const QString& thread) {
    QTemporaryDir marks;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QN_SOUND_END_CHILD", name);
    env.insert("LD_PRELOAD", QStringLiteral(QN_SLOW_PULSE_STOP));
    env.insert("QN_SLOW_STOP_THREADS", thread);
    env.insert("QN_SLOW_STOP_MARKS", marks.path());
    // A sanitized build wants its runtime loaded first; the stand-in comes before it.
    const QString asan = env.value("ASAN_OPTIONS");
    env.insert("ASAN_OPTIONS", (asan.isEmpty() ? QString() : asan + ":") + "verify_asan_link_order=0");
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=SoundBackendEndChild." + name});
    ChildEnd end;
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        end.output = "child timed out\n";
    }
    end.output += p.readAll().toStdString();
    end.crashed = p.exitStatus() == QProcess::CrashExit;
    if (!end.crashed) end.exitCode = p.exitCode();
    return end;
}

// The recorder's threads end cleanly with either of Qt's two connections being dropped:
// the one for the list of devices, on the recorder's thread for Qt's backend, and the one
// for the streams, on the recording thread that opened the first. The control, a backend
// thread of the child's own ended after half a second, shows that the child's end meets
// the fault: libpulse aborts it after its test passed. (A Qt whose backend no longer drops
// a connection twice fails the control: the recorder's long wait at the end can go then.)
TEST(SoundBackendEnd, AServerGoneJustBeforeTheEndLeavesAProcessThatEndsCleanly) {
    for (const char* thread : {"qn-sound-backend", "qn-microphone"}) {
        SCOPED_TRACE(testing::Message() << "the recorder's connection dropped on " << thread);
        const ChildEnd end = runChild("Recorder", QString::fromLatin1(thread));
        EXPECT_FALSE(end.crashed) << end.output;
        EXPECT_EQ(end.exitCode, 0) << end.output;
        EXPECT_THAT(end.output, HasSubstr("[  PASSED  ] 1 test."));
        EXPECT_THAT(end.output, Not(HasSubstr("Assertion")));
    }
    {
        SCOPED_TRACE("control: a backend thread ended after half a second");
        const ChildEnd end = runChild("Control", QString::fromLatin1(kControlThread));
        EXPECT_TRUE(end.crashed) << end.output;
        EXPECT_THAT(end.output, HasSubstr("[  PASSED  ] 1 test."));
        EXPECT_THAT(end.output, HasSubstr("Assertion 'm' failed"));
        EXPECT_THAT(end.output, HasSubstr("pa_threaded_mainloop_free"));
    }
}

// ---- Child side ----

// The stretched stop is for this process alone, not the servers and tools it starts.
void keepTheStandInToThisProcess() {
    qunsetenv("LD_PRELOAD");
}

// Waits until the stretched thread has begun to drop its connection to the server that
// went away (the stretched stop marks it).
void expectDropBegan() {
    const QString thread = qEnvironmentVariable("QN_SLOW_STOP_THREADS");
    const QString mark = qEnvironmentVariable("QN_SLOW_STOP_MARKS") + '/' + thread;
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(mark); }, 30000))
        << thread.toStdString() << " never dropped its connection";
}

// A recording on a private server, which then goes away: the child returns from main with
// a drop under way, and the recorder ends its threads before Qt's backend is taken apart.
void recorderChild() {
    keepTheStandInToThisProcess();
    SoundServer server;
    ASSERT_TRUE(server.running());
    server.aimThisProcess();
    {
        AudioRecorder recorder;
        awaitTask(recorder.start(), 60000);
        awaitTask(recorder.stop());
    }
    server.kill();
    expectDropBegan();
}

// Qt Multimedia first used on a thread of the child's own, as the recorder's backend thread
// is, but ended after half a second whatever it is doing, then left to the process's end.
void controlChild() {
    keepTheStandInToThisProcess();
    SoundServer server;
    ASSERT_TRUE(server.running());
    server.aimThisProcess();
    static QThread* const thread = new QThread;  // never deleted: it may still run at the end
    thread->setObjectName(kControlThread);
    thread->start();
    static QObject* const context = new QObject;
    context->moveToThread(thread);
    QMetaObject::invokeMethod(
        context, [] { (void)QMediaDevices::audioInputs(); }, Qt::BlockingQueuedConnection);
    ASSERT_FALSE(QMediaDevices::audioInputs().isEmpty()) << "Qt's backend did not connect";
    server.kill();
    expectDropBegan();
    thread->quit();
    thread->wait(500);
}

// Registers the one child test this process was started for, if any.
const bool kChildRegistered = [] {
    static const std::map<QByteArray, void (*)()> bodies{{"Recorder", &recorderChild}, {"Control", &controlChild}};
    const auto it = bodies.find(qgetenv("QN_SOUND_END_CHILD"));
    if (it == bodies.end()) return false;
    struct Child : ::testing::Test {
        explicit Child(void (*body)()) : body_(body) {}
        void TestBody() override { body_(); }
        void (*body_)();
    };
    ::testing::RegisterTest("SoundBackendEndChild", it->first.constData(), nullptr, nullptr, __FILE__, __LINE__,
                            [body = it->second]() -> ::testing::Test* { return new Child(body); });
    return true;
}();

}  // namespace
}  // namespace qn::test
