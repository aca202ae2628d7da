/*
 * Runs the built program as a child process with --whisper-selftest and compares its exit code and
 * standard output with the expected text. The home, data and model folders of a run lie under one
 * temporary directory, so a model installed on the machine cannot change the result. One speech
 * file is synthesised first and reused while the test moves from no model to a working one, then
 * to missing audio and a damaged model.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "SpeechTestKit.h"

namespace qn {
namespace {

// The program's "--whisper-selftest" mode, run as a child process with its own models
// folder.
class WhisperSelfTestProcess : public ::testing::Test {
protected:
    struct Run {
        int status;
        QString out;
    };
    // Inherits the system environment and overrides four variables. A timeout is recorded with
    // EXPECT because gtest's ASSERT macros return without a value, which a function returning Run
    // cannot do.
    Run run(const QStringList& args, const QString& modelsDir) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", dir_.path());
        env.insert("XDG_DATA_HOME", dir_.path() + "/data");
        env.insert("QN_DATA_DIR", dir_.path() + "/qn");
        env.insert("QN_MODELS_DIR", modelsDir);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(QN_ORVEX_NOTE_BIN), args);
        EXPECT_TRUE(p.waitForFinished(120000));
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput())};
    }
    QTemporaryDir dir_;
};

TEST_F(WhisperSelfTestProcess, ReportsTheModelTruthfully) {
    const QString speech = dir_.filePath("speech.wav");
    ASSERT_TRUE(test::speakToWav("testing the offline model", speech));

    // No model anywhere.
    const Run missing = run({"--whisper-selftest", speech}, dir_.filePath("none"));
    EXPECT_EQ(missing.status, 2);
    EXPECT_TRUE(missing.out.startsWith("modelFolder: nil\nFAIL failed(\"No Whisper model is installed (none ships with "
                                       "the app). Put a whisper.cpp model file at "))
        << missing.out.toStdString();
    EXPECT_TRUE(missing.out.endsWith("/openai_whisper-small/ggml-model.bin.\")\n")) << missing.out.toStdString();

    // The generated model: phases, OK, then the transcript (this model ends every text at once).
    const QString good = test::writeTinyWhisperModel(dir_.filePath("good"), test::TinyWeights::endAtOnce);
    // The helper returns the folder that holds ggml-model.bin, and the program prints that folder,
    // not the file.
    const QString header = "modelFolder: " + good + "\nphase: loadingModel\nphase: warming\nphase: ready\n"
                           "OK   model loaded offline\n";
    const Run transcribed = run({"--whisper-selftest", speech}, dir_.filePath("good"));
    EXPECT_EQ(transcribed.status, 0);
    EXPECT_EQ(transcribed.out, header + "TRANSCRIPT: \n");

    // Without an audio file it stops after loading; an unreadable one fails after "OK".
    const Run loadOnly = run({"--whisper-selftest"}, dir_.filePath("good"));
    EXPECT_EQ(loadOnly.status, 0);
    EXPECT_EQ(loadOnly.out, header);
    const Run badAudio = run({"--whisper-selftest", dir_.filePath("absent.wav")}, dir_.filePath("good"));
    EXPECT_EQ(badAudio.status, 2);
    EXPECT_TRUE(badAudio.out.startsWith(header + "FAIL ")) << badAudio.out.toStdString();
    // The header has five newlines, so a total of six means a single FAIL line follows it.
    EXPECT_EQ(badAudio.out.count('\n'), header.count('\n') + 1);

    // A damaged model is a clean failure, not a crash.
    const QString bad = test::writeTinyWhisperModel(dir_.filePath("bad"), test::TinyWeights::endAtOnce);
    QFile f(bad + "/ggml-model.bin");
    // The file keeps its name, so the model is still found and the failure comes while loading,
    // before "phase: warming".
    ASSERT_TRUE(f.resize(5000));
    const Run damaged = run({"--whisper-selftest", speech}, dir_.filePath("bad"));
    EXPECT_EQ(damaged.status, 2);
    EXPECT_TRUE(damaged.out.startsWith("modelFolder: " + bad + "\nphase: loadingModel\nFAIL failed(\"Could not load "))
        << damaged.out.toStdString();
    // QN_DATA_DIR points at qn, so a database opened by one of the five runs above would show up
    // here.
    EXPECT_FALSE(QFile::exists(dir_.filePath("qn/db.sqlite"))) << "the self-test touches no database";
}

}  // namespace
}  // namespace qn
