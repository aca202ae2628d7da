/*
 * Records the microphone or an app's audio and puts the recording, its transcript and, if wanted,
 * a translation on a card. start picks the engine, then opens the source. In live mode the samples
 * pass through a chunker, each admitted chunk is transcribed by its own coroutine, and the
 * outcomes are applied in chunk order. stop flushes the chunker, takes the whole recording and
 * hands it to finishLive or finishBatch. The session may be deleted while a coroutine waits, so
 * each one holds a QPointer and tests it before it touches members again.
 */
#include "app/capture/LiveTranscriptionSession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>

#include "agent/services/DeepgramTranscriber.h"
#include "agent/services/Translator.h"
#include "app/store/AppStore.h"
#include "app/store/MediaService.h"
#include "audio/AudioRecorder.h"
#include "audio/VADChunker.h"
#include "blocks/Ulid.h"
#include "config/TempAudio.h"
#include "core/Background.h"
#include "core/Clock.h"
#include "core/SettingsKeys.h"
#include "core/SignalWait.h"
#include "core/TextTrim.h"
#include "speech/SpeechTranscriber.h"
#include "speech/WhisperEngine.h"
#include "speech/WhisperServer.h"
#include "speech/WhisperTranscriber.h"

namespace qn {
namespace {

// Writes a chunk or a recording to a new temporary WAV file that only this user can read
// (TempAudio: removed with the object, or by the program's end). Throws qn::Error.
TempAudio writePrivateWav(const QByteArray& wav) {
    TempAudio file;
    // Creating and writing are caught apart so that the message tells which of the two failed.
    try {
        file = TempAudio::create();
    } catch (const Error& e) {
        throw Error(QStringLiteral("Couldn't prepare a temporary audio file: ") + e.message());
    }
    try {
        file.append(wav);
    } catch (const Error& e) {
        throw Error(QStringLiteral("Couldn't write a temporary audio file: ") + e.message());
    }
    return file;
}

QString statusForPhase(StartupPhase phase, WhisperModel model) {
    switch (phase) {
    case StartupPhase::importing: return QString::fromUtf8("Starting Whisper…");
    case StartupPhase::loadingModel: return QStringLiteral("Loading ") + label(model) + QString::fromUtf8("…");
    case StartupPhase::warming: return QString::fromUtf8("Warming up…");
    case StartupPhase::ready: return QString::fromUtf8("Listening…");
    }
    return {};
}

}  // namespace

LiveTranscriptionSession::LiveTranscriptionSession(QString cardID, AppStore* store, LiveCaptureConfig config,
                                                   RecordingMode mode, Options options, QObject* parent)
    : QObject(parent),
      cardID_(std::move(cardID)),
      store_(store),
      config_(std::move(config)),
      mode_(std::move(mode)),
      options_(std::move(options)) {
    // Set directly and not through setPhase, as nobody can be connected to the signal during
    // construction.
    if (mode_.isLive()) startupPhase_ = StartupPhase::importing;
}

LiveTranscriptionSession::~LiveTranscriptionSession() {
    // Transcriptions still running have nobody to report to.
    for (auto& [id, token] : chunkTasks_) token.cancel();
}

void LiveTranscriptionSession::setStatus(const QString& s) {
    // The signal stands for a real change: the same text again emits nothing, and the field holds
    // the new value before the signal goes out. setPhase and setChunkError keep the same rule.
    if (statusMessage_ == s) return;
    statusMessage_ = s;
    Q_EMIT statusMessageChanged();
}

void LiveTranscriptionSession::setPhase(std::optional<StartupPhase> p) {
    if (startupPhase_ == p) return;
    startupPhase_ = p;
    Q_EMIT startupPhaseChanged();
}

void LiveTranscriptionSession::setChunkError(std::optional<QString> e) {
    if (chunkError_ == e) return;
    chunkError_ = std::move(e);
    Q_EMIT chunkErrorChanged();
}

void LiveTranscriptionSession::reportPhase(StartupPhase phase) {
    setPhase(phase);
    setStatus(statusForPhase(phase, config_.model));
}

QCoro::Task<void> LiveTranscriptionSession::start() {
    QPointer<LiveTranscriptionSession> self(this);
    const QVariant backend = QSettings().value(settingskeys::transcriptionBackend);
    // Read once per recording, so a change of the setting meanwhile does not split the chunks
    // between two services. No stored value means "whisper", and any value other than "deepgram"
    // leads to an on-device engine.
    liveBackend_ = backend.isValid() ? backend.toString() : QStringLiteral("whisper");

    if (mode_.isLive() && liveBackend_ == QLatin1String("deepgram")) {
        setStatus(QString::fromUtf8("Listening… (Deepgram)"));
        setPhase(std::nullopt);
    } else if (mode_.isLive() && onDeviceEngine(options_) == OnDeviceEngine::none) {
        throw Error(noOnDeviceEngineText());  // before any audio is taken
    } else if (mode_.isLive() && onDeviceEngine(options_) == OnDeviceEngine::systemSpeech) {
        // The chunks are heard as the same stretches of the whole recording are.
        SpeechTranscriber::Options pieces;
        pieces.piecesOfOneRecording = true;
        speech_ =
            std::make_shared<SpeechTranscriber>(options_.speechLocale.value_or(QLocale::system()), pieces);
        engineStarted_ = true;
        setPhase(std::nullopt);
        setStatus(QString::fromUtf8("Listening… (system speech recogniser)"));
    } else if (mode_.isLive()) {
        setStatus(QString::fromUtf8("Starting Whisper…"));
        setPhase(StartupPhase::importing);
        server_ = std::make_shared<WhisperServer>(config_.model, options_.engine);
        // Reports reach the session by queued calls; one that arrives once the engine
        // step is over (a loaded engine answers at once) would bring the start-up back.
        auto onPhase = [self](StartupPhase phase) {
            QMetaObject::invokeMethod(
                self.data(), [self, phase] { if (self && !self->engineStarted_) self->reportPhase(phase); },
                Qt::QueuedConnection);
        };
        // The local pointer keeps the server alive while its start is suspended, even if the
        // session and its server_ go away.
        const std::shared_ptr<WhisperServer> server = server_;
        co_await server->start(onPhase);
        if (!self) co_return;
        engineStarted_ = true;
        setPhase(std::nullopt);
        setStatus(QString::fromUtf8("Listening…"));
    } else {
        // A batch recording without an engine is only stored, and Deepgram needs nothing on the
        // device, so only a chosen Whisper engine is tested here.
        if (mode_.engine && mode_.engine->kind == TranscriptionEngine::Kind::whisper &&
            onDeviceEngine(options_) == OnDeviceEngine::none) {
            throw Error(noOnDeviceEngineText());  // rather than after the user spoke
        }
        setPhase(std::nullopt);
        setStatus(QString::fromUtf8("Recording…"));
    }

    // The source going away during the recording reaches the session on the main thread, if
    // it is still there.
    const auto onLost = [self] {
        // Posted to the application object, so that posting does not touch the session; `self` is
        // tested when the call runs.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self] {
                if (self) self->noteSourceLost();
            },
            Qt::QueuedConnection);
    };
    double rate = SystemAudioRecorder::sampleRate;
    if (config_.source.kind == LiveAudioSource::Kind::appAudio) {
        // A session dropped meanwhile (its start given up) leaves no stream running.
        const auto stillWanted = [self] { return !self.isNull(); };
        co_await SystemAudioCoordinator::shared().start(config_.source.app, onLost, stillWanted);
        if (!self) co_return;
    } else {
        micRecorder_ = std::make_unique<AudioRecorder>();
        micRecorder_->setLossHandler(onLost);
        co_await micRecorder_->start();
        if (!self) co_return;
        // The microphone's rate is read only after its recorder has started. The chunker and
        // receivedSeconds both work with this value.
        rate = micRecorder_->sampleRate();
    }
    sourceRate_ = rate;
    std::weak_ptr<VADChunker> weakChunker;
    if (mode_.isLive()) {
        chunker_ = std::make_shared<VADChunker>(rate);
        chunker_->setOnChunk([self](QByteArray wav) { deliverChunk(self, std::move(wav)); });
        weakChunker = chunker_;
    }
    // The sink holds the chunker weakly: once finishLive drops it, late samples are counted but no
    // longer cut into chunks. In batch mode the pointer is empty from the beginning and only the
    // count is kept.
    SampleSink sink = [weakChunker, received = samplesReceived_](const QList<float>& samples) {
        *received += samples.size();
        if (auto chunker = weakChunker.lock()) chunker->feed(samples);
    };
    if (config_.source.kind == LiveAudioSource::Kind::appAudio) {
        SystemAudioCoordinator::shared().setSampleSink(sink);
    } else {
        micRecorder_->setSampleSink(sink);
    }
}

