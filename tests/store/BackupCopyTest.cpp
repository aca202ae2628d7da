// The notebook's copy through SQLite's online backup (AppDatabase::backupTo).

#include <QDir>
#include <QFile>
#include <sys/stat.h>
#include <unistd.h>

#include "StoreTestSupport.h"

namespace qn {
namespace {

using test::makeCard;
using test::StoreTest;

// A file SQLite would open beside the copy (its journal) that is not the copy's own is
// refused before anything is opened, with the file named and why, and left as it is: a
// named pipe would hold the open, a link would be written through. No copy is left
// behind; once the file is gone the copy is made.
TEST_F(StoreTest, ACopyRefusesASideFilePlantedBesideIt) {
    db_->insertCard(makeCard("c1"));
    const QString target = dir_.filePath(QStringLiteral("copy.sqlite"));
    const QString text = dir_.filePath(QStringLiteral("notes.txt"));
    const QByteArray words = "the user's own words\n";
    {
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(words);
    }
    enum class Kind { namedPipe, symbolicLink };
    struct Case {
        const char* suffix;
        Kind kind;
        const char* why;
    };
    const Case cases[] = {
        {"-journal", Kind::namedPipe, "is not a regular file"},
        {"-journal", Kind::symbolicLink, "is a symbolic link"},
        {"-wal", Kind::symbolicLink, "is a symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.suffix) + (c.kind == Kind::namedPipe ? " named pipe" : " symbolic link"));
        const QString side = target + QString::fromLatin1(c.suffix);
        const QByteArray sideName = QFile::encodeName(side);
        if (c.kind == Kind::namedPipe) {
            ASSERT_EQ(::mkfifo(sideName.constData(), 0600), 0);
        } else {
            ASSERT_EQ(::symlink(QFile::encodeName(text).constData(), sideName.constData()), 0);
        }
        const test::PlantedFile planted(side);

        test::expectSideFileRefused<DatabaseError>([&] { db_->backupTo(target); }, side, c.why);

        planted.expectUnchanged();
        EXPECT_FALSE(QFile::exists(target));
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), words);
        ASSERT_EQ(::unlink(sideName.constData()), 0);
    }

    db_->backupTo(target);
    AppDatabase copy(target);
    EXPECT_TRUE(copy.fetchCard("c1").has_value());
}

}  // namespace
}  // namespace qn
