/*
 * Finds, loads and runs a whisper.cpp model on the CPU. prepare() and transcribe() check on the
 * calling side that a model folder is known, then hand a job to the engine's single worker thread,
 * which loads the model if that has not happened yet and decodes there. The whisper context and
 * state are therefore used by one job at a time and need no lock; the atomics, the folder and the
 * timing are what other threads may touch. Failures reach the awaiting caller as exceptions.
 */
#include "speech/WhisperEngine.h"

#include <ggml.h>
#include <whisper.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "audio/WavFile.h"
#include "config/Config.h"
#include "speech/SerialWorker.h"
#include "speech/WhisperError.h"
#include "speech/WhisperModelCheck.h"

namespace qn {
namespace {

// whisper.cpp and ggml log through one process-wide hook. Only errors are kept, and only
// the latest, which a failed load then reports; nothing is printed.
std::mutex gLogMutex;
std::string gLastError;
// Whether the latest message that was not a continuation was an error, so that a continuation is
// added to the right text.
bool gLastWasError = false;

// A message can arrive in pieces: an error "a" followed by a continuation "b" is kept as "ab".
// After a message of another level, continuations are ignored, but the stored error stays.
void logHook(ggml_log_level level, const char* text, void*) {
    if (!text) return;
    std::lock_guard lock(gLogMutex);
    if (level == GGML_LOG_LEVEL_ERROR) {
        gLastError = text;
        gLastWasError = true;
    } else if (level == GGML_LOG_LEVEL_CONT && gLastWasError) {
        gLastError += text;
    } else {
        gLastWasError = false;
    }
}

void installLogHook() {
    static std::once_flag once;
    std::call_once(once, [] {
        whisper_log_set(logHook, nullptr);
        ggml_log_set(logHook, nullptr);
    });
}

// Called before each load or decode, so that a failure does not report the text of an earlier one.
void clearLastError() {
    std::lock_guard lock(gLogMutex);
    gLastError.clear();
    gLastWasError = false;
}

QString lastError() {
    std::lock_guard lock(gLogMutex);
    return QString::fromUtf8(gLastError).trimmed();
}

// Between 1 and 4 threads: 16 cores give 4, 1 core gives 1, and an unknown count (reported as 0)
// gives 2.
int decodingThreads() {
    const unsigned n = std::thread::hardware_concurrency();
    return int(std::clamp(n == 0 ? 2u : n, 1u, 4u));
}

// The result of a job that has none: SerialWorker::run() stores the value in a variable, which
// void does not allow.
struct Unit {};

}  // namespace

struct WhisperEngine::Model {
    whisper_context* context = nullptr;
    whisper_state* state = nullptr;
    std::atomic<bool> loaded{false};
    std::atomic<int> attempts{0};
    std::atomic<bool> stopping{false};
    std::mutex timingMutex;
    WhisperEngine::Timing timing;

