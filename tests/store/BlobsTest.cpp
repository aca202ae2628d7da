// Content-addressed blob files.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <unistd.h>

#include "StoreTestSupport.h"
#include "store/Blobs.h"
#include "support/ReadBack.h"

namespace qn::test {
namespace {

TEST(Blobs, NamedByTheDigestOfTheirBytes) {
    QTemporaryDir dir;
    struct Case {
        QByteArray bytes;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {QByteArray("\x00\xff\x00", 3), nullptr},
    };
    for (const Case& c : cases) {
        const BlobRef ref = writeBlob(c.bytes, dir.filePath("blobs"));
        if (c.digest) {
            EXPECT_EQ(ref.sha256, QString::fromLatin1(c.digest));
        }
        EXPECT_TRUE(QRegularExpression("^[0-9a-f]{64}$").match(ref.sha256).hasMatch());
        EXPECT_EQ(ref.path, QDir(dir.filePath("blobs")).filePath(ref.sha256));
        EXPECT_EQ(QFileInfo(ref.path).fileName(), ref.sha256);
        EXPECT_EQ(test::readBack(ref.path), c.bytes);
    }
    EXPECT_EQ(QDir(dir.filePath("blobs")).entryList(QDir::Files).size(), 3);
}

TEST(Blobs, TheSameBytesAreWrittenOnceAndAnExistingFileIsTrusted) {
    QTemporaryDir dir;
    const QString blobs = dir.filePath("deep/er/blobs");  // missing parents are made
    const BlobRef first = writeBlob("payload", blobs);
    QFile file(first.path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-3);
    ASSERT_TRUE(file.setFileTime(old, QFileDevice::FileModificationTime));
    file.close();

    const BlobRef second = writeBlob("payload", blobs);
    EXPECT_EQ(second.path, first.path);
    EXPECT_EQ(second.sha256, first.sha256);
    EXPECT_EQ(QFileInfo(first.path).lastModified().toSecsSinceEpoch(), old.toSecsSinceEpoch());

    // A file already under the name is not read or compared.
    {
        QFile damaged(first.path);
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        damaged.write("damaged");
    }
    EXPECT_EQ(writeBlob("payload", blobs).path, first.path);
    EXPECT_EQ(test::readBack(first.path), QByteArray("damaged"));
}

TEST(Blobs, AFailedWriteLeavesNoFileUnderTheName) {
    QTemporaryDir dir;
    // The directory cannot be made: a file stands in its place.
    QFile blocker(dir.filePath("blobs"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_THROW(writeBlob("x", dir.filePath("blobs")), Error);

    // A write cut off half way (the child may not write files beyond 64 KiB).
    const qint64 size = 1 << 20;
    QByteArray bytes(size, 'b');
    for (qsizetype i = 0; i < bytes.size(); i += 4096) bytes[i] = static_cast<char>(i / 4096);
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    const QString target = dir.filePath("limited");
    QProcess child;
    child.start(QStringLiteral(QN_STORE_TEST_HELPER),
                {"blob", target, QString::number(64 * 1024), QString::number(size)});
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(child.exitCode(), 3) << child.readAllStandardError().toStdString();
    EXPECT_FALSE(QFileInfo::exists(QDir(target).filePath(digest)));
    EXPECT_TRUE(QDir(target).entryList(QDir::Files | QDir::Hidden).isEmpty());

    // Without the limit the same bytes land whole.
    const BlobRef ref = writeBlob(bytes, target);
    EXPECT_EQ(ref.sha256, digest);
    EXPECT_EQ(test::readBack(ref.path), bytes);
}

// A link planted where a blob goes is not a blob: it is replaced, its target untouched.
TEST(Blobs, ALinkInPlaceOfABlobIsReplacedNotFollowed) {
    QTemporaryDir dir;
    const QString outside = dir.filePath("outside");
    {
        QFile f(outside);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not the blob");
    }
    const QString blobs = dir.filePath("blobs");
    QDir().mkpath(blobs);
    const QByteArray bytes = "the blob";
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    const QString path = QDir(blobs).filePath(digest);
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(path).constData()), 0);
    const BlobRef ref = writeBlob(bytes, blobs);
    EXPECT_EQ(ref.path, path);
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_EQ(test::readBack(path), bytes);
    EXPECT_EQ(test::readBack(outside), "not the blob");
}

}  // namespace
}  // namespace qn::test
