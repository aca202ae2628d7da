// The catalog's own servers, run end to end: each entry's "npx -y …" command goes through
// the setup sheet's record, "mcp.toml" and the external MCP host, exactly as an install
// from its card does. The children start in the pinned npm folder, so npx runs the local
// copy; npm is offline and its registry is a closed loopback port, so nothing is fetched.
// The PostgreSQL server talks to a private cluster started for its case.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <memory>
#include <signal.h>
#include <unistd.h>

#include "app/catalog/CatalogEntry.h"
#include "app/catalog/ServerEnv.h"
#include "app/catalog/ShellCommand.h"
#include "config/Config.h"
#include "mcp/ExternalMCPHost.h"
#include "mcp/StdioTransport.h"
#include "support/AwaitTask.h"
#include "support/NpmPackages.h"
#include "support/TestEnv.h"

using namespace std::chrono_literals;

namespace qn {
namespace {

quint16 freePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    return probe.serverPort();
}

// A throwaway PostgreSQL cluster on 127.0.0.1, owned by the "postgres" user when this
// runs as root (initdb refuses root). Stopped through the postmaster's pid.
class PrivateCluster {
public:
    // Empty when it started; else why not.
    QString start() {
        const QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& v : versions) {
            const QString bin = QStringLiteral("/usr/lib/postgresql/") + v + QStringLiteral("/bin");
            if (QFile::exists(bin + QStringLiteral("/initdb"))) bin_ = bin;
        }
        if (bin_.isEmpty()) return QStringLiteral("no PostgreSQL programs under /usr/lib/postgresql");
        if (!root_.isValid()) return QStringLiteral("no temporary folder");
        data_ = root_.path() + QStringLiteral("/data");
        QDir().mkpath(data_);
        asRoot_ = ::geteuid() == 0;
        if (asRoot_) {
            // The cluster's owner must reach its folder.
            QFile::setPermissions(root_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                                    QFileDevice::ExeGroup | QFileDevice::ExeOther);
            QProcess chown;
            chown.start(QStringLiteral("/bin/chown"), {QStringLiteral("postgres:postgres"), data_});
            if (!chown.waitForFinished(10000) || chown.exitCode() != 0) return QStringLiteral("chown failed");
        }
        QProcess initdb;
        initdb.setProcessChannelMode(QProcess::MergedChannels);
        run(initdb, bin_ + QStringLiteral("/initdb"),
            {QStringLiteral("-D"), data_, QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("--auth=trust"),
             QStringLiteral("--no-sync"), QStringLiteral("-E"), QStringLiteral("UTF8")});
        if (!initdb.waitForFinished(120000) || initdb.exitCode() != 0)
            return QStringLiteral("initdb failed: ") + QString::fromLocal8Bit(initdb.readAll());

        port_ = freePort();
        server_ = std::make_unique<QProcess>();
        server_->setProcessChannelMode(QProcess::MergedChannels);
        run(*server_, bin_ + QStringLiteral("/postgres"),
            {QStringLiteral("-D"), data_, QStringLiteral("-k"), data_, QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
             QStringLiteral("-p"), QString::number(port_), QStringLiteral("-c"), QStringLiteral("fsync=off")});
        QByteArray log;
        const bool ready = test::waitUntil(
            [&] {
                log += server_->readAll();
                return log.contains("ready to accept connections") || server_->state() == QProcess::NotRunning;
            },
            60000);
        if (!ready || server_->state() == QProcess::NotRunning)
            return QStringLiteral("postgres did not start: ") + QString::fromLocal8Bit(log);
        return {};
    }

    void stop() {
        if (!server_ || server_->state() == QProcess::NotRunning) return;
        QFile pidFile(data_ + QStringLiteral("/postmaster.pid"));
        const qint64 pid = pidFile.open(QIODevice::ReadOnly) ? pidFile.readLine().trimmed().toLongLong() : 0;
        if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGINT);  // fast shutdown
        if (!server_->waitForFinished(20000)) {
            if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
            server_->waitForFinished(5000);
        }
    }

    ~PrivateCluster() { stop(); }

    QString url() const { return QStringLiteral("postgresql://postgres@127.0.0.1:%1/postgres").arg(port_); }

