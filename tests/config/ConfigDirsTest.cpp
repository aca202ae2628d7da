/*
 * Checks where the configuration and data directories resolve to, and what asking for them does on
 * disk. Both paths are worked out from environment variables at each call, so the tests steer them
 * through an EnvGuard and a temporary home. An access may also rename a directory left under one
 * of two older names, and marker files show which one ended up where. An override variable for the
 * data directory skips those moves and creates its directory instead. Since a call can change the
 * disk, the order of setup and access matters in these tests.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "config/Config.h"
#include "config/ConfigTestSupport.h"

namespace qn {
namespace {

using test::EnvGuard;

void writeMarker(const QString& dir, const QByteArray& content) {
    // A failed ASSERT leaves only this helper, not the test that called it; the test goes on with
    // a failure recorded. The file is flushed and closed when f goes out of scope.
    ASSERT_TRUE(QDir().mkpath(dir));
    QFile f(dir + "/marker");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// The marker left in a directory, "" when the directory has none, or "-" when the
// directory does not exist.
QByteArray markerOf(const QString& dir) {
    if (!QFileInfo::exists(dir)) return "-";
    QFile f(dir + "/marker");
    if (!f.open(QIODevice::ReadOnly)) return "";
    return f.readAll();
}

// Every test gets its own home and XDG data home, set through the environment.
class ConfigDirs : public ::testing::Test {
protected:
    // The override is cleared because a value from the developer's own shell would take precedence
    // over the data home set here. If an ASSERT fails in SetUp, the test body doesn't run.
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        home = tmp.path() + "/home";
        ASSERT_TRUE(QDir().mkpath(home));
        env.set("HOME", QFile::encodeName(home));
        env.set("XDG_DATA_HOME", QFile::encodeName(home + "/.local/share"));
        env.unset("QN_DATA_DIR");
    }
    QTemporaryDir tmp;
    QString home;
    // Declared last, so it is destroyed first: the variables are restored before the temporary
    // directory they point into is removed.
    EnvGuard env;
};

// SetUp creates only the bare home, so any directory found below it would have come from these two
// calls.
TEST_F(ConfigDirs, ResolveToTheirDefaultsWithoutCreatingAnything) {
    EXPECT_EQ(Config::configDir(), home + "/.config/orvex-note");
    EXPECT_EQ(Config::dataDir(), home + "/.local/share/orvex-note");
    EXPECT_FALSE(QFileInfo::exists(home + "/.config/orvex-note"));
    EXPECT_FALSE(QFileInfo::exists(home + "/.local/share/orvex-note"));
}

TEST_F(ConfigDirs, FollowTheEnvironmentOnEveryCall) {
    EXPECT_EQ(Config::configDir(), home + "/.config/orvex-note");
    // This directory is never created; the paths follow from the variables alone. With
    // XDG_DATA_HOME unset, the data directory falls back to .local/share under the new home.
    const QString other = tmp.path() + "/other";
    env.set("HOME", QFile::encodeName(other));
    env.unset("XDG_DATA_HOME");
    EXPECT_EQ(Config::configDir(), other + "/.config/orvex-note");
    EXPECT_EQ(Config::dataDir(), other + "/.local/share/orvex-note");
    env.set("XDG_DATA_HOME", QFile::encodeName(tmp.path() + "/xdg"));
    EXPECT_EQ(Config::dataDir(), tmp.path() + "/xdg/orvex-note");
    // A relative XDG_DATA_HOME is invalid and ignored.
    env.set("XDG_DATA_HOME", "relative/share");
    EXPECT_EQ(Config::dataDir(), other + "/.local/share/orvex-note");
}

// Which generations exist before the accesses, each holding a marker with its own
// name; what each generation holds after one and after two accesses.
struct LegacyCase {
    // Also used as the directory name for the case, so it must be unique and free of slashes.
    const char* name;
    bool current, previous, oldest;
    QByteArray afterOne[3];  // current, previous, oldest
    QByteArray afterTwo[3];
};

// The results fix the order of the two steps in one access: oldest to previous first, then
// previous to current, each only if the target name is free. Alone, the oldest therefore passes
// through both steps at once. With a previous one present, the first step is blocked and the
// second then frees the name, so the oldest moves at the next access and stops there because the
// current name is taken.
const LegacyCase kLegacyCases[] = {
    {"only the oldest: moved twice within one access", false, false, true,
     {"oldest", "-", "-"}, {"oldest", "-", "-"}},
    {"only the previous", false, true, false, {"previous", "-", "-"}, {"previous", "-", "-"}},
    {"previous and oldest: the oldest waits one access and then stays at the previous name",
     false, true, true, {"previous", "-", "oldest"}, {"previous", "oldest", "-"}},
    {"current and oldest: the oldest moves to the free previous name", true, false, true,
     {"current", "oldest", "-"}, {"current", "oldest", "-"}},
    {"current and previous: nothing moves", true, true, false, {"current", "previous", "-"},
     {"current", "previous", "-"}},
    {"all three: nothing moves", true, true, true, {"current", "previous", "oldest"},
     {"current", "previous", "oldest"}},
};

// The parameter picks the family: false runs the table against the configuration directory, true
// against the data directory.
class LegacyMoves : public ConfigDirs, public ::testing::WithParamInterface<bool> {};

TEST_P(LegacyMoves, FollowTheGenerations) {
    const bool data = GetParam();
    for (const LegacyCase& c : kLegacyCases) {
        SCOPED_TRACE(c.name);
        // A fresh base for each case keeps directories moved by one case out of the next.
        const QString base = tmp.path() + "/" + c.name;
        // Both families use the same three names, under ~/.config and the data home.
        const QString names[3] = {"orvex-note", "orvex-office", "voziruridada"};
        QString root;
        if (data) {
            env.set("XDG_DATA_HOME", QFile::encodeName(base));
            root = base;
        } else {
            env.set("HOME", QFile::encodeName(base));
            root = base + "/.config";
        }
        const bool present[3] = {c.current, c.previous, c.oldest};
        const QByteArray own[3] = {"current", "previous", "oldest"};
        for (int i = 0; i < 3; ++i) {
            if (present[i]) writeMarker(root + "/" + names[i], own[i]);
        }
        QDir().mkpath(root);
        auto access = [&] { return data ? Config::dataDir() : Config::configDir(); };
        // The current name is returned in every case, whichever generation the content came from.
        EXPECT_EQ(access(), root + "/" + names[0]);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(markerOf(root + "/" + names[i]), c.afterOne[i]) << names[i].toStdString();
        // The second access shows whether the state has settled or a move was still waiting, as in
        // the case with previous and oldest.
        access();
        for (int i = 0; i < 3; ++i) EXPECT_EQ(markerOf(root + "/" + names[i]), c.afterTwo[i]) << names[i].toStdString();
    }
}

// The suffix makes a failing run readable as Config or Data instead of an index.
INSTANTIATE_TEST_SUITE_P(ConfigAndData, LegacyMoves, ::testing::Values(false, true),
                         [](const auto& tested) { return tested.param ? "Data" : "Config"; });

TEST_F(ConfigDirs, PlainFileUnderALegacyNameIsMovedToo) {
    ASSERT_TRUE(QDir().mkpath(home + "/.config"));
    QFile f(home + "/.config/orvex-office");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("file");
    f.close();
    // The move goes by name and doesn't ask for a directory, so the path returned here is a
    // regular file. Callers can't take it for granted that they can write below it.
    const QString dir = Config::configDir();
    EXPECT_TRUE(QFileInfo(dir).isFile());
    EXPECT_FALSE(QFileInfo::exists(home + "/.config/orvex-office"));
}

TEST_F(ConfigDirs, DataDirOverride) {
    // The default data home holds an old generation that the override must leave alone.
    writeMarker(home + "/.local/share/voziruridada", "oldest");

    struct Case {
        const char* name;
        QByteArray value;  // "@" stands for the temporary directory
        QString expected;  // same
        bool created;
    };
    // The relative override must come back as an absolute path, so the expected value is built
    // from the working directory.
    const QString cwd = QDir::currentPath();
    const Case cases[] = {
        {"nested missing parents are created", "@/a/b/c", "@/a/b/c", true},
        {"taken unchanged: no trimming", "@/with space ", "@/with space ", true},
        {"relative to the working directory", "rel-data-dir", cwd + "/rel-data-dir", true},
        {"a path that cannot be made is still returned", "@/blocker/sub", "@/blocker/sub", false},
    };
    // A regular file in the place of a parent makes creating "blocker/sub" fail. It has to exist
    // before the loop reaches that case.
    QFile blocker(tmp.path() + "/blocker");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Copied because the case is const and replace works in place. The variable takes the path
        // in the file system's encoding, the expected value as a QString.
        QByteArray value = c.value;
        value.replace("@", QFile::encodeName(tmp.path()));
        QString expected = c.expected;
        expected.replace("@", tmp.path());
        env.set("QN_DATA_DIR", value);
        EXPECT_EQ(Config::dataDir(), expected);
        EXPECT_EQ(QFileInfo(expected).isDir(), c.created);
    }
    // This one lies in the working directory, outside the temporary one, so nothing else removes
    // it. The loop uses EXPECT, so a failed case still reaches this cleanup.
    QDir(cwd + "/rel-data-dir").removeRecursively();
    EXPECT_EQ(markerOf(home + "/.local/share/voziruridada"), QByteArray("oldest"));
    EXPECT_FALSE(QFileInfo::exists(home + "/.local/share/orvex-note"));

    // Empty counts as unset: the default directory with its legacy moves.
    env.set("QN_DATA_DIR", "");
    EXPECT_EQ(Config::dataDir(), home + "/.local/share/orvex-note");
    // The same old directory that four overridden calls left alone now moves through both steps in
    // one access, and its marker arrives under the current name.
    EXPECT_EQ(markerOf(home + "/.local/share/orvex-note"), QByteArray("oldest"));
}

}  // namespace
}  // namespace qn
