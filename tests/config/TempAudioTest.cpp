// The temporary copies of audio that transcribers read: removed with their holder, by the
// program's end whatever way it goes, and, should a run have been killed, at the next
// start; never while a running program (this one or another instance) still uses one.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "config/TempAudio.h"
#include "core/Files.h"
#include "core/ProgramEnd.h"
#include "support/Restore.h"

namespace qn {
namespace {

class TempAudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(runtime_.isValid());
        QFile::setPermissions(runtime_.path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QString folder() const { return runtime_.filePath("orvex-note-audio"); }
    QStringList wavs() const { return QDir(folder()).entryList({"*.wav"}, QDir::Files); }
    // A file as an earlier run left it: nobody holds it.
    QString leftBehind(const QString& name) const {
        const QString path = QDir(folder()).filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("RIFF");
        return path;
    }

    QTemporaryDir runtime_;
    test::ScopedEnv env_{"XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path())};
};

TEST_F(TempAudioTest, TheSweepRemovesOnlyWhatNoRunningProgramHolds) {
    TempAudio mine = TempAudio::create();
    mine.append(QByteArray("RIFF mine"));
    EXPECT_TRUE(QFileInfo(mine.path()).fileName().startsWith("audio-"));
    EXPECT_FALSE(QFileInfo(mine.path()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther));
    // Another instance's file: held by its own open file, as that instance's TempAudio holds it.
    const QString theirs = leftBehind("audio-theirs.wav");
    const int theirFd = ::open(QFile::encodeName(theirs).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(theirFd, 0);
    ASSERT_EQ(lockWholeFile(theirFd, F_WRLCK), FileLock::taken);
    // A killed run's copy, and one named as earlier versions named them.
    const QString killed = leftBehind("audio-killed.wav");
    const QString older = leftBehind("0F8E3C1A-7B2D-4C5E-9A6F-1B2C3D4E5F60.wav");
    const QString other = leftBehind("notes.txt");

    EXPECT_EQ(removeStaleTempAudio(), 2);
    EXPECT_TRUE(QFile::exists(mine.path())) << "a file this program uses stays";
    EXPECT_EQ(QFile(mine.path()).size(), 9);
    EXPECT_TRUE(QFile::exists(theirs)) << "a file another instance uses stays";
    EXPECT_FALSE(QFile::exists(killed));
    EXPECT_FALSE(QFile::exists(older));
    EXPECT_TRUE(QFile::exists(other)) << "only audio copies are swept";

    // Once the other instance has ended (its locks go with its files), its copy goes too.
    ::close(theirFd);
    EXPECT_EQ(removeStaleTempAudio(), 1);
    EXPECT_FALSE(QFile::exists(theirs));
    const QString path = mine.path();
    mine = TempAudio();
    EXPECT_FALSE(QFile::exists(path)) << "the holder's end removes its file";
    EXPECT_EQ(wavs(), QStringList());
}

// The program ends without taking its objects apart (a coroutine waiting for a
// transcription is never resumed): its last step removes the copies still in use.
TEST_F(TempAudioTest, TheProgramsEndRemovesTheCopiesStillInUse) {
    EXPECT_EXIT(
        {
            TempAudio copy = TempAudio::create();
            copy.append(QByteArray(1 << 20, 'a'));
            ProgramEnd::exit(QFile::exists(copy.path()) ? 7 : 1);
        },
        ::testing::ExitedWithCode(7), "");
    EXPECT_EQ(wavs(), QStringList());
}

}  // namespace
}  // namespace qn