void LiveTranscriptionSession::noteSourceLost() {
    // A repeated report changes nothing. During a stop the flag is still set, because finishLive
    // and finishBatch choose their notice by it, but the status line is left to the stop.
    if (sourceLost_) return;
    sourceLost_ = true;
    if (stopping_) return;  // the stop's own words follow
    setChunkError(sourceLostErrorText());
    setStatus(sourceLostStatusText());
}

QString LiveTranscriptionSession::sourceLostErrorText() {
    return QStringLiteral("The sound server went away, so the recording stopped.");
}

QString LiveTranscriptionSession::sourceLostStatusText() {
    return QStringLiteral("Recording stopped. Stop & Save keeps what was recorded before.");
}

QString LiveTranscriptionSession::sourceLostNoticeText() {
    return QStringLiteral(
        "The sound server went away during the recording: the card holds what was recorded before it did.");
}

void LiveTranscriptionSession::deliverChunk(const QPointer<LiveTranscriptionSession>& session, QByteArray wav) {
    if (!session) return;
    // Queued to the session's thread, since the counters and the task map that admitChunk changes
    // have no lock. The pointer is tested again inside, for a session deleted between posting and
    // running.
    QMetaObject::invokeMethod(
        session.data(), [session, wav = std::move(wav)] { if (session) session->admitChunk(wav); },
        Qt::QueuedConnection);
}

