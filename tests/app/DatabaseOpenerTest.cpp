// Opening the card database never throws committed changes away.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <unistd.h>

#include "app/store/DatabaseOpener.h"
#include "blocks/Ulid.h"
#include "core/Clock.h"
#include "store/AppDatabase.h"
#include "store/Sqlite.h"
#include "support/ReadBack.h"

namespace qn {
namespace {

// Exercises DatabaseOpener::open against files planted at a database path and beside it, mainly
// the -wal log and the -shm index. Most tests pass a callback in place of the real open, so they
// can throw on demand, count attempts and inspect the side files between them; the others let a
// real AppDatabase open run. Short marker texts are written first and read back later, which shows
// whether a file was kept, copied or removed. The fixture gives each test its own temporary
// directory.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // A fatal assertion leaves just this helper: the calling test is marked failed but carries on
    // without the file.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

CardRecord card(const QString& title) {
    CardRecord c;
    c.id = ULID::generate();
    c.folderID = "root";
    c.title = title;
    c.bodyJSON = "[]";
    c.createdAt = Clock::now();
    // Copied instead of reading the clock again, so both times are equal.
    c.updatedAt = c.createdAt;
    return c;
}

class DatabaseOpenerTest : public ::testing::Test {
protected:
    // Nothing exists at this path until a test puts it there. The side file names are made by
    // appending to it, as SQLite does.
    QString path() const { return dir_.filePath("db.sqlite"); }
    QTemporaryDir dir_;
};

TEST_F(DatabaseOpenerTest, RetriesWithoutTheSharedMemoryFileAndKeepsTheLog) {
    writeFile(path() + "-wal", "committed transactions");
    writeFile(path() + "-shm", "stale index");
    int attempts = 0;
    const auto db = DatabaseOpener::open(path(), [&](const QString&) -> std::shared_ptr<AppDatabase> {
        if (++attempts == 1) throw DatabaseError("disk I/O error");
        // Checked inside the second attempt, because what counts is the state of the side files at
        // the moment the database is opened again.
        EXPECT_FALSE(QFileInfo::exists(path() + "-shm"));
        EXPECT_EQ(test::readBack(path() + "-wal"), "committed transactions");
        // Null is handed back as the result and not taken for a failure, so no third attempt
        // follows.
        return nullptr;
    });
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(db, nullptr);
}

TEST_F(DatabaseOpenerTest, ASecondFailureKeepsADatedCopyOfTheLogAndSaysWhere) {
    writeFile(path() + "-wal", "committed transactions");
    int attempts = 0;
    try {
        DatabaseOpener::open(path(), [&](const QString&) -> std::shared_ptr<AppDatabase> {
            // Numbering the errors lets the test tell which attempt's message is the one reported.
            throw DatabaseError(QString("attempt %1 failed").arg(++attempts));
        });
        FAIL() << "no error";
    } catch (const DatabaseOpener::Error& e) {
        EXPECT_EQ(attempts, 2);
        // Only the start is compared, as the message goes on to name the kept copy.
        EXPECT_TRUE(e.message().startsWith("attempt 2 failed")) << e.message().toStdString();
        ASSERT_FALSE(e.keptLogPath().isEmpty());
        EXPECT_TRUE(e.keptLogPath().startsWith(path() + "-wal.kept-"));
        EXPECT_TRUE(e.message().contains(e.keptLogPath()));
        EXPECT_EQ(test::readBack(e.keptLogPath()), "committed transactions");
        EXPECT_EQ(test::readBack(path() + "-wal"), "committed transactions") << "the log itself stays where SQLite looks";
    }
    // A second failing start keeps another copy rather than overwriting the first.
    QStringList kept;
    for (int i = 0; i < 2; ++i) {
        try {
            // The log written above is still in place, so both of these starts have something to
            // copy.
            DatabaseOpener::open(path(), [](const QString&) -> std::shared_ptr<AppDatabase> { throw DatabaseError("no"); });
        } catch (const DatabaseOpener::Error& e) {
            kept.append(e.keptLogPath());
        }
    }
    // Fatal, because the next line indexes both entries.
    ASSERT_EQ(kept.size(), 2);
    EXPECT_NE(kept[0], kept[1]);
}

// Through a symbolic link, the side files handled are those beside the database file
// itself; files of those names beside the link, and a side file that is another name of
// some other file, are left as they are.
TEST_F(DatabaseOpenerTest, OnlyTheDatabasesOwnSideFilesAreHandled) {
    QDir().mkpath(dir_.filePath("real"));
    const QString real = dir_.filePath("real/db.sqlite");
    writeFile(real, "not a database yet");
    // From here path() is a symbolic link, while the database file itself lies in the folder real.
    ASSERT_TRUE(QFile::link(real, path()));
    writeFile(real + "-wal", "committed transactions");
    writeFile(real + "-shm", "stale index");
    writeFile(path() + "-wal", "beside the link");
    writeFile(path() + "-shm", "beside the link");
    try {
        DatabaseOpener::open(path(), [](const QString&) -> std::shared_ptr<AppDatabase> { throw DatabaseError("no"); });
        FAIL() << "no error";
    } catch (const DatabaseOpener::Error& e) {
        EXPECT_FALSE(QFileInfo::exists(real + "-shm"));
        EXPECT_TRUE(e.keptLogPath().startsWith(real + "-wal.kept-")) << e.keptLogPath().toStdString();
        EXPECT_TRUE(e.message().contains(real + "-wal")) << e.message().toStdString();
    }
    EXPECT_EQ(test::readBack(path() + "-wal"), "beside the link");
    EXPECT_EQ(test::readBack(path() + "-shm"), "beside the link");
    // The three are the link and the two files beside it. The listing does not descend into real,
    // so a kept copy placed next to the link would make it four.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::System).size(), 3);

    // An index that is another name of a file is not removed, a log of that kind not copied.
    const QString other = dir_.filePath("other");
    writeFile(other, "someone else's");
    // The old log has to go first, since a link cannot be created over an existing name.
    QFile::remove(real + "-wal");
    ASSERT_TRUE(QFile::link(other, real + "-wal"));  // a symbolic link
    // A hard link, unlike the symbolic one above. The name is free because the failed opening
    // before removed the index.
    ASSERT_EQ(::link(QFile::encodeName(other).constData(), QFile::encodeName(real + "-shm").constData()), 0);
    try {
        DatabaseOpener::open(path(), [](const QString&) -> std::shared_ptr<AppDatabase> { throw DatabaseError("no"); });
        FAIL() << "no error";
    } catch (const DatabaseOpener::Error& e) {
        // An empty path means that no copy was kept.
        EXPECT_TRUE(e.keptLogPath().isEmpty()) << e.keptLogPath().toStdString();
    }
    EXPECT_EQ(test::readBack(real + "-shm"), "someone else's");
    EXPECT_EQ(test::readBack(other), "someone else's");
}

TEST_F(DatabaseOpenerTest, WithoutALogTheErrorIsTheSecondAttempts) {
    try {
        int n = 0;
        DatabaseOpener::open(path(), [&](const QString&) -> std::shared_ptr<AppDatabase> {
            throw DatabaseError(QString("failure %1").arg(++n));
        });
        FAIL();
    } catch (const DatabaseOpener::Error& e) {
        // Compared in full, unlike the case with a log: with nothing kept, nothing is added to the
        // second error's text.
        EXPECT_EQ(e.message(), "failure 2");
        EXPECT_TRUE(e.keptLogPath().isEmpty());
    }
}

// A lock another program held past an attempt's wait is not tried again (the attempt
// waited already): its error is the answer, the side files untouched.
TEST_F(DatabaseOpenerTest, ALockHeldPastTheWaitIsNotTriedAgain) {
    int attempts = 0;
    try {
        DatabaseOpener::open(path(), [&](const QString&) -> std::shared_ptr<AppDatabase> {
            ++attempts;
            throw DatabaseOpenError("another program kept it locked", 5 /*SQLITE_BUSY*/, 5);
        });
        FAIL();
    } catch (const DatabaseOpener::Error& e) {
        EXPECT_EQ(e.message(), "another program kept it locked");
    }
    // One attempt, where the other failures in these tests lead to two.
    EXPECT_EQ(attempts, 1);
}

TEST_F(DatabaseOpenerTest, ADatabaseWithChangesOnlyInItsLogAndAGarbledIndexOpensWithThem) {
    QDir().mkpath(dir_.filePath("live"));
    const QString live = dir_.filePath("live/db.sqlite");
    const CardRecord saved = card("only in the log");
    {
        AppDatabase db(live);
        db.insertCard(saved);
        // Shows that the log holds something before it is copied; otherwise the test could pass
        // without recovering anything.
        ASSERT_GT(QFileInfo(live + "-wal").size(), 0);
        // A copy taken while the writer is still open: as after a crash.
        ASSERT_TRUE(QFile::copy(live, path()));
        // Copied inside the block because closing the last connection normally makes SQLite move
        // the log into the database and delete it.
        ASSERT_TRUE(QFile::copy(live + "-wal", path() + "-wal"));
    }
    // An index that does not describe the copied log. SQLite can rebuild the index from the log,
    // but not the log from the index.
    writeFile(path() + "-shm", QByteArray(32768, '\xA5'));
    // No callback here, so a real database is opened.
    const auto db = DatabaseOpener::open(path());
    ASSERT_TRUE(db);
    const auto found = db->fetchCard(saved.id);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->title, "only in the log");
}

TEST_F(DatabaseOpenerTest, AFolderInPlaceOfTheDatabaseFailsWithoutTouchingAnything) {
    // Creates a directory at the database path itself, so no attempt can succeed.
    QDir().mkpath(path());
    writeFile(path() + "-wal", "x");
    EXPECT_THROW(DatabaseOpener::open(path()), DatabaseOpener::Error);
    EXPECT_TRUE(QFileInfo(path()).isDir());
    EXPECT_EQ(test::readBack(path() + "-wal"), "x");
}

}  // namespace
}  // namespace qn
