/*
 * Runs the Whisper engine against generated models and short recordings, checking how it finds,
 * loads, shares, queues and cancels work, not how well it hears. The suite makes two models once:
 * a quiet one whose transcript is always empty, for quick and predictable calls, and a noisy one
 * that keeps the decoder busy, for cancellation. Damaged variants are edited copies of the quiet
 * model's bytes. Load phases are gathered in a log and compared in order, and the engine's load
 * counter tells whether a model was loaded again. The last cases check plain value conversions and
 * need no model.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <mutex>

#include "SpeechTestKit.h"
#include "audio/WavFile.h"
#include "speech/WhisperEngine.h"
#include "speech/WhisperError.h"
#include "speech/WhisperModelCheck.h"
#include "speech/WhisperServer.h"
#include "speech/WhisperTranscriber.h"
#include "support/AwaitTask.h"
#include "support/Thrown.h"

namespace qn {
namespace {

using test::awaitTask;
using test::thrownBy;
using test::TinyWeights;

// Phases as the engine reports them, from whichever thread.
struct PhaseLog {
    // Guards `seen`, which the callback may append to while the test's thread takes it.
    std::mutex mutex;
    QStringList seen;
    WhisperEngine::PhaseCallback callback() {
        // The callback keeps a pointer to this log, so the log has to outlive every call that can
        // still report a phase.
        return [this](StartupPhase p) {
            std::lock_guard lock(mutex);
            seen << toRawValue(p);
        };
    }
    // Empties the log as it reads it, so each check sees only the phases reported since the one
    // before.
    QStringList take() {
        std::lock_guard lock(mutex);
        return std::exchange(seen, {});
    }
};

// One generated model of each kind and a few audio files, made once for all cases.
class WhisperEngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir;
        const QString d = dir_->path();
        // The folder carries the same name for both kinds; the parent folders quiet and noisy keep
        // them apart.
        test::writeTinyWhisperModel(d + "/quiet", TinyWeights::endAtOnce);
        test::writeTinyWhisperModel(d + "/noisy", TinyWeights::random);
        ASSERT_TRUE(test::speakToWav("the quick brown fox jumps over the lazy dog", d + "/speech.wav", 48000, 2));
        ASSERT_TRUE(test::silenceWav(d + "/empty.wav", 0));
        ASSERT_TRUE(test::silenceWav(d + "/long.wav", 20));
    }
    static void TearDownTestSuite() { delete dir_; }

    static QString path(const QString& name) { return dir_->path() + "/" + name; }
    static QString quietModel() { return path("quiet/openai_whisper-small"); }
    static QString noisyModel() { return path("noisy/openai_whisper-small"); }

    // A copy of the quiet model with `edit` applied, in a folder of its own.
    static QString damagedModel(const QString& name, const std::function<void(QByteArray&)>& edit) {
        // The copy shares its bytes with the model cached for the process until `edit` writes to
        // it; Qt then detaches it, so the cached model stays whole for the other cases.
        QByteArray bytes = test::tinyWhisperModel(TinyWeights::endAtOnce);
        edit(bytes);
        const QString folder = path("damaged/" + name + "/openai_whisper-small");
        QDir().mkpath(folder);
        QFile f(folder + "/ggml-model.bin");
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return folder;
    }

    static QTemporaryDir* dir_;
};
QTemporaryDir* WhisperEngineTest::dir_ = nullptr;

TEST_F(WhisperEngineTest, FindsTheFirstModelsFolderThatHoldsTheModel) {
    QTemporaryDir a, b;
    // The variable is read on each search, so it is set before the candidates are listed and unset
    // at the end; otherwise later cases would search a folder that is gone.
    qputenv("QN_MODELS_DIR", a.path().toLocal8Bit());
    const QStringList candidates = WhisperEngine::modelSearchCandidates();
    ASSERT_EQ(candidates.size(), 4);
    EXPECT_EQ(candidates[0], a.path());
    EXPECT_TRUE(candidates[1].endsWith("/models"));
    EXPECT_EQ(candidates[2], "/usr/share/orvex-note/models");
    EXPECT_EQ(candidates[3], QCoreApplication::applicationDirPath() + "/models");
    // No candidate holds a model folder yet, which also requires that the system folder and the
    // program's own folder have none on the machine running the test.
    EXPECT_EQ(WhisperEngine::searchModelFolder(), std::nullopt);

    // The data folder's candidate holds one; the environment's wins once it has one too.
    QDir().mkpath(candidates[1] + "/openai_whisper-small");
    EXPECT_EQ(WhisperEngine::searchModelFolder(), candidates[1] + "/openai_whisper-small");
    QDir().mkpath(a.path() + "/openai_whisper-small");
    EXPECT_EQ(WhisperEngine::searchModelFolder(), a.path() + "/openai_whisper-small");
    // Removes the whole models folder under the data location, not just the subfolder made above,
    // so that later searches start from nothing again.
    QDir(candidates[1]).removeRecursively();
    qunsetenv("QN_MODELS_DIR");
}

TEST_F(WhisperEngineTest, MissingModelFailsWithoutPhasesEveryTime) {
    WhisperEngine engine(std::nullopt);
    PhaseLog log;
    // The second round shows that the failure is not a one-time report: the same engine gives the
    // same full message again.
    for (int i = 0; i < 2; ++i) {
        const auto e = thrownBy<WhisperError>([&] { awaitTask(engine.prepare(log.callback())); });
        // Says so and names the file to put where (the first folder searched).
        const QString placement = QDir(WhisperEngine::modelSearchCandidates().first())
                                      .filePath("openai_whisper-small/ggml-model.bin");
        EXPECT_EQ(e.message(), "Whisper transcription failed: No Whisper model is installed (none ships with the app). "
                               "Put a whisper.cpp model file at " + placement + ".");
        EXPECT_EQ(e.debugDescription(), "failed(\"" + whisperModelMissingText() + "\")");
    }
    EXPECT_THROW(awaitTask(engine.transcribe(path("speech.wav"))), WhisperError);
    EXPECT_TRUE(log.take().isEmpty());
    // With no folder at all the engine fails before it tries to load, so nothing is counted. A
    // folder that lacks its file does count as an attempt, as the damaged-model case shows.
    EXPECT_EQ(engine.loadAttempts(), 0);
}

TEST_F(WhisperEngineTest, LoadsOnceReportingPhasesAndSharesALoadInProgress) {
    WhisperEngine engine(quietModel());
    PhaseLog first, second, third;
    // Both preparations are asked before the first load has finished: one load serves both.
    auto a = engine.prepare(first.callback());
    auto b = engine.prepare(second.callback());
    awaitTask(std::move(a));
    awaitTask(std::move(b));
    EXPECT_EQ(first.take(), QStringList({"loadingModel", "warming", "ready"}));
    // The caller that joined a load in progress hears only its end; the loading phases go to the
    // one that began it.
    EXPECT_EQ(second.take(), QStringList({"ready"}));
    EXPECT_EQ(engine.loadAttempts(), 1);
    EXPECT_TRUE(engine.isLoaded());

    awaitTask(engine.prepare(third.callback()));
    EXPECT_EQ(third.take(), QStringList({"ready"}));

    // Through a live session's server: "importing" first; stop() keeps the model.
    WhisperServer server(WhisperModel::tiny, &engine);
    // `third` was emptied by the check above, so the four phases below come from the two starts
    // alone. The second start goes straight from importing to ready, because stop() left the model
    // loaded.
    awaitTask(server.start(third.callback()));
    server.stop();
    awaitTask(server.start(third.callback()));
    EXPECT_EQ(third.take(), QStringList({"importing", "ready", "importing", "ready"}));
    EXPECT_EQ(engine.loadAttempts(), 1);
}

TEST_F(WhisperEngineTest, TranscribesFilesLoadingOnFirstUse) {
    // The quiet model answers "" to any sound, so the empty results below prove that a call ran
    // through to its end without an error, not that words were recognised.
    WhisperEngine engine(quietModel());
    // No preparation first: the transcription loads the model itself.
    EXPECT_EQ(awaitTask(engine.transcribe(path("speech.wav")), 60000), "");
    EXPECT_TRUE(engine.isLoaded());
    // The language may be given, null or left out, and all three are accepted; an unknown code
    // fails with an error that names it.
    EXPECT_EQ(awaitTask(engine.transcribe(path("speech.wav"), QString("en")), 60000), "");
    EXPECT_EQ(awaitTask(engine.transcribe(path("speech.wav"), QString()), 60000), "");
    EXPECT_EQ(awaitTask(engine.transcribe(path("empty.wav"))), "");

    const auto unknown = thrownBy<WhisperError>([&] { awaitTask(engine.transcribe(path("speech.wav"), QString("xx"))); });
    EXPECT_TRUE(unknown.detail().contains("xx"));
    QFile text(path("notes.wav"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not audio");
    text.close();
    // Errors in reading the audio reach the caller as WavError and are not wrapped in a
    // WhisperError.
    EXPECT_THROW(awaitTask(engine.transcribe(path("notes.wav"))), WavError);
    EXPECT_THROW(awaitTask(engine.transcribe(path("absent.wav"))), WavError);

    // Every transcriber, whatever model it names, runs the one engine.
    WhisperTranscriber tiny(WhisperModel::tiny, &engine), large(WhisperModel::large, &engine);
    EXPECT_EQ(awaitTask(tiny.transcribe(path("speech.wav")), 60000), awaitTask(large.transcribe(path("speech.wav")), 60000));
    EXPECT_EQ(engine.loadAttempts(), 1);
}

TEST_F(WhisperEngineTest, DamagedModelsAreLoadErrorsAndALaterLoadRetries) {
    const qsizetype tensors = test::tinyModelFirstTensorOffset();
    // Makes an edit that overwrites one little-endian integer. Both values are captured by copy,
    // because the edit runs after setInt has returned.
    const auto setInt = [](qsizetype at, qint32 v) {
        return [at, v](QByteArray& b) { qToLittleEndian(v, b.data() + at); };
    };
    struct Case {
        const char* name;
        std::function<void(QByteArray&)> edit;
        // A fragment the error has to contain, so that a model refused for some other reason than
        // the intended damage fails the case.
        const char* says;
    };
    // Header fields sit at 4 + index * 4: index 3 is the head count, and 3 does not divide the
    // width of 64. A tensor record holds its dimension count at +0, name length at +4, type at +8
    // and first dimension at +12. The huge shape makes the first tensor claim 1048576 * 1500 * 4
    // bytes, about 6 GB. Chopping 1000 bytes takes the last record (308 bytes) whole and 692 bytes
    // of the weights before it.
    for (const Case& c : {
             Case{"bad_magic", setInt(0, 0x12345678), "bad magic"},
             Case{"empty", [](QByteArray& b) { b.clear(); }, "truncated"},
             Case{"cut_in_header", [](QByteArray& b) { b.truncate(30); }, "truncated"},
             Case{"state_mismatch", setInt(4 + 2 * 4, 4096), "n_audio_state"},
             Case{"head_not_dividing", setInt(4 + 3 * 4, 3), "n_audio_head"},
             Case{"absurd_layers", setInt(4 + 4 * 4, 100000), "n_audio_layer"},
             Case{"unknown_ftype", setInt(4 + 10 * 4, 77), "ftype"},
             Case{"negative_vocab", setInt(4 + 11 * 4 + 8 + 80 * 201 * 4, -5), "vocabulary"},
             Case{"seven_dimensions", setInt(tensors, 7), "dimensions"},
             Case{"unknown_tensor_type", setInt(tensors + 8, 4000), "type"},
             Case{"huge_name", setInt(tensors + 4, 1 << 30), "name"},
             Case{"huge_shape", setInt(tensors + 12, 1 << 20), "end of the file"},
             Case{"cut_in_weights", [](QByteArray& b) { b.chop(1000); }, "end of the file"},
             Case{"no_weights", [tensors](QByteArray& b) { b.truncate(tensors); }, "no weights"},
         }) {
        SCOPED_TRACE(c.name);
        const QString folder = damagedModel(c.name, c.edit);
        // The check is asked directly first, where a non-empty text means refusal; the engine then
        // has to turn such a refusal into a load error that names the file.
        EXPECT_FALSE(checkWhisperModelFile(folder + "/ggml-model.bin").isEmpty());
        WhisperEngine engine(folder);
        PhaseLog log;
        const auto e = thrownBy<WhisperError>([&] { awaitTask(engine.prepare(log.callback())); });
        EXPECT_TRUE(e.detail().contains(folder + "/ggml-model.bin")) << e.detail().toStdString();
        EXPECT_TRUE(e.detail().contains(c.says)) << e.detail().toStdString();
        // The load began but never reached warming, so the file was refused before the model was
        // put to use.
        EXPECT_EQ(log.take(), QStringList({"loadingModel"}));
        EXPECT_FALSE(engine.isLoaded());
    }

    // A model folder without the model file, then the file appears: the next call loads.
    const QString folder = path("late/openai_whisper-small");
    QDir().mkpath(folder);
    WhisperEngine engine(folder);
    const auto e = thrownBy<WhisperError>([&] { awaitTask(engine.prepare()); });
    EXPECT_TRUE(e.detail().contains("missing")) << e.detail().toStdString();
    ASSERT_TRUE(QFile::copy(quietModel() + "/ggml-model.bin", folder + "/ggml-model.bin"));
    awaitTask(engine.prepare());
    EXPECT_TRUE(engine.isLoaded());
    // The failed attempt counts as well: one without the file and one with it.
    EXPECT_EQ(engine.loadAttempts(), 2);
    // The undamaged file passes the same check, so the refusals above are due to the edits.
    EXPECT_TRUE(checkWhisperModelFile(quietModel() + "/ggml-model.bin").isEmpty());
}

TEST_F(WhisperEngineTest, CancelledRequestsLeaveTheQueueOrStopDecoding) {
    // The noisy model is needed here: the quiet one would end its text at the first step and leave
    // no decode to cancel. Loading it beforehand keeps the load time out of the waits below.
    WhisperEngine engine(noisyModel());
    awaitTask(engine.prepare(), 60000);

    // A long decode runs; two more wait behind it in order.
    CancelToken running, waiting;
    std::optional<std::exception_ptr> firstDone, secondDone;
    std::optional<QString> third;
    // Runs a transcription and records how it ended: `out` stays empty while it runs, holds a null
    // pointer after a normal end and the exception after a failure. It is kept by reference, so
    // the optionals have to outlive the tasks.
    const auto track = [](QCoro::Task<QString> t, std::optional<std::exception_ptr>& out) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
            out = nullptr;
        } catch (...) {
            out = std::current_exception();
        }
    };
    auto t1 = track(engine.transcribe(path("long.wav"), std::nullopt, running), firstDone);
    auto t2 = track(engine.transcribe(path("speech.wav"), std::nullopt, waiting), secondDone);
    // The count covers waiting requests only. Reaching 1 means that the long decode has left the
    // queue and is running while the second request waits.
    ASSERT_TRUE(test::waitUntil([&] { return engine.queuedRequests() == 1; }, 10000));

    // Cancelling the waiting one takes it out of the queue at once.
    waiting.cancel();
    ASSERT_TRUE(test::waitUntil([&] { return secondDone.has_value(); }, 2000));
    EXPECT_THROW(std::rethrow_exception(*secondDone), CancelledError);
    EXPECT_EQ(engine.queuedRequests(), 0);
    // The long decode is still going, so the waiting request ended by its own cancellation and not
    // because its turn came.
    EXPECT_FALSE(firstDone.has_value());

    // Cancelling the running one stops the decoder.
    running.cancel();
    ASSERT_TRUE(test::waitUntil([&] { return firstDone.has_value(); }, 10000));
    EXPECT_THROW(std::rethrow_exception(*firstDone), CancelledError);

    // Nothing holds the engine: the next request runs.
    CancelToken never;
    // A fresh token that is never cancelled: the earlier cancellations must not carry over to a
    // later request.
    const QString text = awaitTask(engine.transcribe(path("empty.wav"), std::nullopt, never), 10000);
    EXPECT_EQ(text, "");
}

TEST(WhisperText, JoinsSegmentsAsReturned) {
    struct Case {
        QStringList segments;
        QString text;
    };
    // Segments are joined with one space, each line break becomes one space, and only the ends are
    // trimmed. Thus " a  b " and "\n" give "a  b" with its inner double space kept, and "x\n\ny"
    // keeps two spaces.
    for (const Case& c : {Case{{}, ""}, Case{{" Hello"}, "Hello"}, Case{{"one", "two\nthree"}, "one two three"},
                          Case{{" a  b ", "\n"}, "a  b"}, Case{{"x\n\ny"}, "x  y"}}) {
        EXPECT_EQ(WhisperEngine::joinSegments(c.segments), c.text) << c.segments.join('|').toStdString();
    }
}

TEST(WhisperValues, ModelsPhasesAndErrors) {
    struct Case {
        QString setting;
        WhisperModel model;
    };
    // Names match exactly, including case and trailing spaces; anything else, the empty setting
    // included, falls back to small.
    for (const Case& c : {Case{"tiny", WhisperModel::tiny}, Case{"base", WhisperModel::base},
                          Case{"medium", WhisperModel::medium}, Case{"large", WhisperModel::large},
                          Case{"Base", WhisperModel::small}, Case{"large ", WhisperModel::small},
                          Case{"", WhisperModel::small}}) {
        EXPECT_EQ(whisperModelFromSettingsValue(c.setting), c.model) << c.setting.toStdString();
    }
    QStringList labels;
    // The list's order is checked along with the texts, since the labels are compared as one
    // sequence.
    for (WhisperModel m : allWhisperModels()) labels << rawValue(m) + "=" + label(m);
    EXPECT_EQ(labels, QStringList({"tiny=Tiny — fastest", "base=Base — fast", "small=Small — multilingual (bundled)",
                                   "medium=Medium", "large=Large — best"}));

    for (StartupPhase p : {StartupPhase::importing, StartupPhase::loadingModel, StartupPhase::warming, StartupPhase::ready})
        EXPECT_EQ(startupPhaseFromRawValue(toRawValue(p)), p);
    // Reading a phase back is exact too, but has no fallback: a different case or a shortened name
    // gives no value.
    EXPECT_EQ(startupPhaseFromRawValue("Ready"), std::nullopt);
    EXPECT_EQ(startupPhaseFromRawValue("loading"), std::nullopt);

    EXPECT_EQ(WhisperError::failed("Transcription engine not loaded.").message(),
              "Whisper transcription failed: Transcription engine not loaded.");
    EXPECT_EQ((WhisperAvailability{true, false, true}), (WhisperAvailability{true, false, true}));
    // Only the second field differs, so the comparison has to take it into account.
    EXPECT_NE((WhisperAvailability{true, false, true}), (WhisperAvailability{true, true, true}));
}

}  // namespace
}  // namespace qn