void LiveTranscriptionSession::admitChunk(QByteArray wav) {
    // A refused chunk gets no id. If it took one, settleChunk would wait for an outcome that never
    // comes and hold back the later texts.
    if (isFinishing_ || pendingChunks_ >= maxPendingChunks) return;  // dropped without a trace
    ++pendingChunks_;
    const int id = nextChunkID_++;
    CancelToken cancel;
    // Kept by id so that finishLive and the destructor can cancel the chunk, and so that runChunk
    // can tell whether its outcome is still wanted.
    chunkTasks_.emplace(id, cancel);
    runChunk(id, std::move(wav), cancel);
}

QCoro::Task<void> LiveTranscriptionSession::runChunk(int id, QByteArray wav, CancelToken cancel) {
    QPointer<LiveTranscriptionSession> self(this);
    ChunkOutcome outcome = co_await handleChunk(std::move(wav), cancel);
    if (!self) co_return;
    // Counted down for a cancelled chunk as well, before the test below, because the count stands
    // for coroutines still at work and both admitChunk and finishLive go by it.
    --pendingChunks_;
    if (chunkTasks_.erase(id) == 0) co_return;  // cancelled by the finish, which settled the rest
    settleChunk(id, std::move(outcome));
}

// Turns one chunk into a text, a failure or nothing. Errors from writing the file and from
// transcribing become outcomes instead of leaving the coroutine, so runChunk still gets to count
// down and settle the chunk.
QCoro::Task<LiveTranscriptionSession::ChunkOutcome> LiveTranscriptionSession::handleChunk(QByteArray wav,
                                                                                         CancelToken cancel) {
    QPointer<LiveTranscriptionSession> self(this);
    const QString backend = liveBackend_;
    // Declared outside the try block because it must last until the transcription ends: the
    // transcribers get only the path, and the file is removed with this object.
    TempAudio file;
    try {
        auto writing = inBackground([wav] { return writePrivateWav(wav); });
        file = co_await std::move(writing);
    } catch (const std::exception&) {
        co_return ChunkOutcome{};  // not counted
    }
    const QString path = file.path();
    if (!self) co_return ChunkOutcome{};
    QString text;
    try {
        if (backend == QLatin1String("deepgram")) {
            auto loading = store_->loadCredsInBackground();
            const std::optional<Creds> creds = co_await std::move(loading);
            if (!self) co_return ChunkOutcome{};
            const QString key = creds && creds->deepgramAPIKey ? *creds->deepgramAPIKey : QString();
            // A key that is not set counts as a failure like any other, so it is shown only after
            // enough chunks in a row have met it.
            if (key.isEmpty()) co_return ChunkOutcome{ChunkOutcome::Kind::failure, QStringLiteral("Deepgram API key not set")};
            DeepgramTranscriber transcriber(key, options_.deepgramBaseUrl);
            auto transcribing = transcriber.transcribe(path, cancel);
            text = co_await std::move(transcribing);
        } else if (const std::shared_ptr<SpeechTranscriber> speech = speech_) {
            auto transcribing = speech->transcribe(path, cancel);
            text = co_await std::move(transcribing);
        } else {
            // finishLive may reset server_ while this chunk is being transcribed; the local copy
            // keeps the server alive until the wait is over. The speech branch above does the same
            // with speech_.
            const std::shared_ptr<WhisperServer> server = server_;
            if (!server) co_return ChunkOutcome{};
            auto transcribing = server->transcribe(path, std::nullopt, cancel);
            text = co_await std::move(transcribing);
        }
    } catch (const CancelledError&) {
        // Being cancelled is no failure: it neither adds to the run of failures nor ends it.
        co_return ChunkOutcome{};
    } catch (const std::exception& e) {
        co_return ChunkOutcome{ChunkOutcome::Kind::failure, errorText(e)};
    }
    // A blank result counts as nothing, so it adds no stray space to the transcript and does not
    // clear an error. Only the test trims; a text with content goes on as it came.
    if (text::trimSpacesAndTabs(text).isEmpty()) co_return ChunkOutcome{};
    co_return ChunkOutcome{ChunkOutcome::Kind::text, text};
}

