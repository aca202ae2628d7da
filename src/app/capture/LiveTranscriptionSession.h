#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QCoro/QCoroTask>
#include <atomic>
#include <map>
#include <memory>
#include <optional>

#include "audio/AudioError.h"
#include "audio/SystemAudioRecorder.h"
#include "blocks/Block.h"
#include "core/Cancel.h"
#include "core/Unwritten.h"
#include "core/UserWrites.h"
#include "speech/OnDeviceEngine.h"
#include "speech/StartupPhase.h"
#include "speech/WhisperModel.h"

namespace qn {

class AppStore;
class AudioRecorder;
class SpeechTranscriber;
class VADChunker;
class WhisperEngine;
class WhisperServer;

// Where a capture's audio comes from: another application's (or the whole system's)
// through SystemAudioCoordinator::shared(), or the default input through a recorder the
// session owns.
struct LiveAudioSource {
    enum class Kind { appAudio, microphone };
    Kind kind = Kind::microphone;
    AppAudioSource app{};

    static LiveAudioSource microphone() { return {}; }
    static LiveAudioSource appAudio(AppAudioSource source) { return {Kind::appAudio, std::move(source)}; }
    bool operator==(const LiveAudioSource&) const = default;
};

// The settings of one capture, set by its creator.
struct LiveCaptureConfig {
    LiveAudioSource source{};
    WhisperModel model = WhisperModel::small;
    bool translateEnabled = false;
    QString targetLanguage = QStringLiteral("English");
    int translationBatchSize = 3;  // below 1 counts as 1
};

// The engine that transcribes a batch recording once it stops.
struct TranscriptionEngine {
    enum class Kind { whisper, deepgram };
    Kind kind = Kind::whisper;
    WhisperModel model = WhisperModel::small;  // whisper only

    static TranscriptionEngine whisper(WhisperModel m) { return {Kind::whisper, m}; }
    static TranscriptionEngine deepgram() { return {Kind::deepgram, WhisperModel::small}; }
    bool operator==(const TranscriptionEngine& o) const {
        return kind == o.kind && (kind != Kind::whisper || model == o.model);
    }
};

// Live: speech chunks are transcribed while recording. Batch: the recording is
// transcribed once at the end, by `engine`; a batch without an engine only records.
struct RecordingMode {
    enum class Kind { live, batch };
    Kind kind = Kind::live;
    std::optional<TranscriptionEngine> engine{};

    static RecordingMode live() { return {}; }
    static RecordingMode batch(std::optional<TranscriptionEngine> e) { return {Kind::batch, e}; }
    bool isLive() const { return kind == Kind::live; }
    bool operator==(const RecordingMode&) const = default;
};

// Seams of a capture session for tests; the defaults are the program's own.
struct LiveSessionOptions {
    std::optional<QUrl> deepgramBaseUrl{};  // DeepgramTranscriber's default when none
    WhisperEngine* engine = nullptr;        // WhisperEngine::shared() when none
    int drainDeadlineMs = 20000;            // longest wait for chunks still in transcription
    int drainPollMs = 100;
    int hurriedDrainMs = 3000;              // the same once the program is asked to end (hurry())
    std::optional<QLocale> speechLocale{};  // the system speech recogniser's; QLocale::system() when none
    double minRecordingSeconds = 1.5;       // shorter recordings are not kept (the chunker's shortest chunk)
};

// One recording for one card, from start() to stop(); lives on the main thread. Audio
// from the microphone or from applications flows into the speech chunker (live mode);
// each chunk is written to a private temporary WAV file and transcribed on the device
// or by Deepgram ("transcription_backend"). On the device means Whisper when its model
// is found, else the system speech recogniser when it serves the language
// (onDeviceEngine()); with neither, start() refuses before any audio is taken. Texts join the
// transcript in the order the chunks were cut, and every `translationBatchSize` texts
// the whole transcript is translated anew. stop() saves the audio, the transcript right
// after it and, when asked, a translation on the card. Work on other threads reaches the
// session only by queued calls that find it gone once it is deleted. When the program is
// asked to end, hurry() has the recording saved at once.
class LiveTranscriptionSession : public QObject {
    Q_OBJECT
public:
    using Options = LiveSessionOptions;

    static constexpr int maxPendingChunks = 4;
    static constexpr int failureThreshold = 3;
    static constexpr int errorTextLength = 140;

    LiveTranscriptionSession(QString cardID, AppStore* store, LiveCaptureConfig config, RecordingMode mode,
                             Options options = {}, QObject* parent = nullptr);
    ~LiveTranscriptionSession() override;

    const QString& cardID() const { return cardID_; }
    const LiveCaptureConfig& config() const { return config_; }
    const RecordingMode& mode() const { return mode_; }

    const QString& statusMessage() const { return statusMessage_; }
    const std::optional<StartupPhase>& startupPhase() const { return startupPhase_; }
    const std::optional<QString>& chunkError() const { return chunkError_; }
    // What the user must hear about the finish once the window is gone: a failed
    // transcription, a transcript the program's end cut (live or batch: "use its
    // Transcribe button"), or a recording that held nothing. None after a plain save.
    const std::optional<QString>& finishNotice() const { return finishNotice_; }
    // Seconds of audio the source has delivered so far.
    double receivedSeconds() const;
    // Whether the audio source went away during the recording (the sound server died or was
    // restarted): the recording stopped then, the status and the error line say so, and
    // stop() saves what came before.
    bool sourceLost() const { return sourceLost_; }
    // The error line and the status once the source went away; the notice after a save of
    // what came before.
    static QString sourceLostErrorText();
    static QString sourceLostStatusText();
    static QString sourceLostNoticeText();

