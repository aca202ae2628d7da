#include "audio/AudioRecorder.h"

#include <QAudioDevice>
#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMediaDevices>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "audio/AudioActor.h"
#include "audio/AudioInputStream.h"
#include "blocks/Block.h"
#include "core/Clock.h"
#include "core/SignalWait.h"

namespace qn {

namespace {

// How soon a start tries again while Qt's backend has no connection to the sound server.
constexpr int kRetryMs = 250;
// A thread that has not come back from a start's call into Qt's backend for this long is
// taken to hang with the sound server.
constexpr int kStuckMs = 1000;

// Qt Multimedia (Debian's Qt 6.4) keeps a connection to the PulseAudio sound server for
// its list of devices, made by the first use of its audio devices and tied to the thread
// of that use (its streams have one of their own: see endSoundThreads): when the server
// dies, that thread drops the connection and makes a new one a few seconds later, through
// its event loop. A thread that blocks (a recording thread waiting on a hung server) or
// ends would keep the dead connection for good. So the first use is made here, on a
// thread of its own whose event loop runs while the program runs, before any recording
// thread uses Qt Multimedia. (A first use on the window's thread, a recording played back
// before any was made, serves as well: its loop runs too.)
AudioActor& soundBackendThread() {
    static AudioActor* const actor = new AudioActor("qn-sound-backend");
    return *actor;
}

void useSoundBackendFirst() {
    static std::once_flag once;
    std::call_once(once, [] { soundBackendThread().runAndWait([] { (void)QMediaDevices::audioInputs(); }); });
}

// The threads recordings run on: the current one, given to every new recorder, and those
// left behind because a start gave up on a call into Qt's backend that did not return (the
// sound server hangs); such a thread closes what that call opens once it returns, and keeps
// serving the recorders it had. Ended with the application object (endSoundThreads).
struct RecordingThreads {
    std::mutex mutex;
    AudioActor* current = nullptr;
    std::vector<AudioActor*> stuck;
};

RecordingThreads& recordingThreads();

// The longest the end of the process waits for the threads that use Qt's sound backend.
// Dropping a connection needs no answer from the server and takes a moment, however busy
// the machine; only a thread in a call to a server that hangs through the end waits longer
// (for replies, until libpulse gives up on them after 30 s), and it drops nothing meanwhile.
constexpr int kEndWaitMs = 10000;

// Run as the application object goes, which only a program that returns from main does
// (the tests: this program ends without any global clean-up, ProgramEnd::exit). Every
// thread that may use Qt's sound backend (the recording threads, stuck ones included, and
// the backend's own) is asked to end once what is queued on it has run, and waited for
// until it has ended, within one deadline; Qt's backend is taken apart after that, by the
// global destructors.
//
// This guards a fault of Qt 6.4's PulseAudio backend. It connects to the sound server twice:
// once for the list of devices (tied to the thread of the first use of the devices, the
// backend's thread here) and once for the streams (tied to the thread of the first stream
// opened, a recording thread). When the server goes away, each connection is dropped on its
// thread, through its event loop, and again as the process ends, by the global destructors,
// if it still looks connected, with no lock between the two: a destructor that runs while
// the thread is still dropping it frees libpulse's main loop a second time ("Assertion 'm'
// failed at pa_threaded_mainloop_free": the process aborts). A server that goes away just
// before the end leaves those drops under way as the process ends, and on a busy machine a
// drop can outlast a short wait.
void endSoundThreads() {
    RecordingThreads& t = recordingThreads();
    std::lock_guard lock(t.mutex);
    std::vector<AudioActor*> threads = t.stuck;
    if (t.current) threads.push_back(t.current);
    threads.push_back(&soundBackendThread());
    for (AudioActor* actor : threads) actor->quit();
    const QDeadlineTimer deadline(kEndWaitMs);
    for (AudioActor* actor : threads) actor->wait(deadline);
}

RecordingThreads& recordingThreads() {
    static RecordingThreads* const threads = [] {
        auto* made = new RecordingThreads;
        qAddPostRoutine(endSoundThreads);
        return made;
    }();
    return *threads;
}

AudioActor* currentRecordingThread() {
    RecordingThreads& t = recordingThreads();
    std::lock_guard lock(t.mutex);
    if (!t.current) t.current = new AudioActor("qn-microphone");
    return t.current;
}

void leaveStuckThread(AudioActor* actor) {
    RecordingThreads& t = recordingThreads();
    std::lock_guard lock(t.mutex);
    if (t.current != actor) return;
    t.stuck.push_back(actor);
    t.current = nullptr;
}

// How one start ends, decided once: by the recording thread (the input opened, or it
// failed) or by the owner (given up: it stopped waiting, timed out, cancelled or destroyed;
// what the thread opens for it afterwards is closed at once). ended() is emitted once the
// verdict is in, from either thread.
class StartReply : public QObject {
    Q_OBJECT
public:
    enum class Verdict { pending, opened, failed, givenUp };

