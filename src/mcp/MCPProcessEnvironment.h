#pragma once

#include <QString>
#include <optional>

namespace qn {

// The search path every external MCP server is started with (and that setup commands of
// the server catalog use): the system directories first, then the entries of
// `currentPath` that are not among the fixed ones (empty entries dropped, other repeats
// kept, order kept), then the usual package-manager and Node.js version-manager
// directories. Without a node version the nvm entry has an empty version.
class MCPProcessEnvironment {
public:
    static QString curatedPATH(const std::optional<QString>& currentPath,
                               const std::optional<QString>& nodeVersion);
};

}  // namespace qn