void LiveTranscriptionSession::settleChunk(int id, ChunkOutcome outcome) {
    // Outcomes take effect in the order the chunks were cut: a text that is ready before
    // an earlier chunk's waits for it.
    settledOutOfOrder_[id] = std::move(outcome);
    // If chunk 1 is due and chunk 2 finishes first, 2 is held. When 1 settles, the loop applies 1,
    // then 2, and 3 becomes the one due. Each admitted chunk has to settle, even with nothing, or
    // those after it would be held until the finish.
    for (auto it = settledOutOfOrder_.find(nextChunkToSettle_); it != settledOutOfOrder_.end();
         it = settledOutOfOrder_.find(nextChunkToSettle_)) {
        const ChunkOutcome ready = std::move(it->second);
        settledOutOfOrder_.erase(it);
        ++nextChunkToSettle_;
        applyOutcome(ready);
    }
}

void LiveTranscriptionSession::applyOutcome(const ChunkOutcome& outcome) {
    switch (outcome.kind) {
    case ChunkOutcome::Kind::nothing: return;
    case ChunkOutcome::Kind::failure: recordChunkFailure(outcome.text); return;
    case ChunkOutcome::Kind::text:
        // A text proves that the engine works again, so the run of failures ends and its message
        // goes. The message about a lost source stays, because later texts do not bring the source
        // back.
        consecutiveChunkFailures_ = 0;
        if (chunkError_ && !sourceLost_) setChunkError(std::nullopt);
        appendTranscript(outcome.text);
        return;
    }
}

void LiveTranscriptionSession::appendTranscript(const QString& text) {
    liveTranscript_ += (liveTranscript_.isEmpty() ? QString() : QStringLiteral(" ")) + text;
    Q_EMIT liveTranscriptChanged();
    ++chunkCount_;
    if (!config_.translateEnabled) return;
    // The max keeps a batch size of 0 from dividing by zero. With a size of 3 the translation is
    // refreshed after texts 3, 6 and 9; texts in between are covered by the next refresh or by the
    // final translation.
    if (chunkCount_ % std::max(1, config_.translationBatchSize) != 0) return;
    // The whole transcript so far is translated again, not just the new texts, since the result
    // replaces the translation shown. The task is not awaited, so chunks go on settling meanwhile.
    refreshTranslation(liveTranscript_);
}

