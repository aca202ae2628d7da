/*
 * Captures other programs' playback through a connection to the sound server. The awaitable calls
 * hand their blocking work to inBackground() in lambdas that share ownership of Impl, so queued
 * work does not need the recorder to be alive. There, one mutex lets a single start, stop or
 * teardown run at a time, while a second guards the samples, handlers and times shared with the
 * delivery callbacks. A set start time is what marks a recording as running. The coordinator keeps
 * one recorder and swaps in a new one once that has started.
 */
#include "audio/SystemAudioRecorder.h"

#include <QCollator>
#include <QDateTime>
#include <QSet>
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "blocks/Block.h"
#include "core/Background.h"
#include "core/Clock.h"
#include "core/LoadableModule.h"
#include "modules/pulse/PulseModule.h"

namespace qn {
namespace {

constexpr int kConnectTimeoutMs = 5000;

// A connection to the sound server through the module qn-pulse (loaded on first use);
// null when no server answers in time.
std::unique_ptr<pulsemodule::Capture> connectToServer() {
    const auto make = modules::function<pulsemodule::NewCaptureFunction>(
        QString::fromLatin1(pulsemodule::kName), pulsemodule::kNewCaptureSymbol,
        QStringLiteral("Application audio recording"));
    std::unique_ptr<pulsemodule::Capture> server(make());
    if (!server || !server->connect(kConnectTimeoutMs)) return nullptr;
    return server;
}

}  // namespace

// Where both mutexes are needed, `operation` is taken before `data`. `data` is released around
// calls into the server, because deliver() and lost() need it while the stream runs.
struct SystemAudioRecorder::Impl {
    std::mutex operation;  // one start, stop or teardown at a time

    // Captured samples and the sink, guarded by `data`.
    std::mutex data;
    QList<float> samples;
    SampleSink sink;
    std::function<void()> onLost;
    std::optional<QDateTime> startTime;
    std::optional<QDateTime> lostAt;  // when the server went away during the recording

    // The connection while capturing; declared last so it ends (and stops delivering)
    // before the samples go.
    std::unique_ptr<pulsemodule::Capture> server;

    void deliver(QList<float> chunk) {
        std::lock_guard lock(data);
        samples.append(chunk);
        // Runs under `data`, so the sink sees blocks in the order they are stored. It must not
        // call isCapturing() or a setter of this recorder, which lock the same mutex.
        if (sink) sink(chunk);
    }

    void lost() {
        std::lock_guard lock(data);
        // Only the first loss in a recording counts: lostAt keeps its time and onLost runs once.
        // The handler runs with `data` held, under the same restriction as the sink.
        if (!startTime || lostAt) return;
        lostAt = Clock::now();
        if (onLost) onLost();
    }

    // Ends the stream and the connection; safe in any state.
    void teardown() {
        if (!server) return;
        server->teardown();
        server.reset();
    }

    void start(const std::optional<AppAudioSource>& source) {
        std::lock_guard op(operation);
        {
            std::lock_guard lock(data);
            if (startTime) return;
        }
        teardown();
        server = connectToServer();
        if (!server) throw SystemAudioError::permissionDenied();
        {
            // Cleared before the stream is set up, since deliver() may run before startRecording()
            // returns; clearing afterwards could drop the first blocks.
            std::lock_guard lock(data);
            samples.clear();
        }
        // The id of "All Apps" is not a program, so an id is passed on only for a specific
        // application.
        const QString program = source && source->isSpecificApp ? source->id : QString();
        const QString failure = server->startRecording(
            program, sampleRate,
            [this](const float* values, size_t count) {
                QList<float> chunk(static_cast<qsizetype>(count));
                std::memcpy(chunk.data(), values, count * sizeof(float));
                deliver(std::move(chunk));
            },
            [this] { lost(); });
        if (!failure.isEmpty()) {
            // The start time is still unset here, so after this teardown the recorder is idle
            // again and a new start can be tried.
            teardown();
            throw Error(QStringLiteral("Could not record application audio: %1").arg(failure));
        }
        std::lock_guard lock(data);
        // Set last, so isCapturing() stays false until the stream has been set up.
        startTime = Clock::now();
        lostAt.reset();
    }

