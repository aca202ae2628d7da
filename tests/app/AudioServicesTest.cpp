// Importing audio files (decoded to mono 16-bit WAV off the main thread) and
// transcribing, translating and summarising blocks with a transcriber seam and a
// replayed model, on the import and transcription services built on their own.

#include <sys/stat.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QtEndian>

#include "ServiceFixture.h"
#include "app/store/ImportService.h"
#include "app/store/MonoWavDecoder.h"
#include "app/store/TranscriberChoice.h"
#include "app/store/TranscriptionService.h"
#include "core/UserWrites.h"
#include "speech/OnDeviceEngine.h"
#include "speech/SpeechTranscriber.h"
#include "support/NotebookLock.h"

namespace qn {
namespace {

using test::anthropicReply;
using test::awaitTask;
using test::ReplayResponse;
using test::ServiceMediaFixture;

// The 16-bit samples of a PCM WAV file, interleaved, and its rate and channel count.
struct Pcm {
    QList<qint16> samples;
    int rate = 0;
    int channels = 0;
};

Pcm readPcm(const QByteArray& wav) {
    Pcm out;
    qsizetype at = 12;
    while (at + 8 <= wav.size()) {
        const QByteArray id = wav.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(wav.constData() + at + 4);
        if (id == "fmt ") {
            out.channels = qFromLittleEndian<quint16>(wav.constData() + at + 10);
            out.rate = int(qFromLittleEndian<quint32>(wav.constData() + at + 12));
        } else if (id == "data") {
            for (qsizetype i = 0; i + 1 < qsizetype(size) && at + 8 + i + 1 < wav.size(); i += 2) {
                out.samples << qFromLittleEndian<qint16>(wav.constData() + at + 8 + i);
            }
            break;
        }
        at += 8 + size + (size & 1);
    }
    return out;
}

// A transcriber that answers through a function and records what it was given.
class FakeTranscriber : public Transcriber {
public:
    explicit FakeTranscriber(std::function<QString(const QString&)> answer) : answer_(std::move(answer)) {}
    QCoro::Task<QString> transcribe(QString filePath, CancelToken) override { co_return answer_(filePath); }

private:
    std::function<QString(const QString&)> answer_;
};

class AudioServices : public ServiceMediaFixture {
protected:
    QString sox(const QString& name, const QStringList& args) {
        const QString path = files_.filePath(name);
        run("sox", QStringList{"-n"} + args.mid(0, args.indexOf("synth")) + QStringList{path} +
                       args.mid(args.indexOf("synth")));
        return path;
    }
    Block importAudio(const QString& path, std::optional<QString> card = std::nullopt) {
        auto task = imports().importAudioFile(path, card);
        return awaitTask(std::move(task), 60000);
    }
    QByteArray storedWav(const Block& block) {
        return read(db_->fetchArtifact(*block.artifactID)->blobPath);
    }

    // Transcriber seam: the answer for the next transcriptions, and what they saw.
    std::function<QString(const QString&)> answer_ = [](const QString&) { return QStringLiteral("hello there"); };
    int transcriptions_ = 0;
    QString seenPath_;
    QByteArray seenBytes_;
    int seenFileMode_ = 0;
    int seenDirMode_ = 0;

