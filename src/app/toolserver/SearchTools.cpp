// web.search, x.search_posts and their older names grok.search_web, grok.search_x.

#include <QJsonObject>

#include "app/toolserver/ToolGroups.h"

namespace qn::tools {

namespace {

using F = AppMCPServer::FieldType;

QString searchPending(const ToolContext&, const QJsonObject& args) {
    requireStrings(args, {"query"}, QStringLiteral("query"));
    fail(QStringLiteral("search is not available yet"));
}

}  // namespace

void registerSearchTools(MCPServer& server, const Context& ctx) {
    const QByteArray schema = AppMCPServer::schema({{"query", F::String}}, {"query"});
    server.registerTool(tool(
        QStringLiteral("web.search"),
        QStringLiteral("Real-time web search. Returns a current, cited answer grounded in live web results. Use this for "
                       "breaking news, current prices, recent events, weather, sports results, and anything that "
                       "requires up-to-date information beyond your training cutoff."),
        schema, ctx, searchPending));
    server.registerTool(tool(
        QStringLiteral("x.search_posts"),
        QStringLiteral("Real-time search of posts on X (formerly Twitter). Returns a current answer grounded in recent "
                       "posts with citations. Use this for trending topics, public reactions, what people are saying "
                       "about something, or anything where social media signal matters. Search supports non-English "
                       "queries."),
        schema, ctx, searchPending));
    server.registerTool(tool(QStringLiteral("grok.search_web"),
                             QStringLiteral("Live web search. (Legacy name — prefer web.search.)"), schema, ctx,
                             searchPending));
    server.registerTool(tool(QStringLiteral("grok.search_x"),
                             QStringLiteral("Live X (Twitter) search. (Legacy name — prefer x.search_posts.)"), schema,
                             ctx, searchPending));
}

}  // namespace qn::tools
