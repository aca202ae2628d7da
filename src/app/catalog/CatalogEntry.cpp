/*
 * Builds the table of MCP servers offered for installation and maps their trust levels to a badge
 * text and an icon name. build() makes a fresh list for a given home directory, while all() calls
 * it once and hands out that one list from then on. Rows fill the CatalogEntry fields by position,
 * so the values must keep the order in which the struct declares them, and the order of the rows
 * is the display order. The env keys of a row are what the setup sheet functions later check and
 * copy into the server record.
 */
#include "app/catalog/CatalogEntry.h"

#include <QDir>

namespace qn {

QString trustBadgeText(MCPTrust trust) {
    switch (trust) {
    case MCPTrust::anthropic: return QStringLiteral("Anthropic");
    case MCPTrust::google: return QStringLiteral("Google");
    case MCPTrust::community: return QStringLiteral("Community");
    }
    // Reached only for a value outside the three enumerators, which gives a null string. Since the
    // switch has no default label, a compiler that warns about unhandled enumerators can point
    // here when MCPTrust grows.
    return {};
}

QString trustSymbolName(MCPTrust trust) {
    // Only community is singled out, so an enumerator added later would show the seal unless this
    // test changes too.
    return trust == MCPTrust::community ? QStringLiteral("person.2.fill") : QStringLiteral("checkmark.seal.fill");
}

// The home path goes into the Filesystem row alone, as the last argument: "/home/ann" gives npx,
// -y, @modelcontextprotocol/server-filesystem, /home/ann. Commands are lists of arguments, not
// shell lines, so a path with spaces stays one argument here without quoting.
QList<CatalogEntry> CatalogEntry::build(const QString& homePath) {
    const QString npx = QStringLiteral("npx");
    // Lets npx fetch a package without asking first; a server that talks over standard input has
    // nobody there to answer the question.
    const QString y = QStringLiteral("-y");
    // Ends the sample credentials, so that "ghp_" is shown as "ghp_…" and reads as a shortened
    // example.
    const QString ellipsis = QString(QChar(0x2026));
    return {
        {QStringLiteral("google-workspace"), QString::fromUtf8("\U0001F537"), QStringLiteral("Google Workspace"),
         QStringLiteral("Gmail, Drive & Calendar via gws CLI"), MCPTrust::community,
         QStringLiteral("Community wrapper over the official gws CLI. Calls go to Google APIs using your keyring credentials."),
         {npx, y, QStringLiteral("gws-mcp-server")}, {}, true},
        {QStringLiteral("github"), QString::fromUtf8("\U0001F419"), QStringLiteral("GitHub"),
         QStringLiteral("Repos, issues, PRs and code search"), MCPTrust::anthropic,
         QStringLiteral("Your PAT grants the AI the same repo permissions you have."),
         {npx, y, QStringLiteral("@modelcontextprotocol/server-github")},
         {{QStringLiteral("GITHUB_PERSONAL_ACCESS_TOKEN"), QStringLiteral("ghp_") + ellipsis, true}}, false},
        {QStringLiteral("filesystem"), QString::fromUtf8("\U0001F4C1"), QStringLiteral("Filesystem"),
         QStringLiteral("Read and write local files and directories"), MCPTrust::anthropic,
         QStringLiteral("The AI can read and write within the folder you choose. Keep the scope narrow."),
         {npx, y, QStringLiteral("@modelcontextprotocol/server-filesystem"), homePath}, {}, false},
        {QStringLiteral("brave-search"), QString::fromUtf8("\U0001F981"), QStringLiteral("Brave Search"),
         QStringLiteral("Web and news search via Brave Search API"), MCPTrust::anthropic,
         QStringLiteral("Read-only web search. Requires a Brave Search API key."),
         {npx, y, QStringLiteral("@modelcontextprotocol/server-brave-search")},
         {{QStringLiteral("BRAVE_API_KEY"), QStringLiteral("BSAxxxxxxxx") + ellipsis, true}}, false},
        // The Slack server exits at start without a team id, so both values are required.
        {QStringLiteral("slack"), QString::fromUtf8("\U0001F4AC"), QStringLiteral("Slack"),
         QStringLiteral("Read channels, search messages, post replies"), MCPTrust::anthropic,
         QStringLiteral("Bot token can read messages and post on your behalf in permitted channels."),
         {npx, y, QStringLiteral("@modelcontextprotocol/server-slack")},
         {{QStringLiteral("SLACK_BOT_TOKEN"), QStringLiteral("xoxb-") + ellipsis, true},
          {QStringLiteral("SLACK_TEAM_ID"), QStringLiteral("T0123ABCDEF"), true}},
         false},
        {QStringLiteral("postgres"), QString::fromUtf8("\U0001F418"), QStringLiteral("PostgreSQL"),
         QStringLiteral("Query and inspect your PostgreSQL database"), MCPTrust::anthropic,
         QStringLiteral("Connection string grants the AI the same DB permissions as the user in the URL."),
         {npx, y, QStringLiteral("@modelcontextprotocol/server-postgres"), QStringLiteral("postgresql://localhost/mydb")}, {},
         false},
        {QStringLiteral("open-meteo"), QString::fromUtf8("\U0001F324\uFE0F"), QStringLiteral("Open-Meteo"),
         QString::fromUtf8("Free weather forecasts, history & marine data \u2014 no API key"), MCPTrust::community,
         QString::fromUtf8("Read-only. Calls the public Open-Meteo API \u2014 no account or key required."),
         {npx, y, QStringLiteral("open-meteo-mcp-server")}, {}, false},
    };
}

const QList<CatalogEntry>& CatalogEntry::all() {
    // The list is const and lives until static destruction, so callers may keep the reference.
    static const QList<CatalogEntry> entries = build(QDir::homePath());
    return entries;
}

}  // namespace qn