void LiveTranscriptionSession::recordChunkFailure(const QString& message) {
    // Quiet during the finish too, whose own status lines would otherwise be overwritten.
    if (isFinishing_ || sourceLost_) return;  // the loss stays in view
    ++consecutiveChunkFailures_;
    // Single failures stay out of view. Only failureThreshold failures without a text between them
    // are reported, and from then on each further one updates the message.
    if (consecutiveChunkFailures_ < failureThreshold) return;
    const QString line = (speech_ ? QStringLiteral("Speech recognition error: ") : QStringLiteral("Whisper error: ")) +
                         message.left(errorTextLength);
    setChunkError(line);
    setStatus(line);
}

QCoro::Task<void> LiveTranscriptionSession::refreshTranslation(QString text) {
    QPointer<LiveTranscriptionSession> self(this);
    auto translating = translateFinal(std::move(text));
    const std::optional<QString> translation = co_await std::move(translating);
    // A failed translation leaves the earlier one in view.
    if (!self || !translation) co_return;
    liveTranslation_ = *translation;
    Q_EMIT liveTranslationChanged();
}

// Serves the live refreshes as well as the final text. Failures end as an empty result, so callers
// need no handler and simply go on without a translation.
QCoro::Task<std::optional<QString>> LiveTranscriptionSession::translateFinal(QString text) {
    QPointer<LiveTranscriptionSession> self(this);
    try {
        auto loading = store_->loadCredsInBackground();
        const std::optional<Creds> creds = co_await std::move(loading);
        if (!self) co_return std::nullopt;
        const ModelID model = store_->resolveModel(cardID_, std::nullopt);
        const Translator translator(model, creds.value_or(Creds::empty()));
        auto translating = translator.translate(std::move(text), config_.targetLanguage);
        const QString out = co_await std::move(translating);
        co_return out;
    } catch (const std::exception&) {
        co_return std::nullopt;  // a failed translation shows nothing
    }
}

QCoro::Task<void> LiveTranscriptionSession::stop() {
    QPointer<LiveTranscriptionSession> self(this);
    // Set before the first wait, so that a loss reported during the stop does not replace its
    // status line.
    stopping_ = true;
    setStatus(QString::fromUtf8("Finishing…"));
    if (mode_.isLive() && chunker_) {
        const std::shared_ptr<VADChunker> chunker = chunker_;
        // Has to come before finishLive sets isFinishing_, after which admitChunk refuses chunks
        // and the last words would be missing from the transcript.
        co_await chunker->flush();
        if (!self) co_return;
    }
    AudioRecording recording;
    // The error still goes to the caller. handedOver_ is set first because unwritten() would
    // otherwise keep reporting a recording that does not exist.
    try {
        if (config_.source.kind == LiveAudioSource::Kind::appAudio) {
            recording = co_await SystemAudioCoordinator::shared().stop();
        } else if (micRecorder_) {
            recording = co_await micRecorder_->stop();
        }
    } catch (...) {
        // The source holds no recording (it never started): nothing is due.
        if (self) handedOver_ = true;
        throw;
    }
    if (!self) co_return;
    micRecorder_.reset();
    // The recording's own flag is read as well, because the loss report travels as a queued call
    // and may not have run yet.
    if (recording.sourceLost) sourceLost_ = true;
    if (mode_.isLive()) {
        co_await finishLive(recording.data, recording.duration);
    } else {
        co_await finishBatch(recording.data, recording.duration);
    }
}

