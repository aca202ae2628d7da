#pragma once

// The pinned npm packages that scripts/install-deps.sh installs (under $QN_NPM_DIR,
// else the build's npm folder), and the MCP servers among them as the tests start them:
// node running the package's entry script, as a user's server list would name it.

#include <gtest/gtest.h>

#include <QString>

#include "config/McpServerList.h"

namespace qn::test {

// The node program: the one on PATH, else /usr/bin/node.
QString nodeProgram();

// Where the npm packages are installed: $QN_NPM_DIR when set, else the build's folder.
QString npmDir();

// Success when the reference server and the memory server are both installed; otherwise
// a failure that names the folder and the script that fills it. Use it as
// ASSERT_TRUE(npmMcpServersInstalled()) before starting either.
::testing::AssertionResult npmMcpServersInstalled();

// The reference server (tools "echo", "get-sum", ...) over stdio, under `name`.
MCPServerConfig everythingServer(const QString& name = QStringLiteral("everything"));

// The memory server (tools "create_entities", "read_graph", ...) under `name`, keeping
// its knowledge graph in `graphFile`.
MCPServerConfig memoryServer(const QString& graphFile, const QString& name = QStringLiteral("memory"));

}  // namespace qn::test