    // The on-device engine sessions made with `options` run now.
    static OnDeviceEngine onDeviceEngine(const Options& options);
    // The status and notice of a recording too short or empty to keep.
    static QString nothingCapturedText();
    const QString& liveTranscript() const { return liveTranscript_; }
    const QString& liveTranslation() const { return liveTranslation_; }

    // Starts the engine (live Whisper), then the audio source and, live, the chunker.
    // Returns once audio flows. Errors of the engine and of the source pass out.
    QCoro::Task<void> start();
    // Stops the source and saves the recording (see the class comment). Throws only
    // when the source cannot be stopped; nothing is saved then.
    QCoro::Task<void> stop();

    // The program is asked to end: the finish (under way or to come) waits for chunks still
    // in transcription at most `hurriedDrainMs`, then saves the recording and the transcript
    // gathered so far as stop() does, without the final translation or a batch's
    // transcription (the recording's Transcribe button makes them later). An audio save
    // that failed is tried again.
    void hurry();
    // hurry() was called: the program is ending.
    bool hurried() const { return hurried_; }
    // What of the recording is not in the card writer's hands yet: the recording itself
    // (no reason) until its audio and transcript are handed on, or it held nothing to keep
    // or no recording came; the recording with the reason while its audio save failed.
    // Nothing once handed on.
    std::optional<Unwritten> unwritten() const;

    // Hands a chunk to the session as the chunker does (queued; any thread).
    static void deliverChunk(const QPointer<LiveTranscriptionSession>& session, QByteArray wav);

Q_SIGNALS:
    void statusMessageChanged();
    void startupPhaseChanged();
    void chunkErrorChanged();
    void liveTranscriptChanged();
    void liveTranslationChanged();

private:
    // How one chunk's transcription ended.
    struct ChunkOutcome {
        enum class Kind { text, nothing, failure };
        Kind kind = Kind::nothing;
        QString text{};
    };

    void setStatus(const QString& s);
    void setPhase(std::optional<StartupPhase> p);
    void setChunkError(std::optional<QString> e);
    void reportPhase(StartupPhase phase);
    void noteSourceLost();

    void admitChunk(QByteArray wav);
    QCoro::Task<void> runChunk(int id, QByteArray wav, CancelToken cancel);
    QCoro::Task<ChunkOutcome> handleChunk(QByteArray wav, CancelToken cancel);
    void settleChunk(int id, ChunkOutcome outcome);
    void applyOutcome(const ChunkOutcome& outcome);
    void appendTranscript(const QString& text);
    void recordChunkFailure(const QString& message);
    QCoro::Task<void> refreshTranslation(QString text);
    QCoro::Task<std::optional<QString>> translateFinal(QString text);

    QCoro::Task<void> finishLive(QByteArray wav, double duration);
    QCoro::Task<void> finishBatch(QByteArray wav, double duration);
    // False (with the status and the notice saying so) when the recording holds too little
    // to keep.
    bool recordingWorthKeeping(const QByteArray& wav);
    // Appends the audio block, named as `underWay` while it waits for the notebook (right
    // before the transcript when that was stored first); a failure (said by the store's
    // toast) keeps the recording for another try at hurry().
    std::optional<Block> saveAudio(const QByteArray& wav, double duration,
                                   std::shared_ptr<UserWrites::Entry> underWay);
    // The user's write of the recording, by its name, for the card writer to hold.
    static std::shared_ptr<UserWrites::Entry> recordingWrite();
    // A live transcript that misses what the finish gave up: the notice says so.
    void noteTranscriptCut(bool textSaved);
    void noteFailure(const QString& line);
    QCoro::Task<QString> transcribeOnDevice(OnDeviceEngine engine, QString path, CancelToken cancel);

    const QString cardID_;
    AppStore* const store_;
    const LiveCaptureConfig config_;
    const RecordingMode mode_;
    const Options options_;

    QString statusMessage_;
    std::optional<StartupPhase> startupPhase_;
    std::optional<QString> chunkError_;
    std::optional<QString> finishNotice_;
    QString liveTranscript_;
    QString liveTranslation_;

    std::shared_ptr<WhisperServer> server_;
    std::shared_ptr<SpeechTranscriber> speech_;  // live chunks when the recogniser stands in
    std::shared_ptr<VADChunker> chunker_;
    std::unique_ptr<AudioRecorder> micRecorder_;
    std::shared_ptr<std::atomic<qint64>> samplesReceived_ = std::make_shared<std::atomic<qint64>>(0);
    double sourceRate_ = 0;
    int chunkCount_ = 0;
    int pendingChunks_ = 0;
    int consecutiveChunkFailures_ = 0;
    std::map<int, CancelToken> chunkTasks_;            // running transcriptions by chunk id
    std::map<int, ChunkOutcome> settledOutOfOrder_;    // ended before an earlier chunk
    int nextChunkID_ = 0;
    int nextChunkToSettle_ = 0;
    bool isFinishing_ = false;
    bool engineStarted_ = false;  // the engine step of start() is over
    bool hurried_ = false;
    bool stopping_ = false;    // stop() has begun
    bool sourceLost_ = false;  // the audio source went away during the recording
    QElapsedTimer hurriedAt_;
    bool handedOver_ = false;  // the recording's blocks are with the card writer, or none are due
    struct UnsavedAudio {
        QByteArray wav;
        double duration = 0;
    };
    std::optional<UnsavedAudio> unsavedAudio_;  // a recording whose audio save failed
    std::optional<QString> saveFailure_;        // and why
    // The audio block's id, given before it is stored: a transcript stored while the audio
    // could not be names it, and the audio, once stored, goes right before that transcript.
    QString audioBlockID_;
    std::optional<QString> transcriptBlockID_;  // a transcript stored before its audio
    QString liveBackend_ = QStringLiteral("whisper");
};

}  // namespace qn
