#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "app/catalog/CatalogEntry.h"
#include "app/catalog/DemoCards.h"
#include "config/McpServerList.h"

namespace qn {

// Server names compare by canonical equivalence (NFD), case-sensitively.
bool sameServerName(const QString& a, const QString& b);

// A catalog entry counts as installed when a server has its name, ignoring case.
bool isCatalogEntryInstalled(const CatalogEntry& entry, const QList<MCPServerConfig>& servers);

// "A server named "<name>" is already installed."
QString duplicateServerText(const QString& name);

// Appends `server` unless its name is taken; returns the refusal text, or nothing.
std::optional<QString> appendServer(QList<MCPServerConfig>& servers, const MCPServerConfig& server);

// Replaces the first server named `originalName` by `edited`. Refused (text returned)
// when `edited` would take the name of another server. Returns "" without a change when
// the original is no longer in the list.
std::optional<QString> replaceServer(QList<MCPServerConfig>& servers, const QString& originalName,
                                     const MCPServerConfig& edited);

// The demo card for a server of this name, if it has one.
std::optional<DemoCard> demoCardFor(const QString& serverName);

// "mcp.toml" as the Servers tab reads it: the servers, and a problem text when the file
// exists but cannot be read in full (unreadable, not TOML, or entries skipped). While
// there is a problem the tab does not write the file, so nothing in it is lost.
struct ServerListLoad {
    QList<MCPServerConfig> servers;
    QString problem;
};
ServerListLoad loadServerList(const QString& dir);

}  // namespace qn
