#pragma once

#include <QString>

namespace qn {

// The MCP log, "<data dir>/logs/mcp.log": the stdio transport's dated lines and the
// external host's "[ExternalMCP] " lines. The file is created with permissions 0600 and
// only appended to; a line that cannot be written is dropped silently. An empty path
// logs nothing. Environment values of servers are never passed here.

// "<data dir>/logs/mcp.log" for the data directory in force now.
QString defaultMCPLogPath();

// Appends "[<UTC time as 2026-03-05 14:07:09 +0000>] <text>".
void appendToMCPLog(const QString& logPath, const QString& text);

// Appends "[ExternalMCP] <text>". On the first line for a path in this process an
// existing file is set to 0600.
void mcpLog(const QString& logPath, const QString& text);

}  // namespace qn
