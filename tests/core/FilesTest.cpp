// Files the program writes and reads for itself: never through a symbolic link, and
// private whatever the umask.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/Error.h"
#include "core/Files.h"
#include "support/ReadBack.h"

namespace qn {
namespace {

mode_t modeOf(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// The process umask for one scope.
class Umask {
public:
    explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
    ~Umask() { ::umask(saved_); }

private:
    mode_t saved_;
};

TEST(Files, AnAtomicWriteReplacesALinkAndNeverWritesThroughIt) {
    QTemporaryDir dir;
    const QString target = dir.filePath("outside.txt");
    const QString path = dir.filePath("data/spells/auto/card-x.toml");
    writeFileAtomically(target, "the target's own bytes");
    ASSERT_TRUE(QDir().mkpath(dir.filePath("data/spells/auto")));
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0);

    EXPECT_EQ(readRegularFile(path, 1000), std::nullopt) << "a link reads as no file";
    writeFileAtomically(path, "mine");
    EXPECT_EQ(test::readBack(target), "the target's own bytes");
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_EQ(readRegularFile(path, 1000), QByteArray("mine"));
    // A dangling link is replaced the same way.
    const QString dangling = dir.filePath("dangling.toml");
    ASSERT_EQ(::symlink(QFile::encodeName(dir.filePath("nowhere/x")).constData(), QFile::encodeName(dangling).constData()),
              0);
    writeFileAtomically(dangling, "new");
    EXPECT_FALSE(QFileInfo(dangling).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("nowhere")));
}

// A write that fails half-way (here: the file-size limit) or cannot take the place of
// what stands at the path leaves the old file as it was and no temporary behind.
TEST(Files, AFailedAtomicWriteLeavesTheOldFileAndNoTemporary) {
    QTemporaryDir dir;
    const QString path = dir.filePath("notes.json");
    writeFileAtomically(path, "old contents");
    {
        struct rlimit saved {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
        struct rlimit small = saved;
        small.rlim_cur = 64;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        bool threw = false;
        try {
            writeFileAtomically(path, QByteArray(4096, 'x'));
        } catch (const Error&) {
            threw = true;
        }
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, previousHandler);
        EXPECT_TRUE(threw);
    }
    EXPECT_EQ(test::readBack(path), "old contents");

    const QString folderInTheWay = dir.filePath("taken");
    ASSERT_TRUE(QDir().mkpath(folderInTheWay + QStringLiteral("/inside")));
    EXPECT_THROW(writeFileAtomically(folderInTheWay, "bytes"), Error);
    EXPECT_TRUE(QFileInfo(folderInTheWay).isDir());

    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({QStringLiteral("notes.json"), QStringLiteral("taken")}));
}

// A set of files (an export) replaces nothing until every file is written and synced; one
// that fails half-way (here: the file-size limit on its second file) leaves the user's
// files as they were, no temporary file, and none of the folders it made.
TEST(Files, AFileSetReplacesNothingUntilAllIsWrittenAndRemovesWhatItMade) {
    QTemporaryDir dir;
    const QDir root(dir.path());
    const auto everything = [&](const QString& folder) {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    };
    writeFileAtomically(root.filePath("keep/a.txt"), "old a");
    const auto perms = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

    {
        AtomicFileSet set(root.filePath("new/deep"), perms, AtomicFileSet::Folders::userUmask);
        set.add("a.txt", "new a");
        set.add("b.txt", "new b");
        EXPECT_FALSE(QFileInfo::exists(root.filePath("new/deep/a.txt"))) << "named before the commit";
        set.commit();
    }
    EXPECT_EQ(test::readBack(root.filePath("new/deep/a.txt")), "new a");
    EXPECT_EQ(everything(root.filePath("new/deep")), QStringList({"a.txt", "b.txt"}));

    const auto failingSecondFile = [&](const QString& folder) {
        struct rlimit saved {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        small.rlim_cur = 64;
        bool threw = false;
        try {
            AtomicFileSet set(folder, perms, AtomicFileSet::Folders::userUmask);
            set.add("a.txt", "new a");
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
            set.add("b.txt", QByteArray(4096, 'b'));
            set.commit();
        } catch (const Error&) {
            threw = true;
        }
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, previousHandler);
        EXPECT_TRUE(threw) << folder.toStdString();
    };
    failingSecondFile(root.filePath("made/for/it"));
    EXPECT_FALSE(QFileInfo::exists(root.filePath("made"))) << "a folder the failed set made stays";
    failingSecondFile(root.filePath("keep"));
    EXPECT_EQ(test::readBack(root.filePath("keep/a.txt")), "old a");
    EXPECT_EQ(everything(root.filePath("keep")), QStringList({"a.txt"}));
}

