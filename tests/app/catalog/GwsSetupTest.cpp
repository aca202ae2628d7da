/*
 * Checks the helpers behind the Google Workspace setup: reading the sign-in status text, preparing
 * the folder for the client secret, and running a child process. The process tests write small
 * shell scripts into a temporary directory and really run them through spawnProcess, so they need
 * /bin/sh. A missing program, a time limit and a cancel all come back as an unsuccessful result
 * with empty output, whereas a script that exits with an error keeps what it printed.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include "app/catalog/GwsSetup.h"
#include "support/AwaitTask.h"

namespace qn {
namespace {

TEST(GwsAuthStatusTest, ReadsTheStatusObject) {
    const QString notIn = gwsNotSignedInText();
    // Lines before the JSON object are skipped, but its brace must open the output or a line, and
    // nothing may follow the object. Only the exact lower-case none means signed out. A method
    // that is absent or not a string does too, while an absent or non-string user only changes the
    // name shown to "signed in".
    const struct {
        const char* name;
        QString output;
        bool signedIn;
        QString detail;
    } cases[] = {
        {"object", R"({"auth_method":"oauth","user":"me@example.org"})", true, "Signed in as me@example.org"},
        {"warning line first", "Warning: keyring locked\n{\n  \"auth_method\": \"oauth\",\n  \"user\": \"a@b.c\"\n}", true,
         "Signed in as a@b.c"},
        {"none", R"({"auth_method":"none","user":"x"})", false, notIn},
        {"None capitalised counts", R"({"auth_method":"None"})", true, "Signed in as signed in"},
        {"user not a string", R"({"auth_method":"oauth","user":42})", true, "Signed in as signed in"},
        {"method not a string", R"({"auth_method":1,"user":"x"})", false, notIn},
        {"no method", R"({"user":"x"})", false, notIn},
        {"trailing text", "{\"auth_method\":\"oauth\"}\ndone.", false, notIn},
        {"array", R"([{"auth_method":"oauth"}])", false, notIn},
        {"leading space", R"( {"auth_method":"oauth"})", false, notIn},
        {"empty", "", false, notIn},
        {"plain text", "not logged in", false, notIn},
    };
    for (const auto& c : cases) {
        const GwsAuthStatus status = readGwsAuthStatus(c.output);
        EXPECT_EQ(status.signedIn, c.signedIn) << c.name;
        EXPECT_EQ(status.detail, c.detail) << c.name;
    }
}

TEST(GwsSetupTest, ConfigDirIsOwnerOnlyAndRecordIsFixed) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ensureGwsConfigDir(home.path());
    const QFileInfo dir(home.path() + "/.config/gws");
    ASSERT_TRUE(dir.isDir());
    // Qt keeps each class of user in its own hex digit, 0x0070 for group and 0x0007 for others, so
    // the mask is hexadecimal and not octal as in chmod.
    EXPECT_EQ(dir.permissions() & 0x0077, QFileDevice::Permissions());  // nothing for group or others
    EXPECT_EQ(gwsClientSecretPath(home.path()), home.path() + "/.config/gws/client_secret.json");
    const MCPServerConfig server = googleWorkspaceServer();
    EXPECT_EQ(server, (MCPServerConfig{"Google Workspace", "stdio", {"npx", "-y", "gws-mcp-server"}, {}}));
}

class SpawnProcessTest : public ::testing::Test {
protected:
    QTemporaryDir dir;

    // Writes an executable script and returns its path. The file is closed before it is run, since
    // Linux refuses to execute a file that is still open for writing.
    QString script(const QString& name, const QByteArray& body) {
        const QString path = dir.path() + "/" + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + body);
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    }
};

TEST_F(SpawnProcessTest, MergesOutputTrimsAndReportsStatus) {
    const SpawnResult ok = test::awaitTask(spawnProcess(script("a", "echo ' out'; echo 'err ' >&2; echo; exit 0\n"), {}));
    EXPECT_TRUE(ok.succeeded);
    // Both streams land in one text. Only its ends are trimmed: the space before out, the one
    // after err and the empty last line go, while the break between the lines stays.
    EXPECT_EQ(ok.output, QStringLiteral("out\nerr"));
    // The argument with a space arrives whole as $1, so no shell splits the arguments on the way.
    const SpawnResult failed = test::awaitTask(spawnProcess(script("b", "echo \"$1-$2\"; exit 3\n"), {"x y", "z"}));
    EXPECT_FALSE(failed.succeeded);
    EXPECT_EQ(failed.output, QStringLiteral("x y-z"));
    // Octal 377 is the byte 0xFF, which is never valid UTF-8. The whole output is then dropped,
    // the readable "ok" included, but success still follows the exit status.
    const SpawnResult invalid = test::awaitTask(spawnProcess(script("c", "printf 'ok\\377'\n"), {}));
    EXPECT_TRUE(invalid.succeeded);
    EXPECT_EQ(invalid.output, QString());
    const SpawnResult missing = test::awaitTask(spawnProcess(dir.path() + "/nope", {}));
    EXPECT_FALSE(missing.succeeded);
    EXPECT_EQ(missing.output, QString());
}

TEST_F(SpawnProcessTest, ChildGetsTheCuratedPathAndNullInput) {
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", dir.path().toUtf8());
    const SpawnResult r = test::awaitTask(spawnProcess(script("p", "echo \"$PATH\"; cat; echo end\n"), {}));
    // PATH is put back before the checks, so a failing one cannot leave the changed value behind
    // for later tests.
    qputenv("PATH", oldPath);
    EXPECT_TRUE(r.succeeded);
    EXPECT_TRUE(r.output.startsWith("/usr/local/bin") || r.output.startsWith("/usr/bin") || r.output.startsWith("/bin"))
        << r.output.toStdString();
    // The inherited directory is kept between other entries, after a system one. The script ends
    // at all because cat reads end of input at once.
    EXPECT_TRUE(r.output.contains(":" + dir.path() + ":")) << r.output.toStdString();
    EXPECT_TRUE(r.output.endsWith("end"));
}

TEST_F(SpawnProcessTest, HangIsKilledAfterTheLimitAndCancelEndsTheChild) {
    // exec replaces the shell with sleep, so the process that was started is the one that hangs,
    // and killing it leaves no child holding the output pipe.
    const QString hang = script("h", "echo started; exec sleep 30\n");
    const SpawnResult timedOut = test::awaitTask(spawnProcess(hang, {}, 300), 5000);
    EXPECT_FALSE(timedOut.succeeded);
    EXPECT_EQ(timedOut.output, QString());

    CancelToken cancel;
    // The timer needs a running event loop, which awaiting the task provides. Here the normal time
    // limit applies, so it is the cancel that should end the child within the wait.
    QTimer::singleShot(100, [&] { cancel.cancel(); });
    const SpawnResult cancelled = test::awaitTask(spawnProcess(hang, {}, kSpawnTimeLimitMs, cancel), 5000);
    EXPECT_FALSE(cancelled.succeeded);
    EXPECT_EQ(cancelled.output, QString());
}

}  // namespace
}  // namespace qn
