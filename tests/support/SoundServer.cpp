/*
 * Runs a private PulseAudio daemon in a temporary folder and works with it through the pactl and
 * paplay programs. The constructor writes the startup script once, and each launch reuses it with
 * the same socket, so clients find a restarted daemon at the same address. Sound played into the
 * sink `micfeed` comes out of the source `microphone`, while other playback goes to `speakers`.
 * Stalling and run counting look at the daemon's threads through /proc, so they need Linux.
 */
#include "support/SoundServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <csignal>

#include "support/TestEnv.h"

namespace qn::test {

SoundServer::SoundServer() {
    socket_ = dir_.filePath("native");
    QFile script(dir_.filePath("default.pa"));
    if (!script.open(QIODevice::WriteOnly)) return;
    script.write("load-module module-native-protocol-unix auth-anonymous=1 socket=" + QFile::encodeName(socket_) + "\n");
    script.write("load-module module-null-sink sink_name=speakers\n");
    script.write("load-module module-null-sink sink_name=micfeed\n");
    // The source records the monitor of `micfeed`, so the microphone hears what is played there
    // and not what goes to the speakers.
    script.write("load-module module-virtual-source source_name=microphone master=micfeed.monitor\n");
    script.write("set-default-sink speakers\nset-default-source microphone\n");
    script.close();
    QFile client(dir_.filePath("client.conf"));
    // Keeps clients that use this file from starting a daemon of their own while this one is down.
    if (client.open(QIODevice::WriteOnly)) client.write("autospawn = no\n");
    client.close();

    launch();
}

void SoundServer::launch() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH", "XDG_CONFIG_HOME"}) {
        env.insert(QString::fromLatin1(name), dir_.path());
    }
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    // aimThisProcess() may have set this variable in the test process, and a relaunched daemon
    // would inherit it.
    env.remove("PULSE_SERVER");
    daemon_.setProcessEnvironment(env);
    daemon_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    daemon_.start("pulseaudio",
                  {"-n", "-F", dir_.filePath("default.pa"), "--daemonize=no", "--exit-idle-time=-1",
                   "--use-pid-file=no", "--system=no", "--log-target=stderr", "--log-level=error"});
    if (!daemon_.waitForStarted(5000)) return;
    // Ready once it answers a client; bounded.
    QElapsedTimer t;
    t.start();
    // Ends early when the daemon exits. Running out of time is not reported here, which is why
    // restart() asks once more.
    while (t.elapsed() < 10000 && running()) {
        if (!pactl({"info"}).isEmpty()) break;
        QThread::msleep(50);
    }
}

SoundServer::~SoundServer() { kill(); }

bool SoundServer::restart() {
    kill();
    launch();
    return running() && !pactl({"info"}).isEmpty();
}

void SoundServer::kill() {
    if (daemon_.state() == QProcess::NotRunning) return;
    // A kill signal also ends a daemon that stall() has stopped, which a termination request would
    // not do until it resumed.
    daemon_.kill();
    daemon_.waitForFinished(3000);
}

namespace {

// The entries of /proc/<pid>/task: one per thread of the process.
QStringList threadDirs(qint64 pid) {
    QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    QStringList dirs;
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) dirs << tasks.filePath(tid);
    return dirs;
}

// The one-letter scheduling state of a thread ('T' when stopped), or 0 when it is gone.
char threadState(const QString& dir) {
    QFile stat(dir + "/stat");
    if (!stat.open(QIODevice::ReadOnly)) return 0;
    const QByteArray line = stat.readAll();
    const qsizetype at = line.lastIndexOf(") ");  // the name in parentheses may hold anything
    // In "812 (pulse) T 1" the match is at 10, so the state is the character at 12.
    return at < 0 || at + 2 >= line.size() ? char(0) : line[at + 2];
}

}  // namespace

bool SoundServer::stall(bool stalled) {
    if (daemon_.state() == QProcess::NotRunning) return false;
    const qint64 pid = daemon_.processId();
    // The global function, not the member kill().
    if (::kill(static_cast<pid_t>(pid), stalled ? SIGSTOP : SIGCONT) != 0) return false;
    // The signal is sent at once but takes effect as each thread is scheduled next.
    const auto settled = [&] {
        const QStringList dirs = threadDirs(pid);
        // No threads means the process is gone; the wait then runs into its time limit and fails.
        if (dirs.isEmpty()) return false;
        for (const QString& dir : dirs) {
            // Stalling needs every thread stopped, resuming needs none stopped. A thread that
            // vanished reads as 0, so a stall looks again with a fresh list.
            if ((threadState(dir) == 'T') != stalled) return false;
        }
        return true;
    };
    QElapsedTimer t;
    t.start();
    while (!settled()) {
        if (t.elapsed() > 5000) return false;
        QThread::msleep(1);
    }
    return true;
}

