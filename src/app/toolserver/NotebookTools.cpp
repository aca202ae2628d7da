// notebook.search, notebook.stats.

#include <QJsonArray>
#include <QJsonObject>

#include "app/toolserver/ToolGroups.h"

namespace qn::tools {

namespace {

using F = AppMCPServer::FieldType;

constexpr qsizetype kMaxHits = 50;
constexpr qsizetype kSnippetLength = 240;

// Characters of search text read per hit: enough for the snippet's user-perceived
// characters unless they are unusually long, in which case the whole text is read.
constexpr qsizetype kSnippetReadCharacters = kSnippetLength * 8;

QJsonObject hitObject(const QString& id, const QString& title, const QString& text) {
    QJsonObject o;
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("title"), title);
    o.insert(QStringLiteral("snippet"), graphemePrefix(text, kSnippetLength));
    return o;
}

QString notebookSearch(const ToolContext& ctx, const QJsonObject& args) {
    const QString query = stringArg(args, QStringLiteral("query")).value_or(QString());
    if (query.isEmpty()) return QStringLiteral("[]");
    // A local model sees what the index finds; a cloud model no effectively private card,
    // decided in the search itself.
    QList<AppDatabase::SearchHit> hits;
    try {
        hits = ctx.backendIsLocal() ? ctx.db->searchCardHits(query, kMaxHits, kSnippetReadCharacters)
                                    : ctx.db->searchVisibleCards(query, kMaxHits, kSnippetReadCharacters);
    } catch (const std::exception&) {
        // An unreadable index answers as no hits: the tool reports an empty result, nothing is written.
    }
    QJsonArray out;
    for (const AppDatabase::SearchHit& hit : hits) {
        QString text = hit.textStart;
        // The start read may hold fewer user-perceived characters than the snippet
        // takes; then the whole text is read.
        if (hit.textCut && graphemePrefix(text, kSnippetLength).size() == text.size()) {
            try {
                if (const auto card = ctx.db->fetchCard(hit.id)) text = card->bodyText;
            } catch (const std::exception&) {
                // The snippet keeps the start already read.
            }
        }
        out.append(hitObject(hit.id, hit.title, text));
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