    AudioRecording stop() {
        std::lock_guard op(operation);
        {
            std::lock_guard lock(data);
            if (!startTime) throw SystemAudioError::notRecording();
        }
        // Comes before the samples are taken, so that blocks arriving until the stream ends are
        // included. `data` must be free meanwhile for the callbacks.
        teardown();
        std::lock_guard lock(data);
        AudioRecording out;
        // With a start at 0 ms, a loss at 2500 ms and a stop at 9000 ms this gives 2.5 seconds;
        // without the loss it gives 9.0.
        out.duration = double(startTime->msecsTo(lostAt.value_or(Clock::now()))) / 1000.0;
        out.sourceLost = lostAt.has_value();
        lostAt.reset();
        out.sampleRate = sampleRate;
        QList<float> taken;
        taken.swap(samples);
        startTime.reset();
        out.data = makeWAVData(taken, sampleRate, 1);
        return out;
    }
};

SystemAudioRecorder::SystemAudioRecorder() : impl_(std::make_shared<Impl>()) {}

// Taking `operation` waits for a start or stop that is already running, so destruction can block
// while a connection attempt lasts.
SystemAudioRecorder::~SystemAudioRecorder() {
    std::lock_guard op(impl_->operation);
    impl_->teardown();
}

QList<AppAudioSource> SystemAudioRecorder::choicesFrom(const QList<PlaybackStreamInfo>& streams) {
    QList<AppAudioSource> apps;
    QSet<QString> seen;
    for (const PlaybackStreamInfo& s : streams) {
        if (s.name.isEmpty()) continue;
        // Streams without a process id are told apart by program and name; the line break keeps
        // "ab" + "c" distinct from "a" + "bc". Of several streams with one key, the first supplies
        // the entry.
        const QString key = s.processID.isEmpty() ? s.binary + QLatin1Char('\n') + s.name : s.processID;
        if (seen.contains(key)) continue;
        seen.insert(key);
        apps.append({s.binary, s.name, true});
    }
    QCollator collator;  // the user's locale
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Names that compare equal, such as "Player" and "player", keep the server's order. "All Apps"
    // is added after sorting so that it stays on top.
    std::stable_sort(apps.begin(), apps.end(),
                     [&](const AppAudioSource& a, const AppAudioSource& b) { return collator.compare(a.name, b.name) < 0; });
    apps.prepend(AppAudioSource::allApps());
    return apps;
}

QCoro::Task<QList<AppAudioSource>> SystemAudioRecorder::listApps() {
    auto work = [] {
        // A connection of its own, so listing touches no recorder's state.
        const std::unique_ptr<pulsemodule::Capture> server = connectToServer();
        if (!server) throw SystemAudioError::permissionDenied();
        QList<PlaybackStreamInfo> streams;
        for (const pulsemodule::PlaybackStream& s : server->playbackStreams()) {
            streams.append({s.processID, s.name, s.binary});
        }
        server->teardown();
        return choicesFrom(streams);
    };
    co_return co_await inBackground(std::move(work));
}

QCoro::Task<void> SystemAudioRecorder::start(std::optional<AppAudioSource> source) {
    auto work = [impl = impl_, source = std::move(source)] { impl->start(source); };
    co_await inBackground(std::move(work));
}

QCoro::Task<AudioRecording> SystemAudioRecorder::stop() {
    auto work = [impl = impl_] { return impl->stop(); };
    co_return co_await inBackground(std::move(work));
}

void SystemAudioRecorder::setSampleSink(SampleSink sink) {
    std::lock_guard lock(impl_->data);
    impl_->sink = std::move(sink);
}

void SystemAudioRecorder::setLossHandler(std::function<void()> handler) {
    std::lock_guard lock(impl_->data);
    impl_->onLost = std::move(handler);
}

bool SystemAudioRecorder::isCapturing() const {
    std::lock_guard lock(impl_->data);
    return impl_->startTime.has_value();
}

// Created on the first call. Its recorder_ has no lock, so the coordinator's methods must not run
// on several threads at once.
SystemAudioCoordinator& SystemAudioCoordinator::shared() {
    static SystemAudioCoordinator coordinator;
    return coordinator;
}

QCoro::Task<void> SystemAudioCoordinator::start(AppAudioSource source, std::function<void()> onLost,
                                                std::function<bool()> stillWanted) {
    // Kept local until it has started: a start that fails or is given up leaves the held recorder
    // capturing as before.
    auto recorder = std::make_unique<SystemAudioRecorder>();
    recorder->setLossHandler(std::move(onLost));
    co_await recorder->start(std::move(source));
    if (stillWanted && !stillWanted()) throw CancelledError();  // the new recorder ends its stream
    recorder_ = std::move(recorder);  // the one held before ends with its stream
}

// Reaches just the recorder held now. Without one the sink is dropped, and a recorder started
// later begins without a sink, so set it after each start().
void SystemAudioCoordinator::setSampleSink(SampleSink sink) {
    if (recorder_) recorder_->setSampleSink(std::move(sink));
}

QCoro::Task<AudioRecording> SystemAudioCoordinator::stop() {
    if (!recorder_) throw AudioError::notRecording();
    SystemAudioRecorder* recorder = recorder_.get();
    AudioRecording out = co_await recorder->stop();
    // A start() may have put another recorder in place during the wait; that one must be kept. If
    // stop() throws, the held recorder stays too.
    if (recorder_.get() == recorder) recorder_.reset();
    co_return out;
}

}  // namespace qn
