// A capture session over a real sound server, a real card database and a replay server
// standing in for Deepgram and the card's model.

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include "StoreMediaFixture.h"
#include "app/capture/LiveTranscriptionSession.h"
#include "config/Config.h"
#include "speech/SpeechTestKit.h"
#include "speech/SpeechTranscriber.h"
#include "speech/WhisperEngine.h"
#include "speech/WhisperError.h"
#include "support/SoundServer.h"
#include "app/store/MediaService.h"
#include "support/StoreDatabase.h"

namespace qn {
namespace {

using test::anthropicReply;
using test::awaitTask;
using test::RecordedRequest;
using test::ReplayResponse;
using test::SoundServer;
using test::waitUntil;

ReplayResponse deepgramSays(const QString& text, int pauseMs = 0) {
    const QJsonObject alt{{"transcript", text}};
    const QJsonObject channel{{"alternatives", QJsonArray{alt}}};
    const QJsonObject body{{"results", QJsonObject{{"channels", QJsonArray{channel}}}}};
    ReplayResponse r = ReplayResponse::withStatus(200, QJsonDocument(body).toJson(QJsonDocument::Compact));
    r.headPauseMs = pauseMs;
    return r;
}

// A chunk the session cannot tell from the chunker's: `n` samples of mono 16-bit WAV.
QByteArray chunkOf(int n) { return makeWAVData(QList<float>(n, 0.1f), 16000, 1); }

class LiveSession : public test::StoreMediaFixture {
protected:
    static void SetUpTestSuite() { SoundServer::shared(); }

    void SetUp() override {
        StoreMediaFixture::SetUp();
        ASSERT_TRUE(SoundServer::shared().running());
        startWithCard();
        QSettings().setValue("transcription_backend", "deepgram");
        creds_.deepgramAPIKey = QStringLiteral("dg-test-key");
        server_.setHandler([this](const RecordedRequest& r) -> ReplayResponse {
            if (r.path.startsWith("/v1/listen")) return deepgram_(r);
            translationRequests_.append(QString::fromUtf8(r.body));
            return ReplayResponse::eventStream(anthropicReply(translation_));
        });
    }

    std::unique_ptr<LiveTranscriptionSession> makeSession(LiveCaptureConfig config, RecordingMode mode,
                                                          int drainDeadlineMs = 10000) {
        LiveTranscriptionSession::Options o;
        o.deepgramBaseUrl = server_.baseUrl();
        o.drainDeadlineMs = drainDeadlineMs;
        o.drainPollMs = 20;
        o.minRecordingSeconds = minRecordingSeconds_;
        o.speechLocale = speechLocale_;
        o.engine = engine_;
        auto s = std::make_unique<LiveTranscriptionSession>(cardID_, store_.get(), config, mode, o);
        QObject::connect(s.get(), &LiveTranscriptionSession::statusMessageChanged,
                         [this, raw = s.get()] { statuses_ << raw->statusMessage(); });
        return s;
    }

    static LiveCaptureConfig translating(int batch = 3) {
        LiveCaptureConfig c;
        c.translateEnabled = true;
        c.targetLanguage = "German";
        c.translationBatchSize = batch;
        return c;
    }

    // Deepgram answers a chunk by its length in samples.
    void answerBySize(std::map<int, ReplayResponse> answers) {
        deepgram_ = [answers](const RecordedRequest& r) {
            const int n = int((r.body.size() - 44) / 2);
            auto it = answers.find(n);
            return it != answers.end() ? it->second : deepgramSays("unexpected");
        };
    }

    static void deliver(LiveTranscriptionSession& s, int samples) {
        LiveTranscriptionSession::deliverChunk(QPointer<LiveTranscriptionSession>(&s), chunkOf(samples));
    }

    QStringList types() const {
        QStringList out;
        for (const Block& b : stored()) out << rawValue(b.type);
        return out;
    }
    QByteArray savedAudio(const Block& audio) const {
        return read(test::storeDb(*store_)->fetchArtifact(*audio.artifactID)->blobPath);
    }
    // Every stored audio block's duration is its WAV's samples over its rate.
    void expectDurationsFromSamples() const {
        for (const Block& b : stored()) {
            if (b.type != BlockType::Audio) continue;
            const std::optional<WAVLength> length = wavLength(savedAudio(b));
            ASSERT_TRUE(length);
            EXPECT_GT(length->frames, 0u);
            EXPECT_NEAR(b.metadata->value("duration_s").toDouble(), length->seconds(), 0.05);
        }
    }
    // Waits until the source has delivered some audio (a stop before that holds none).
    static void awaitSomeAudio(const LiveTranscriptionSession& s, double seconds = 0.01) {
        ASSERT_TRUE(waitUntil([&] { return s.receivedSeconds() >= seconds; }, 15000));
    }

