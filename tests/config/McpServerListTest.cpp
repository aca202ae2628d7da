/*
 * Checks that a list of servers saved to mcp.toml reads back the same, and that the reader copes
 * with broken, oversized or misplaced files under that name. Tests on the fixture pass their own
 * temporary folder to saveMCPServers and loadMCPServers, then compare raw bytes, or plant a
 * hand-written file and look at what the reader makes of it. A failed save throws Error, while a
 * load returns the entries it could use or an empty list. The test of the default folder works
 * outside the fixture and cleans up after itself.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "config/Config.h"
#include "config/ConfigTestSupport.h"
#include "config/McpServerList.h"
#include "config/NastyTexts.h"
#include "core/Error.h"

namespace qn {
namespace {

// tmp is made anew for each test and deleted with the fixture, so no list leaks from one test into
// the next. file() must name the same path that saving and loading derive from dir().
class McpServerListTest : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    QString dir() const { return tmp.path(); }
    QString file() const { return tmp.filePath(QStringLiteral("mcp.toml")); }

    QByteArray contents() const {
        QFile f(file());
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and so compiles
        // only in a void function. If the open fails, the test is marked as failed and goes on
        // with empty bytes.
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }
    void writeRaw(const QByteArray& bytes) const {
        QFile f(file());
        // A failed ASSERT leaves this helper, not the calling test. The bytes are flushed when f
        // is destroyed at the end of the function, so a load after the call sees them all.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
};

TEST_F(McpServerListTest, WritesTheDocumentedLayout) {
    // The env pairs are given as B, A, a and expected as A, B, a: QMap sorts by key, and capitals
    // have lower code units than small letters. The second server has no env and its env line is
    // left out, while its empty command is still written as [].
    const QList<MCPServerConfig> servers = {
        {QStringLiteral("files"), QStringLiteral("stdio"),
         {QStringLiteral("npx"), QStringLiteral("-y"), QStringLiteral("server-files")},
         {{QStringLiteral("B"), QStringLiteral("2")}, {QStringLiteral("A"), QStringLiteral("1")},
          {QStringLiteral("a"), QStringLiteral("3")}}},
        {QStringLiteral("quo\"te\\"), QStringLiteral("stdio"), {}, {}},
    };
    saveMCPServers(servers, dir());
    // Compared byte by byte, so the padding before the equals signs and the one blank line between
    // entries are part of the format.
    EXPECT_EQ(contents(),
              "[[server]]\n"
              "name      = \"files\"\n"
              "transport = \"stdio\"\n"
              "command   = [\"npx\", \"-y\", \"server-files\"]\n"
              "env       = {A = \"1\", B = \"2\", a = \"3\"}\n"
              "\n"
              "[[server]]\n"
              "name      = \"quo\\\"te\\\\\"\n"
              "transport = \"stdio\"\n"
              "command   = []\n");
    EXPECT_EQ(loadMCPServers(dir()), servers);
}

TEST_F(McpServerListTest, EmptyListIsAnEmptyFile) {
    saveMCPServers({}, dir());
    // Checked separately because a missing file would also load as an empty list.
    EXPECT_TRUE(QFileInfo::exists(file()));
    EXPECT_EQ(contents(), QByteArray());
    EXPECT_TRUE(loadMCPServers(dir()).isEmpty());
}

TEST_F(McpServerListTest, FileIsOwnerOnlyEvenWhenItWasReadableBefore) {
    writeRaw("");
    // Starts from mode 0644, so the save has to narrow a file that already exists. A mode applied
    // only on creation would leave the token in env readable by others.
    ASSERT_TRUE(QFile::setPermissions(file(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadGroup | QFileDevice::ReadOther));
    saveMCPServers({{QStringLiteral("gh"), QStringLiteral("stdio"), {QStringLiteral("gh-mcp")},
                     {{QStringLiteral("GITHUB_TOKEN"), QStringLiteral("secret")}}}},
                   dir());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file()).constData(), &st), 0);
    // The mask drops the file type bits from st_mode and keeps the nine permission bits; 0600 is
    // read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(McpServerListTest, EveryTextReadsBackUnchanged) {
    QList<MCPServerConfig> servers;
    const QStringList nasty = test::nastyTexts();
    for (const QString& text : nasty) {
        // One text fills name and transport and stands on both sides of a plain flag in command,
        // so a lost or misplaced array element shows as well.
        MCPServerConfig s{text, text, {text, QStringLiteral("--flag"), text}, {}};
        s.env.insert(text, text);  // keys with spaces, dots, quotes, control characters, non-ASCII
        // PLAIN is not one of the nasty texts, so this insert adds a second key and does not
        // overwrite the first.
        s.env.insert(QStringLiteral("PLAIN"), text);
        servers << s;
    }
    saveMCPServers(servers, dir());
    const auto back = loadMCPServers(dir());
    // Fatal, because the loop below indexes back with the positions of servers; a shorter list
    // would be read past its end.
    ASSERT_EQ(back.size(), servers.size());
    for (qsizetype i = 0; i < servers.size(); ++i) {
        SCOPED_TRACE(test::shown(nasty[i]));
        EXPECT_EQ(back[i], servers[i]);
    }
}

TEST_F(McpServerListTest, SaveCreatesMissingDirectories) {
    // None of a, b and c exists yet, so making just the last level would not be enough.
    const QString nested = tmp.filePath(QStringLiteral("a/b/c"));
    saveMCPServers({{QStringLiteral("x"), QStringLiteral("stdio"), {QStringLiteral("x")}, {}}}, nested);
    EXPECT_EQ(loadMCPServers(nested).size(), 1);
}

TEST_F(McpServerListTest, FailedSaveThrowsAndKeepsTheOldFile) {
    const QList<MCPServerConfig> old = {{QStringLiteral("old"), QStringLiteral("stdio"), {QStringLiteral("x")}, {}}};
    saveMCPServers(old, dir());
    // A lone surrogate has no UTF-8 form: the list cannot be stored as given.
    const QList<MCPServerConfig> bad = {
        {QString(QChar(0xD800)), QStringLiteral("stdio"), {QStringLiteral("x")}, {}}};
    // A good list is already stored here, and the load below must still return it: a save that
    // gives up may not leave the file emptied or half written.
    EXPECT_THROW(saveMCPServers(bad, dir()), Error);
    EXPECT_EQ(loadMCPServers(dir()), old);
    // The directory cannot be made: a file stands in the way.
    EXPECT_THROW(saveMCPServers(old, file() + QStringLiteral("/sub")), Error);
}

TEST_F(McpServerListTest, ReaderSkipsMalformedEntriesAndNeverThrows) {
    // An empty toml stands for no file at all; names holds the servers expected to survive, in
    // file order.
    struct Case {
        const char* name;
        QByteArray toml;
        QStringList names;
    };
    // A document that does not parse gives nothing at all; the byte c3, for one, opens a two-byte
    // sequence that 28 cannot finish. In an array of servers each entry is judged by itself. Of
    // the six in the last case, the ones with no transport, a number as name and a string as
    // command are dropped, while a second "a", another transport and an extra key are accepted.
    const std::vector<Case> cases = {
        {"missing file", QByteArray(), {}},
        {"single table", "[server]\nname = \"a\"\ntransport = \"stdio\"\ncommand = []\n", {}},
        {"syntax error", "[[server]]\nname = \"a\ntransport = \"stdio\"\ncommand = []\n", {}},
        {"not utf-8", "[[server]]\nname = \"\xc3\x28\"\ntransport = \"stdio\"\ncommand = []\n", {}},
        {"server is a string", "server = \"x\"\n", {}},
        {"skips bad entries",
         "server = [1, \"s\"]\n", {}},
        {"keeps the good around the bad",
         "[[server]]\nname = \"a\"\ntransport = \"stdio\"\ncommand = []\n"
         "[[server]]\nname = \"no transport\"\ncommand = []\n"
         "[[server]]\nname = 7\ntransport = \"stdio\"\ncommand = []\n"
         "[[server]]\nname = \"command string\"\ntransport = \"stdio\"\ncommand = \"x\"\n"
         "[[server]]\nname = \"b\"\ntransport = \"sse\"\ncommand = [\"x\"]\nextra = 1\n"
         "[[server]]\nname = \"a\"\ntransport = \"stdio\"\ncommand = []\n",
         {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Keeps the text of the previous case from answering for a case that writes no file.
        QFile::remove(file());
        if (!c.toml.isEmpty()) writeRaw(c.toml);
        QStringList names;
        for (const auto& s : loadMCPServers(dir())) names << s.name;
        EXPECT_EQ(names, c.names);
    }
}

TEST_F(McpServerListTest, ReaderDropsItemsOfOtherTypes) {
    // A wrong type inside command or env costs just that item: 42 and PORT go, their neighbours
    // stay. An env that is no table leaves the server with an empty env, whereas a command that is
    // no array loses the whole server in the test above.
    writeRaw("[[server]]\nname = \"a\"\ntransport = \"stdio\"\ncommand = [\"run\", 42, \"--x\"]\n"
             "env = {TOKEN = \"t\", PORT = 8080, \"with space\" = \"ok\"}\n"
             "[[server]]\nname = \"b\"\ntransport = \"stdio\"\ncommand = []\nenv = \"not a table\"\n");
    const auto servers = loadMCPServers(dir());
    ASSERT_EQ(servers.size(), 2);
    EXPECT_EQ(servers[0].command, QStringList({QStringLiteral("run"), QStringLiteral("--x")}));
    EXPECT_EQ(servers[0].env, (QMap<QString, QString>{{QStringLiteral("TOKEN"), QStringLiteral("t")},
                                                      {QStringLiteral("with space"), QStringLiteral("ok")}}));
    EXPECT_TRUE(servers[1].env.isEmpty());
}

TEST_F(McpServerListTest, ADirectoryNamedLikeTheFileReadsAsEmpty) {
    ASSERT_TRUE(QDir(dir()).mkdir(QStringLiteral("mcp.toml")));
    EXPECT_TRUE(loadMCPServers(dir()).isEmpty());
}

// Calls without a folder and the Config functions given configDir() must reach the same file, so
// the lists are written through one pair and read through the other.
TEST(McpServerListDefaults, UseTheConfigurationDirectory) {
    const QList<MCPServerConfig> servers = {{QStringLiteral("x"), QStringLiteral("stdio"), {QStringLiteral("x")}, {}}};
    saveMCPServers(servers);
    EXPECT_TRUE(QFileInfo::exists(QDir(Config::configDir()).filePath(QStringLiteral("mcp.toml"))));
    EXPECT_EQ(loadMCPServers(), servers);
    EXPECT_EQ(Config::loadMCPServers(Config::configDir()), servers);
    const QList<MCPServerConfig> other = {{QStringLiteral("y"), QStringLiteral("stdio"), {}, {}}};
    Config::saveMCPServers(other, Config::configDir());
    EXPECT_EQ(loadMCPServers(), other);
    // The file lies outside the temporary folders of the other tests, so it is removed by hand.
    // EXPECT failures above do not return, so this line is still reached after them.
    QFile::remove(QDir(Config::configDir()).filePath(QStringLiteral("mcp.toml")));
}

// A server list nested past the bound reads as no servers, like any unreadable list.
TEST_F(McpServerListTest, DeeplyNestedListReadsAsEmpty) {
    writeRaw("[[server]]\nname = \"a\"\ntransport = \"stdio\"\ncommand = [\"x\"]\n[b" +
             QByteArray(".b").repeated(100'000) + "]\n");
    {
        const test::MessageCapture capture;
        EXPECT_TRUE(loadMCPServers(dir()).isEmpty());
        EXPECT_EQ(
            capture.messages(),
            QStringList{file() + " cannot be read, so none of its servers is started: tables and values nest "
                                 "more than 128 levels deep (line 5, column 1)"});
    }
    // Three segments in the header and two in the key stay far below the bound, so unrelated
    // nested tables do not cost the server.
    writeRaw("[[server]]\nname = \"a\"\ntransport = \"stdio\"\ncommand = [\"x\"]\n[b.b.b]\nc.c = 1\n");
    EXPECT_EQ(loadMCPServers(dir()).size(), 1);
}

// The user keeps mcp.toml elsewhere (a dotfiles repository) and links it into the
// configuration folder: it reads as the file. A folder, a link to nothing and a file past
// the size bound read as no servers and are each named on standard error once, however
// often the list is read.
TEST_F(McpServerListTest, ALinkedListIsReadAndOneThatCannotBeReadIsNamedOnce) {
    QTemporaryDir dotfiles;
    const QString kept = dotfiles.filePath(QStringLiteral("mcp.toml"));
    {
        QFile f(kept);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[[server]]\nname = \"linked\"\ntransport = \"stdio\"\ncommand = [\"x\"]\n");
    }
    // symlink fails when the name is taken, so the link has to be made before anything is saved
    // into dir().
    ASSERT_EQ(::symlink(QFile::encodeName(kept).constData(), QFile::encodeName(file()).constData()), 0);
    {
        const test::MessageCapture capture;
        const QList<MCPServerConfig> servers = loadMCPServers(dir());
        ASSERT_EQ(servers.size(), 1);
        EXPECT_EQ(servers.first().name, QStringLiteral("linked"));
        EXPECT_TRUE(capture.messages().isEmpty()) << capture.messages().join('\n').toStdString();
    }
    // A save changes the list where it is kept; the link stays.
    const QList<MCPServerConfig> saved = {{QStringLiteral("changed"), QStringLiteral("stdio"), {}, {}}};
    // Renaming a new file over the link would replace it with a plain file. The checks below look
    // from both sides: the link is still a link, and both folders read the new list.
    saveMCPServers(saved, dir());
    EXPECT_TRUE(QFileInfo(file()).isSymLink());
    EXPECT_EQ(Config::loadMCPServers(dotfiles.path()), saved);
    EXPECT_EQ(loadMCPServers(dir()), saved);

    // make plants the obstacle at the path it is given; why is the end of the message expected for
    // it.
    struct Case {
        const char* name;
        std::function<void(const QString&)> make;
        QString why;
    };
    const Case cases[] = {
        {"a folder", [](const QString& path) { ASSERT_TRUE(QDir().mkdir(path)); }, "it is a folder"},
        {"a link to nothing",
         [&dotfiles](const QString& path) {
             // gone.toml is never created, so the link points at nothing.
             const QByteArray gone = QFile::encodeName(dotfiles.filePath(QStringLiteral("gone.toml")));
             ASSERT_EQ(::symlink(gone.constData(), QFile::encodeName(path).constData()), 0);
         },
         "it is a symbolic link to nothing"},
        {"a file past the bound",
         [](const QString& path) {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             // Sets the length without writing any content: 17,825,792 bytes, past 16 MB whichever
             // way a megabyte is counted.
             ASSERT_TRUE(f.resize(17 * 1024 * 1024));
         },
         "it is larger than 16 MB"},
    };
    for (const Case& c : cases) {
        // A new folder for each case leaves the name mcp.toml free for make and gives a path that
        // no earlier case has read.
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("mcp.toml"));
        c.make(path);
        const test::MessageCapture capture;
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(loadMCPServers(folder.path()).isEmpty()) << c.name;
        // Three reads have happened by now, yet exactly one message is expected.
        EXPECT_EQ(capture.messages(),
                  QStringList{path + " cannot be read, so none of its servers is started: " + c.why})
            << c.name;
    }
}

}  // namespace
}  // namespace qn
