#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace qn {

// Where a catalog server comes from; decides its badge.
enum class MCPTrust { anthropic, google, community };

QString trustBadgeText(MCPTrust trust);      // "Anthropic", "Google", "Community"
QString trustSymbolName(MCPTrust trust);     // "checkmark.seal.fill" or "person.2.fill"

// One credential a catalog server reads from its environment.
struct EnvKeySpec {
    QString key;
    QString placeholder;
    bool required = false;
};

// One server of the built-in catalog.
struct CatalogEntry {
    QString id;
    QString emoji;
    QString name;
    QString tagline;
    MCPTrust trust = MCPTrust::community;
    QString riskNote;
    QStringList defaultCommand;
    QList<EnvKeySpec> envKeys;
    bool isGoogleWorkspace = false;

    // The seven entries in display order, built once on first use (thread-safe) from the
    // home directory read at that moment.
    static const QList<CatalogEntry>& all();

    // The same table for a given home directory path (the Filesystem entry's folder).
    static QList<CatalogEntry> build(const QString& homePath);
};

}  // namespace qn
