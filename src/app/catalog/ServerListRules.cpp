/*
 * Guards the rules for changing an in-memory server list and loads that list from disk. Adding and
 * replacing both check names through the same comparison before they touch the list, so a refused
 * change leaves it as it was. For both, nullopt means the change was made and a string means it
 * was not. Loading returns the servers together with a problem text, which is empty when every
 * listed entry was read.
 */
#include "app/catalog/ServerListRules.h"

#include "config/TomlTextRead.h"

namespace qn {

bool sameServerName(const QString& a, const QString& b) {
    return a.normalized(QString::NormalizationForm_D) == b.normalized(QString::NormalizationForm_D);
}

bool isCatalogEntryInstalled(const CatalogEntry& entry, const QList<MCPServerConfig>& servers) {
    // Looser than sameServerName: a catalog entry "Files" matches a server "files", though
    // appendServer would accept the two side by side.
    const QString wanted = entry.name.normalized(QString::NormalizationForm_D).toLower();
    for (const MCPServerConfig& server : servers)
        if (server.name.normalized(QString::NormalizationForm_D).toLower() == wanted) return true;
    return false;
}

QString duplicateServerText(const QString& name) {
    return QStringLiteral("A server named \"%1\" is already installed.").arg(name);
}

std::optional<QString> appendServer(QList<MCPServerConfig>& servers, const MCPServerConfig& server) {
    for (const MCPServerConfig& s : servers)
        if (sameServerName(s.name, server.name)) return duplicateServerText(server.name);
    servers.append(server);
    return std::nullopt;
}

std::optional<QString> replaceServer(QList<MCPServerConfig>& servers, const QString& originalName,
                                     const MCPServerConfig& edited) {
    qsizetype index = -1;
    for (qsizetype i = 0; i < servers.size(); ++i) {
        if (sameServerName(servers.at(i).name, originalName)) {
            index = i;
            break;
        }
    }
    // An empty string is still a value, so callers must tell it apart from nullopt, which means
    // success.
    if (index < 0) return QString();
    // Skipping its own index lets an edit keep its name.
    for (qsizetype i = 0; i < servers.size(); ++i)
        if (i != index && sameServerName(servers.at(i).name, edited.name)) return duplicateServerText(edited.name);
    servers[index] = edited;
    return std::nullopt;
}

std::optional<DemoCard> demoCardFor(const QString& serverName) {
    for (const DemoCard& card : DemoCard::all())
        if (sameServerName(card.serverName, serverName)) return card;
    return std::nullopt;
}

ServerListLoad loadServerList(const QString& dir) {
    const QString path = dir + QLatin1Char('/') + QLatin1String(kMcpServerListFileName);
    // A link to the file (kept in a dotfiles repository, say) reads as the file.
    QString why;
    const std::optional<QByteArray> bytes = tomltext::readConfigFileBytes(path, why);
    // No bytes and no reason given: an empty list without a problem, so saving is not held back.
    if (!bytes && why.isEmpty()) return {};
    if (!bytes)
        return {{}, QStringLiteral("\"mcp.toml\" cannot be read (%1); changes are not saved so that it stays intact.")
                        .arg(why)};
    QString error;
    const std::optional<toml::table> doc = tomltext::parse(*bytes, &error);
    if (!doc)
        return {{}, QStringLiteral("\"mcp.toml\" is not valid TOML (%1); changes are not saved so that it stays intact.").arg(error)};
    ServerListLoad load{parseMCPServers(*bytes), {}};
    const toml::node* node = doc->get("server");
    const toml::array* list = node ? node->as_array() : nullptr;
    // A "server" key that is not an array counts as one entry. With 3 listed and 2 parsed, the
    // text below says "1 of 3".
    const qsizetype listed = list ? static_cast<qsizetype>(list->size()) : (node ? 1 : 0);
    if (listed != load.servers.size())
        load.problem = QStringLiteral("%1 of %2 entries in \"mcp.toml\" could not be read; changes are not saved so that it stays intact.")
                           .arg(listed - load.servers.size())
                           .arg(listed);
    return load;
}

}  // namespace qn