    // True when `verdict` is the one given (none was before).
    bool decide(Verdict verdict, std::exception_ptr error = {}) {
        {
            std::lock_guard lock(mutex_);
            if (verdict_ != Verdict::pending) return false;
            verdict_ = verdict;
            error_ = std::move(error);
        }
        Q_EMIT ended();
        return true;
    }
    Verdict verdict() const {
        std::lock_guard lock(mutex_);
        return verdict_;
    }
    std::exception_ptr error() const {
        std::lock_guard lock(mutex_);
        return error_;
    }

    // The recording thread has not yet come back from this start's call into Qt's
    // backend (or not yet got to it).
    std::atomic<bool> inBackend{true};

Q_SIGNALS:
    void ended();

private:
    mutable std::mutex mutex_;
    Verdict verdict_ = Verdict::pending;
    std::exception_ptr error_;
};

std::shared_ptr<StartReply> newStartReply() {
    // Made and deleted on the awaiting thread, whichever thread lets go of it last.
    return {new StartReply, [](StartReply* reply) { reply->deleteLater(); }};
}

}  // namespace

struct AudioRecorder::State : std::enable_shared_from_this<State> {
    explicit State(AudioActor* thread) : actor(thread) {}

    AudioActor* const actor;  // the thread all of the rest is touched on, but for the atomics
    std::atomic<double> rate{44100.0};
    std::atomic<bool> recording{false};

    std::unique_ptr<AudioInputStream> input;  // while recording (lost or not)
    QAudioFormat format;
    QByteArray pending;  // bytes read but not yet a whole block
    QList<float> samples;
    std::optional<QDateTime> startTime;
    std::optional<QDateTime> lostAt;  // when the input went away during the recording
    SampleSink sink;
    std::function<void()> onLost;

    // Turns the pending bytes into blocks of mono samples; with `all`, the last partial
    // block too.
    void drain(bool all) {
        const int frameBytes = format.bytesPerFrame();
        if (frameBytes <= 0) return;
        const qsizetype blockBytes = qsizetype(blockFrames) * frameBytes;
        qsizetype at = 0;
        while (pending.size() - at >= blockBytes || (all && pending.size() - at >= frameBytes)) {
            const qsizetype frames = std::min<qsizetype>(blockFrames, (pending.size() - at) / frameBytes);
            deliver(mixToMono(pending.constData() + at, frames, format));
            at += frames * frameBytes;
        }
        pending.remove(0, at);
        if (all) pending.clear();
    }
    void deliver(const QList<float>& mono) {
        samples.append(mono);
        if (sink) sink(mono);
    }
    void readAvailable() {
        if (!input) return;
        pending.append(input->readAll());
        drain(false);
    }
    void lost() {
        if (!startTime || lostAt) return;
        lostAt = Clock::now();
        if (onLost) onLost();
    }
    void close() {
        input.reset();
        recording.store(false);
    }

