// The headless modes' default data directory: private to this user, never taken over.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <unistd.h>

#include "config/PrivateDataDir.h"

namespace qn {
namespace {

// Runs ensureHeadlessDataDir against a throwaway tree and checks the path it returns, the modes on
// disk and what it leaves in QN_DATA_DIR. The fixture points TMPDIR into that tree and clears the
// other two variables, so a test starts on the fallback path unless it sets XDG_RUNTIME_DIR or
// QN_DATA_DIR itself. Modes are read with lstat, so a link reports its own bits and not its
// target's, and the mask drops the file type but keeps the setuid, setgid and sticky bits.
mode_t modeOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

class PrivateDataDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "QN_DATA_DIR"}) saved_.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
        ASSERT_TRUE(root_.isValid());
        runtime_ = root_.filePath("run");
        tmp_ = root_.filePath("tmp");
        ASSERT_TRUE(QDir().mkpath(runtime_));
        ASSERT_TRUE(QDir().mkpath(tmp_));
        ::chmod(QFile::encodeName(runtime_).constData(), 0700);
        qputenv("TMPDIR", QFile::encodeName(tmp_));
        qunsetenv("QN_DATA_DIR");
        qunsetenv("XDG_RUNTIME_DIR");
    }
    // The environment belongs to the whole process, so tests run later in this binary would
    // otherwise inherit paths into a deleted tree.
    void TearDown() override {
        for (const auto& s : saved_) {
            if (s.set) qputenv(s.name, s.value); else qunsetenv(s.name);
        }
    }
    // The per-user folder expected under TMPDIR: for effective uid 1000 it is tmp_ +
    // "/orvex-note-1000".
    QString fallbackBase() const { return tmp_ + "/orvex-note-" + QString::number(::geteuid()); }

    // qgetenv gives an empty value both for an unset variable and for one set to nothing; `set`
    // keeps the two apart so that TearDown restores the right one.
    struct Saved { const char* name; QByteArray value; bool set; };
    QList<Saved> saved_;
    QTemporaryDir root_;
    QString runtime_;
    QString tmp_;
};

TEST_F(PrivateDataDirTest, UsesThePrivateRuntimeDirectory) {
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_));
    const QString dir = ensureHeadlessDataDir("orvex-note-smoke");
    EXPECT_EQ(dir, runtime_ + "/orvex-note-smoke");
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_EQ(qEnvironmentVariable("QN_DATA_DIR"), dir);
    // A second run finds its own directory again.
    qunsetenv("QN_DATA_DIR");
    // QN_DATA_DIR had to be cleared first: the earlier call set it, and a set value is returned as
    // it stands, without looking at the directory.
    EXPECT_EQ(ensureHeadlessDataDir("orvex-note-smoke"), dir);
}

TEST_F(PrivateDataDirTest, ASetDataDirectoryIsLeftAlone) {
    qputenv("QN_DATA_DIR", "/somewhere/else");
    EXPECT_EQ(ensureHeadlessDataDir("orvex-note-smoke"), "/somewhere/else");
    EXPECT_FALSE(QFileInfo::exists(runtime_ + "/orvex-note-smoke"));
    EXPECT_FALSE(QFileInfo::exists(fallbackBase()));
}

TEST_F(PrivateDataDirTest, FallsBackToAPrivateFolderWhenTheRuntimeDirectoryIsUnfit) {
    struct Case { const char* why; std::function<void()> prepare; };
    const QList<Case> cases = {
        {"unset", [] {}},
        {"relative", [] { qputenv("XDG_RUNTIME_DIR", "run"); }},
        {"open to others", [&] { ::chmod(QFile::encodeName(runtime_).constData(), 0755); qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_)); }},
        {"missing", [&] { qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_ + "/gone")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The previous pass left QN_DATA_DIR set, which would decide the answer before this case's
        // runtime directory was looked at.
        qunsetenv("QN_DATA_DIR");
        qunsetenv("XDG_RUNTIME_DIR");
        c.prepare();
        const QString dir = ensureHeadlessDataDir("orvex-note-smoke-agent");
        EXPECT_EQ(dir, fallbackBase() + "/orvex-note-smoke-agent");
        // The base stays from one case to the next, so passes after the first also show that an
        // existing 0700 base is accepted again.
        EXPECT_EQ(modeOf(fallbackBase()), 0700u);
        EXPECT_EQ(modeOf(dir), 0700u);
        EXPECT_FALSE(QFileInfo::exists(runtime_ + "/orvex-note-smoke-agent"));
    }
}

TEST_F(PrivateDataDirTest, RefusesFoldersPreparedByOthers) {
    struct Case { const char* why; std::function<void()> prepare; };
    const QString base = fallbackBase();
    // The link target is the user's own and 0700, so being reached through a link is all that is
    // wrong with it.
    const QString other = root_.filePath("other");
    QDir().mkpath(other);
    ::chmod(QFile::encodeName(other).constData(), 0700);
    QList<Case> cases = {
        {"base open to all", [&] { QDir().mkpath(base); ::chmod(QFile::encodeName(base).constData(), 0777); }},
        {"base is a link", [&] { QFile::link(other, base); }},
        {"leaf is a link", [&] { QDir().mkpath(base); ::chmod(QFile::encodeName(base).constData(), 0700); QFile::link(other, base + "/orvex-note-smoke"); }},
        {"leaf open to group", [&] { QDir().mkpath(base + "/orvex-note-smoke"); ::chmod(QFile::encodeName(base).constData(), 0700); ::chmod(QFile::encodeName(base + "/orvex-note-smoke").constData(), 0750); }},
        {"leaf is a file", [&] { QDir().mkpath(base); ::chmod(QFile::encodeName(base).constData(), 0700); QFile f(base + "/orvex-note-smoke"); f.open(QIODevice::WriteOnly); }},
    };
    // Only root may give a folder away with chown, so this case is added just for runs as root.
    if (::geteuid() == 0) {
        cases.append({"base owned by another user", [&] {
                          QDir().mkpath(base);
                          ::chmod(QFile::encodeName(base).constData(), 0700);
                          ASSERT_EQ(::chown(QFile::encodeName(base).constData(), 65534, 65534), 0);
                      }});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Order matters: a leaf that is a link or file goes first, then a real base with its
        // contents, and last a base that is itself a link, which removing a directory leaves
        // behind.
        QFile::remove(base + "/orvex-note-smoke");
        QDir(base).removeRecursively();
        QFile::remove(base);
        qunsetenv("QN_DATA_DIR");
        c.prepare();
        // Taken after prepare, so a base made 0777 must still be 0777 once the call has thrown.
        const mode_t before = modeOf(base);
        EXPECT_THROW(ensureHeadlessDataDir("orvex-note-smoke"), PrivateDataDir::Error);
        EXPECT_FALSE(qEnvironmentVariableIsSet("QN_DATA_DIR"));
        EXPECT_EQ(modeOf(base), before) << "nothing is loosened or taken over";
    }
    QFile::remove(base + "/orvex-note-smoke");
    QDir(base).removeRecursively();
    QFile::remove(base);
}

}  // namespace
}  // namespace qn