private:
    void run(QProcess& p, const QString& program, const QStringList& args) {
        if (asRoot_) {
            p.start(QStringLiteral("/usr/sbin/runuser"),
                    QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), program} + args);
        } else {
            p.start(program, args);
        }
    }

    QTemporaryDir root_;
    QString bin_;
    QString data_;
    bool asRoot_ = false;
    quint16 port_ = 0;
    std::unique_ptr<QProcess> server_;
};

const CatalogEntry& entryNamed(const QString& name) {
    for (const CatalogEntry& e : CatalogEntry::all()) {
        if (e.name == name) return e;
    }
    ADD_FAILURE() << "no catalog entry " << name.toStdString();
    static const CatalogEntry none;
    return none;
}

// What a user does on the setup sheet: fills every credential field and keeps (or
// edits) the command line shown.
MCPServerConfig install(const QString& name, const QMap<QString, QString>& credentials,
                        const std::function<QString(QString)>& editCommand = {}) {
    const CatalogEntry& entry = entryNamed(name);
    QString line = joinShellCommand(entry.defaultCommand);
    if (editCommand) line = editCommand(line);
    EXPECT_TRUE(setupSheetIsValid(entry, credentials, line)) << name.toStdString();
    return setupSheetServer(entry, credentials, line);
}

