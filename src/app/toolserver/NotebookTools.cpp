// notebook.search, notebook.stats.

#include <QJsonArray>
#include <QJsonObject>

#include "app/toolserver/ToolGroups.h"

namespace qn::tools {

namespace {

using F = AppMCPServer::FieldType;

constexpr qsizetype kMaxHits = 50;
constexpr qsizetype kSnippetLength = 240;

QString notebookSearch(const ToolContext& ctx, const QJsonObject& args) {
    const QString query = stringArg(args, QStringLiteral("query")).value_or(QString());
    if (query.isEmpty()) return QStringLiteral("[]");
    QList<CardRecord> hits;
    try {
        hits = ctx.db->searchCards(query);
    } catch (const std::exception&) {
    }
    const bool local = ctx.backendIsLocal();
    QJsonArray out;
    for (qsizetype i = 0; i < hits.size() && i < kMaxHits; ++i) {
        const CardRecord& card = hits.at(i);
        if (!local && withheld(ctx, card.id)) continue;
        QJsonObject o;
        o.insert(QStringLiteral("id"), card.id);
        o.insert(QStringLiteral("title"), card.title);
        o.insert(QStringLiteral("snippet"), graphemePrefix(card.bodyText, kSnippetLength));
        out.append(o);
    }
    return AppMCPServer::jsonString(out);
}

template <typename Count>
qint64 countOrZero(Count count) {
    try {
        return count();
    } catch (const std::exception&) {
        return 0;
    }
}

QString notebookStats(const ToolContext& ctx, const QJsonObject&) {
    QJsonObject o;
    o.insert(QStringLiteral("cards"), countOrZero([&] { return ctx.db->countCards(); }));
    o.insert(QStringLiteral("folders"), countOrZero([&] { return ctx.db->countFolders(); }));
    o.insert(QStringLiteral("artifacts"), countOrZero([&] { return ctx.db->countArtifacts(); }));
    return AppMCPServer::jsonString(o);
}

}  // namespace

void registerNotebookTools(MCPServer& server, const Context& ctx) {
    const auto s = &AppMCPServer::schema;
    server.registerTool(tool(QStringLiteral("notebook.search"),
                             QStringLiteral("Full-text search across card titles and body text. Returns [{id, title, "
                                            "snippet}]."),
                             s({{"query", F::String}}, {"query"}), ctx, notebookSearch));
    server.registerTool(tool(QStringLiteral("notebook.stats"),
                             QStringLiteral("Return notebook statistics: card count, folder count, artifact count."),
                             s({}, {}), ctx, notebookStats));
}

}  // namespace qn::tools