QCoro::Task<void> LiveTranscriptionSession::finishLive(QByteArray wav, double duration) {
    QPointer<LiveTranscriptionSession> self(this);
    // No chunk is admitted from here on, so pendingChunks_ can only fall during the wait below.
    isFinishing_ = true;
    QElapsedTimer waited;
    waited.start();
    // Tested anew in each round, since hurry() may be called in the middle of the wait. The time
    // runs from that call and not from the start of the finish: with hurriedDrainMs at 2000, a
    // hurry 500 ms before the finish leaves 1500 ms.
    const auto hurriedEnough = [this] { return hurried_ && hurriedAt_.elapsed() >= options_.hurriedDrainMs; };
    while (pendingChunks_ > 0 && waited.elapsed() < options_.drainDeadlineMs && !hurriedEnough()) {
        co_await sleepFor(std::chrono::milliseconds(options_.drainPollMs));
        if (!self) co_return;
    }
    // What is still running is given up; the texts held for it are taken as they are.
    const bool cut = !chunkTasks_.empty();
    for (auto& [id, token] : chunkTasks_) token.cancel();
    // The emptied map is what makes runChunk discard an outcome that arrives late; without this a
    // text could still be added after the transcript was saved.
    chunkTasks_.clear();
    for (auto& [id, outcome] : settledOutOfOrder_) applyOutcome(outcome);
    settledOutOfOrder_.clear();
    // Only the session's own references are dropped. A chunk still winding down holds its engine
    // through a local pointer.
    server_.reset();
    speech_.reset();
    chunker_.reset();

    // recordingWorthKeeping has already set the status and the notice. Without a recording worth
    // keeping, no transcript is stored either, even if chunks gave some text.
    if (!recordingWorthKeeping(wav)) co_return;
    const QString text = liveTranscript_.trimmed();
    // A lost source goes before a chunk error, as it explains why the recording ended. A cut
    // transcript is added to either.
    if (sourceLost_) {
        finishNotice_ = sourceLostNoticeText();
    } else if (chunkError_) {
        finishNotice_ = *chunkError_;
    }
    if (cut) noteTranscriptCut(!text.isEmpty());
    setStatus(QString::fromUtf8("Saving to card…"));
    // The audio and its transcript are one write of the user's: while either waits for the
    // notebook, the end names "the recording".
    const std::shared_ptr<UserWrites::Entry> underWay = recordingWrite();
    const std::optional<Block> audio = saveAudio(wav, duration, underWay);
    if (text.isEmpty()) {
        // With chunks given up, an empty transcript does not prove that nobody spoke, so the
        // status claims only that the recording was saved.
        setStatus(cut ? QStringLiteral("Saved.") : QStringLiteral("No speech detected."));
        co_return;
    }
    // A transcript whose audio could not be stored yet names the block the audio will be:
    // stored later, the audio goes right before it.
    Block source;
    // saveAudio fixes this id before it tries to store, so it is set even when the storing failed.
    source.id = audioBlockID_;
    const QString transcriptID = store_->appendTranscriptBlock(
        cardID_, audio.value_or(source), text, QStringLiteral("live"), audio ? underWay : nullptr);
    // Remembered only while the audio is not stored: saveAudio passes it on at the next try to
    // place the audio before this block.
    if (!audio) transcriptBlockID_ = transcriptID;
    // At the program's end the translation is not waited for.
    if (config_.translateEnabled && !hurried_) {
        setStatus(QString::fromUtf8("Translating…"));
        auto translating = translateFinal(text);
        const std::optional<QString> translation = co_await std::move(translating);
        if (!self) co_return;
        // Without a translation the transcript stands alone and the recording still ends as saved.
        if (translation) store_->appendTranslationBlock(cardID_, *translation, config_.targetLanguage);
    }
    setStatus(QStringLiteral("Saved."));
}