TEST(Files, WrittenFilesAndFoldersArePrivateWhateverTheUmask) {
    QTemporaryDir dir;
    Umask open(0);
    const QString path = dir.filePath("a/b/file");
    writeFileAtomically(path, "x");
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(dir.filePath("a")), 0700u);
    EXPECT_EQ(modeOf(dir.filePath("a/b")), 0700u);
    writeFileAtomically(path, "y", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    EXPECT_EQ(modeOf(path), 0640u);
    appendPrivateLogLine(dir.filePath("logs/x.log"), "line");
    EXPECT_EQ(modeOf(dir.filePath("logs")), 0700u);
    EXPECT_EQ(modeOf(dir.filePath("logs/x.log")), 0600u);
    // No temporary file is left behind.
    EXPECT_EQ(QDir(dir.filePath("a/b")).entryList(QDir::Files | QDir::Hidden), QStringList{"file"});
}

TEST(Files, ReadingTakesOnlyRegularFilesWithinTheLimit) {
    QTemporaryDir dir;
    writeFileAtomically(dir.filePath("small"), "12345");
    EXPECT_EQ(readRegularFile(dir.filePath("small"), 5), QByteArray("12345"));
    EXPECT_EQ(readRegularFile(dir.filePath("small"), 4), std::nullopt);
    EXPECT_EQ(readRegularFile(dir.filePath("missing"), 5), std::nullopt);
    EXPECT_EQ(readRegularFile(dir.path(), 5), std::nullopt);
    const QString fifo = dir.filePath("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(readRegularFile(fifo, 5), std::nullopt) << "a pipe is not waited on";
}

// The files the user picks: a link is followed to what it names, and only a regular
// file within its kind's bound is read; anything else is refused at once, in words a
// user can act on (a FIFO with no writer is never waited on, a device never read).
TEST(Files, TheUsersFilesAreReadOnlyWhenRegularAndWithinTheirBound) {
    QTemporaryDir dir;
    constexpr UserFileKind kSmall{"a note", 5 * kMiB};
    writeFileAtomically(dir.filePath("note.md"), "words");
    ASSERT_TRUE(QFile::link(dir.filePath("note.md"), dir.filePath("link.md")));
    ASSERT_TRUE(QFile::link("/dev/zero", dir.filePath("zero.md")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("fifo.md")).constData(), 0600), 0);
    QDir().mkpath(dir.filePath("folder.md"));
    for (const auto& [name, size] : {std::pair{"exact.md", 5 * kMiB}, std::pair{"big.md", 5 * kMiB + 1}}) {
        QFile sparse(dir.filePath(name));
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly) && sparse.resize(size));
    }

    EXPECT_EQ(readUserFile(dir.filePath("note.md"), kSmall), "words");
    EXPECT_EQ(readUserFile(dir.filePath("link.md"), kSmall), "words");
    EXPECT_EQ(readUserFile(dir.filePath("exact.md"), kSmall).size(), 5 * kMiB);
    const struct {
        const char* name;
        const char* message;
    } refused[] = {
        {"fifo.md", "fifo.md is not a regular file"},
        {"zero.md", "zero.md is not a regular file"},
        {"folder.md", "folder.md is not a regular file"},
        {"big.md", "big.md is too large: a note may be at most 5 MB"},
        {"missing.md", "Couldn't read missing.md: No such file or directory"},
    };
    for (const auto& c : refused) {
        try {
            (void)readUserFile(dir.filePath(c.name), kSmall);
            ADD_FAILURE() << c.name << " was read";
        } catch (const UserFileError& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }

    // What a reader that takes a name opens is the file that was checked, even once
    // another file stands at the path.
    const UserFile opened(dir.filePath("note.md"), kSmall);
    writeFileAtomically(dir.filePath("note.md"), "replaced");
    QFile byName(opened.openName());
    ASSERT_TRUE(byName.open(QIODevice::ReadOnly));
    EXPECT_EQ(byName.readAll(), "words");
    EXPECT_EQ(opened.readAll(), "words");
}

}  // namespace
}  // namespace qn
