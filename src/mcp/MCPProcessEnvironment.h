#pragma once

#include <QString>
#include <optional>

namespace qn {

// The search path every external MCP server is started with (and that setup commands of
// the server catalog use): the system directories first, then the entries of
// `currentPath` that are not among the fixed ones (empty entries dropped, other repeats
// kept, order kept), then the usual package-manager and Node.js version-manager
// directories. Without a node version the nvm entry has an empty version.
//
// Every server is also given QN_MCP_HOST_PID (kHostVariable), this process's id: a copy
// of this program started as one of the user's servers sees it and starts none of the
// user's servers itself (startedByHost()), whatever its mode, so a line of "mcp.toml"
// naming this program gives one copy, not a chain of them.
class MCPProcessEnvironment {
public:
    static constexpr char kHostVariable[] = "QN_MCP_HOST_PID";
    // This process was started as another program's MCP server (kHostVariable is set).
    static bool startedByHost();

    static QString curatedPATH(const std::optional<QString>& currentPath,
                               const std::optional<QString>& nodeVersion);
};

}  // namespace qn