    double minRecordingSeconds_ = 0;  // most tests stop as soon as some audio arrived
    std::optional<QLocale> speechLocale_ = QLocale::c();
    WhisperEngine* engine_ = nullptr;

    std::function<ReplayResponse(const RecordedRequest&)> deepgram_ = [](const RecordedRequest&) {
        return deepgramSays("hello");
    };
    QString translation_ = QStringLiteral("Hallo Welt");
    QStringList translationRequests_;
    QStringList statuses_;
};

int deepgramRequests(const test::ReplayServer& server) {
    int n = 0;
    for (const auto& r : server.requests()) n += r.path.startsWith("/v1/listen") ? 1 : 0;
    return n;
}

// Texts join in the order the chunks were cut, even when a later one answers first; the
// translation of the whole transcript follows the third text; stop saves the audio, the
// "live" transcript after it and a fresh translation.
TEST_F(LiveSession, ChunkTextsJoinInCutOrderAndAreSavedWithTheirTranslation) {
    answerBySize({{1000, deepgramSays("one", 600)}, {1001, deepgramSays("two")}, {1002, deepgramSays("three")},
                  {1003, deepgramSays(" \t ")}});
    auto s = makeSession(translating(), RecordingMode::live());
    EXPECT_EQ(s->startupPhase(), StartupPhase::importing);
    awaitTask(s->start());
    EXPECT_EQ(s->statusMessage(), QString::fromUtf8("Listening… (Deepgram)"));
    EXPECT_EQ(s->startupPhase(), std::nullopt);

    deliver(*s, 1000);
    deliver(*s, 1001);
    ASSERT_TRUE(waitUntil([&] { return deepgramRequests(server_) == 2; }));
    test::AppStoreFixture::settle(200);
    EXPECT_EQ(s->liveTranscript(), "") << "the second text waits for the first";
    ASSERT_TRUE(waitUntil([&] { return s->liveTranscript() == "one two"; }));
    EXPECT_EQ(s->liveTranslation(), "");
    EXPECT_TRUE(translationRequests_.isEmpty());

    deliver(*s, 1002);
    ASSERT_TRUE(waitUntil([&] { return s->liveTranslation() == "Hallo Welt"; }));
    EXPECT_EQ(s->liveTranscript(), "one two three");
    ASSERT_EQ(translationRequests_.size(), 1);
    EXPECT_TRUE(translationRequests_[0].contains("one two three"));
    EXPECT_TRUE(translationRequests_[0].contains("German"));

    deliver(*s, 1003);  // blank: nothing appended
    ASSERT_TRUE(waitUntil([&] { return deepgramRequests(server_) == 4; }));
    test::AppStoreFixture::settle(100);
    EXPECT_EQ(s->liveTranscript(), "one two three");
    EXPECT_EQ(s->chunkError(), std::nullopt);

    translation_ = "Eins zwei drei";
    statuses_.clear();
    awaitSomeAudio(*s);
    awaitTask(s->stop(), 30000);
    EXPECT_EQ(statuses_, QStringList({QString::fromUtf8("Finishing…"), QString::fromUtf8("Saving to card…"),
                                      QString::fromUtf8("Translating…"), "Saved."}));
    ASSERT_EQ(types(), QStringList({"text", "text", "audio", "transcript", "translation"}));
    const QList<Block> blocks = stored();
    EXPECT_EQ(blocks[3].data.textValue(), "one two three");
    EXPECT_EQ(*blocks[3].metadata, (BlockMetadata{{"source_block_id", blocks[2].id}, {"source", "live"}}));
    EXPECT_EQ(blocks[4].data.textValue(), "Eins zwei drei");
    EXPECT_EQ(blocks[4].metadata->value("language"), "German");
    const QByteArray wav = savedAudio(blocks[2]);
    ASSERT_GE(wav.size(), 44);
    EXPECT_EQ(wav.left(4), "RIFF");
}

TEST_F(LiveSession, AtMostFourChunksAreInTranscription) {
    deepgram_ = [](const RecordedRequest&) { return deepgramSays("word", 800); };
    auto s = makeSession({}, RecordingMode::live());
    awaitTask(s->start());
    for (int i = 0; i < 5; ++i) deliver(*s, 1000 + i);
    ASSERT_TRUE(waitUntil([&] { return s->liveTranscript() == "word word word word"; }));
    test::AppStoreFixture::settle(200);
    EXPECT_EQ(deepgramRequests(server_), 4);
    deliver(*s, 2000);  // room again
    ASSERT_TRUE(waitUntil([&] { return s->liveTranscript() == "word word word word word"; }));
    awaitSomeAudio(*s);
    awaitTask(s->stop(), 30000);
}

TEST_F(LiveSession, FailuresShowFromTheThirdInARowCutTo140Characters) {
    creds_.deepgramAPIKey.reset();
    auto s = makeSession({}, RecordingMode::live());
    awaitTask(s->start());
    const QString listening = s->statusMessage();
    deliver(*s, 1000);
    deliver(*s, 1001);
    EXPECT_FALSE(waitUntil([&] { return s->chunkError().has_value(); }, 1000));
    EXPECT_EQ(s->statusMessage(), listening);
    deliver(*s, 1002);
    ASSERT_TRUE(waitUntil([&] { return s->chunkError().has_value(); }));
    EXPECT_EQ(*s->chunkError(), "Whisper error: Deepgram API key not set");
    EXPECT_EQ(s->statusMessage(), "Whisper error: Deepgram API key not set");

    // A long failure replaces the line, cut to its first 140 characters.
    creds_.deepgramAPIKey = QStringLiteral("dg-test-key");
    deepgram_ = [](const RecordedRequest&) { return ReplayResponse::withStatus(500, QByteArray(300, 'x'), "text/plain"); };
    deliver(*s, 1003);
    ASSERT_TRUE(waitUntil([&] { return s->chunkError() != "Whisper error: Deepgram API key not set"; }));
    const QString expected = "Whisper error: " + QString("Deepgram returned HTTP 500: " + QString(300, 'x')).left(140);
    EXPECT_EQ(*s->chunkError(), expected);

    // A text clears the error and starts the count again.
    deepgram_ = [](const RecordedRequest&) { return deepgramSays("back"); };
    deliver(*s, 1004);
    ASSERT_TRUE(waitUntil([&] { return s->liveTranscript() == "back"; }));
    EXPECT_EQ(s->chunkError(), std::nullopt);
    awaitSomeAudio(*s);
    awaitTask(s->stop(), 30000);
    EXPECT_EQ(s->statusMessage(), "Saved.");
}

// The deadline gives up a transcription that never ends and
// saves the texts that finished, even those held behind it.
TEST_F(LiveSession, TheDrainDeadlineCancelsAHungChunk) {
    answerBySize({{1000, deepgramSays("never", 60000)}, {1001, deepgramSays("fine")}});
    auto s = makeSession({}, RecordingMode::live(), 500);
    awaitTask(s->start());
    deliver(*s, 1000);
    deliver(*s, 1001);
    ASSERT_TRUE(waitUntil([&] { return deepgramRequests(server_) == 2; }));
    test::AppStoreFixture::settle(200);
    awaitSomeAudio(*s);
    QElapsedTimer t;
    t.start();
    awaitTask(s->stop(), 30000);
    EXPECT_LT(t.elapsed(), 5000);
    ASSERT_EQ(types(), QStringList({"text", "text", "audio", "transcript"}));
    EXPECT_EQ(stored()[3].data.textValue(), "fine");
}

// A live transcript the finish had to cut (a chunk still in transcription given up, as at
// the program's end) is said, as a batch recording's transcript the end did not wait for
// is: the recording's Transcribe button makes it whole.
TEST_F(LiveSession, ATranscriptTheFinishCutSaysSo) {
    struct Case {
        const char* name;
        QList<int> chunks;  // by length: 1000 never answers, 1001 says "fine"
        QStringList added;  // the blocks the recording adds to the card
        QString notice;
    };
    const Case cases[] = {
        {"nothing transcribed",
         {1000},
         {"audio"},
         "The recording is on the card without a transcript: use its Transcribe button."},
        {"part transcribed",
         {1000, 1001},
         {"audio", "transcript"},
         "The recording's transcript on the card is cut short: use its Transcribe button for the whole of "
         "it."},
    };
    answerBySize({{1000, deepgramSays("never", 60000)}, {1001, deepgramSays("fine")}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = stored().size();
        const int asked = deepgramRequests(server_);
        auto s = makeSession({}, RecordingMode::live(), 500);
        awaitTask(s->start());
        for (const int n : c.chunks) deliver(*s, n);
        ASSERT_TRUE(waitUntil([&] { return deepgramRequests(server_) == asked + int(c.chunks.size()); }));
        awaitSomeAudio(*s);
        awaitTask(s->stop(), 30000);
        EXPECT_EQ(types().mid(before), c.added);
        EXPECT_EQ(s->finishNotice(), c.notice);
    }
}

// Stop & Save whose audio cannot be stored (its folder cannot be made) while its transcript
// can: the transcript is stored first and names the audio block to come; the audio, stored
// at the program's end once it can be, goes right before it.
TEST_F(LiveSession, AnAudioStoredAfterItsTranscriptGoesBeforeItAndIsNamedByIt) {
    answerBySize({{1000, deepgramSays("spoken words")}});
    auto s = makeSession({}, RecordingMode::live());
    awaitTask(s->start());
    deliver(*s, 1000);
    ASSERT_TRUE(waitUntil([&] { return s->liveTranscript() == "spoken words"; }));
    awaitSomeAudio(*s);
    const QString blobs = Config::blobDir();
    ASSERT_TRUE(QDir(blobs).removeRecursively());
    {
        QFile inTheWay(blobs);
        ASSERT_TRUE(inTheWay.open(QIODevice::WriteOnly));
    }
    awaitTask(s->stop(), 30000);
    ASSERT_EQ(types(), QStringList({"text", "text", "transcript"}));
    ASSERT_TRUE(s->unwritten()) << "the recording is not saved";
    ASSERT_TRUE(QFile::remove(blobs));
    s->hurry();  // the program's end tries it again
    EXPECT_EQ(s->unwritten(), std::nullopt);
    ASSERT_EQ(types(), QStringList({"text", "text", "audio", "transcript"}));
    const QList<Block> blocks = stored();
    EXPECT_EQ(blocks[3].metadata->value("source_block_id"), blocks[2].id);
    EXPECT_EQ(blocks[3].data.textValue(), "spoken words");
}

TEST_F(LiveSession, ALiveStopWithoutTextKeepsTheRecording) {
    auto s = makeSession({}, RecordingMode::live());
    awaitTask(s->start());
    awaitSomeAudio(*s);
    awaitTask(s->stop(), 30000);
    EXPECT_EQ(types(), QStringList({"text", "text", "audio"}));
    EXPECT_EQ(s->statusMessage(), "No speech detected.");
    expectDurationsFromSamples();
}

// A recording without samples (an application that stopped playing) or shorter than the
// chunker's shortest chunk is not stored; the user is told nothing was captured.
TEST_F(LiveSession, ARecordingWithNothingInItIsNotStored) {
    LiveCaptureConfig quietApp;
    quietApp.source = LiveAudioSource::appAudio({"pacat", "QnQuietPlayer", true});
    auto empty = makeSession(quietApp, RecordingMode::batch(std::nullopt));
    awaitTask(empty->start());
    awaitTask(empty->stop(), 30000);
    EXPECT_EQ(types(), QStringList({"text", "text"}));
    EXPECT_EQ(empty->statusMessage(), LiveTranscriptionSession::nothingCapturedText());
    EXPECT_EQ(empty->finishNotice(), LiveTranscriptionSession::nothingCapturedText());

    minRecordingSeconds_ = 1.5;
    for (const RecordingMode& mode : {RecordingMode::live(), RecordingMode::batch(std::nullopt)}) {
        auto brief = makeSession({}, mode);
        awaitTask(brief->start());
        awaitSomeAudio(*brief);
        awaitTask(brief->stop(), 30000);
        EXPECT_EQ(types(), QStringList({"text", "text"}));
        ASSERT_TRUE(brief->finishNotice());
        EXPECT_EQ(*brief->finishNotice(),
                  "Nothing was captured: the recording is shorter than 1.5 seconds, so nothing was saved.");
    }
    // The store itself keeps no audio block without samples, whatever duration it is given.
    EXPECT_EQ(store_->media().appendAudioBlock(cardID_, makeWAVData({}, 48000, 1), 5.2), std::nullopt);
    EXPECT_EQ(types(), QStringList({"text", "text"}));
}

// Whatever the batch transcription does, the recording is on the card first.
TEST_F(LiveSession, ABatchKeepsTheRecordingWhateverTheTranscriptionDoes) {
    struct Case {
        const char* label;
        std::optional<TranscriptionEngine> engine;
        bool hasKey;
        ReplayResponse answer;
        QStringList blocks;
        QString status;
        bool errorLine;
    };
    const QString failed = "Transcription failed: Deepgram returned HTTP 500: down";
    const std::vector<Case> cases{
        {"transcription off", std::nullopt, true, deepgramSays("x"), {"audio"}, "Saved.", false},
        {"no key", TranscriptionEngine::deepgram(), false, deepgramSays("x"), {"audio"},
         "Transcription failed: Deepgram API key not set in Settings.", false},
        {"service fails", TranscriptionEngine::deepgram(), true, ReplayResponse::withStatus(500, "down", "text/plain"),
         {"audio"}, failed, true},
        {"nothing heard", TranscriptionEngine::deepgram(), true, deepgramSays(" \n "), {"audio"}, "No speech detected.", false},
        {"text, kept untrimmed", TranscriptionEngine::deepgram(), true, deepgramSays("  padded  "),
         {"audio", "transcript"}, "Saved.", false},
    };
    for (const Case& c : cases) {
        startWithCard();
        if (c.hasKey) {
            creds_.deepgramAPIKey = QStringLiteral("dg-test-key");
        } else {
            creds_.deepgramAPIKey.reset();
        }
        deepgram_ = [answer = c.answer](const RecordedRequest&) { return answer; };
        auto s = makeSession({}, RecordingMode::batch(c.engine));
        awaitTask(s->start());
        EXPECT_EQ(s->statusMessage(), QString::fromUtf8("Recording…")) << c.label;
        awaitSomeAudio(*s);
        awaitTask(s->stop(), 30000);
        QStringList expected{"text", "text"};
        expected << c.blocks;
        EXPECT_EQ(types(), expected) << c.label;
        EXPECT_EQ(s->statusMessage(), c.status) << c.label;
        EXPECT_EQ(s->chunkError().has_value(), c.errorLine) << c.label;
        // A failure leaves a notice for after the window is gone, pointing at Transcribe.
        const bool transcriptionFailed = c.status.startsWith("Transcription failed: ");
        EXPECT_EQ(s->finishNotice().has_value(), transcriptionFailed) << c.label;
        if (transcriptionFailed) {
            EXPECT_TRUE(s->finishNotice()->startsWith(c.status + " The recording is on the card")) << c.label;
        }
        expectDurationsFromSamples();
        if (c.blocks.size() == 2) {
            const QList<Block> blocks = stored();
            EXPECT_EQ(blocks[3].data.textValue(), "  padded  ") << c.label;
            EXPECT_EQ(blocks[3].metadata->value("source"), "batch") << c.label;
            EXPECT_EQ(blocks[3].metadata->value("source_block_id"), blocks[2].id) << c.label;
        }
    }
}

// Sentences played into the microphone: three chunks, an ordered transcript, a rolling
// translation after the third, and the blocks on the card.
TEST_F(LiveSession, SentencesPlayedIntoTheMicrophoneEndOnTheCard) {
    const QString speech = files_.filePath("speech.wav");
    ASSERT_TRUE(SoundServer::writeSpeech({"The cat sat on the mat.", "It was a sunny day.", "Then it went home."}, 1.5, speech));
    int n = 0;
    deepgram_ = [&n](const RecordedRequest&) { return deepgramSays(QStringList{"First.", "Second.", "Third.", "More."}[std::min(n++, 3)]); };
    auto s = makeSession(translating(), RecordingMode::live());
    awaitTask(s->start());
    auto player = SoundServer::shared().playIntoMicrophone(speech);
    ASSERT_TRUE(waitUntil([&] { return player->state() == QProcess::NotRunning; }, 30000));
    ASSERT_TRUE(waitUntil([&] { return s->liveTranslation() == "Hallo Welt"; }, 10000));
    EXPECT_EQ(deepgramRequests(server_), 3);
    EXPECT_EQ(s->liveTranscript(), "First. Second. Third.");
    awaitTask(s->stop(), 30000);
    ASSERT_EQ(types(), QStringList({"text", "text", "audio", "transcript", "translation"}));
    const QList<Block> blocks = stored();
    EXPECT_EQ(blocks[3].data.textValue(), "First. Second. Third.");
    const QByteArray wav = savedAudio(blocks[2]);
    int peak = 0;
    for (qsizetype at = 44; at + 2 <= wav.size(); at += 2) peak = std::max(peak, std::abs(int(qFromLittleEndian<qint16>(wav.constData() + at))));
    EXPECT_GT(peak, 1000);
    EXPECT_GT(blocks[2].metadata->value("duration_s").toDouble(), 5);
    expectDurationsFromSamples();
}

TEST_F(LiveSession, ApplicationAudioRecordsThePlayer) {
    const QString speech = files_.filePath("hello.wav");
    ASSERT_TRUE(SoundServer::writeSpeech({"Hello."}, 0.2, speech));
    LiveCaptureConfig config;
    config.source = LiveAudioSource::appAudio({"pacat", "QnTestPlayer", true});
    auto s = makeSession(config, RecordingMode::batch(std::nullopt));
    awaitTask(s->start());
    auto player = SoundServer::shared().playAsApplication(speech, "QnTestPlayer");
    ASSERT_TRUE(waitUntil([&] { return player->state() == QProcess::NotRunning; }, 15000));
    awaitSomeAudio(*s);
    awaitTask(s->stop(), 30000);
    ASSERT_EQ(types(), QStringList({"text", "text", "audio"}));
    expectDurationsFromSamples();
    const QByteArray wav = savedAudio(stored()[2]);
    EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 24), 48000u);
    int peak = 0;
    for (qsizetype at = 44; at + 2 <= wav.size(); at += 2) peak = std::max(peak, std::abs(int(qFromLittleEndian<qint16>(wav.constData() + at))));
    EXPECT_GT(peak, 1000);
}

// The sound server goes away during a recording (application audio from a server of the
// test's own, killed): the status and the error line say the recording stopped, and the stop
// saves what came before and says so once the window is gone; a recording too short to keep
// says nothing was saved and why.
TEST_F(LiveSession, ASourceThatGoesAwayIsSaidAndWhatCameBeforeIsSaved) {
    const QString speech = files_.filePath("hello.wav");
    ASSERT_TRUE(SoundServer::writeSpeech({"Hello."}, 0.2, speech));
    LiveCaptureConfig config;
    config.source = LiveAudioSource::appAudio(AppAudioSource::allApps());
    for (const double shortest : {600.0, 0.0}) {
        SCOPED_TRACE(shortest > 0 ? "too short to keep" : "kept");
        SoundServer own;
        ASSERT_TRUE(own.running());
        const QByteArray shared = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", own.address().toUtf8());
        minRecordingSeconds_ = shortest;
        auto s = makeSession(config, RecordingMode::batch(std::nullopt));
        awaitTask(s->start());
        qputenv("PULSE_SERVER", shared);
        auto player = own.playAsApplication(speech, "QnTestPlayer");
        ASSERT_TRUE(waitUntil([&] { return player->state() == QProcess::NotRunning; }, 15000));
        awaitSomeAudio(*s);
        EXPECT_FALSE(s->sourceLost());
        own.kill();
        ASSERT_TRUE(waitUntil([&] { return s->sourceLost(); }, 30000)) << "the session never heard of it";
        EXPECT_EQ(s->statusMessage(), LiveTranscriptionSession::sourceLostStatusText());
        EXPECT_EQ(s->chunkError(), LiveTranscriptionSession::sourceLostErrorText());
        awaitTask(s->stop(), 30000);
        if (shortest > 0) {
            EXPECT_EQ(types(), QStringList({"text", "text"}));
            EXPECT_EQ(s->finishNotice(),
                      "Nothing was captured: the recording is shorter than 600 seconds, so nothing "
                      "was saved. The sound server went away during the recording.");
            continue;
        }
        ASSERT_EQ(types(), QStringList({"text", "text", "audio"}));
        EXPECT_EQ(s->statusMessage(), "Saved.");
        EXPECT_EQ(s->finishNotice(), LiveTranscriptionSession::sourceLostNoticeText());
        const QByteArray wav = savedAudio(stored()[2]);
        int peak = 0;
        for (qsizetype at = 44; at + 2 <= wav.size(); at += 2) {
            peak = std::max(peak, std::abs(int(qFromLittleEndian<qint16>(wav.constData() + at))));
        }
        EXPECT_GT(peak, 1000) << "what came before is the recording";
    }
}

// ---- the on-device engine, on the generated tiny model ----

class LiveWhisperSession : public LiveSession {
protected:
    void SetUp() override {
        LiveSession::SetUp();
        QSettings().remove("transcription_backend");  // absent: Whisper
    }