QCoro::Task<void> LiveTranscriptionSession::finishBatch(QByteArray wav, double duration) {
    QPointer<LiveTranscriptionSession> self(this);
    if (mode_.isLive()) co_return;
    if (!recordingWorthKeeping(wav)) co_return;
    // The recording is kept whatever the transcription does.
    setStatus(QString::fromUtf8("Saving to card…"));
    const std::optional<Block> audio = saveAudio(wav, duration, recordingWrite());
    if (sourceLost_) finishNotice_ = sourceLostNoticeText();
    // Without an engine the recording itself is all that was asked for.
    if (!mode_.engine) {
        setStatus(QStringLiteral("Saved."));
        co_return;
    }
    if (hurried_) {
        // The program is ending: the transcription is not waited for.
        noteTranscriptCut(false);
        setStatus(QStringLiteral("Saved."));
        co_return;
    }
    setStatus(QString::fromUtf8("Transcribing…"));
    // Captures `this`, so after a wait it may be called only once `self` has been found alive. It
    // puts the same line into the status and the error, and into the notice with a hint on how to
    // try again.
    const auto failed = [this](const QString& why) {
        const QString line = QStringLiteral("Transcription failed: ") + why;
        setStatus(line);
        setChunkError(line);
        noteFailure(line);
    };
    // Lives to the end of the coroutine, since the transcription below reads the file by its path.
    TempAudio file;
    try {
        auto writing = inBackground([wav] { return writePrivateWav(wav); });
        file = co_await std::move(writing);
    } catch (const std::exception& e) {
        if (self) failed(errorText(e));
        co_return;
    }
    const QString path = file.path();
    if (!self) co_return;
    QString text;
    try {
        if (mode_.engine->kind == TranscriptionEngine::Kind::deepgram) {
            auto loading = store_->loadCredsInBackground();
            const std::optional<Creds> creds = co_await std::move(loading);
            if (!self) co_return;
            const QString key = creds && creds->deepgramAPIKey ? *creds->deepgramAPIKey : QString();
            if (key.isEmpty()) {
                const QString line = QStringLiteral("Transcription failed: Deepgram API key not set in Settings.");
                setStatus(line);
                noteFailure(line);
                co_return;
            }
            DeepgramTranscriber transcriber(key, options_.deepgramBaseUrl);
            // The token is new and kept nowhere, so unlike a live chunk this transcription is not
            // cancelled by the session.
            auto transcribing = transcriber.transcribe(path, CancelToken());
            text = co_await std::move(transcribing);
        } else {
            auto transcribing = transcribeOnDevice(onDeviceEngine(options_), path, CancelToken());
            text = co_await std::move(transcribing);
        }
    } catch (const std::exception& e) {
        if (self) failed(errorText(e));
        co_return;
    }
    if (!self) co_return;
    // Only the test trims; the stored transcript keeps the text as the engine gave it.
    if (text.trimmed().isEmpty()) {
        setStatus(QStringLiteral("No speech detected."));
        co_return;
    }
    setStatus(QString::fromUtf8("Saving to card…"));
    // As in finishLive, a block holding only the id ties the transcript to audio that is not
    // stored yet.
    Block source;
    source.id = audioBlockID_;
    const QString transcriptID =
        store_->appendTranscriptBlock(cardID_, audio.value_or(source), text, QStringLiteral("batch"));
    if (!audio) transcriptBlockID_ = transcriptID;
    if (config_.translateEnabled) {
        setStatus(QString::fromUtf8("Translating…"));
        auto translating = translateFinal(text);
        const std::optional<QString> translation = co_await std::move(translating);
        if (!self) co_return;
        if (translation) store_->appendTranslationBlock(cardID_, *translation, config_.targetLanguage);
    }
    setStatus(QStringLiteral("Saved."));
}

OnDeviceEngine LiveTranscriptionSession::onDeviceEngine(const Options& options) {
    // Answers for the moment of the call and stores nothing, so start and finishBatch each ask
    // anew. An engine given in the options goes before the shared one.
    return onDeviceEngineNow(options.engine ? *options.engine : WhisperEngine::shared(),
                             options.speechLocale.value_or(QLocale::system()));
}

double LiveTranscriptionSession::receivedSeconds() const {
    // A rate of 0 gives 0 seconds instead of a division by zero. 96,000 samples at 48,000 a second
    // give 2.0.
    return sourceRate_ > 0 ? double(samplesReceived_->load()) / sourceRate_ : 0.0;
}

QString LiveTranscriptionSession::nothingCapturedText() {
    return QStringLiteral("Nothing was captured: no audio arrived, so nothing was saved.");
}

void LiveTranscriptionSession::hurry() {
    // The clock starts at the first call only, so repeated calls do not lengthen the wait in
    // finishLive. Each call does try again to store audio that could not be stored before.
    if (!hurried_) {
        hurried_ = true;
        hurriedAt_.start();
    }
    if (unsavedAudio_) {
        // Copied because saveAudio takes the bytes by reference and resets or replaces
        // unsavedAudio_ while it runs; a reference into that member would not survive it.
        const UnsavedAudio again = *unsavedAudio_;
        saveAudio(again.wav, again.duration, recordingWrite());
    }
}

std::shared_ptr<UserWrites::Entry> LiveTranscriptionSession::recordingWrite() {
    // Shared so that one entry can go along with both the audio and the transcript written after
    // it.
    return std::make_shared<UserWrites::Entry>(UserWrites::enter(QStringLiteral("the recording")));
}

