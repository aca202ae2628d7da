// youtube.*, image.addFromURL: listed
// with their schemas so that spells and the model see the whole tool set; each answers
// with an error result naming the service it still lacks.

#include <QJsonObject>

#include "app/toolserver/ToolGroups.h"

namespace qn::tools {

namespace {

using F = AppMCPServer::FieldType;

// Builds the handler that stands in for a tool whose service is absent. Nothing fails at
// registration; the error is raised when the tool is called, whatever the arguments are.
SyncHandler unavailable(const QString& name, const QString& missing) {
    // Both places are filled by one arg() call, so a percent sign in the name is not taken for a
    // placeholder. For youtube.search the text becomes "youtube.search is not available: the
    // YouTube search client is missing from this build".
    const QString text = QStringLiteral("%1 is not available: %2 is missing from this build").arg(name, missing);
    // The text is captured by value because the handler outlives this call. The return type is
    // spelled out since the body returns no value from which QString could be deduced.
    return [text](const ToolContext&, const QJsonObject&) -> QString { fail(text); };
}

struct Pending {
    const char* name;
    QString description;
    QByteArray schema;
    QString missing;
};

}  // namespace

// `names` picks which entries of the table are registered, so a caller can place them in separate
// steps among the other groups.
void registerPendingTools(MCPServer& server, const Context& ctx, const QStringList& names) {
    const auto s = &AppMCPServer::schema;
    const QList<Pending> pending{
        {"youtube.search",
         QStringLiteral("Search YouTube for videos. Creates a search-results card and returns "
                        "[{video_id,title,channel,url,description_snippet}]. Include channel name in the query to "
                        "filter by channel (e.g. 'RAG Quenvarro')."),
         s({{"query", F::String}, {"max_results", F::Integer}, {"folder_id", F::String}, {"card_title", F::String}},
           {"query"}),
         QStringLiteral("the YouTube search client")},
        {"youtube.get_transcript",
         QStringLiteral("Fetch the transcript for a YouTube video. Falls back to local audio transcription if captions "
                        "are unavailable. Appends a transcript block to the given card."),
         s({{"url", F::String}, {"card_id", F::String}}, {"url", "card_id"}),
         QStringLiteral("the YouTube transcript fetcher")},
        {"youtube.get_metadata",
         QStringLiteral("Fetch title, channel, and duration for a YouTube video without downloading transcript."),
         s({{"url", F::String}}, {"url"}), QStringLiteral("the YouTube metadata reader")},
        {"image.addFromURL",
         QStringLiteral("Download an image from a URL and add it as a photo block to the active card (or a specified "
                        "card_id). Handles jpeg, png, gif, webp."),
         s({{"url", F::String}, {"card_id", F::String}}, {"url"}), QStringLiteral("the image downloader")},
    };
    // Walks the table and not `names`: registration follows the table's order, a name given twice
    // still registers once, and a name the table lacks is passed over silently.
    for (const Pending& p : pending) {
        const QString name = QString::fromLatin1(p.name);
        if (!names.contains(name)) continue;
        server.registerTool(tool(name, p.description, p.schema, ctx, unavailable(name, p.missing)));
    }
}

}  // namespace qn::tools
