#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <atomic>
#include <memory>
#include <thread>

#include "SpeechTestKit.h"
#include "audio/WavFile.h"
#include "core/LoadableModule.h"
#include "speech/SpeechTranscriber.h"
#include "support/AwaitTask.h"

namespace qn {
namespace {

using test::awaitTask;

class SpeechTranscriberTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir;
        ASSERT_TRUE(test::speakToWav("hello world this is a test", path("hello.wav"), 44100, 2));
        ASSERT_TRUE(test::silenceWav(path("silence.wav"), 3));
    }
    static void TearDownTestSuite() { delete dir_; }
    static QString path(const QString& name) { return dir_->path() + "/" + name; }
    static QTemporaryDir* dir_;
};
QTemporaryDir* SpeechTranscriberTest::dir_ = nullptr;

// English locales have a recogniser, and so do the C and POSIX locales (the default of
// containers and minimal installs), which read as English.
TEST_F(SpeechTranscriberTest, OnlyEnglishLocalesHaveARecogniser) {
    for (const char* name : {"en_US", "en_GB", "C", "POSIX"}) {
        EXPECT_TRUE(SpeechTranscriber::isAvailable(QLocale(name))) << name;
        EXPECT_NO_THROW(SpeechTranscriber{QLocale(name)}) << name;
    }
    EXPECT_TRUE(SpeechTranscriber::isAvailable(QLocale::c()));
    for (const char* name : {"fr_FR", "de_DE", "ja_JP"}) {
        SCOPED_TRACE(name);
        try {
            SpeechTranscriber t{QLocale(name)};
            ADD_FAILURE() << "created";
        } catch (const SpeechError& e) {
            EXPECT_EQ(e.kind(), SpeechError::Kind::unavailable);
            EXPECT_EQ(e.message(), "Speech recognition unavailable for this locale.");
        }
    }
}

TEST_F(SpeechTranscriberTest, TurnsSpeechIntoItsWordsAndSilenceIntoNothing) {
    SpeechTranscriber t{QLocale("en_US")};
    const QString text = awaitTask(t.transcribe(path("hello.wav")), 60000);
    // The opening words vary with the recogniser's state ("hello world" or "but oh well").
    EXPECT_TRUE(text.contains("is a test")) << text.toStdString();
    EXPECT_EQ(awaitTask(t.transcribe(path("silence.wav")), 60000), "");
    EXPECT_THROW(awaitTask(t.transcribe(path("absent.wav"))), WavError);
}

// Without its module the recogniser fails the call with the reason; nothing crashes,
// and the module is looked for again on the next call. The process has one decoder,
// which once loaded stays: this suite needs a process whose decoder is not loaded yet,
// so it is a suite of its own (each suite runs in a process of its own under ctest) and
// holds no case that transcribes first.
class SpeechTranscriberFirstUseTest : public SpeechTranscriberTest {};

TEST_F(SpeechTranscriberFirstUseTest, WithoutItsModuleTranscriptionSaysWhy) {
    SpeechTranscriber t{QLocale("en_US")};
    const QString missing = path("no-modules");
    modules::setDirectoryForTesting(missing);
    try {
        awaitTask(t.transcribe(path("hello.wav")), 60000);
        ADD_FAILURE() << "transcribed";
    } catch (const ModuleUnavailableError& e) {
        EXPECT_EQ(e.message(),
                  "Speech recognition is unavailable: its module libqn-sphinx.so was not found in " + missing + ".");
    }
    modules::setDirectoryForTesting(QString());
    EXPECT_TRUE(awaitTask(t.transcribe(path("hello.wav")), 60000).contains("is a test"));
}

TEST_F(SpeechTranscriberTest, AsksForPermissionOnEveryCall) {
    int asked = 0;
    bool allowed = true;
    SpeechTranscriber::Options options;
    options.authorize = [&] {
        ++asked;
        return allowed;
    };
    SpeechTranscriber t(QLocale("en_US"), options);
    EXPECT_EQ(awaitTask(t.transcribe(path("silence.wav")), 60000), "");
    allowed = false;  // revoked in between
    try {
        awaitTask(t.transcribe(path("hello.wav")));
        ADD_FAILURE() << "transcribed";
    } catch (const SpeechError& e) {
        EXPECT_EQ(e.kind(), SpeechError::Kind::permissionDenied);
        EXPECT_EQ(e.message(), "Speech recognition permission denied.");
    }
    EXPECT_EQ(asked, 2);
}

TEST_F(SpeechTranscriberTest, IdleTimerEndsAStalledRecognitionWithTheLatestText) {
    // The recogniser stalls before its third block; the call ends through the idle timer
    // with what the first two blocks gave, and the final result that comes once the
    // recogniser moves again is ignored.
    std::atomic<bool> release{false};
    std::atomic<int> blocks{0};
    SpeechTranscriber::Options options;
    options.idleMs = 2000;  // well above one block's decoding time under the sanitizers and load
    options.beforeBlock = [&](int block) {
        blocks = block + 1;
        if (block == 2) {
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    SpeechTranscriber t(QLocale("en_US"), options);
    // The bound only catches a call that never ends: that it ended through the idle timer
    // is what the blocks heard and the text say.
    const QString text = awaitTask(t.transcribe(path("hello.wav")), 60000);
    EXPECT_LE(blocks.load(), 3);  // it ended while the recogniser was held, never later
    EXPECT_FALSE(text.contains("test")) << text.toStdString();
    release = true;

    // The recogniser is free again for the next call, which hears the whole sentence. Its
    // reading of the opening words depends on what the recogniser decoded before ("hello
    // world" or "but oh well"); the end of the sentence is stable.
    SpeechTranscriber again{QLocale("en_US")};
    const QString full = awaitTask(again.transcribe(path("hello.wav")), 60000);
    EXPECT_TRUE(full.contains("is a test")) << full.toStdString();
}

TEST_F(SpeechTranscriberTest, CancellingEndsTheCall) {
    CancelToken cancel;
    // Held by the hook itself: the recogniser's thread can still be in it after the test
    // has returned.
    auto release = std::make_shared<std::atomic<bool>>(false);
    SpeechTranscriber::Options options;
    options.beforeBlock = [cancel, release](int) mutable {
        cancel.cancel();
        while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    SpeechTranscriber t(QLocale("en_US"), options);
    EXPECT_THROW(awaitTask(t.transcribe(path("hello.wav"), cancel), 10000), CancelledError);
    *release = true;
}

}  // namespace
}  // namespace qn