// Adds up the context switches of the daemon's threads: 40 and 2 in one, 10 and 0 in another give
// 52. Growth between two calls shows that the daemon ran; a thread that ends takes its share away.
// Gives -1 when there is no daemon.
qint64 SoundServer::runCount() const {
    if (daemon_.state() == QProcess::NotRunning) return -1;
    qint64 sum = 0;
    for (const QString& dir : threadDirs(daemon_.processId())) {
        QFile status(dir + "/status");
        // The thread may have ended since the folder was listed.
        if (!status.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:") ||
                line.startsWith("nonvoluntary_ctxt_switches:")) {
                sum += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
            }
        }
    }
    return sum;
}

SoundServer& SoundServer::shared() {
    static SoundServer* server = [] {
        auto* s = new SoundServer;  // lives until the process ends
        s->aimThisProcess();
        // The object is never destroyed, so its destructor cannot stop the daemon; this handler
        // does it at a normal exit.
        std::atexit([] { server->kill(); });
        return s;
    }();
    return *server;
}

void SoundServer::aimThisProcess() const {
    qputenv("PULSE_SERVER", address().toUtf8());
    qputenv("PULSE_RUNTIME_PATH", QFile::encodeName(dir_.path()));
    qputenv("PULSE_CLIENTCONFIG", QFile::encodeName(dir_.filePath("client.conf")));
}

// The same three settings as aimThisProcess(), but for a child process, leaving this one's
// environment alone.
QProcessEnvironment SoundServer::clientEnvironment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PULSE_SERVER", address());
    env.insert("PULSE_RUNTIME_PATH", dir_.path());
    env.insert("PULSE_CLIENTCONFIG", dir_.filePath("client.conf"));
    return env;
}

QString SoundServer::pactl(const QStringList& args) const {
    QProcess p;
    p.setProcessEnvironment(clientEnvironment());
    p.start("pactl", args);
    // Also taken when pactl could not be started. Callers cannot tell a failure from a command
    // that printed nothing, so launch() asks for "info", which has output on success.
    if (!p.waitForFinished(5000) || p.exitCode() != 0) {
        p.kill();
        p.waitForFinished(1000);
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

int SoundServer::captureStreams() const {
    // Counts streams opened by clients over the native protocol; those the daemon's modules hold
    // for themselves are left out. A failed pactl also gives 0.
    return int(pactl({"list", "short", "source-outputs"}).count(QStringLiteral("protocol-native")));
}

// The sound may still be playing on return. The caller owns the process, and destroying it early
// cuts the playback off.
std::unique_ptr<QProcess> SoundServer::paplay(const QStringList& args) const {
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(clientEnvironment());
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A short latency keeps the null sink rendering in small steps, as a sound card plays.
    p->start("paplay", QStringList{"--latency-msec=20"} + args);
    p->waitForStarted(5000);
    return p;
}

std::unique_ptr<QProcess> SoundServer::playIntoMicrophone(const QString& wavPath) const {
    return paplay({"--device=micfeed", wavPath});
}

std::unique_ptr<QProcess> SoundServer::playAsApplication(const QString& wavPath, const QString& appName) const {
    return paplay({"--property=application.name=" + appName, wavPath});
}

bool SoundServer::writeSpeech(const QStringList& sentences, double gapSeconds, const QString& path) {
    QTemporaryDir work;
    QStringList parts;
    const QString gap = work.filePath("gap.wav");
    auto run = [](const QString& program, const QStringList& args) {
        QProcess p;
        p.start(program, args);
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    };
    // Silence made from no input. Its rate and channel count must match the spoken parts, because
    // sox refuses to join files that differ in them.
    if (!run("sox", {"-n", "-r", "22050", "-c", "1", "-b", "16", gap, "trim", "0", QString::number(gapSeconds)})) return false;
    for (int i = 0; i < sentences.size(); ++i) {
        const QString part = work.filePath(QStringLiteral("s%1.wav").arg(i));
        if (!run("espeak-ng", {"-w", part, sentences[i]})) return false;
        // Each sentence is followed by the gap, the last one too: two sentences give s0, gap, s1,
        // gap.
        parts << part << gap;
    }
    // sox joins its inputs in order and takes the last name as the output.
    return run("sox", parts << path);
}

}  // namespace qn::test
