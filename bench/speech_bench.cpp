// Speech engines on a 30 s spoken recording at 48 kHz stereo.
//
// Baseline: reading the file and resampling it to 16 kHz mono (what every transcription
// does first). Measured: the real-time factor (seconds of work per second of audio) of
// Whisper on the generated test model, on a real model when one is found, and of
// pocketsphinx, each also as a ratio to the baseline; the model load time; and the
// engine's time outside whisper.cpp's decoding as a share of the decoding.
// Goals: pocketsphinx RTF <= 0.3; outside-decoding share <= 2 %; a real "small" model
// RTF <= 0.5 on 2 cores; reading and resampling >= 500x real time.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QCoro/QCoroTask>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>

#include "SpeechTestKit.h"
#include "audio/WavFile.h"
#include "speech/SpeechTranscriber.h"
#include "speech/WhisperEngine.h"

namespace {

constexpr double kSeconds = 30.0;

// Runs a coroutine to its end on this thread's event loop.
template <typename T>
T await(QCoro::Task<T> task) {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    auto drive = [&](QCoro::Task<T> t) -> QCoro::Task<void> {
        try {
            value.emplace(co_await std::move(t));
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    auto driver = drive(std::move(task));
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (error) std::rethrow_exception(error);
    return std::move(*value);
}

double seconds(const std::function<void()>& f) {
    QElapsedTimer t;
    t.start();
    f();
    return double(t.nsecsElapsed()) / 1e9;
}

double best(int runs, const std::function<void()>& f) {
    double b = 1e9;
    for (int i = 0; i < runs; ++i) b = std::min(b, seconds(f));
    return b;
}

void whisperRow(const char* name, const QString& folder, const QString& wav, double baseline) {
    qn::WhisperEngine engine(folder);
    const auto prepare = [](qn::WhisperEngine& e) -> QCoro::Task<bool> {
        co_await e.prepare();
        co_return true;
    };
    const double load = seconds([&] { await(prepare(engine)); });
    double total = 0;
    try {
        total = seconds([&] { await(engine.transcribe(wav)); });
    } catch (const std::exception& e) {
        std::printf("%-28s failed: %s\n", name, e.what());
        return;
    }
    const auto timing = engine.lastTiming();
    const double outside = timing.requestSeconds - timing.decodeSeconds;
    std::printf("%-28s load %6.2f s  RTF %7.4f  (%8.1fx baseline)  outside decoding %5.2f %% of it\n", name, load,
                total / kSeconds, total / baseline, 100.0 * outside / std::max(timing.decodeSeconds, 1e-9));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString spoken = dir.filePath("spoken.wav");
    const QString wav = dir.filePath("speech48k.wav");
    QString text;
    for (int i = 0; i < 12; ++i) text += "The quick brown fox jumps over the lazy dog while the weather is nice today. ";
    if (!qn::test::speakToWav(text, spoken, 48000, 2) ||
        QProcess::execute("sox", {"-q", spoken, wav, "pad", "0", "30", "trim", "0", "30"}) != 0) {
        std::fprintf(stderr, "espeak-ng or sox failed\n");
        return 1;
    }

    const double baseline = best(5, [&] { qn::WavFile::open(wav).readMono(16000); });
    std::printf("%-28s %8.4f s  (%.0fx real time)\n", "read + resample (baseline)", baseline, kSeconds / baseline);

    const QString generated = qn::test::writeTinyWhisperModel(dir.filePath("models"), qn::test::TinyWeights::random);
    whisperRow("whisper, generated model", generated, wav, baseline);
    if (const auto found = qn::WhisperEngine::searchModelFolder()) whisperRow("whisper, found model", *found, wav, baseline);
    else std::printf("%-28s (no model in the model folders)\n", "whisper, found model");

    if (qn::SpeechTranscriber::isAvailable(QLocale("en_US"))) {
        qn::SpeechTranscriber speech{QLocale("en_US")};
        await(speech.transcribe(wav));  // loads the decoder
        const double t = best(3, [&] { await(speech.transcribe(wav)); });
        std::printf("%-28s RTF %7.4f  (%8.1fx baseline)\n", "pocketsphinx", t / kSeconds, t / baseline);
    }
    return 0;
}
