// The map tools, registered in their fixed order: map.add, map.eta, map.find_nearby,
// map.geocode, map.reverse_geocode, map.distance, map.multi_stop, map.add_route.

#include "app/toolserver/MapToolSupport.h"
#include "app/toolserver/ToolGroups.h"
#include "core/JsonWriter.h"

namespace qn::tools {

namespace {

using F = AppMCPServer::FieldType;

// Written by hand because the other tools hand schema() flat name and type pairs plus a required
// list, which leaves no place for an item type or length bounds. The calls must stay nested as the
// JSON is: a key is followed by its one value or object, and each beginObject has its endObject,
// or the fields after it land at the wrong level.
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
    // The bounds count stops, not legs: 2 stops make 1 leg and 8 stops make 7. The tool's
    // description tells the model "2–8" as well, so the numbers and that text have to change
    // together.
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
    // Sits beside "properties" in the outer object, not inside it. Leaving mode and card_id out of
    // the array is what makes them optional.
    w.key(u"required");
    w.beginArray();
    w.value(u"stops");
    w.endArray();
    w.endObject();
    return w.take();
}

}  // namespace

// Registers through asyncTool, which starts the handler directly and does not wrap it in
// untilUnlocked as tool() does. A map handler that writes a card therefore has to bring its own
// wait for a locked database, for instance through appendBlocks.
void registerMapTools(MCPServer& server, const Context& ctx) {
    const auto s = &AppMCPServer::schema;
    server.registerTool(asyncTool(QStringLiteral("map.add"),
        QStringLiteral("Add a native map block to the active card (or card_id). Provide an address string OR explicit "
                        "lat/lon. Works with any address — no device location services or API keys required. DO NOT "
                        "use Google Maps URLs, OpenStreetMap embeds, or web fetches for maps — use this tool instead."),
         s({{"address", F::String}, {"lat", F::String}, {"lon", F::String}, {"card_id", F::String}}, {}),
        ctx, mapAdd));
    // No card_id is declared here because the answer is text and no block is written;
    // map.add_route takes the same two places and does have one.
    server.registerTool(asyncTool(QStringLiteral("map.eta"),
        QStringLiteral("Calculate driving (or walking/transit) time and distance between two addresses. Returns "
                        "duration and distance as text — no block is created. Use this to answer 'how long does it "
                        "take to get from X to Y?' questions."),
         s({{"origin", F::String}, {"destination", F::String}, {"mode", F::String}}, {"origin", "destination"}),
        ctx, mapEta));
    // radius_km and limit are declared as strings, so they arrive as text. integerArg accepts JSON
    // numbers alone and would treat such a value as absent.
    server.registerTool(asyncTool(QStringLiteral("map.find_nearby"),
        QStringLiteral("Search for places (restaurants, hospitals, gas stations, etc.) near an address. Adds a "
                        "search-results block to the card AND returns results as JSON. Use this for queries like "
                        "'find Italian restaurants near Quillmarsh General Hospital'."),
         s({{"query", F::String},
            {"near", F::String},
            {"radius_km", F::String},
            {"limit", F::String},
            {"card_id", F::String}},
           {"query", "near"}),
        ctx, mapFindNearby));
    server.registerTool(asyncTool(QStringLiteral("map.geocode"),
        QStringLiteral("Convert an address or place name to latitude/longitude coordinates. Text only — no block "
                        "created."),
         s({{"address", F::String}}, {"address"}),
        ctx, mapGeocode));
    server.registerTool(asyncTool(QStringLiteral("map.reverse_geocode"),
        QStringLiteral("Convert latitude/longitude to a human-readable address. Text only — no block created."),
         s({{"lat", F::String}, {"lon", F::String}}, {"lat", "lon"}),
        ctx, mapReverseGeocode));
    // Each place is a single string that may hold an address or a coordinate pair, so the schema
    // cannot tell the two apart; that choice falls to the handler.
    server.registerTool(asyncTool(QStringLiteral("map.distance"),
        QStringLiteral("Calculate the straight-line distance between two locations. Each location can be an address "
                        "string OR a 'lat,lon' coordinate pair. Text only — no block created. Use map.eta for road "
                        "distance."),
         s({{"from", F::String}, {"to", F::String}}, {"from", "to"}),
        ctx, mapDistance));
    server.registerTool(asyncTool(QStringLiteral("map.multi_stop"),
        QStringLiteral("Create a multi-stop route map block through 2–8 addresses. Geocodes each stop, calculates "
                        "leg-by-leg directions, and appends a native map block. Returns leg summaries and totals."),
         multiStopSchema(),
        ctx, mapMultiStop));
    server.registerTool(asyncTool(QStringLiteral("map.add_route"),
        QStringLiteral("Add a native map block showing a driving route between two addresses. Works with any "
                        "addresses — no device location services or API keys required. Always use this instead of "
                        "embedding web maps or generating static map URLs."),
         s({{"origin", F::String}, {"destination", F::String}, {"mode", F::String}, {"card_id", F::String}},
           {"origin", "destination"}),
        ctx, mapAddRoute));
}

}  // namespace qn::tools
