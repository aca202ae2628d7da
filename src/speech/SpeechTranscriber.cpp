#include "speech/SpeechTranscriber.h"

#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "audio/WavFile.h"
#include "core/LoadableModule.h"
#include "mcp/Completion.h"
#include "modules/sphinx/SphinxModule.h"
#include "speech/SerialWorker.h"

#ifndef QN_POCKETSPHINX_MODEL_DIR
#define QN_POCKETSPHINX_MODEL_DIR "/usr/share/pocketsphinx/model"
#endif

namespace qn {
namespace {

constexpr int kRate = 16000;
constexpr int kBlockSamples = kRate / 2;

QString modelPath(const char* relative) {
    return QStringLiteral(QN_POCKETSPHINX_MODEL_DIR "/") + QLatin1String(relative);
}

bool modelPresent() {
    return QFileInfo(modelPath("en-us/en-us")).isDir() && QFileInfo(modelPath("en-us/en-us.lm.bin")).isFile() &&
           QFileInfo(modelPath("en-us/cmudict-en-us.dict")).isFile();
}

void toMainThread(QObject* context, std::function<void()> fn) {
    if (!QCoreApplication::instance()) return;
    QMetaObject::invokeMethod(context ? context : QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

// The one pocketsphinx decoder of the process and the thread that uses it. The decoder
// lives in the module "qn-sphinx", loaded with it on the first transcription.
class Recognizer {
public:
    static Recognizer& shared() {
        static Recognizer recognizer;
        return recognizer;
    }
    SerialWorker& worker() { return worker_; }

    // On the worker thread only. Loads the module and the decoder on first use; null when
    // the model fails to load. Throws ModuleUnavailableError when the module cannot be
    // loaded (asked again on the next call).
    sphinxmodule::Decoder* decoder() {
        if (!decoder_ && !failed_) {
            const auto open = modules::function<sphinxmodule::OpenFunction>(
                QString::fromLatin1(sphinxmodule::kName), sphinxmodule::kOpenSymbol, QStringLiteral("Speech recognition"));
            const QByteArray hmm = modelPath("en-us/en-us").toLocal8Bit();
            const QByteArray lm = modelPath("en-us/en-us.lm.bin").toLocal8Bit();
            const QByteArray dict = modelPath("en-us/cmudict-en-us.dict").toLocal8Bit();
            decoder_.reset(open(hmm.constData(), lm.constData(), dict.constData()));
            failed_ = decoder_ == nullptr;
        }
        return decoder_.get();
    }

private:
    Recognizer() : worker_("qn-speech") {}

    std::unique_ptr<sphinxmodule::Decoder> decoder_;
    bool failed_ = false;
    SerialWorker worker_;  // destroyed first: joins before the decoder goes
};

// Shared by the waiting call, the recogniser's result handler and the idle timer; the
// first finish() wins, every later one is ignored.
struct Coordinator : std::enable_shared_from_this<Coordinator> {
    std::mutex lock;
    bool resumed = false;
    QString latest;
    Completion<QString> done;  // touched on the main thread only
    QTimer* idle = nullptr;    // lives on the main thread; guarded by `lock`
    int idleMs = SpeechTranscriber::kIdleMs;
    std::atomic<bool> stop{false};  // tells the decoding to end early

    void finish(std::function<void(Completion<QString>&)> deliver) {
        {
            std::lock_guard guard(lock);
            if (resumed) return;
            resumed = true;
        }
        stop = true;
        toMainThread(nullptr, [self = shared_from_this(), deliver = std::move(deliver)] {
            if (QTimer* timer = self->idleTimer()) timer->stop();
            deliver(self->done);
        });
    }
    QTimer* idleTimer() {
        std::lock_guard guard(lock);
        return idle;
    }
    void succeed(const QString& text) {
        finish([text](Completion<QString>& c) { c.resolve(text); });
    }
    void fail(std::exception_ptr error) {
        finish([error](Completion<QString>& c) { c.fail(error); });
    }

    // Cancels the pending idle finish and schedules a new one idleMs from now. Posted
    // under the lock: the waiting call clears `idle` under it before the timer goes.
    void armIdle() {
        std::lock_guard guard(lock);
        if (resumed || !idle) return;
        QTimer* timer = idle;
        const int ms = idleMs;
        toMainThread(timer, [timer, ms] { timer->start(ms); });
    }

    // A partial or final result from the recogniser.
    void result(const QString& text, bool isFinal) {
        {
            std::lock_guard guard(lock);
            latest = text;
        }
        if (isFinal) succeed(text);
        else armIdle();
    }

    // A recogniser error: the text seen so far wins over it.
    void error(std::exception_ptr e) {
        QString seen;
        {
            std::lock_guard guard(lock);
            seen = latest;
        }
        if (!seen.isEmpty()) succeed(seen);
        else fail(e);
    }
};

Error recognizerError(const QString& what) {
    return Error(QStringLiteral("Speech recognition failed: %1").arg(what));
}

// The decoding, on the recogniser's thread.
// `voice`, when given, is the cepstral mean to start from (empty: the initial one), and
// receives the mean the decoding ended with once it went through the whole file.
void recognize(const std::shared_ptr<Coordinator>& c, const QString& path, const CancelToken& cancel,
               const std::function<void(int)>& beforeBlock,
               const std::shared_ptr<std::vector<float>>& voice) {
    std::vector<float> samples;
    try {
        samples = WavFile::open(path).readMono(kRate);
    } catch (...) {
        c->error(std::current_exception());
        return;
    }
    sphinxmodule::Decoder* ps = nullptr;
    try {
        ps = Recognizer::shared().decoder();
    } catch (const ModuleUnavailableError&) {
        c->error(std::current_exception());
        return;
    }
    if (!ps) {
        c->error(std::make_exception_ptr(recognizerError(QStringLiteral("the English speech model could not be loaded."))));
        return;
    }
    if (!ps->startUtterance(voice ? *voice : std::vector<float>())) {
        c->error(std::make_exception_ptr(recognizerError(QStringLiteral("the recogniser could not start."))));
        return;
    }
    // Recognition starts now (the file is read and the decoder loaded): from here on the
    // call ends at the latest idleMs after the latest result.
    c->armIdle();
    std::vector<int16_t> block(kBlockSamples);
    int index = 0;
    size_t at = 0;
    for (; at < samples.size(); at += kBlockSamples, ++index) {
        if (beforeBlock) beforeBlock(index);
        if (c->stop || cancel.isCancelled()) break;
        const size_t n = std::min<size_t>(kBlockSamples, samples.size() - at);
        for (size_t i = 0; i < n; ++i) {
            const float s = samples[at + i];
            block[i] = int16_t(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f));
        }
        if (!ps->process(block.data(), n)) {
            ps->endUtterance();
            c->error(std::make_exception_ptr(recognizerError(QStringLiteral("the audio could not be decoded."))));
            return;
        }
        c->result(ps->hypothesis(), false);
    }
    ps->endUtterance();
    if (cancel.isCancelled()) {
        c->fail(std::make_exception_ptr(CancelledError()));
        return;
    }
    // Only a piece heard to its end teaches the next one.
    if (voice && at >= samples.size()) *voice = ps->cepstralMean();
    c->result(ps->hypothesis(), true);
}

}  // namespace

bool SpeechTranscriber::isAvailable(const QLocale& locale) {
    // The C and POSIX locales (the default of containers and minimal installs) read as
    // English.
    const QLocale::Language language = locale.language();
    return (language == QLocale::English || language == QLocale::C) && modelPresent();
}

SpeechTranscriber::SpeechTranscriber(const QLocale& locale) : SpeechTranscriber(locale, Options()) {}

SpeechTranscriber::SpeechTranscriber(const QLocale& locale, Options options)
    : locale_(locale),
      options_(std::move(options)),
      voice_(options_.piecesOfOneRecording ? std::make_shared<std::vector<float>>() : nullptr) {
    if (!isAvailable(locale_)) throw SpeechError::unavailable();
}

QCoro::Task<QString> SpeechTranscriber::transcribe(QString filePath, CancelToken cancel) {
    const bool authorized = options_.authorize ? options_.authorize() : true;
    if (!authorized) throw SpeechError::permissionDenied();

    auto c = std::make_shared<Coordinator>();
    c->idleMs = options_.idleMs;
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    c->idle = timer.get();
    QObject::connect(timer.get(), &QTimer::timeout, [c] {
        QString seen;
        {
            std::lock_guard guard(c->lock);
            seen = c->latest;
        }
        c->succeed(seen);
    });
    CancelScope onCancel(cancel, [c] { c->fail(std::make_exception_ptr(CancelledError())); });
    // However the call ends, the recogniser's thread stops reaching the timer first.
    struct ForgetTimer {
        Coordinator* c;
        ~ForgetTimer() {
            std::lock_guard guard(c->lock);
            c->idle = nullptr;
        }
    } forgetTimer{c.get()};

    Recognizer::shared().worker().post(
        [c, filePath, cancel, beforeBlock = options_.beforeBlock, voice = voice_] {
            recognize(c, filePath, cancel, beforeBlock, voice);
        },
        cancel, [] {});
    co_return co_await c->done;
}

}  // namespace qn
