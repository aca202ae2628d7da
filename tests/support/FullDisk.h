#pragma once

// A real file system that runs out of space: a small tmpfs mounted in a private mount
// namespace, for the cases about what the program does when a write meets ENOSPC. A mount
// namespace belongs to a whole process, and a test process has threads, so the case runs
// again in a child process: `unshare --mount` mounts the tmpfs there (nobody else sees it)
// and starts this test binary on that one case, which finds the mount (QN_TEST_SMALL_TMPFS)
// and runs for real; the parent case passes or fails with the child. Where no mount can be
// made (not root, no unshare), the case is skipped and says why.
//
//   TEST_F(Suite, Case) {
//       QN_ON_SMALL_TMPFS(disk);  // from here on, in the child: `disk` is the tmpfs's folder
//       ...
//       test::fillUp(disk);
//   }

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace qn::test {

inline constexpr const char* kSmallTmpfsVariable = "QN_TEST_SMALL_TMPFS";

struct SmallTmpfs {
    enum class Where { child, parentDone, cannotMount } where = Where::parentDone;
    QString path;    // the tmpfs, in the child
    QString reason;  // why no mount could be made
};

// In the child: the folder the tmpfs is mounted on. In the parent: runs the current case in
// a child over a fresh tmpfs of `size` ("1m") and reports its failure.
inline SmallTmpfs enterSmallTmpfs(const char* size = "1m") {
    if (const QByteArray mounted = qgetenv(kSmallTmpfsVariable); !mounted.isEmpty()) {
        return {SmallTmpfs::Where::child, QString::fromLocal8Bit(mounted), {}};
    }
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty()) return {SmallTmpfs::Where::cannotMount, {}, QStringLiteral("no unshare program")};
    static QTemporaryDir mountPoint;
    const QString options = QStringLiteral("size=") + QString::fromLatin1(size);
    const QString mountThenRun =
        QStringLiteral("mount -t tmpfs -o \"$1\" tmpfs \"$0\" || exit 97; shift; exec \"$@\"");
    const auto run = [&](const QStringList& command, QByteArray& output) {
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        QStringList arguments{QStringLiteral("--mount"), QStringLiteral("--propagation"),
                              QStringLiteral("private"), QStringLiteral("sh"),
                              QStringLiteral("-c"),      mountThenRun,
                              mountPoint.path(),         options};
        child.start(unshare, arguments + command);
        child.waitForFinished(-1);
        output = child.readAll();
        return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    };
    QByteArray output;
    if (!mountPoint.isValid() || run({QStringLiteral("true")}, output) != 0) {
        return {
            SmallTmpfs::Where::cannotMount,
            {},
            QStringLiteral("a tmpfs cannot be mounted in a private mount namespace here (root is needed): ") +
                QString::fromLocal8Bit(output).trimmed()};
    }
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString filter =
        QStringLiteral("--gtest_filter=%1.%2")
            .arg(QString::fromUtf8(info->test_suite_name()), QString::fromUtf8(info->name()));
    qputenv(kSmallTmpfsVariable, QFile::encodeName(mountPoint.path()));
    const int status = run({QCoreApplication::applicationFilePath(), filter}, output);
    qunsetenv(kSmallTmpfsVariable);
    const bool ran = output.contains("[  PASSED  ] 1 test") || output.contains("[  SKIPPED ] 1 test");
    EXPECT_TRUE(status == 0 && ran) << "the case on a small tmpfs (exit " << status << "):\n"
                                    << output.toStdString();
    return {SmallTmpfs::Where::parentDone, {}, {}};
}

// Writes into `folder` until its file system is full to the last byte, but for `room`
// bytes left free (a file of that size written first, removed at the end).
inline void fillUp(const QString& folder, qint64 room = 0) {
    const QByteArray spare = QFile::encodeName(QDir(folder).filePath(QStringLiteral("spare")));
    if (room > 0) {
        const int fd = ::open(spare.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const QByteArray bytes(room, 's');
        ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
        ::close(fd);
    }
    const int fd = ::open(QFile::encodeName(QDir(folder).filePath(QStringLiteral("filler"))).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const QByteArray chunk(64 * 1024, 'f');
    for (qsizetype piece = chunk.size(); piece > 0; piece /= 2) {
        while (::write(fd, chunk.constData(), size_t(piece)) > 0) {
        }
        ASSERT_EQ(errno, ENOSPC);
    }
    ::close(fd);
    if (room > 0) ::unlink(spare.constData());
}

}  // namespace qn::test

// Runs the rest of the case in a child process over a small tmpfs (see above), naming its
// folder `disk` there; in the parent the case ends here, with the child's outcome.
#define QN_ON_SMALL_TMPFS(disk)                                                 \
    const ::qn::test::SmallTmpfs disk##Mount = ::qn::test::enterSmallTmpfs();   \
    if (disk##Mount.where == ::qn::test::SmallTmpfs::Where::cannotMount) {      \
        GTEST_SKIP() << disk##Mount.reason.toStdString();                       \
    }                                                                           \
    if (disk##Mount.where == ::qn::test::SmallTmpfs::Where::parentDone) return; \
    const QString disk = disk##Mount.path