// ctest runs every case in a process of its own, so each case starts only what it uses:
// the npm servers once per process, the cluster only for the PostgreSQL case.
class CatalogServersTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A home whose path holds a space, read by the catalog on first use.
        home_ = new QString(test::isolatedHome() + QStringLiteral("/home with space"));
        QDir().mkpath(*home_ + QStringLiteral("/notes"));
        QFile note(*home_ + QStringLiteral("/notes/today.txt"));
        if (note.open(QIODevice::WriteOnly)) note.write("buy milk\n");
        note.close();
        qputenv("HOME", home_->toUtf8());
        qputenv("npm_config_offline", "true");
        qputenv("npm_config_registry", "http://127.0.0.1:1/");
        qputenv("npm_config_update_notifier", "false");
        qputenv("npm_config_fund", "false");
        qputenv("npm_config_audit", "false");
        oldDir_ = new QString(QDir::currentPath());
        QDir::setCurrent(test::npmDir());  // the children start here
        dir_ = new QTemporaryDir;
    }

    static void TearDownTestSuite() {
        delete npmHost_;
        npmHost_ = nullptr;
        delete postgresHost_;
        postgresHost_ = nullptr;
        test::waitUntil([] { return StdioTransport::runningChildren() == 0; });
        delete cluster_;
        cluster_ = nullptr;
        delete dir_;
        QDir::setCurrent(*oldDir_);
        delete oldDir_;
        delete home_;
    }

    // Stores `servers` as "mcp.toml" of a folder of their own and loads them in a host.
    static ExternalMCPHost* hostFor(const QString& folder, const QList<MCPServerConfig>& servers) {
        const QString configDir = dir_->path() + QStringLiteral("/") + folder;
        Config::saveMCPServers(servers, configDir);
        ExternalMCPHost::Options options;
        options.configDir = configDir;
        options.logPath = dir_->path() + QStringLiteral("/mcp.log");
        options.requestTimeout = 60s;
        options.terminateGrace = 500ms;
        auto* host = new ExternalMCPHost(options);
        test::awaitTask(host->load(), 120000);
        return host;
    }

    // The servers that need no service of their own, installed as from their cards.
    static ExternalMCPHost& npmHost() {
        if (!npmHost_) {
            npmHost_ = hostFor(QStringLiteral("config"), {
                install(QStringLiteral("Filesystem"), {}),
                install(QStringLiteral("GitHub"), {{"GITHUB_PERSONAL_ACCESS_TOKEN", "ghp_dummy0123456789"}}),
                install(QStringLiteral("Brave Search"), {{"BRAVE_API_KEY", "BSAdummy0123456789"}}),
                install(QStringLiteral("Slack"),
                        {{"SLACK_BOT_TOKEN", "xoxb-dummy-0123"}, {"SLACK_TEAM_ID", " T0123ABCDEF "}}),
                install(QStringLiteral("Open-Meteo"), {}),
            });
        }
        return *npmHost_;
    }

    static QStringList toolsOf(const ExternalMCPHost& host, const QString& server) {
        QStringList names;
        for (const MCPToolDefinition& t : host.tools()) {
            if (host.toolServerMap().value(t.name) == server) names.append(t.name);
        }
        return names;
    }

    static MCPToolResult call(ExternalMCPHost& host, const QString& tool, const QJsonObject& args) {
        return test::awaitTask(host.callTool(tool, QJsonDocument(args).toJson(QJsonDocument::Compact)), 60000);
    }

    static QString log() {
        QFile f(dir_->path() + QStringLiteral("/mcp.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    static inline QString* home_ = nullptr;
    static inline QString* oldDir_ = nullptr;
    static inline QTemporaryDir* dir_ = nullptr;
    static inline ExternalMCPHost* npmHost_ = nullptr;
    static inline PrivateCluster* cluster_ = nullptr;
    static inline ExternalMCPHost* postgresHost_ = nullptr;
};

TEST_F(CatalogServersTest, FilesystemServesTheHomeFolderWhosePathHasASpace) {
    ASSERT_EQ(entryNamed("Filesystem").defaultCommand.last(), *home_);
    ExternalMCPHost& host = npmHost();
    const QStringList tools = toolsOf(host, "Filesystem");
    ASSERT_TRUE(tools.contains("list_directory")) << log().toStdString();
    ASSERT_TRUE(tools.contains("read_text_file"));

    const MCPToolResult listing = call(host, "list_directory", {{"path", *home_}});
    EXPECT_FALSE(listing.isError) << listing.content.toStdString();
    EXPECT_TRUE(listing.content.contains("[DIR] notes")) << listing.content.toStdString();

    const MCPToolResult text = call(host, "read_text_file", {{"path", *home_ + "/notes/today.txt"}});
    EXPECT_FALSE(text.isError) << text.content.toStdString();
    EXPECT_EQ(text.content.trimmed(), "buy milk");

    // Outside the chosen folder the server refuses.
    const MCPToolResult outside = call(host, "read_text_file", {{"path", "/etc/hostname"}});
    EXPECT_TRUE(outside.isError || outside.content.contains("denied", Qt::CaseInsensitive))
        << outside.content.toStdString();
}

TEST_F(CatalogServersTest, CredentialServersListTheirToolsOffline) {
    const struct {
        const char* server;
        qsizetype tools;
        const char* oneTool;
    } cases[] = {
        {"GitHub", 26, "search_repositories"},
        {"Brave Search", 2, "brave_web_search"},
        {"Slack", 8, "slack_post_message"},
        {"Open-Meteo", 17, "weather_forecast"},  // prints a line that is not JSON first
    };
    ExternalMCPHost& host = npmHost();
    for (const auto& c : cases) {
        const QStringList tools = toolsOf(host, c.server);
        EXPECT_EQ(tools.size(), c.tools) << c.server << "\n" << log().toStdString();
        EXPECT_TRUE(tools.contains(c.oneTool)) << c.server;
    }
    // The credentials reached the servers through the stored record, trimmed.
    const QList<MCPServerConfig> stored = Config::loadMCPServers(dir_->path() + "/config");
    for (const MCPServerConfig& s : stored) {
        if (s.name == "Slack") {
            EXPECT_EQ(s.env.value("SLACK_TEAM_ID"), "T0123ABCDEF");
        }
    }
    // No token shows in the log.
    EXPECT_FALSE(log().contains("ghp_dummy0123456789"));
}

TEST_F(CatalogServersTest, PostgresAnswersAQueryOnThePrivateCluster) {
    cluster_ = new PrivateCluster;
    const QString problem = cluster_->start();
    if (!problem.isEmpty()) GTEST_SKIP() << problem.toStdString();
    // The user edits the sheet's command line to point at the cluster.
    const QString url = cluster_->url();
    postgresHost_ = hostFor(QStringLiteral("config-postgres"),
                            {install(QStringLiteral("PostgreSQL"), {}, [&url](QString line) {
                                return line.replace(QStringLiteral("postgresql://localhost/mydb"), url);
                            })});
    ASSERT_TRUE(toolsOf(*postgresHost_, "PostgreSQL").contains("query")) << log().toStdString();
    const MCPToolResult answer = call(*postgresHost_, "query", {{"sql", "SELECT 41+1"}});
    EXPECT_FALSE(answer.isError) << answer.content.toStdString();
    EXPECT_TRUE(answer.content.contains("42")) << answer.content.toStdString();
}

}  // namespace
}  // namespace qn
