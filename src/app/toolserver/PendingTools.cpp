// youtube.*, log.deduplicate, image.addFromURL, map.*, weather.radar_snapshot: listed
// with their schemas so that spells and the model see the whole tool set; each answers
// with an error result naming the service it still lacks.

#include <QJsonObject>

#include "app/toolserver/ToolGroups.h"
#include "core/JsonWriter.h"

namespace qn::tools {

namespace {

using F = AppMCPServer::FieldType;

SyncHandler unavailable(const QString& name, const QString& missing) {
    const QString text = QStringLiteral("%1 is not available: %2 is missing from this build").arg(name, missing);
    return [text](const ToolContext&, const QJsonObject&) -> QString { fail(text); };
}

QByteArray multiStopSchema() {
    JsonWriter w;
    w.beginObject();
    w.key(u"type");
    w.value(u"object");
    w.key(u"properties");
    w.beginObject();
    w.key(u"stops");
    w.beginObject();
    w.key(u"type");
    w.value(u"array");
    w.key(u"items");
    w.beginObject();
    w.key(u"type");
    w.value(u"string");
    w.endObject();
    w.key(u"minItems");
    w.value(2);
    w.key(u"maxItems");
    w.value(8);
    w.endObject();
    w.key(u"mode");
    w.beginObject();
    w.key(u"type");
    w.value(u"string");
    w.endObject();
    w.key(u"card_id");
    w.beginObject();
    w.key(u"type");
    w.value(u"string");
    w.endObject();
    w.endObject();
    w.key(u"required");
    w.beginArray();
    w.value(u"stops");
    w.endArray();
    w.endObject();
    return w.take();
}

struct Pending {
    const char* name;
    QString description;
    QByteArray schema;
    QString missing;
};

}  // namespace

void registerPendingTools(MCPServer& server, const Context& ctx) {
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
        {"log.deduplicate",
         QStringLiteral("Deduplicate repeated log lines in a card's text blocks locally — no API call required.\n"
                        "Modes: \"exact\" (byte-for-byte identical lines only), \"normalized\" (same message, "
                        "different timestamps — default).\n"
                        "Returns deduplication stats. Call before summarizing a log-heavy card to reduce token cost."),
         s({{"card_id", F::String}, {"mode", F::String}}, {"card_id"}), QStringLiteral("the log de-duplicator")},
        {"image.addFromURL",
         QStringLiteral("Download an image from a URL and add it as a photo block to the active card (or a specified "
                        "card_id). Handles jpeg, png, gif, webp."),
         s({{"url", F::String}, {"card_id", F::String}}, {"url"}), QStringLiteral("the image downloader")},
        {"map.add",
         QStringLiteral("Add a native map block to the active card (or card_id). Provide an address string OR explicit "
                        "lat/lon. Works with any address — no device location services or API keys required. DO NOT "
                        "use Google Maps URLs, OpenStreetMap embeds, or web fetches for maps — use this tool instead."),
         s({{"address", F::String}, {"lat", F::String}, {"lon", F::String}, {"card_id", F::String}}, {}),
         QStringLiteral("the geocoder")},
        {"map.eta",
         QStringLiteral("Calculate driving (or walking/transit) time and distance between two addresses. Returns "
                        "duration and distance as text — no block is created. Use this to answer 'how long does it "
                        "take to get from X to Y?' questions."),
         s({{"origin", F::String}, {"destination", F::String}, {"mode", F::String}}, {"origin", "destination"}),
         QStringLiteral("the directions service")},
        {"map.find_nearby",
         QStringLiteral("Search for places (restaurants, hospitals, gas stations, etc.) near an address. Adds a "
                        "search-results block to the card AND returns results as JSON. Use this for queries like "
                        "'find Italian restaurants near Quillmarsh General Hospital'."),
         s({{"query", F::String},
            {"near", F::String},
            {"radius_km", F::String},
            {"limit", F::String},
            {"card_id", F::String}},
           {"query", "near"}),
         QStringLiteral("the place search service")},
        {"map.geocode",
         QStringLiteral("Convert an address or place name to latitude/longitude coordinates. Text only — no block "
                        "created."),
         s({{"address", F::String}}, {"address"}), QStringLiteral("the geocoder")},
        {"map.reverse_geocode",
         QStringLiteral("Convert latitude/longitude to a human-readable address. Text only — no block created."),
         s({{"lat", F::String}, {"lon", F::String}}, {"lat", "lon"}), QStringLiteral("the geocoder")},
        {"map.distance",
         QStringLiteral("Calculate the straight-line distance between two locations. Each location can be an address "
                        "string OR a 'lat,lon' coordinate pair. Text only — no block created. Use map.eta for road "
                        "distance."),
         s({{"from", F::String}, {"to", F::String}}, {"from", "to"}), QStringLiteral("the geocoder")},
        {"map.multi_stop",
         QStringLiteral("Create a multi-stop route map block through 2–8 addresses. Geocodes each stop, calculates "
                        "leg-by-leg directions, and appends a native map block. Returns leg summaries and totals."),
         multiStopSchema(), QStringLiteral("the directions service")},
        {"map.add_route",
         QStringLiteral("Add a native map block showing a driving route between two addresses. Works with any "
                        "addresses — no device location services or API keys required. Always use this instead of "
                        "embedding web maps or generating static map URLs."),
         s({{"origin", F::String}, {"destination", F::String}, {"mode", F::String}, {"card_id", F::String}},
           {"origin", "destination"}),
         QStringLiteral("the geocoder")},
        {"weather.radar_snapshot",
         QStringLiteral("Download the latest NOAA base-reflectivity radar image for a location and append it as a "
                        "photo block. Provide lat/lon or an address. radius_deg controls how wide an area is shown "
                        "(default 3.0 ≈ metro-area view; 8–12 for a regional view). No API key required — uses public "
                        "NOAA ImageServer."),
         s({{"lat", F::String},
            {"lon", F::String},
            {"address", F::String},
            {"radius_deg", F::String},
            {"card_id", F::String}},
           {}),
         QStringLiteral("the weather radar client")},
    };
    for (const Pending& p : pending) {
        const QString name = QString::fromLatin1(p.name);
        server.registerTool(tool(name, p.description, p.schema, ctx, unavailable(name, p.missing)));
    }
}

}  // namespace qn::tools