    // Opens the default input; false when it was open already. AudioInputStream's error, or
    // "No microphone found", when it cannot be opened.
    bool open() {
        if (input) return false;
        useSoundBackendFirst();
        const QAudioDevice device = QMediaDevices::defaultAudioInput();
        if (device.isNull()) {
            throw AudioError(
                AudioError::Kind::startFailed,
                QStringLiteral("No microphone found. Check that the sound server is running and an input "
                               "device is connected."));
        }
        QAudioFormat wanted = device.preferredFormat();
        if (wanted.sampleFormat() != QAudioFormat::Float && wanted.sampleFormat() != QAudioFormat::Int16) {
            wanted.setSampleFormat(QAudioFormat::Float);
            if (!device.isFormatSupported(wanted)) wanted.setSampleFormat(QAudioFormat::Int16);
        }
        format = wanted;
        rate.store(format.sampleRate());
        samples.clear();
        pending.clear();
        lostAt.reset();
        State* const st = this;  // outlives its input
        input = std::make_unique<AudioInputStream>(
            device, format, actor->context(), [st] { st->readAvailable(); }, [st] { st->lost(); });
        startTime = Clock::now();
        return true;
    }

    // One try of a start, on the recording thread. While Qt's backend has no device or no
    // connection to the sound server (it makes a new one a few seconds after the server came
    // back) it tries again until `deadline`.
    void attemptStart(const std::shared_ptr<StartReply>& reply, QDeadlineTimer deadline) {
        if (reply->verdict() != StartReply::Verdict::pending) {
            reply->inBackend.store(false);
            return;  // given up before it came to this
        }
        reply->inBackend.store(true);
        bool opened = false;
        try {
            opened = open();
        } catch (const AudioError&) {
            reply->inBackend.store(false);
            if (!deadline.hasExpired() && reply->verdict() == StartReply::Verdict::pending) {
                QTimer::singleShot(kRetryMs, actor->context(), [self = shared_from_this(), reply, deadline] {
                    self->attemptStart(reply, deadline);
                });
                return;
            }
            reply->decide(StartReply::Verdict::failed, std::current_exception());
            return;
        }
        reply->inBackend.store(false);
        if (opened) recording.store(true);  // before the owner hears of it
        if (!reply->decide(StartReply::Verdict::opened) && opened) {
            close();  // given up while the call ran: nothing stays open unseen
            startTime.reset();
        }
    }
};

AudioRecorder::AudioRecorder() : state_(std::make_shared<State>(currentRecordingThread())) {}

AudioRecorder::~AudioRecorder() {
    *alive_ = false;
    if (giveUpStart_) giveUpStart_();
    // Not waited for: the thread may be in a call to a sound server that does not answer.
    // A start under way is given up (see start()); what it opens is closed.
    state_->actor->post([state = state_] {
        state->close();
        state->startTime.reset();
        state->sink = nullptr;
        state->onLost = nullptr;
    });
}

void AudioRecorder::setSampleSink(SampleSink sink) {
    sink_ = sink;
    state_->actor->post(
        [state = state_, sink = std::move(sink)]() mutable { state->sink = std::move(sink); });
}

void AudioRecorder::setLossHandler(std::function<void()> handler) {
    onLost_ = handler;
    state_->actor->post(
        [state = state_, handler = std::move(handler)]() mutable { state->onLost = std::move(handler); });
}

double AudioRecorder::sampleRate() const {
    return state_->rate.load();
}

bool AudioRecorder::isRecording() const {
    return state_->recording.load();
}

QString AudioRecorder::serverSilentText() {
    return QStringLiteral(
               "The sound server did not answer within %1 seconds, so the microphone was not opened. Check "
               "that the sound server (PulseAudio or PipeWire) is running, then try again.")
        .arg(startTimeoutMs / 1000);
}

QList<float> AudioRecorder::mixToMono(const char* data, qsizetype frames, const QAudioFormat& format) {
    const int channels = std::max(1, format.channelCount());
    const int sampleBytes = format.bytesPerSample();
    QList<float> mono(frames, 0.0f);
    float* out = mono.data();
    if (format.sampleFormat() == QAudioFormat::Float) {
        for (qsizetype f = 0; f < frames; ++f) {
            float sum = 0;
            for (int c = 0; c < channels; ++c) {
                float v;
                std::memcpy(&v, data + (f * channels + c) * 4, 4);
                sum += v;
            }
            out[f] = sum;
        }
    } else if (format.sampleFormat() == QAudioFormat::Int16) {
        for (qsizetype f = 0; f < frames; ++f) {
            float sum = 0;
            for (int c = 0; c < channels; ++c) {
                qint16 v;
                std::memcpy(&v, data + (f * channels + c) * 2, 2);
                sum += float(v) / 32768.0f;
            }
            out[f] = sum;
        }
    } else {
        for (qsizetype f = 0; f < frames; ++f) {
            float sum = 0;
            for (int c = 0; c < channels; ++c) sum += format.normalizedSampleValue(data + (f * channels + c) * sampleBytes);
            out[f] = sum;
        }
    }
    if (channels != 1) {
        for (qsizetype f = 0; f < frames; ++f) out[f] /= float(channels);
    }
    return mono;
}

QCoro::Task<void> AudioRecorder::start(CancelToken cancel) {
    const std::shared_ptr<State> state = state_;
    const std::shared_ptr<bool> alive = alive_;
    const std::shared_ptr<StartReply> reply = newStartReply();
    // Listening from here: a verdict given before the co_await counts.
    SignalWait ended(reply.get(), &StartReply::ended, std::chrono::milliseconds(startTimeoutMs));
    const CancelScope cancelled(cancel, [reply] { reply->decide(StartReply::Verdict::givenUp); });
    giveUpStart_ = [weak = std::weak_ptr<StartReply>(reply)] {
        if (const std::shared_ptr<StartReply> r = weak.lock()) r->decide(StartReply::Verdict::givenUp);
    };
    const QDeadlineTimer deadline(startTimeoutMs - kRetryMs);
    QElapsedTimer posted;
    posted.start();
    state->actor->post([state, reply, deadline] { state->attemptStart(reply, deadline); });
    co_await ended;
    // From here on the recorder may be gone (`alive`): only the shared state is used.
    reply->decide(StartReply::Verdict::givenUp);  // when no verdict came in time
    switch (reply->verdict()) {
        case StartReply::Verdict::opened:
            co_return;
        case StartReply::Verdict::failed:
            std::rethrow_exception(reply->error());
        case StartReply::Verdict::pending:
        case StartReply::Verdict::givenUp:
            break;
    }
    // The thread may still be in Qt's backend: later recordings go to a new one, and this
    // recorder goes on with a new state there.
    if (reply->inBackend.load() && posted.elapsed() >= kStuckMs) leaveStuckThread(state->actor);
    if (*alive && state_ == state) {
        state_ = std::make_shared<State>(currentRecordingThread());
        if (sink_) setSampleSink(sink_);
        if (onLost_) setLossHandler(onLost_);
    }
    if (cancel.isCancelled() || !*alive) throw CancelledError();
    throw AudioError(AudioError::Kind::startFailed, serverSilentText());
}

QCoro::Task<AudioRecording> AudioRecorder::stop() {
    auto work = [state = state_] {
        if (!state->input || !state->startTime) throw AudioError::notRecording();
        // Whatever the device delivered up to now belongs to the recording (nothing more
        // comes once the input went away).
        state->readAvailable();
        state->drain(true);
        state->close();
        AudioRecording out;
        out.duration = double(state->startTime->msecsTo(state->lostAt.value_or(Clock::now()))) / 1000.0;
        out.sourceLost = state->lostAt.has_value();
        state->lostAt.reset();
        out.sampleRate = state->rate.load();
        QList<float> taken;
        taken.swap(state->samples);
        state->startTime.reset();
        out.data = makeWAVData(taken, out.sampleRate, 1);
        return out;
    };
    co_return co_await state_->actor->call(std::move(work));
}

}  // namespace qn

#include "AudioRecorder.moc"