    std::unique_ptr<LiveTranscriptionSession> whisperSession(WhisperEngine& engine, int drainDeadlineMs = 10000) {
        LiveTranscriptionSession::Options o;
        o.engine = &engine;
        o.drainDeadlineMs = drainDeadlineMs;
        o.drainPollMs = 20;
        o.minRecordingSeconds = 0;
        auto s = std::make_unique<LiveTranscriptionSession>(cardID_, store_.get(), LiveCaptureConfig{}, RecordingMode::live(), o);
        QObject::connect(s.get(), &LiveTranscriptionSession::statusMessageChanged,
                         [this, raw = s.get()] { statuses_ << raw->statusMessage(); });
        QObject::connect(s.get(), &LiveTranscriptionSession::startupPhaseChanged, [this, raw = s.get()] {
            phases_ << (raw->startupPhase() ? toRawValue(*raw->startupPhase()) : QStringLiteral("none"));
        });
        return s;
    }

    // The sound server's recording streams (the microphone open or not).
    static int recordingStreams() {
        return int(SoundServer::shared().pactl({"list", "short", "source-outputs"}).split('\n', Qt::SkipEmptyParts).size());
    }

    QTemporaryDir models_;
    QStringList phases_;
};

// A first start walks through the engine's phases, each with its status; a start on the
// loaded engine goes straight to listening.
TEST_F(LiveWhisperSession, AStartReportsEachPhaseOfTheEngine) {
    WhisperEngine engine(test::writeTinyWhisperModel(models_.path(), test::TinyWeights::endAtOnce));
    const int idle = recordingStreams();  // the virtual microphone's own
    auto s = whisperSession(engine);
    EXPECT_EQ(s->startupPhase(), StartupPhase::importing);
    awaitTask(s->start(), 30000);
    EXPECT_EQ(statuses_, QStringList({QString::fromUtf8("Starting Whisper…"),
                                      QString::fromUtf8("Loading Small — multilingual (bundled)…"),
                                      QString::fromUtf8("Warming up…"), QString::fromUtf8("Listening…")}));
    EXPECT_EQ(phases_, QStringList({"loadingModel", "warming", "ready", "none"}));
    EXPECT_EQ(s->startupPhase(), std::nullopt);
    EXPECT_EQ(recordingStreams(), idle + 1);
    awaitSomeAudio(*s);
    awaitTask(s->stop(), 30000);
    EXPECT_EQ(s->statusMessage(), "No speech detected.") << "the quiet model hears nothing";
    EXPECT_EQ(recordingStreams(), idle);

    statuses_.clear();
    phases_.clear();
    auto again = whisperSession(engine);
    awaitTask(again->start(), 30000);
    test::AppStoreFixture::settle(100);  // reports still on their way
    EXPECT_EQ(statuses_, QStringList({QString::fromUtf8("Starting Whisper…"), QString::fromUtf8("Listening…")}));
    EXPECT_EQ(again->startupPhase(), std::nullopt) << "a late report must not bring the start-up back";
    EXPECT_EQ(engine.loadAttempts(), 1);
    awaitTask(again->stop(), 30000);
}

// Without a model, where the system recogniser cannot serve the language, a start
// says why before the microphone opens, live and batch alike.
TEST_F(LiveWhisperSession, AStartWithNothingToTranscribeSaysWhyBeforeTheMicrophoneOpens) {
    WhisperEngine engine(std::nullopt);
    engine_ = &engine;
    speechLocale_ = QLocale(QLocale::German, QLocale::Germany);
    const int idle = recordingStreams();
    for (const RecordingMode& mode : {RecordingMode::live(), RecordingMode::batch(TranscriptionEngine::whisper(WhisperModel::small))}) {
        auto s = makeSession({}, mode);
        try {
            awaitTask(s->start(), 30000);
            ADD_FAILURE() << "started with nothing to transcribe";
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), noOnDeviceEngineText());
            EXPECT_TRUE(e.message().contains(QDir::toNativeSeparators("openai_whisper-small/ggml-model.bin")));
        }
        EXPECT_EQ(recordingStreams(), idle);
    }
    EXPECT_EQ(types(), QStringList({"text", "text"}));
    // Recording only needs no engine.
    auto recordOnly = makeSession({}, RecordingMode::batch(std::nullopt));
    awaitTask(recordOnly->start(), 30000);
    awaitTask(recordOnly->stop(), 30000);
}

