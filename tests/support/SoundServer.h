#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace qn::test {

// A private PulseAudio daemon on a socket in a temporary folder (anonymous access, no
// autospawn): a null sink "speakers" as the default output, and a virtual source
// "microphone" over the monitor of a second null sink "micfeed" as the default input,
// so whatever is played into "micfeed" is what the microphone hears. Ended by its pid.
class SoundServer {
public:
    SoundServer();
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // The server of this test binary, started on first use, with PULSE_SERVER,
    // PULSE_RUNTIME_PATH and PULSE_CLIENTCONFIG of the process aimed at it. Call it
    // before anything uses Qt Multimedia.
    static SoundServer& shared();

    // Aims this process's PulseAudio clients (Qt Multimedia among them) at this server.
    void aimThisProcess() const;
    // The environment of a child process aimed at this server.
    QProcessEnvironment clientEnvironment() const;

    bool running() const { return daemon_.state() == QProcess::Running; }
    QString address() const { return QStringLiteral("unix:") + socket_; }
    // Ends the daemon at once (as a crash would).
    void kill();
    // A new daemon in place of this one (ended first if it runs), on the same socket with
    // the same devices, as when the sound server is restarted; true once it answers.
    bool restart();
    // Stops the daemon where it is (SIGSTOP: it answers nothing, as a hung server), or lets
    // it go on. Returns once every thread of the daemon is stopped (or none is), true then;
    // false when that did not happen within 5 s.
    bool stall(bool stalled);
    // How often the daemon's threads have been put on a processor so far (the sum of their
    // context switches). Unchanged from once stall(true) returned to later, the daemon ran
    // not at all in between: nothing it was sent was answered.
    qint64 runCount() const;

    // Starts paplay with `wavPath`: into "micfeed" (the microphone), or as an
    // application named `appName` into the default output.
    std::unique_ptr<QProcess> playIntoMicrophone(const QString& wavPath) const;
    std::unique_ptr<QProcess> playAsApplication(const QString& wavPath, const QString& appName) const;
    // How many capture streams clients have open on the server now (`pactl list
    // source-outputs`; the virtual microphone's own stream from its feed is not a client's).
    int captureStreams() const;
    // Runs pactl with `args` against this server; its standard output.
    QString pactl(const QStringList& args) const;

    // Writes `sentences` spoken by espeak-ng, each followed by `gapSeconds` of silence,
    // as one WAV file at `path`; false when the tools fail.
    static bool writeSpeech(const QStringList& sentences, double gapSeconds, const QString& path);

private:
    void launch();
    std::unique_ptr<QProcess> paplay(const QStringList& args) const;

    QTemporaryDir dir_;
    QString socket_;
    QProcess daemon_;
};

}  // namespace qn::test