    void startWithTranscriber() {
        makeTranscriber_ = [this] {
            return std::make_unique<FakeTranscriber>([this](const QString& path) {
                ++transcriptions_;
                seenPath_ = path;
                seenBytes_ = read(path);
                struct stat st {};
                if (::stat(QFile::encodeName(path).constData(), &st) == 0) seenFileMode_ = int(st.st_mode & 0777);
                if (::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &st) == 0) {
                    seenDirMode_ = int(st.st_mode & 0777);
                }
                return answer_(path);
            });
        };
        startWithCard();
    }
    Block audioBlock() {
        const QString wav = sox("voice.wav", {"-r", "16000", "-c", "1", "-b", "16", "synth", "0.3", "sine", "500"});
        return importAudio(wav);
    }
    void transcribe(const Block& b, std::optional<QString> card = std::nullopt) {
        auto task = transcription().transcribeAudio(b, card);
        awaitTask(std::move(task));
    }
    void translateAudio(const Block& b, const QString& language) {
        auto task = transcription().translateAudioBlock(b, language, std::nullopt);
        awaitTask(std::move(task));
    }
    void translateText(const Block& b, const QString& language) {
        auto task = transcription().translateTextBlock(b, language, std::nullopt);
        awaitTask(std::move(task));
    }
    void summarize(const QString& id) {
        auto task = transcription().summarizeBlock(id, cardID_);
        awaitTask(std::move(task));
    }
    // The message of what `f` throws, or empty.
    static QString thrown(const std::function<void()>& f) {
        try {
            f();
        } catch (const std::exception& e) {
            return errorText(e);
        }
        return {};
    }
    QStringList types() const {
        QStringList out;
        for (const Block& b : stored()) out << rawValue(b.type);
        return out;
    }
    // Answers every model request with `text` (and, for the formatter, nothing).
    void modelAnswers(const QString& text) {
        server_.setHandler([text](const test::RecordedRequest& r) {
            const bool formatter = r.body.contains("Reformat the following document");
            return ReplayResponse::eventStream(anthropicReply(formatter ? QString() : text));
        });
    }
};

TEST_F(AudioServices, MonoStereoAndHighRateFilesBecomeMonoWavAtTheirOwnRate) {
    startWithCard();
    const QString mono = sox("mono.wav", {"-r", "16000", "-c", "1", "-b", "16", "synth", "0.5", "sine", "440"});
    const Block m = importAudio(mono);
    const Pcm in = readPcm(read(mono));
    const Pcm out = readPcm(storedWav(m));
    EXPECT_EQ(out.rate, 16000);
    EXPECT_EQ(out.channels, 1);
    QList<float> expected;
    for (qint16 s : in.samples) expected << float(s) / 32768.0f;
    EXPECT_EQ(storedWav(m), makeWAVData(expected, 16000, 1)) << "a mono file is copied sample by sample";
    EXPECT_EQ(m.metadata->value("duration_s"), "0.5");
    EXPECT_EQ(stored().last(), m);

    // Left channel silent: half the right channel's level.
    const QString stereo =
        sox("stereo.wav", {"-r", "44100", "-c", "2", "-b", "16", "synth", "0.4", "sine", "440", "remix", "0", "1"});
    const Pcm st = readPcm(read(stereo));
    ASSERT_EQ(st.channels, 2);
    const Pcm mixed = readPcm(storedWav(importAudio(stereo)));
    ASSERT_EQ(mixed.samples.size(), st.samples.size() / 2);
    EXPECT_EQ(mixed.rate, 44100);
    int silentLeft = 0;
    for (qsizetype f = 0; f < mixed.samples.size(); ++f) {
        // sox dithers, so the silent channel holds the odd least significant bit.
        const float left = float(st.samples[2 * f]) / 32768.0f;
        const float right = float(st.samples[2 * f + 1]) / 32768.0f;
        if (std::abs(st.samples[2 * f]) <= 1) ++silentLeft;
        ASSERT_EQ(mixed.samples[f], qint16((left + right) / 2.0f * 32767.0f)) << "frame " << f;
    }
    EXPECT_EQ(silentLeft, mixed.samples.size());

    // 48 kHz stays 48 kHz; the duration is frames / 48000 with one decimal.
    const QString high = sox("high.wav", {"-r", "48000", "-c", "1", "-b", "16", "synth", "1.26", "sine", "300"});
    const Block h = importAudio(high);
    const Pcm hp = readPcm(storedWav(h));
    EXPECT_EQ(hp.rate, 48000);
    EXPECT_EQ(hp.samples.size(), 60480);
    EXPECT_EQ(h.metadata->value("duration_s"), "1.3");
    EXPECT_DOUBLE_EQ(*db_->fetchArtifact(*h.artifactID)->durationS, 1.26);
}

TEST_F(AudioServices, WiderSampleFormatsGiveTheSameSamples) {
    startWithCard();
    const QString base =
        sox("base.wav", {"-r", "22050", "-c", "2", "-b", "16", "synth", "0.3", "sine", "440", "sine", "660"});
    const QString wide = files_.filePath("wide.wav");
    const QString flt = files_.filePath("float.wav");
    const QString u8 = files_.filePath("u8.wav");
    run("sox", {base, "-b", "24", wide});
    run("sox", {base, "-e", "floating-point", "-b", "32", flt});
    run("sox", {base, "-b", "8", "-e", "unsigned-integer", u8});
    const QByteArray expected = storedWav(importAudio(base));
    EXPECT_EQ(storedWav(importAudio(wide)), expected);
    EXPECT_EQ(storedWav(importAudio(flt)), expected);
    const Pcm eight = readPcm(storedWav(importAudio(u8)));
    EXPECT_EQ(eight.samples.size(), readPcm(expected).samples.size());
    EXPECT_EQ(eight.rate, 22050);
}

TEST_F(AudioServices, CompressedFormatsDecode) {
    startWithCard();
    const QString wav = sox("src.wav", {"-r", "44100", "-c", "2", "-b", "16", "synth", "1.0", "sine", "440"});
    const QString mp3 = files_.filePath("song.mp3");
    const QString m4a = files_.filePath("memo.m4a");
    run("ffmpeg", {"-loglevel", "error", "-i", wav, "-c:a", "libmp3lame", mp3});
    run("ffmpeg", {"-loglevel", "error", "-i", wav, "-c:a", "aac", m4a});
    for (const QString& path : {mp3, m4a}) {
        const Block b = importAudio(path);
        const Pcm p = readPcm(storedWav(b));
        EXPECT_EQ(p.rate, 44100) << path.toStdString();
        EXPECT_EQ(p.channels, 1);
        // Encoders pad the start; the length stays near one second.
        EXPECT_NEAR(double(p.samples.size()) / 44100.0, 1.0, 0.1) << path.toStdString();
        EXPECT_EQ(b.metadata->value("duration_s").left(2), "1.") << b.metadata->value("duration_s").toStdString();
    }
}

TEST_F(AudioServices, ImportFailures) {
    startWithCard();
    const QString wav = sox("ok.wav", {"-r", "8000", "-c", "1", "-b", "16", "synth", "0.1", "sine", "440"});
    const int count = stored().size();

    // Files that are no audio are refused with one sentence as soon as that is known,
    // not when the decoder's time for its first samples runs out.
    QByteArray zeroChannels = makeWAVData(QList<float>(800, 0.1f), 8000, 1);
    qToLittleEndian<quint16>(0, zeroChannels.data() + 22);
    QByteArray hugeFmt = makeWAVData(QList<float>(800, 0.1f), 8000, 1);
    qToLittleEndian<quint32>(0x7FFFFFF0u, hugeFmt.data() + 16);
    QByteArray noise(4096, '\0');
    for (qsizetype i = 0; i < noise.size(); ++i) noise[i] = char((i * 7919 + 13) % 251);
    const QStringList refused{write("empty.wav", makeWAVData({}, 16000, 1)), write("zero-bytes.mp3", QByteArray()),
                              write("notes.wav", "this is not audio at all"), write("notes.mp3", "hello, just text\n"),
                              write("zero-channels.wav", zeroChannels), write("huge-fmt.wav", hugeFmt),
                              write("noise.ogg", noise)};
    for (const QString& path : refused) {
        QElapsedTimer clock;
        clock.start();
        try {
            decodeToMonoWAV(path, 1'000'000, 120'000);
            ADD_FAILURE() << path.toStdString() << " decoded as audio";
        } catch (const ImportAudioError& e) {
            EXPECT_EQ(e.kind(), ImportAudioError::Kind::decodeFailed) << path.toStdString();
            EXPECT_EQ(e.message(), "Couldn't read that audio file.");
        }
        EXPECT_LT(clock.elapsed(), 60'000) << path.toStdString() << " waited for the decoder's time-out";
        EXPECT_EQ(thrown([&] { importAudio(path); }), "Couldn't read that audio file.") << path.toStdString();
    }
    EXPECT_THROW(importAudio(files_.filePath("missing.wav")), AudioDecodeError);
    // Longer than the limit.
    try {
        decodeToMonoWAV(wav, 100, 10000);
        FAIL() << "no limit";
    } catch (const ImportAudioError& e) {
        EXPECT_EQ(e.kind(), ImportAudioError::Kind::decodeFailed);
    }
    // No card.
    selection_.cardID.reset();
    try {
        importAudio(wav);
        FAIL() << "imported without a card";
    } catch (const ImportAudioError& e) {
        EXPECT_EQ(e.kind(), ImportAudioError::Kind::noCard);
        EXPECT_EQ(e.message(), "Open a card to import audio into.");
    }
    // A card that is gone is reported, not handed back as a saved block.
    EXPECT_EQ(thrown([&] { importAudio(wav, QStringLiteral("gone")); }), "Couldn't add the audio to the card.");
    EXPECT_EQ(db_->countArtifacts(), 0);
    EXPECT_EQ(stored().size(), count);

    // With an id, into that card even when another is selected.
    const Block b = importAudio(wav, cardID_);
    EXPECT_EQ(stored().last(), b);
}

// A transcript saved behind another program's lock lands once the lock goes, and its
// formatting runs then: it is "pending" only while that runs.
TEST_F(AudioServices, ATranscriptThatWaitedForAnotherProgramsLockIsFormattedOnceItLands) {
    startWithTranscriber();
    server_.setHandler([](const test::RecordedRequest&) {
        return ReplayResponse::eventStream(anthropicReply(QStringLiteral("# Said")));
    });
    const Block audio = audioBlock();
    answer_ = [](const QString&) { return QStringLiteral("hello there"); };
    const auto transcript = [&]() -> std::optional<Block> {
        for (const Block& b : stored()) {
            if (b.type == BlockType::Transcript) return b;
        }
        return std::nullopt;
    };
    test::NotebookLock lock(db_->path());
    ASSERT_TRUE(lock.acquire());
    transcribe(audio);
    EXPECT_FALSE(transcript()) << "kept until the lock goes";
    EXPECT_TRUE(server_.requests().isEmpty());
    ASSERT_TRUE(lock.release());

    ASSERT_TRUE(test::waitUntil([&] { return transcript().has_value(); }, 30000));
    EXPECT_EQ(settledFormatStatus(transcript()->id), "done");
    EXPECT_EQ(transcript()->metadata->value("formatted_md"), "# Said");
    EXPECT_EQ(server_.requests().size(), 1);
}

TEST_F(AudioServices, TranscriptionInsertsAfterTheAudioFromAPrivateCopyThatIsRemoved) {
    startWithTranscriber();
    modelAnswers("unused");
    const Block audio = audioBlock();
    // Move the audio block into the middle of the card.
    QList<Block> list = stored();
    list.move(list.size() - 1, 1);
    db_->editCard(cardID_, [&](QList<Block>& onCard) { onCard = list; });

    // While it runs the transcription is a write under way, named by the recording's length.
    QStringList underWay;
    answer_ = [&underWay](const QString&) {
        underWay = UserWrites::underWay();
        return QStringLiteral(" hello there ");
    };
    transcribe(audio);
    EXPECT_EQ(underWay, QStringList{QStringLiteral("the transcription of the %1s recording")
                                        .arg(audio.metadata->value("duration_s").toDouble(), 0, 'f', 1)});
    EXPECT_TRUE(UserWrites::underWay().isEmpty()) << "not once its transcript is stored";
    EXPECT_EQ(types(), (QStringList{"text", "audio", "transcript", "text"}));
    const Block t = stored()[2];
    EXPECT_EQ(t.data.textValue(), " hello there ") << "kept exactly as returned";
    EXPECT_EQ(t.metadata->value("source_block_id"), audio.id);
    EXPECT_EQ(toasts_.last(), QString::fromUtf8("Transcribed — formatting…"));

    // The copy: private, identical, gone afterwards.
    EXPECT_EQ(seenBytes_, storedWav(audio));
    EXPECT_EQ(seenFileMode_, 0600);
    EXPECT_EQ(seenDirMode_, 0700);
    EXPECT_TRUE(seenPath_.endsWith(".wav"));
    EXPECT_FALSE(seenPath_.startsWith(QDir::tempPath() + "/" + QFileInfo(seenPath_).fileName()));
    EXPECT_FALSE(QFile::exists(seenPath_));

    // The formatter runs on the transcript.
    ASSERT_TRUE(server_.waitForRequests(1));
    EXPECT_TRUE(server_.requests().first().body.contains("Reformat the following document as rich Markdown:\\n\\n hello there "));
    // Its answer is empty here: the transcript's text shows as it came.
    EXPECT_EQ(settledFormatStatus(t.id), "error");

    // Failures: the copy is removed as well, and nothing is written.
    const QList<Block> before = stored();
    answer_ = [](const QString&) -> QString { throw Error("Whisper transcription failed: engine stopped"); };
    EXPECT_EQ(thrown([&] { transcribe(audio); }), "Whisper transcription failed: engine stopped");
    EXPECT_FALSE(QFile::exists(seenPath_));
    answer_ = [](const QString&) { return QString(); };
    EXPECT_EQ(thrown([&] { transcribe(audio); }), "No speech detected in audio.");
    EXPECT_FALSE(QFile::exists(seenPath_));
    EXPECT_EQ(stored(), before);
    EXPECT_TRUE(UserWrites::underWay().isEmpty()) << "not once it failed";

    // No artifact, an unknown artifact, or no card: "Audio file not found."
    Block noArtifact = audio;
    noArtifact.artifactID.reset();
    Block unknown = audio;
    unknown.artifactID = "nope";
    const int calls = transcriptions_;
    EXPECT_EQ(thrown([&] { transcribe(noArtifact); }), "Audio file not found.");
    EXPECT_EQ(thrown([&] { transcribe(unknown); }), "Audio file not found.");
    selection_.cardID.reset();
    EXPECT_EQ(thrown([&] { transcribe(audio); }), "Audio file not found.");
    EXPECT_EQ(transcriptions_, calls);
    // With the card given it works without a selection.
    answer_ = [](const QString&) { return QStringLiteral(" "); };
    transcribe(audio, cardID_);
    EXPECT_EQ(stored()[2].data.textValue(), " ") << "a blank transcript is accepted";
}

// Without a Whisper model and with no recogniser for the language, Transcribe says why
// and where a model goes; once the model is in place the same button reaches Whisper.
TEST_F(AudioServices, TheSettingsTranscriberSaysWhyNothingCanRun) {
    if (SpeechTranscriber::isAvailable(QLocale::system())) GTEST_SKIP() << "the system locale has a recogniser";
    startWithCard();
    QSettings().setValue("transcription_backend", "whisper");
    const QString wav = sox("v.wav", {"-r", "16000", "-c", "1", "-b", "16", "synth", "0.2", "sine", "500"});
    const Block audio = importAudio(wav);
    EXPECT_EQ(thrown([&] { transcribe(audio); }), noOnDeviceEngineText());
}

TEST_F(AudioServices, SpokenWordsAreTranscribedByTheSpeechRecognizer) {
    makeTranscriber_ = [] { return std::make_unique<SpeechTranscriber>(QLocale(QLocale::English, QLocale::UnitedStates)); };
    startWithCard();
    modelAnswers("");
    const QString spoken = files_.filePath("spoken.wav");
    const QString wav = files_.filePath("hello.wav");
    run("espeak-ng", {"-v", "en-us+klatt", "-s", "175", "-w", spoken, "hello world this is a test"});
    run("sox", {"-q", spoken, "-r", "44100", "-c", "2", wav, "pad", "0.5", "0.5"});
    const Block audio = importAudio(wav);
    auto task = transcription().transcribeAudio(audio, std::nullopt);
    awaitTask(std::move(task), 60000);
    const QString text = stored().last().data.textValue();
    EXPECT_EQ(stored().last().type, BlockType::Transcript);
    // The opening words vary with the recogniser's state ("hello world" or "but oh well").
    EXPECT_TRUE(text.contains("is a test")) << text.toStdString();
}

TEST_F(AudioServices, TranslatingAudioUsesItsTranscriptOrMakesOne) {
    startWithTranscriber();
    modelAnswers("Hallo da");
    const Block audio = audioBlock();

    // No transcript yet: transcribed first, then the translation lands right after the audio.
    translateAudio(audio, "German");
    EXPECT_EQ(types(), (QStringList{"text", "text", "audio", "translation", "transcript"}));
    const Block tr = stored()[3];
    EXPECT_EQ(tr.data.textValue(), "Hallo da");
    EXPECT_EQ(*tr.metadata, (BlockMetadata{{"language", "German"}, {"source_block_id", audio.id}}));
    EXPECT_EQ(transcriptions_, 1);
    // The request: the translator's prompt for that language, the transcript untrimmed.
    bool found = false;
    for (const auto& r : server_.requests()) {
        if (!r.body.contains("professional translator")) continue;
        found = true;
        EXPECT_TRUE(r.body.contains("Translate the provided transcript to German."));
        EXPECT_TRUE(r.body.contains("\"hello there\"")) << r.body.toStdString();
    }
    EXPECT_TRUE(found);

    // With a transcript, no new transcription.
    translateAudio(audio, "French");
    EXPECT_EQ(transcriptions_, 1);
    EXPECT_EQ(types(), (QStringList{"text", "text", "audio", "translation", "translation", "transcript"}));
    EXPECT_EQ(stored()[3].metadata->value("language"), "French");
}

TEST_F(AudioServices, ABlankTranscriptIsTranscribedAgain) {
    startWithTranscriber();
    modelAnswers("Bonjour");
    const Block audio = audioBlock();
    answer_ = [](const QString&) { return QStringLiteral(" "); };
    transcribe(audio);
    // Still blank the second time: "Nothing to translate yet.", both blank transcripts stay.
    EXPECT_EQ(thrown([&] { translateAudio(audio, "French"); }), "Nothing to translate yet.");
    EXPECT_EQ(types(), (QStringList{"text", "text", "audio", "transcript", "transcript"}));
    // Then it speaks: the new transcript lands first and is the one translated.
    answer_ = [](const QString&) { return QStringLiteral("good morning"); };
    translateAudio(audio, "French");
    EXPECT_EQ(types(), (QStringList{"text", "text", "audio", "translation", "transcript", "transcript", "transcript"}));
    EXPECT_EQ(stored()[4].data.textValue(), "good morning");
    EXPECT_EQ(stored()[3].data.textValue(), "Bonjour");
}

TEST_F(AudioServices, TranslationsNeedACardABackendAndText) {
    startWithTranscriber();
    modelAnswers("Hola");
    const Block a = stored()[0];
    translateText(a, "Español");
    EXPECT_EQ(stored()[1].type, BlockType::Translation);
    EXPECT_EQ(*stored()[1].metadata, (BlockMetadata{{"language", "Español"}, {"source_block_id", "a"}}));

    Block blank = a;
    blank.data = BlockData::text(" \n ");
    EXPECT_EQ(thrown([&] { translateText(blank, "Español"); }), "Nothing to translate yet.");
    Block noText = a;
    noText.data = BlockData::empty();
    EXPECT_EQ(thrown([&] { translateText(noText, "Español"); }), "Nothing to translate yet.");

    // No key for the card's model: refused before any transcription.
    const Block audio = audioBlock();
    models_.creds = Creds::empty();
    const QString noBackend = QString::fromUtf8("The card's model isn't configured — add its API key in Settings.");
    EXPECT_EQ(thrown([&] { translateAudio(audio, "German"); }), noBackend);
    EXPECT_EQ(thrown([&] { translateText(a, "German"); }), noBackend);
    EXPECT_EQ(transcriptions_, 0);

    selection_.cardID.reset();
    EXPECT_EQ(thrown([&] { translateText(a, "German"); }), "Open a card to translate into.");
    EXPECT_EQ(thrown([&] { translateAudio(audio, "German"); }), "Open a card to translate into.");
}

TEST_F(AudioServices, SummariesAreTextBlocksAfterTheirSource) {
    startWithCard();
    modelAnswers("## Summary\n\nShort.");
    summarize("a");
    EXPECT_EQ(types(), (QStringList{"text", "text", "text"}));
    const Block s = stored()[1];
    EXPECT_EQ(s.data.textValue(), "## Summary\n\nShort.");
    EXPECT_EQ(*s.metadata, (BlockMetadata{{"source", "summary"}, {"source_block_id", "a"}}));

    summarize("b");
    EXPECT_EQ(stored().last().metadata->value("source_block_id"), "b") << "the last block's summary goes at the end";

    // Unknown block, blank block, unreadable card: "No text to summarize".
    db_->editCard(cardID_, [](QList<Block>& list) {
        list.append(Block{"blank", BlockType::Text, BlockData::text("  "), std::nullopt, std::nullopt});
    });
    for (const char* id : {"nope", "blank"}) EXPECT_EQ(thrown([&] { summarize(id); }), "No text to summarize");
    auto task = transcription().summarizeBlock("a", "no-such-card");
    EXPECT_EQ(thrown([&] { awaitTask(std::move(task)); }), "No text to summarize");

    // The source is deleted while the model works: the summary goes at the end.
    server_.setHandler({});
    server_.enqueue(ReplayResponse::eventStream(anthropicReply("Late summary"), 100, 100));
    auto pending = transcription().summarizeBlock("a", cardID_);
    ASSERT_TRUE(server_.waitForRequests(int(server_.requests().size()) + 1));
    removeBlock("a");
    awaitTask(std::move(pending));
    EXPECT_EQ(stored().last().data.textValue(), "Late summary");
}

// The engine asked for runs when it can; the other on-device engine stands in when it
// cannot (the settings tab names it); with neither, none.
TEST(TranscriberChoice, FollowsTheSettings) {
    using E = TranscriberPick::Engine;
    const std::optional<QString> none;
    struct Case {
        std::optional<QString> backend;
        std::optional<QString> model;
        bool speech;
        bool whisperModel;
        TranscriberPick expected;
    } cases[] = {
        {none, none, true, false, {E::speech, ""}},
        {"apple", "large", true, true, {E::speech, ""}},
        {"deepgram", none, true, true, {E::speech, ""}},
        {"anything", none, false, true, {E::whisper, "base"}},  // no recogniser for the locale
        {none, "large", false, true, {E::whisper, "base"}},
        {none, none, false, false, {E::none, ""}},
        {"whisper", none, true, true, {E::whisper, "base"}},
        {"whisper", "medium", true, true, {E::whisper, "medium"}},
        {"whisper", "medium", true, false, {E::speech, ""}},  // no model: the recogniser stands in
        {"whisper", none, false, false, {E::none, ""}},
        {"Whisper", none, true, true, {E::speech, ""}},  // exactly "whisper"
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pickTranscriber(c.backend, c.model, c.speech, c.whisperModel), c.expected)
            << c.backend.value_or("<none>").toStdString() << " " << c.model.value_or("<none>").toStdString() << " "
            << c.speech << c.whisperModel;
    }
}

}  // namespace
}  // namespace qn
