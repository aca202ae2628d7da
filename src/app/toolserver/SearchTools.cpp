// web.search, x.search_posts and their older names grok.search_web, grok.search_x.

#include <QJsonObject>

#include "agent/services/GrokSearchClient.h"
#include "app/toolserver/ToolGroups.h"

namespace qn::tools {

namespace {

using F = AppMCPServer::FieldType;

// The search model is fixed: it follows neither the spell's model nor any setting.
const QString kSearchModel = QStringLiteral("grok-4.3");

// Shared by all four search tools, which differ in `source` alone. The context and arguments are
// taken by value so that the coroutine keeps its own copies across its waits.
QCoro::Task<QString> search(Context ctx, GrokSearchSource source, QJsonObject args) {
    const std::optional<QString> query = stringArg(args, QStringLiteral("query"));
    // Checked before the credentials are loaded, so a call without a query fails without that
    // work. An absent query, one that is not a string and an empty one get the same answer.
    if (!query || query->isEmpty()) fail(QStringLiteral("missing argument: query"));
    const Creds creds = co_await loadCredentials(*ctx);
    // A stored but empty key counts as no key, and the call ends before a client is made.
    if (!creds.grokAPIKey || creds.grokAPIKey->isEmpty()) throw GrokSearchError::noAPIKey();
    std::optional<QUrl> base;
    // An empty seam leaves `base` unset instead of passing an empty address on to the client.
    if (!ctx->seams.searchBaseURL.isEmpty()) base = ctx->seams.searchBaseURL;
    const GrokSearchClient client(*creds.grokAPIKey, base);
    const GrokSearchResult result = co_await client.search(*query, source, kSearchModel);
    co_return result.formatted();
}

// Builds the MCPServerTool directly, since the handler has to carry a source that asyncTool's
// handler signature has no place for.
MCPServerTool searchTool(const QString& name, const QString& description, const QByteArray& schema,
                         const Context& ctx, GrokSearchSource source) {
    MCPToolHandler handler = [ctx, source](QJsonObject args) { return search(ctx, source, std::move(args)); };
    return MCPServerTool{name, description, schema, std::move(handler)};
}

}  // namespace

// The four tools share one schema and two sources: an older name runs the same search as its newer
// one, so a change to search() reaches both.
void registerSearchTools(MCPServer& server, const Context& ctx) {
    const QByteArray schema = AppMCPServer::schema({{"query", F::String}}, {"query"});
    server.registerTool(searchTool(
        QStringLiteral("web.search"),
        QStringLiteral("Real-time web search. Returns a current, cited answer grounded in live web results. Use this for "
                       "breaking news, current prices, recent events, weather, sports results, and anything that "
                       "requires up-to-date information beyond your training cutoff."),
        schema, ctx, GrokSearchSource::web));
    server.registerTool(searchTool(
        QStringLiteral("x.search_posts"),
        QStringLiteral("Real-time search of posts on X (formerly Twitter). Returns a current answer grounded in recent "
                       "posts with citations. Use this for trending topics, public reactions, what people are saying "
                       "about something, or anything where social media signal matters. Search supports non-English "
                       "queries."),
        schema, ctx, GrokSearchSource::x));
    server.registerTool(searchTool(QStringLiteral("grok.search_web"),
                                   QStringLiteral("Live web search. (Legacy name — prefer web.search.)"), schema, ctx,
                                   GrokSearchSource::web));
    server.registerTool(searchTool(QStringLiteral("grok.search_x"),
                                   QStringLiteral("Live X (Twitter) search. (Legacy name — prefer x.search_posts.)"),
                                   schema, ctx, GrokSearchSource::x));
}

}  // namespace qn::tools
