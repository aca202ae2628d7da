// How long after the end of speech a live capture hands its chunk on. A private
// PulseAudio server (the test fixture) plays one spoken sentence into its virtual
// microphone; each time is taken relative to the moment paplay ends:
//   baseline  a bare QAudioSource reader of the default input: its first silent read
//             (RMS below the chunker's 0.008) after the last read with speech, i.e. when
//             the sound path itself delivers the end of speech
//   capture   AudioRecorder feeding VADChunker, as a live session does: onChunk
// The chunker ends a chunk after 0.8 s of silence by design, so
//   extra = capture - baseline
// is the silence gap plus what our capture path adds (goal: at most 0.8 s + 100 ms).
// Medians of five runs of each (or of the count given).
//
//   capture_latency_bench [runs]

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
#include <cstdlib>
#include <functional>
#include <vector>

#include "Median.h"
#include "audio/AudioRecorder.h"
#include "audio/VADChunker.h"
#include "support/SoundServer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kSilence = 0.008;
constexpr double kSilenceGap = 0.8;  // seconds of silence after speech that end a chunk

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

using qn::bench::median;

// Plays the file into the microphone; returns when paplay ended (or none on failure).
std::optional<Clock::time_point> play(const QString& wav) {
    auto player = qn::test::SoundServer::shared().playIntoMicrophone(wav);
    std::optional<Clock::time_point> ended;
    QObject::connect(player.get(), &QProcess::finished, [&] { ended = Clock::now(); });
    if (!waitFor([&] { return ended.has_value(); }, 30000)) return std::nullopt;
    return ended;
}

// A bare reader of the default input: when, relative to paplay's end, it first read a
// silent buffer after the last buffer with speech (the voice usually stops a little
// before the file does, so this may come before paplay's end).
std::optional<double> baselineRun(const QString& wav) {
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    QAudioFormat format = device.preferredFormat();
    format.setSampleFormat(QAudioFormat::Float);
    if (!device.isFormatSupported(format)) format.setSampleFormat(QAudioFormat::Int16);
    QAudioSource source(device, format);
    QIODevice* io = source.start();
    if (!io) return std::nullopt;
    bool inSpeech = false;
    std::optional<Clock::time_point> speechEnded;  // first silent read after the latest speech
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
        if (rms >= kSilence) {
            inSpeech = true;
        } else if (inSpeech) {
            inSpeech = false;
            speechEnded = Clock::now();
        }
    });
    auto player = qn::test::SoundServer::shared().playIntoMicrophone(wav);
    QObject::connect(player.get(), &QProcess::finished, [&] { ended = Clock::now(); });
    // Long enough after paplay's end for the last of the sound to come through.
    const bool ok = waitFor([&] { return ended && Clock::now() - *ended > std::chrono::milliseconds(1000); }, 30000);
    source.stop();
    if (!ok || !speechEnded || inSpeech) return std::nullopt;
    return seconds(*speechEnded - *ended);
}

struct CaptureTimes {
    double chunk = 0;          // onChunk
    double silentBlock = 0;    // the recorder's first silent block after its last block with speech
    double blockSeconds = 0;   // length of one block at the device's rate
};

// The capture path of a live session: when, relative to paplay's end, onChunk ran.
std::optional<CaptureTimes> captureRun(const QString& wav) {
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
    // Touched on the recorder's thread only, read after stop().
    struct Blocks {
        bool inSpeech = false;
        Clock::time_point speechEnded;
    };
    auto blocks = std::make_shared<Blocks>();
    recorder.setSampleSink([weak, blocks](const QList<float>& samples) {
        double sum = 0;
        for (float v : samples) sum += double(v) * double(v);
        const bool speech = !samples.isEmpty() && std::sqrt(sum / double(samples.size())) >= kSilence;
        if (speech) {
            blocks->inSpeech = true;
        } else if (blocks->inSpeech) {
            blocks->inSpeech = false;
            blocks->speechEnded = Clock::now();
        }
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
    CaptureTimes times;
    times.chunk = seconds(Clock::time_point(Clock::duration(chunkAt.load())) - *ended);
    times.silentBlock = seconds(blocks->speechEnded - *ended);
    times.blockSeconds = double(qn::AudioRecorder::blockFrames) / recorder.sampleRate();
    return times;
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
    std::vector<double> baseline, capture, silentBlock;
    double blockSeconds = 0;
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    for (int i = 0; i < runs; ++i) {
        if (auto b = baselineRun(wav)) baseline.push_back(*b);
        if (auto c = captureRun(wav)) {
            capture.push_back(c->chunk);
            silentBlock.push_back(c->silentBlock);
            blockSeconds = c->blockSeconds;
        }
    }
    if (baseline.empty() || capture.empty()) {
        std::fprintf(stderr, "capture_latency_bench: no measurement (baseline %zu, capture %zu runs)\n", baseline.size(),
                     capture.size());
        return 1;
    }
    const double b = median(baseline);
    const double c = median(capture);
    const double extra = c - b;
    auto list = [](const std::vector<double>& v) {
        QString out;
        for (double x : v) out += QString::asprintf(" %+.3f", x);
        return out.toStdString();
    };
    std::printf("baseline (end of speech read by a bare reader):  %+.3f s, runs:%s\n", b, list(baseline).c_str());
    std::printf("capture (onChunk):                               %+.3f s, runs:%s\n", c, list(capture).c_str());
    std::printf("  of which the recorder's first silent block:     %+.3f s, runs:%s (blocks of %.1f ms)\n",
                median(silentBlock), list(silentBlock).c_str(), blockSeconds * 1000);
    std::printf("(all relative to the end of paplay)\n");
    std::printf("extra = capture - baseline: %.3f s = %.1f s silence gap + %.3f s (goal: extra <= 0.900 s)\n", extra,
                kSilenceGap, extra - kSilenceGap);
    return 0;
}
