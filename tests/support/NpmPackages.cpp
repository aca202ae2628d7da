/*
 * Turns the name of an installed npm package into a server configuration that starts it with node
 * over stdio. The installation check and both configurations build the script path with the same
 * helper, so the file the check looks for is the one node is later given.
 */
#include "support/NpmPackages.h"

#include <QFile>
#include <QStandardPaths>

namespace qn::test {
namespace {

// The entry script of an installed @modelcontextprotocol package (which may not exist).
QString serverScript(const QString& package) {
    return npmDir() + QStringLiteral("/node_modules/@modelcontextprotocol/") + package + QStringLiteral("/dist/index.js");
}

}  // namespace

QString nodeProgram() {
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    return node.isEmpty() ? QStringLiteral("/usr/bin/node") : node;
}

QString npmDir() {
    // A variable set to an empty string counts as unset here. It is read on each call, so a change
    // takes effect with the next path that is built.
    return qEnvironmentVariableIsEmpty("QN_NPM_DIR") ? QStringLiteral(QN_TEST_NPM_DIR) : qEnvironmentVariable("QN_NPM_DIR");
}

::testing::AssertionResult npmMcpServersInstalled() {
    for (const char* package : {"server-everything", "server-memory"}) {
        if (!QFile::exists(serverScript(QLatin1String(package)))) {
            return ::testing::AssertionFailure() << "the npm MCP servers are missing from " << npmDir().toStdString()
                                                 << ": run scripts/install-deps.sh";
        }
    }
    return ::testing::AssertionSuccess();
}

MCPServerConfig everythingServer(const QString& name) {
    return MCPServerConfig{name, QStringLiteral("stdio"),
                           {nodeProgram(), serverScript(QStringLiteral("server-everything")), QStringLiteral("stdio")},
                           {}};
}

MCPServerConfig memoryServer(const QString& graphFile, const QString& name) {
    // Configurations with different graph files keep separate graphs.
    return MCPServerConfig{name, QStringLiteral("stdio"), {nodeProgram(), serverScript(QStringLiteral("server-memory"))},
                           {{QStringLiteral("MEMORY_FILE_PATH"), graphFile}}};
}

}  // namespace qn::test