// Without a model, in the C locale, the system recogniser stands in for it: live chunks
// and a batch recording of spoken words end on the card as their transcript.
TEST_F(LiveWhisperSession, WithoutAModelTheSystemRecogniserTranscribesLiveAndBatch) {
    WhisperEngine engine(std::nullopt);
    engine_ = &engine;
    speechLocale_ = QLocale::c();
    const QString speech = files_.filePath("test.wav");
    ASSERT_TRUE(SoundServer::writeSpeech({"hello world this is a test"}, 1.5, speech));
    for (const RecordingMode& mode : {RecordingMode::live(), RecordingMode::batch(TranscriptionEngine::whisper(WhisperModel::small))}) {
        startWithCard();
        auto s = makeSession({}, mode);
        awaitTask(s->start(), 30000);
        EXPECT_EQ(s->statusMessage(), mode.isLive() ? QString::fromUtf8("Listening… (system speech recogniser)")
                                                    : QString::fromUtf8("Recording…"));
        auto player = SoundServer::shared().playIntoMicrophone(speech);
        ASSERT_TRUE(waitUntil([&] { return player->state() == QProcess::NotRunning; }, 30000));
        // What the recogniser makes of the microphone's chunks varies; that it ran, and that
        // its words are what is saved, does not.
        if (mode.isLive()) {
            ASSERT_TRUE(waitUntil([&] { return !s->liveTranscript().isEmpty(); }, 30000));
        }
        const QString heard = s->liveTranscript();
        awaitTask(s->stop(), 60000);
        ASSERT_EQ(types(), QStringList({"text", "text", "audio", "transcript"})) << s->statusMessage().toStdString();
        EXPECT_FALSE(stored()[3].data.textValue().trimmed().isEmpty());
        if (mode.isLive()) {
            EXPECT_TRUE(stored()[3].data.textValue().startsWith(heard));
        }
        EXPECT_EQ(s->statusMessage(), "Saved.");
        EXPECT_FALSE(s->finishNotice());
        expectDurationsFromSamples();
    }
}

