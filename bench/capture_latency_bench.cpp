// How long after the end of speech a live capture hands its chunk on. A private
// PulseAudio server (the test fixture) plays one spoken sentence, ending in speech, into
// its virtual microphone; for each run we note when paplay ends and then:
//   baseline  a bare QAudioSource reader of the default input: its first silent buffer
//             (RMS below the chunker's 0.008), i.e. what the sound path itself delays
//   capture   AudioRecorder feeding VADChunker, as a live session does: onChunk
// The chunker waits for 1.5 s of silence by design, so
//   extra = (capture - paplay end) - baseline - 1.5 s
// is what our capture path adds (goal: at most 0.8 s + 100 ms). Medians of five runs.
//
//   capture_latency_bench

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMediaDevices>
#include <QProcess>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "audio/AudioRecorder.h"
#include "audio/VADChunker.h"
#include "support/SoundServer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kSilence = 0.008;
constexpr double kSilenceRule = 1.5;  // seconds of silence that end a chunk

bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? NAN : v[v.size() / 2];
}

// Plays the file into the microphone; returns when paplay ended (or none on failure).
std::optional<Clock::time_point> play(const QString& wav) {
    auto player = qn::test::SoundServer::shared().playIntoMicrophone(wav);
    std::optional<Clock::time_point> ended;
    QObject::connect(player.get(), &QProcess::finished, [&] { ended = Clock::now(); });
    if (!waitFor([&] { return ended.has_value(); }, 30000)) return std::nullopt;
    return ended;
}

// A bare reader of the default input: the delay from paplay's end to its first silent
// buffer after speech was heard.
std::optional<double> baselineRun(const QString& wav) {
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    QAudioFormat format = device.preferredFormat();
    format.setSampleFormat(QAudioFormat::Float);
    if (!device.isFormatSupported(format)) format.setSampleFormat(QAudioFormat::Int16);
    QAudioSource source(device, format);
    QIODevice* io = source.start();
    if (!io) return std::nullopt;
    bool heard = false;
    std::optional<Clock::time_point> firstSilent;
    std::optional<Clock::time_point> ended;
    QObject::connect(io, &QIODevice::readyRead, [&] {
        const QByteArray bytes = io->readAll();
        const int frame = format.bytesPerFrame();
        const int channels = format.channelCount();
        if (frame <= 0 || bytes.isEmpty()) return;
        double sum = 0;
        const qsizetype frames = bytes.size() / frame;
        for (qsizetype f = 0; f < frames; ++f) {
            double mono = 0;
            for (int c = 0; c < channels; ++c) mono += format.normalizedSampleValue(bytes.constData() + f * frame + c * format.bytesPerSample());
            mono /= channels;
            sum += mono * mono;
        }
        const double rms = frames ? std::sqrt(sum / double(frames)) : 0;
        if (rms >= kSilence) heard = true;
        if (heard && ended && rms < kSilence && !firstSilent) firstSilent = Clock::now();
    });
    auto player = qn::test::SoundServer::shared().playIntoMicrophone(wav);
    QObject::connect(player.get(), &QProcess::finished, [&] { ended = Clock::now(); });
    const bool ok = waitFor([&] { return firstSilent.has_value(); }, 30000);
    source.stop();
    if (!ok || !ended) return std::nullopt;
    return seconds(*firstSilent - *ended);
}

// The capture path of a live session: the delay from paplay's end to onChunk.
std::optional<double> captureRun(const QString& wav) {
    qn::AudioRecorder recorder;
    bool started = false;
    auto start = [&]() -> QCoro::Task<void> {
        auto t = recorder.start();
        co_await std::move(t);
        started = true;
    };
    auto starting = start();
    if (!waitFor([&] { return started; }, 10000)) return std::nullopt;
    auto chunker = std::make_shared<qn::VADChunker>(recorder.sampleRate());
    std::atomic<Clock::rep> chunkAt{0};
    chunker->setOnChunk([&chunkAt](QByteArray) {
        Clock::rep none = 0;
        chunkAt.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
    });
    std::weak_ptr<qn::VADChunker> weak = chunker;
    recorder.setSampleSink([weak](const QList<float>& samples) {
        if (auto c = weak.lock()) c->feed(samples);
    });
    const std::optional<Clock::time_point> ended = play(wav);
    const bool ok = ended && waitFor([&] { return chunkAt.load() != 0; }, 30000);
    bool stopped = false;
    auto stop = [&]() -> QCoro::Task<void> {
        auto t = recorder.stop();
        co_await std::move(t);
        stopped = true;
    };
    auto stopping = stop();
    waitFor([&] { return stopped; }, 10000);
    if (!ok) return std::nullopt;
    return seconds(Clock::time_point(Clock::duration(chunkAt.load())) - *ended);
}

}  // namespace

int main(int argc, char** argv) {
    qn::test::SoundServer::shared();  // before any use of Qt Multimedia
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString wav = dir.filePath("sentence.wav");
    if (!qn::test::SoundServer::writeSpeech({"The quick brown fox jumps over the lazy dog."}, 0.0, wav)) {
        std::fprintf(stderr, "capture_latency_bench: espeak-ng or sox failed\n");
        return 1;
    }
    std::vector<double> baseline, capture;
    for (int i = 0; i < 5; ++i) {
        if (auto b = baselineRun(wav)) baseline.push_back(*b);
        if (auto c = captureRun(wav)) capture.push_back(*c);
    }
    if (baseline.empty() || capture.empty()) {
        std::fprintf(stderr, "capture_latency_bench: no measurement (baseline %zu, capture %zu runs)\n", baseline.size(),
                     capture.size());
        return 1;
    }
    const double b = median(baseline);
    const double c = median(capture);
    const double extra = c - b - kSilenceRule;
    std::printf("baseline (first silent buffer after paplay end): %.3f s over %zu runs\n", b, baseline.size());
    std::printf("capture (onChunk after paplay end):              %.3f s over %zu runs\n", c, capture.size());
    std::printf("extra = capture - baseline - %.1f s silence rule: %.3f s (goal <= 0.900 s)\n", kSilenceRule, extra);
    return 0;
}
