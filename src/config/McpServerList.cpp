/*
 * Turns a list of MCP server settings into TOML text and back, and keeps that text in one file of
 * a directory. Saving builds the text, parses it again with the reader that loading uses, and
 * writes only when both lists are equal. Loading fetches the bytes, parses them and warns when
 * they could not be used. The overloads without a directory and the Config members only forward to
 * the versions that take one.
 */
#include "config/McpServerList.h"

#include "config/Config.h"
#include "config/TomlText.h"
#include "config/TomlTextRead.h"
#include "core/Error.h"
#include "core/Files.h"

#include <QDir>

namespace qn {

namespace {

// "key" left-aligned in a field of 10 characters, then "= ".
QString keyLead(const char* key) {
    // Pads without ever cutting: "name" gets six spaces and "transport" one, so the equals signs
    // line up.
    return QString::fromLatin1(key).leftJustified(10, QLatin1Char(' ')) + QLatin1String("= ");
}

}  // namespace

// Env entries come out in key order, as QMap iterates sorted, so equal lists give equal text.
QString mcpServersToml(const QList<MCPServerConfig>& servers) {
    QStringList lines;
    for (const MCPServerConfig& server : servers) {
        if (!lines.isEmpty()) lines << QString();
        lines << QStringLiteral("[[server]]");
        lines << keyLead("name") + tomltext::basicString(server.name);
        lines << keyLead("transport") + tomltext::basicString(server.transport);
        lines << keyLead("command") + tomltext::stringArray(server.command);
        // Leaving the line out loses nothing: the parser gives a server without "env" an empty
        // map, so the comparison on saving still holds.
        if (!server.env.isEmpty()) {
            QStringList entries;
            for (auto it = server.env.constBegin(); it != server.env.constEnd(); ++it) {
                entries << tomltext::key(it.key()) + QLatin1String(" = ") + tomltext::basicString(it.value());
            }
            lines << keyLead("env") + QLatin1Char('{') + entries.join(QLatin1String(", ")) + QLatin1Char('}');
        }
    }
    // Without this an empty list would come out as a lone newline.
    if (lines.isEmpty()) return QString();
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// The comparison runs before the file is touched, so a refused list leaves the earlier file alone.
void saveMCPServers(const QList<MCPServerConfig>& servers, const QString& dir) {
    const QByteArray bytes = mcpServersToml(servers).toUtf8();
    // Guard against ever replacing a good list with one that reads differently (a text
    // that has no UTF-8 form, such as a lone surrogate, is the only way to get there).
    if (parseMCPServers(bytes) != servers) {
        throw Error(QStringLiteral("The MCP server list holds text that cannot be stored; nothing was saved."));
    }
    const QString path = QDir(dir).filePath(QLatin1String(kMcpServerListFileName));
    // A list linked in from elsewhere is changed where it is kept; the link stays.
    writeFileAtomically(settingsFileToWrite(path), bytes, kPrivateFile);
}

QList<MCPServerConfig> parseMCPServers(const QByteArray& bytes, QString* error) {
    QList<MCPServerConfig> servers;
    try {
        const auto doc = tomltext::parse(bytes, error);
        if (!doc) return servers;
        const toml::array* list = doc->get_as<toml::array>("server");
        if (!list) return servers;
        for (const toml::node& element : *list) {
            const toml::table* entry = element.as_table();
            if (!entry) continue;
            const auto name = tomltext::stringValue(entry->get("name"));
            const auto transport = tomltext::stringValue(entry->get("transport"));
            const auto command = tomltext::stringElements(entry->get("command"));
            // One incomplete entry costs only itself; the servers after it are still read.
            if (!name || !transport || !command) continue;
            MCPServerConfig server{*name, *transport, *command, {}};
            if (const toml::table* env = entry->get_as<toml::table>("env")) {
                for (const auto& [key, value] : *env) {
                    if (auto text = tomltext::stringValue(&value)) {
                        const std::string_view k = key.str();
                        // A string_view need not end in a null byte, so the length is passed
                        // along.
                        server.env.insert(QString::fromUtf8(k.data(), qsizetype(k.size())), *text);
                    }
                }
            }
            servers << server;
        }
    } catch (...) {
        // Servers gathered before the exception are dropped too, so a partly read list is never
        // returned.
        servers.clear();
    }
    return servers;
}

QList<MCPServerConfig> loadMCPServers(const QString& dir) {
    const QString path = QDir(dir).filePath(QLatin1String(kMcpServerListFileName));
    // Read as no servers; the file is named (once) so that the user can mend it.
    const auto unreadable = [&path](const QString& why) {
        tomltext::warnOnce(QStringLiteral("%1 cannot be read, so none of its servers is started: %2").arg(path, why));
    };
    QString why;
    const auto bytes = tomltext::readConfigFileBytes(path, why);
    if (!bytes) {
        // An empty reason means there is nothing to report, and the list is empty without a
        // warning.
        if (!why.isEmpty()) unreadable(why);
        return {};
    }
    QString error;
    const QList<MCPServerConfig> servers = parseMCPServers(*bytes, &error);
    if (!error.isEmpty()) unreadable(error);
    return servers;
}

void saveMCPServers(const QList<MCPServerConfig>& servers) { saveMCPServers(servers, Config::configDir()); }

// The qn:: is needed: an unqualified call would find this member first and recurse without end.
void Config::saveMCPServers(const QList<MCPServerConfig>& servers, const QString& to) {
    qn::saveMCPServers(servers, to);
}

QList<MCPServerConfig> Config::loadMCPServers(const QString& from) { return qn::loadMCPServers(from); }

QList<MCPServerConfig> loadMCPServers() {
    try {
        return loadMCPServers(Config::configDir());
    } catch (...) {
        // Also covers an exception from Config::configDir(), which runs inside the try.
        return {};
    }
}

}  // namespace qn
