#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "ingest/ChildProcess.h"
#include "support/AwaitTask.h"

namespace qn {
namespace {

// A child starts in a folder of its own (removed after it) or the one it is given, never
// in the application's, and sees only the variables programs need and those passed on.
TEST(ChildProcessTest, RunsInItsOwnFolderWithAReducedEnvironment) {
    qputenv("PYTHONPATH", "/planted/modules");
    qputenv("UNZIP", "-o");
    qputenv("QN_TEST_PASSED_ON", "yes");
    const QStringList script{"-c", "pwd; env"};

    ChildResult r = test::awaitTask(runChild("/bin/sh", script, 10'000, CancelToken()));
    QStringList lines = QString::fromUtf8(r.out).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    const QString folder = lines.takeFirst();
    EXPECT_NE(folder, QDir::currentPath());
    EXPECT_TRUE(folder.startsWith(QDir::tempPath())) << folder.toStdString();
    EXPECT_FALSE(QDir(folder).exists()) << "the work folder was left";
    EXPECT_TRUE(lines.contains("PATH=" + qEnvironmentVariable("PATH")));
    for (const QString& line : lines) {
        EXPECT_FALSE(line.startsWith("PYTHONPATH=") || line.startsWith("UNZIP=") ||
                     line.startsWith("QN_TEST_PASSED_ON="))
            << line.toStdString();
    }

    QTemporaryDir given;
    ChildSetup setup;
    setup.workingDirectory = given.path();
    setup.passOn = {"QN_TEST_PASSED_ON"};
    r = test::awaitTask(runChild("/bin/sh", script, 10'000, CancelToken(), setup));
    lines = QString::fromUtf8(r.out).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first(), given.path());
    EXPECT_TRUE(lines.contains("QN_TEST_PASSED_ON=yes"));
    EXPECT_FALSE(lines.contains("PYTHONPATH=/planted/modules"));

    qunsetenv("PYTHONPATH");
    qunsetenv("UNZIP");
    qunsetenv("QN_TEST_PASSED_ON");
}

}  // namespace
}  // namespace qn