    void release() {
        // The state was made from the context, so it is freed first.
        if (state) whisper_free_state(state);
        if (context) whisper_free(context);
        state = nullptr;
        context = nullptr;
    }
    ~Model() { release(); }
};

// The first search may find nothing, and bundledModelFolderURL() keeps that answer for the life of
// the process. Setting searchesAgain_ lets currentModelFolder() pick up a model installed later
// without a restart.
WhisperEngine& WhisperEngine::shared() {
    static WhisperEngine engine(bundledModelFolderURL());
    static const bool searching = [] {
        std::lock_guard lock(engine.folderMutex_);
        engine.searchesAgain_ = true;
        return true;
    }();
    (void)searching;
    return engine;
}

std::optional<QString> WhisperEngine::modelFolder() const {
    std::lock_guard lock(folderMutex_);
    return modelFolder_;
}

std::optional<QString> WhisperEngine::currentModelFolder() {
    {
        std::lock_guard lock(folderMutex_);
        if (modelFolder_ || !searchesAgain_) return modelFolder_;
    }
    // The disk is searched without the lock, so another thread may store a folder meanwhile; the
    // check below keeps the one stored first.
    std::optional<QString> found = searchModelFolder();
    std::lock_guard lock(folderMutex_);
    if (!modelFolder_) modelFolder_ = std::move(found);
    return modelFolder_;
}

// The order is the precedence: searchModelFolder() takes the first folder that holds a model
// folder.
QStringList WhisperEngine::modelSearchCandidates() {
    QStringList out;
    const QString env = qEnvironmentVariable("QN_MODELS_DIR");
    if (!env.isEmpty()) out << env;
    out << Config::dataDir() + QStringLiteral("/models");
    out << QStringLiteral("/usr/share/orvex-note/models");
    // applicationDirPath() needs an application object; without one, the link to the running
    // program is resolved, so /opt/x/app gives /opt/x.
    const QString exe = QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                                     : QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    if (!exe.isEmpty()) out << exe + QStringLiteral("/models");
    return out;
}

std::optional<QString> WhisperEngine::searchModelFolder() {
    for (const QString& dir : modelSearchCandidates()) {
        const QString candidate = QDir(dir).filePath(modelFolderName());
        // Only the folder's existence counts here; a missing model file inside it shows up in
        // loadOnWorker().
        if (QFileInfo::exists(candidate)) return QDir::cleanPath(candidate);
    }
    return std::nullopt;
}

std::optional<QString> WhisperEngine::bundledModelFolderURL() {
    static const std::optional<QString> found = searchModelFolder();
    return found;
}

WhisperEngine::WhisperEngine(std::optional<QString> modelFolder)
    : modelFolder_(std::move(modelFolder)), model_(std::make_unique<Model>()),
      worker_(std::make_unique<SerialWorker>("qn-whisper")) {
    installLogHook();
}

WhisperEngine::~WhisperEngine() {
    model_->stopping = true;  // a running transcription gives up at its next step
    worker_.reset();          // joins the thread; waiting requests are dropped
}

bool WhisperEngine::isLoaded() const { return model_->loaded; }
int WhisperEngine::loadAttempts() const { return model_->attempts; }
int WhisperEngine::queuedRequests() const { return worker_->queued(); }

WhisperEngine::Timing WhisperEngine::lastTiming() const {
    std::lock_guard lock(model_->timingMutex);
    return model_->timing;
}

// Line breaks become spaces and only the ends are trimmed: " Hello" and " world\n" give "Hello
// world", with both inner spaces kept.
QString WhisperEngine::joinSegments(const QStringList& segments) {
    QString text = segments.join(u' ');
    text.replace(u'\n', u' ');
    return text.trimmed();
}

QCoro::Task<void> WhisperEngine::prepare(PhaseCallback onPhase, CancelToken cancel) {
    if (model_->loaded) {
        // Here the callback runs on the calling thread; the phases reported from the job below
        // arrive on the worker thread.
        if (onPhase) onPhase(StartupPhase::ready);
        co_return;
    }
    if (!currentModelFolder()) throw WhisperError::failed(WhisperError::modelMissingMessage());
    // Kept in a named local: GCC 12 mishandles lambda temporaries inside co_await.
    std::function<Unit()> job = [this, onPhase = std::move(onPhase)] {
        // Asked again because a request ahead in the queue may have loaded the model since the
        // check above.
        if (model_->loaded) {
            if (onPhase) onPhase(StartupPhase::ready);
        } else {
            loadOnWorker(onPhase);
        }
        return Unit{};
    };
    co_await worker_->run<Unit>(std::move(job), std::move(cancel));
}

QCoro::Task<QString> WhisperEngine::transcribe(QString path, std::optional<QString> language, CancelToken cancel) {
    if (!model_->loaded && !currentModelFolder()) throw WhisperError::failed(WhisperError::modelMissingMessage());
    std::function<QString()> job = [this, path, language, cancel] {
        if (!model_->loaded) loadOnWorker({});
        return transcribeOnWorker(path, language, cancel);
    };
    // The token is used twice: the worker drops the job if it still waits, and the copy inside the
    // job aborts a running decode.
    QString text = co_await worker_->run<QString>(std::move(job), cancel);
    co_return text;
}

// Runs on the worker thread. Any failure throws with `loaded` still false, so the next request
// tries again; loadAttempts() counts the failed tries too.
void WhisperEngine::loadOnWorker(const PhaseCallback& onPhase) {
    const QString file = QDir(modelFolder().value_or(QString())).filePath(modelFileName());
    model_->attempts++;
    const auto loadError = [&](const QString& why) {
        return WhisperError::failed(QStringLiteral("Could not load the speech model %1: %2").arg(file, why));
    };

    if (onPhase) onPhase(StartupPhase::loadingModel);
    if (!QFileInfo(file).isFile()) throw loadError(QStringLiteral("the file is missing."));
    if (const QString problem = checkWhisperModelFile(file); !problem.isEmpty()) throw loadError(problem + u'.');

    clearLastError();
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    // Loading without a state leaves its allocation to a separate step, so that `warming` can be
    // reported in between.
    whisper_context* context = whisper_init_from_file_with_params_no_state(QFile::encodeName(file).constData(), params);
    if (!context) {
        const QString why = lastError();
        throw loadError(why.isEmpty() ? QStringLiteral("the engine could not read it.") : why);
    }

    if (onPhase) onPhase(StartupPhase::warming);
    whisper_state* state = whisper_init_state(context);
    if (!state) {
        // The model does not own the context yet, so its release() would not free it.
        whisper_free(context);
        const QString why = lastError();
        throw loadError(why.isEmpty() ? QStringLiteral("the engine could not set up its working memory.") : why);
    }
    model_->context = context;
    model_->state = state;
    model_->loaded = true;
    if (onPhase) onPhase(StartupPhase::ready);
}

QString WhisperEngine::transcribeOnWorker(const QString& path, const std::optional<QString>& language,
                                          const CancelToken& cancel) {
    // The load before this step can take long, and the token may have been cancelled during it.
    cancel.throwIfCancelled();
    if (!model_->loaded) throw WhisperError::failed(WhisperError::notLoadedMessage());
    QElapsedTimer requestClock;
    requestClock.start();

    const std::vector<float> samples = WavFile::open(path).readMono(WHISPER_SAMPLE_RATE);
    // No audio gives the empty text and leaves lastTiming() at the previous request.
    if (samples.empty()) return {};

    std::string languageCode = "auto";
    if (language && !language->isEmpty()) {
        languageCode = language->toStdString();
        if (whisper_lang_id(languageCode.c_str()) < 0)
            throw WhisperError::failed(QStringLiteral("Unknown language code \"%1\".").arg(*language));
    }

    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.n_threads = decodingThreads();
    params.translate = false;
    params.no_timestamps = true;
    // The state is reused for every request, so text from an earlier file must not prompt this
    // one.
    params.no_context = true;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.suppress_blank = false;
    params.temperature = 0.0f;
    // A decode that misses the thresholds below is retried at a higher temperature: 0.0, then 0.2,
    // 0.4 and so on up to 1.0.
    params.temperature_inc = 0.2f;
    params.greedy.best_of = 5;
    params.entropy_thold = 2.4f;
    params.logprob_thold = -1.0f;
    params.no_speech_thold = 0.6f;
    params.initial_prompt = nullptr;
    params.prompt_tokens = nullptr;
    params.prompt_n_tokens = 0;
    // A bare pointer: languageCode must outlive the decoding.
    params.language = languageCode.c_str();
    // "auto" with detection on would only detect and return no text.
    params.detect_language = false;

    struct AbortState {
        const CancelToken* cancel;
        const std::atomic<bool>* stopping;
    } abortState{&cancel, &model_->stopping};
    // The hook is a plain function pointer, so the lambda captures nothing and gets its data
    // through the pointer set below. abortState may live on the stack because the decoding call
    // blocks.
    params.abort_callback = [](void* data) {
        const auto* s = static_cast<const AbortState*>(data);
        return s->cancel->isCancelled() || s->stopping->load();
    };
    params.abort_callback_user_data = &abortState;

    clearLastError();
    QElapsedTimer decodeClock;
    decodeClock.start();
    const int rc = whisper_full_with_state(model_->context, model_->state, params, samples.data(), int(samples.size()));
    const double decodeSeconds = double(decodeClock.nsecsElapsed()) / 1e9;
    // Comes before the check of `rc`, since an aborted decode also returns an error code and would
    // be reported as a failure. An abort by the destructor does end as that failure.
    if (cancel.isCancelled()) throw CancelledError();
    if (rc != 0) {
        const QString why = lastError();
        throw WhisperError::failed(why.isEmpty() ? QStringLiteral("The speech engine could not decode the audio (code %1).").arg(rc)
                                                 : QStringLiteral("The speech engine could not decode the audio: %1").arg(why));
    }
    QStringList segments;
    const int n = whisper_full_n_segments_from_state(model_->state);
    for (int i = 0; i < n; ++i)
        segments << QString::fromUtf8(whisper_full_get_segment_text_from_state(model_->state, i));
    QString text = joinSegments(segments);
    {
        std::lock_guard lock(model_->timingMutex);
        // The first figure is the decoding alone, the second adds reading the file; neither
        // includes the wait in the queue or the model load.
        model_->timing = {decodeSeconds, double(requestClock.nsecsElapsed()) / 1e9};
    }
    return text;
}

}  // namespace qn
