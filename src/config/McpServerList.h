#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace qn {

// One external MCP server: a child process spoken to over its standard input and output.
struct MCPServerConfig {
    QString name;                 // identity of the server in the settings list
    QString transport;            // "stdio" (the only transport the MCP client accepts)
    QStringList command;          // program, then its arguments
    QMap<QString, QString> env;   // extra environment variables (may hold tokens)

    friend bool operator==(const MCPServerConfig&, const MCPServerConfig&) = default;
};

// File name of the server list inside the configuration directory.
inline constexpr const char* kMcpServerListFileName = "mcp.toml";

// Rewrites "<dir>/mcp.toml" whole and atomically with owner-only permissions (0600:
// "env" holds tokens), creating the directory first; a symbolic link there to a regular
// file has its target rewritten and stays. One "[[server]]" table per server
// in list order; an empty list writes an empty file. Every text is written so that the
// file reads back to the same list: values are escaped basic strings, env keys are bare
// only when that is safe and quoted otherwise. Throws qn::Error when the directory or
// the file cannot be written; an earlier file then stays as it was.
void saveMCPServers(const QList<MCPServerConfig>& servers, const QString& dir);

// Reads "<dir>/mcp.toml" (a symbolic link to a regular file reads as the file). Never
// throws: a missing, unreadable or invalid file, or one without a "server" array, reads
// as the empty list (what is there but cannot be read is named on standard error, once); entries that are not tables or lack
// a string "name", a string "transport" or an array "command" are skipped; non-string
// command items and env values are dropped.
QList<MCPServerConfig> loadMCPServers(const QString& dir);

// The same two operations on the configuration directory (Config::configDir()).
void saveMCPServers(const QList<MCPServerConfig>& servers);
QList<MCPServerConfig> loadMCPServers();

// Reads a server list from the bytes of such a file (the reader above without the file).
// When they are not a TOML document this reader takes, `error` (when given) says why.
QList<MCPServerConfig> parseMCPServers(const QByteArray& bytes, QString* error = nullptr);

// The text saveMCPServers() writes for `servers`.
QString mcpServersToml(const QList<MCPServerConfig>& servers);

}  // namespace qn
