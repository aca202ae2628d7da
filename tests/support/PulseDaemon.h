#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include "support/TestEnv.h"

namespace qn::test {

// A private PulseAudio daemon on a socket of its own: a null sink always (its monitor
// does not count as a microphone), with `microphone` a capture source too. (SoundServer is
// the one shared server of a test binary; these are for tests that need servers apart.)
class PulseDaemon {
public:
    explicit PulseDaemon(bool microphone) {
        const QString socket = dir_.filePath("native");
        QFile script(dir_.filePath("default.pa"));
        script.open(QIODevice::WriteOnly);
        script.write("load-module module-native-protocol-unix auth-anonymous=1 socket=" + QFile::encodeName(socket) +
                     "\n");
        script.write("load-module module-null-sink sink_name=speakers\n");
        if (microphone) script.write("load-module module-null-source source_name=microphone\n");
        script.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH"}) {
            env.insert(name, dir_.path());
        }
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        daemon_.setProcessEnvironment(env);
        daemon_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        daemon_.start("pulseaudio", {"-n", "-F", script.fileName(), "--daemonize=no", "--exit-idle-time=-1",
                                     "--use-pid-file=no", "--system=no", "--log-target=stderr", "--log-level=error"});
        daemon_.waitForStarted(5000);
        waitUntil([&] { return QFile::exists(socket) || daemon_.state() == QProcess::NotRunning; }, 10000);
        address_ = "unix:" + socket;
    }
    ~PulseDaemon() {
        daemon_.terminate();
        if (!daemon_.waitForFinished(3000)) daemon_.kill();
        daemon_.waitForFinished(1000);
    }
    bool running() const { return daemon_.state() == QProcess::Running; }
    const QString& address() const { return address_; }
    // Aims this process's PulseAudio clients at the daemon.
    void use() const { qputenv("PULSE_SERVER", address_.toUtf8()); }
    // Aims them at a socket where no server listens.
    static void useNone() {
        qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(QDir::temp().filePath("qn-no-sound-server")));
    }

private:
    QTemporaryDir dir_;
    QProcess daemon_;
    QString address_;
};

}  // namespace qn::test