void LiveTranscriptionSession::noteTranscriptCut(bool textSaved) {
    const QString cut =
        textSaved
            ? QStringLiteral(
                  "The recording's transcript on the card is cut short: use its Transcribe button for "
                  "the whole of it.")
            : QStringLiteral("The recording is on the card without a transcript: use its Transcribe button.");
    // Joined to an earlier notice, so that a lost source and a cut transcript are both told.
    finishNotice_ = finishNotice_ ? *finishNotice_ + u' ' + cut : cut;
}

std::optional<Unwritten> LiveTranscriptionSession::unwritten() const {
    // The failure is tested first because handedOver_ is true after a failed save as well. An
    // empty reason means that the recording has not reached the store yet; nothing means that no
    // recording is outstanding.
    if (saveFailure_) return Unwritten::ofRecording(*saveFailure_);
    if (!handedOver_) return Unwritten::ofRecording(QString());
    return std::nullopt;
}

std::optional<Block> LiveTranscriptionSession::saveAudio(const QByteArray& wav, double duration,
                                                         std::shared_ptr<UserWrites::Entry> underWay) {
    // Made once and kept for later tries, so a transcript already saved with this id as its source
    // still matches when the audio follows.
    if (audioBlockID_.isEmpty()) audioBlockID_ = ULID::generate();
    const std::optional<Block> audio = store_->media().appendAudioBlock(
        cardID_, wav, duration,
        AudioPlacement{.blockID = audioBlockID_, .before = transcriptBlockID_, .named = std::move(underWay)});
    if (audio) {
        unsavedAudio_.reset();
        saveFailure_.reset();
    } else {
        // The bytes are kept so that hurry() can try again; a later success clears them together
        // with the failure.
        unsavedAudio_ = UnsavedAudio{wav, duration};
        // The store's current message serves as the reason, without its closing full stop: "Disk
        // full." becomes "Disk full".
        QString why = store_->toastMessage().value_or(QStringLiteral("Couldn't save the audio"));
        if (why.endsWith(QLatin1Char('.'))) why.chop(1);
        saveFailure_ = why;
    }
    // The transcript that follows the audio is handed on in this same turn of the loop.
    handedOver_ = true;
    return audio;
}

bool LiveTranscriptionSession::recordingWorthKeeping(const QByteArray& wav) {
    // Data whose length cannot be read is treated like one without frames: nothing was captured. A
    // recording exactly as long as the minimum is kept; a shorter one gets a message that names
    // the limit. handedOver_ is set in these cases too, so unwritten() does not report a recording
    // that was dropped on purpose.
    const std::optional<WAVLength> length = wavLength(wav);
    handedOver_ = true;  // what is worth keeping is saved in this same turn of the loop
    if (length && length->frames > 0 && length->seconds() >= options_.minRecordingSeconds) return true;
    QString line = length && length->frames > 0
                       ? QStringLiteral(
                             "Nothing was captured: the recording is shorter than %1 seconds, so nothing "
                             "was saved.")
                             .arg(options_.minRecordingSeconds)
                       : nothingCapturedText();
    if (sourceLost_) line += QStringLiteral(" The sound server went away during the recording.");
    setStatus(line);
    finishNotice_ = line;
    return false;
}

void LiveTranscriptionSession::noteFailure(const QString& line) {
    finishNotice_ = line + QStringLiteral(" The recording is on the card: use its Transcribe button once that is fixed.");
}

QCoro::Task<QString> LiveTranscriptionSession::transcribeOnDevice(OnDeviceEngine engine, QString path,
                                                                  CancelToken cancel) {
    if (engine == OnDeviceEngine::systemSpeech) {
        // Uses the default options and not piecesOfOneRecording as in start, because the file is a
        // whole recording and not one stretch of it.
        SpeechTranscriber transcriber(options_.speechLocale.value_or(QLocale::system()));
        auto transcribing = transcriber.transcribe(std::move(path), std::move(cancel));
        co_return co_await std::move(transcribing);
    }
    if (engine == OnDeviceEngine::none) throw Error(noOnDeviceEngineText());
    // The model chosen for this recording goes before the one in the configuration.
    WhisperTranscriber transcriber(mode_.engine ? mode_.engine->model : config_.model, options_.engine);
    auto transcribing = transcriber.transcribe(std::move(path), std::move(cancel));
    // Awaited here and not returned as a task: the transcriber is a local of this coroutine and
    // has to last until its work is done.
    co_return co_await std::move(transcribing);
}

}  // namespace qn
