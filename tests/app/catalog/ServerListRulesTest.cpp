#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/catalog/ServerListRules.h"
#include "config/Config.h"

namespace qn {
namespace {

MCPServerConfig server(const QString& name) {
    return MCPServerConfig{name, "stdio", {"npx", "-y", "x"}, {}};
}

TEST(ServerListRulesTest, AppendRefusesANameThatExistsInAnyNormalisation) {
    const QString nfc = QString::fromUtf8("Caf\u00E9");
    const QString nfd = QString::fromUtf8("Cafe\u0301");
    QList<MCPServerConfig> servers = {server(nfc)};
    EXPECT_EQ(appendServer(servers, server(nfd)), std::optional<QString>(duplicateServerText(nfd)));
    EXPECT_EQ(duplicateServerText("GitHub"), QStringLiteral("A server named \"GitHub\" is already installed."));
    EXPECT_EQ(servers.size(), 1);
    EXPECT_EQ(appendServer(servers, server("cafe")), std::nullopt);  // case counts here
    EXPECT_EQ(servers.size(), 2);
}

TEST(ServerListRulesTest, EditFindsTheOriginalAndRefusesDuplicates) {
    QList<MCPServerConfig> servers = {server("a"), server(QString::fromUtf8("\u00C5")), server("c")};
    MCPServerConfig edited = server("b");
    edited.env = {{"K", "v"}};
    EXPECT_EQ(replaceServer(servers, QString::fromUtf8("A\u030A"), edited), std::nullopt);
    EXPECT_EQ(servers.at(1), edited);
    EXPECT_EQ(replaceServer(servers, "b", server("c")), std::optional<QString>(duplicateServerText("c")));
    EXPECT_EQ(servers.at(1), edited);
    EXPECT_EQ(replaceServer(servers, "b", server("b")), std::nullopt);  // keeping its own name is fine
    const QList<MCPServerConfig> before = servers;
    EXPECT_EQ(replaceServer(servers, "gone", server("z")), std::optional<QString>(QString()));
    EXPECT_EQ(servers, before);
}

TEST(ServerListRulesTest, InstalledIgnoresCaseAndDemoCardsMatchByName) {
    const QList<CatalogEntry> entries = CatalogEntry::build("/home/u");
    EXPECT_TRUE(isCatalogEntryInstalled(entries.at(1), {server("GITHUB")}));
    EXPECT_FALSE(isCatalogEntryInstalled(entries.at(1), {server(" GitHub")}));
    QStringList withCards;
    for (const CatalogEntry& e : entries)
        if (demoCardFor(e.name)) withCards << e.id;
    EXPECT_EQ(withCards, (QStringList{"google-workspace", "github", "filesystem", "brave-search", "slack", "postgres"}));
    EXPECT_FALSE(demoCardFor("github"));
    // Titles and bodies byte for byte: digests of the texts as published.
    const struct {
        QString name;
        int bytes;
        QByteArray sha256Prefix;
    } expected[] = {{"Google Workspace", 1285, "f20ce69ad6229c30"}, {"GitHub", 977, "a119919f7a0e3fe4"},
                    {"Filesystem", 827, "363af5c700623126"},       {"Brave Search", 854, "4cf9501cf832f722"},
                    {"Slack", 829, "d70f249bb3d96d6a"},            {"PostgreSQL", 880, "9aecf28b77b3e85b"}};
    for (const auto& e : expected) {
        const std::optional<DemoCard> card = demoCardFor(e.name);
        ASSERT_TRUE(card) << e.name.toStdString();
        const QByteArray body = card->body.toUtf8();
        EXPECT_EQ(body.size(), e.bytes) << e.name.toStdString();
        EXPECT_EQ(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex().left(16), e.sha256Prefix);
        EXPECT_TRUE(card->body.startsWith("Steal these. They work right now.\n\n"));
        EXPECT_FALSE(card->body.endsWith('\n'));
        EXPECT_TRUE(card->title.endsWith(e.name + QString::fromUtf8(" \u2014 Try These")));
    }
    EXPECT_EQ(demoCardFor("GitHub")->title, QString::fromUtf8("\U0001F419 GitHub \u2014 Try These"));
}

TEST(ServerListRulesTest, LoadReportsFilesThatCannotBeReadInFull) {
    QTemporaryDir dir;
    auto write = [&](const QByteArray& bytes) {
        QFile f(dir.path() + "/mcp.toml");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    };
    EXPECT_EQ(loadServerList(dir.path()).problem, QString());  // missing: empty and writable
    Config::saveMCPServers({server("a"), server("b")}, dir.path());
    ServerListLoad ok = loadServerList(dir.path());
    EXPECT_EQ(ok.servers.size(), 2);
    EXPECT_EQ(ok.problem, QString());

    write("[[server]]\nname = \"a\"\ntransport = \"stdio\"\ncommand = [\"x\"]\n[[server]]\nname = 3\n");
    ServerListLoad skipped = loadServerList(dir.path());
    EXPECT_EQ(skipped.servers.size(), 1);
    EXPECT_TRUE(skipped.problem.startsWith("1 of 2 entries")) << skipped.problem.toStdString();

    write("[[server]\nname=");
    EXPECT_TRUE(loadServerList(dir.path()).problem.contains("not valid TOML"));

    // The tab reads a linked list as the file, and names what cannot be read.
    QTemporaryDir dotfiles;
    Config::saveMCPServers({server("linked")}, dotfiles.path());
    QTemporaryDir linkedDir;
    ASSERT_TRUE(QFile::link(dotfiles.path() + "/mcp.toml", linkedDir.path() + "/mcp.toml"));
    ServerListLoad linked = loadServerList(linkedDir.path());
    ASSERT_EQ(linked.servers.size(), 1);
    EXPECT_EQ(linked.servers.first().name, "linked");
    EXPECT_EQ(linked.problem, QString());
    QTemporaryDir folderDir;
    ASSERT_TRUE(QDir(folderDir.path()).mkdir("mcp.toml"));
    EXPECT_TRUE(loadServerList(folderDir.path()).problem.startsWith("\"mcp.toml\" cannot be read (it is a folder)"))
        << loadServerList(folderDir.path()).problem.toStdString();

    write("");
    QFile::setPermissions(dir.path() + "/mcp.toml", QFileDevice::Permissions());
    if (!QFile(dir.path() + "/mcp.toml").open(QIODevice::ReadOnly)) {  // root reads anything
        EXPECT_TRUE(loadServerList(dir.path()).problem.contains("cannot be read"));
    }
}

}  // namespace
}  // namespace qn