// A sentence said four times into the microphone: the live transcript hears each time
// what the system recogniser hears in the same stretch of the stored recording, the
// sentence's first words included (each chunk was heard afresh, and lost them, before).
TEST_F(LiveWhisperSession, TheLiveTranscriptHearsWhatTheStoredRecordingHears) {
    WhisperEngine engine(std::nullopt);
    engine_ = &engine;
    speechLocale_ = QLocale::c();
    const QString sentence = QStringLiteral("The quick brown fox jumps over the lazy dog near the river bank.");
    const QString leadIn = QStringLiteral("the quick brown fox");
    const QString speech = files_.filePath("fox.wav");
    ASSERT_TRUE(SoundServer::writeSpeech({sentence, sentence, sentence, sentence}, 1.5, speech));
    auto s = makeSession({}, RecordingMode::live(), 60000);
    awaitTask(s->start(), 30000);
    auto player = SoundServer::shared().playIntoMicrophone(speech);
    ASSERT_TRUE(waitUntil([&] { return player->state() == QProcess::NotRunning; }, 60000));
    awaitTask(s->stop(), 90000);
    ASSERT_EQ(types(), QStringList({"text", "text", "audio", "transcript"})) << s->statusMessage().toStdString();
    const QString live = stored()[3].data.textValue();
    EXPECT_EQ(live, s->liveTranscript());
    EXPECT_FALSE(s->finishNotice()) << "every chunk was heard";

    const QString storedPath = files_.filePath("stored.wav");
    QFile file(storedPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(savedAudio(stored()[2]));
    file.close();
    SpeechTranscriber whole{QLocale::c()};
    const QString heard = awaitTask(whole.transcribe(storedPath), 120000);
    const int storedLeadIns = int(heard.count(leadIn));
    ASSERT_GE(storedLeadIns, 2) << "the stored recording's transcript: " << heard.toStdString();
    // The chunks end on the microphone's blocks, which fall differently from run to run,
    // and the recogniser adapts at each chunk's end where the whole recording adapts every
    // few seconds: one sentence of the four may be heard otherwise. Each chunk heard afresh
    // heard none of them.
    EXPECT_GE(int(live.count(leadIn)), storedLeadIns - 1)
        << "live: " << live.toStdString() << "\nstored: " << heard.toStdString();
}

// Chunks still in transcription at the drain deadline are cancelled: the engine drops
// those waiting and stops the running one, and is free for the next request.
TEST_F(LiveWhisperSession, ChunksCancelledAtTheDeadlineFreeTheEngine) {
    WhisperEngine engine(test::writeTinyWhisperModel(models_.path(), test::TinyWeights::random));
    auto s = whisperSession(engine, 50);
    awaitTask(s->start(), 30000);
    // Four long chunks of noise: more work than the deadline allows.
    QList<float> noise(16000 * 25);
    for (qsizetype i = 0; i < noise.size(); ++i) noise[i] = float((i * 7919 % 2001) - 1000) / 2000.0f;
    const QByteArray wav = makeWAVData(noise, 16000, 1);
    for (int i = 0; i < 4; ++i) LiveTranscriptionSession::deliverChunk(QPointer<LiveTranscriptionSession>(s.get()), wav);
    ASSERT_TRUE(waitUntil([&] { return engine.queuedRequests() >= 2; }, 10000));
    QElapsedTimer stopping;
    stopping.start();
    awaitSomeAudio(*s);
    awaitTask(s->stop(), 30000);
    EXPECT_LT(stopping.elapsed(), 10000);
    EXPECT_TRUE(waitUntil([&] { return engine.queuedRequests() == 0; }, 3000));
    // An empty recording is answered as soon as the engine's thread is free (decoding
    // noise on these weights would take minutes).
    const QString empty = write("empty.wav", makeWAVData({}, 16000, 1));
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(awaitTask(engine.transcribe(empty), 30000), "");
    EXPECT_LT(t.elapsed(), 10000) << "the engine was still busy with cancelled chunks";
}

}  // namespace
}  // namespace qn
