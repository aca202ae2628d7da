#pragma once

#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/Cancel.h"
#include "speech/StartupPhase.h"

namespace qn {

class SerialWorker;

// The on-device Whisper engine (whisper.cpp). One loaded model serves the whole process
// (`shared()`); it is loaded on the first preparation or transcription and never
// unloaded. All work runs on the engine's own thread, one request at a time in the order
// the requests arrive, so a preparation that arrives while another is loading waits for
// it and finds the model loaded. A request whose CancelToken fires while it waits leaves
// the queue; a running transcription stops within one decoding step. Callers await on
// the application's main thread and resume there; phase callbacks run on the engine's
// thread.
//
// Nothing is downloaded: the model is "<models folder>/openai_whisper-small/ggml-model.bin"
// in the first of the folders `modelSearchCandidates()` lists that holds
// "openai_whisper-small". The file is checked before whisper.cpp reads it, so a damaged
// model is a load error, never a crash.
//
// Errors: WhisperError (missing or unloadable model, failed decoding, unknown language),
// WavError for unreadable audio, CancelledError.
class WhisperEngine {
public:
    using PhaseCallback = std::function<void(StartupPhase)>;

    static QString modelFolderName() { return QStringLiteral("openai_whisper-small"); }
    static QString modelFileName() { return QStringLiteral("ggml-model.bin"); }

    // The process's engine, created on first use with `bundledModelFolderURL()`.
    static WhisperEngine& shared();

    // Where models folders are looked for, in order: $QN_MODELS_DIR (when set),
    // "<data dir>/models", "/usr/share/orvex-note/models", "<executable dir>/models".
    static QStringList modelSearchCandidates();
    // The first candidate's "openai_whisper-small" that exists, searched afresh.
    static std::optional<QString> searchModelFolder();
    // searchModelFolder() worked out once per process and kept (what the self-test
    // reports). The shared engine searches again while it has no model, so a model put in
    // place while the program runs serves the next transcription.
    static std::optional<QString> bundledModelFolderURL();

    // An engine for the model in `modelFolder` (none: the model is missing). The shared
    // engine is one of these; tests make their own.
    explicit WhisperEngine(std::optional<QString> modelFolder);
    ~WhisperEngine();
    WhisperEngine(const WhisperEngine&) = delete;
    WhisperEngine& operator=(const WhisperEngine&) = delete;

    std::optional<QString> modelFolder() const;
    // The model folder, searched again first when there is none and this engine searches
    // (the shared one does; engines made with a folder, or without one, for tests don't).
    std::optional<QString> currentModelFolder();

    // Loaded already: reports `ready` at once and returns. No model folder: throws
    // WhisperError(modelMissingMessage) without reporting anything. Otherwise, on the
    // engine's thread: `loadingModel` (reading the model), `warming` (setting up the
    // decoder's working state), `ready`; a failed load reports no `ready`, leaves the
    // engine unloaded (the next call tries again) and throws WhisperError naming the file.
    QCoro::Task<void> prepare(PhaseCallback onPhase = {}, CancelToken cancel = {});

    // The text of the audio file at `path` (any WAV the audio module reads). Loads the
    // model first when needed (no phases). `language` is a Whisper language code; none
    // or empty lets the engine pick the spoken language. Empty audio gives "".
    QCoro::Task<QString> transcribe(QString path, std::optional<QString> language = std::nullopt,
                                    CancelToken cancel = {});

    bool isLoaded() const;
    // How many times a model was read from disk (loads that succeeded or failed).
    int loadAttempts() const;
    // Requests waiting behind the running one.
    int queuedRequests() const;
    // Seconds the latest finished transcription spent inside whisper.cpp's decoding and
    // in all of its request (reading and resampling the audio included).
    struct Timing {
        double decodeSeconds = 0;
        double requestSeconds = 0;
    };
    Timing lastTiming() const;

    // Segment texts joined with single spaces, every line feed turned into a space, and
    // white space trimmed from both ends; nothing else changes.
    static QString joinSegments(const QStringList& segments);

private:
    struct Model;
    void loadOnWorker(const PhaseCallback& onPhase);
    QString transcribeOnWorker(const QString& path, const std::optional<QString>& language, const CancelToken& cancel);

    mutable std::mutex folderMutex_;
    std::optional<QString> modelFolder_;  // guarded by folderMutex_
    bool searchesAgain_ = false;
    std::unique_ptr<Model> model_;  // touched only on the worker thread
    std::unique_ptr<SerialWorker> worker_;
};

}  // namespace qn
