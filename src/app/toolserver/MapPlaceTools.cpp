// map.add, map.find_nearby, map.geocode, map.reverse_geocode, map.distance, and the
// helpers every map tool shares.

#include <QJsonArray>
#include <QStringList>
#include <algorithm>

#include "app/toolserver/MapToolSupport.h"
#include "blocks/Ulid.h"
#include "core/Error.h"
#include "core/NumberText.h"
#include "maps/GeoDistance.h"

namespace qn::tools {

// Has three outcomes: a placemark, no value with the error text when the service threw, or no
// value and no cause when nothing usable came back. A returned placemark has a location, which is
// why callers dereference it without a check.
QCoro::Task<Found<Placemark>> geocodeFirst(const MapServices& services, QString address) {
    QList<Placemark> found;
    try {
        found = co_await services.geocode(address);
    } catch (const std::exception& e) {
        co_return Found<Placemark>{std::nullopt, errorText(e)};
    }
    // Only the first hit counts: if it has no location, later hits are not tried.
    if (found.isEmpty() || !found.first().location) co_return Found<Placemark>{};
    co_return Found<Placemark>{found.first(), QString()};
}

// Same outcomes as geocodeFirst, but the placemark's location is not checked here, so callers
// should keep using the coordinate they passed in.
QCoro::Task<Found<Placemark>> reverseFirst(const MapServices& services, GeoCoordinate at) {
    QList<Placemark> found;
    try {
        found = co_await services.reverseGeocode(at);
    } catch (const std::exception& e) {
        co_return Found<Placemark>{std::nullopt, errorText(e)};
    }
    if (found.isEmpty()) co_return Found<Placemark>{};
    co_return Found<Placemark>{found.first(), QString()};
}

// An exception becomes the cause and leaves the value unset, so callers test the result instead of
// catching.
QCoro::Task<Found<Route>> firstRoute(const MapServices& services, GeoCoordinate from, GeoCoordinate to,
                                     TravelMode mode) {
    Found<Route> found;
    try {
        found.value = co_await services.directions(from, to, mode);
    } catch (const std::exception& e) {
        found.cause = errorText(e);
    }
    co_return found;
}

// The fallback is usually what the caller typed, so an answer still has a label when the service
// supplies no name.
QString nameOr(const Placemark& p, const QString& fallback) {
    const QString name = p.displayName();
    return name.isEmpty() ? fallback : name;
}

QString coordinateLabel(GeoCoordinate c) { return numberText(c.latitude) + QStringLiteral(", ") + numberText(c.longitude); }

// Tools that write call this before their first map request, so a card problem ends the call
// before any service is asked.
SeenCard checkedTargetCard(const ToolContext& ctx, const QJsonObject& args) {
    return seeCard(ctx, targetCardID(ctx, args));
}

// A map block keeps everything in its metadata: its data is empty and it has no artifact. Each
// call generates a new id.
Block mapBlock(BlockMetadata metadata) {
    return Block{ULID::generate(), BlockType::Map, BlockData::empty(), std::nullopt, std::move(metadata)};
}

namespace {

// "lat" and "lon" as texts that read whole as finite numbers.
std::optional<GeoCoordinate> coordinateArgs(const QJsonObject& args) {
    const auto lat = stringArg(args, QStringLiteral("lat"));
    const auto lon = stringArg(args, QStringLiteral("lon"));
    if (!lat || !lon) return std::nullopt;
    const auto la = readNumber(*lat);
    const auto lo = readNumber(*lon);
    // One unreadable number discards the pair. For map.add, lat "40.7" with lon "abc" therefore
    // counts as no coordinates, and the address is tried instead.
    if (!la || !lo) return std::nullopt;
    return GeoCoordinate{*la, *lo};
}

// An empty string counts as a missing argument. Blanks are not trimmed, so " " is still a value.
std::optional<QString> nonEmptyArg(const QJsonObject& args, const char* name) {
    auto v = stringArg(args, QString::fromLatin1(name));
    if (!v || v->isEmpty()) return std::nullopt;
    return v;
}

// "lat,lon" with blanks or tabs around either number; nothing when the text is not
// exactly two readable numbers.
std::optional<GeoCoordinate> parseLatLon(const QString& text) {
    QStringList parts;
    // Empty pieces are dropped before counting, so "40.7,-74," still gives two parts. "Paris,
    // France" gives two as well, but fails as numbers below and is then geocoded as an address.
    for (const QString& piece : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        // b and e close in on the text between the blanks: for " 40.7 " they end at 1 and 5, and
        // mid(1, 4) gives "40.7".
        qsizetype b = 0, e = piece.size();
        while (b < e && (piece[b] == u' ' || piece[b] == u'\t')) ++b;
        while (e > b && (piece[e - 1] == u' ' || piece[e - 1] == u'\t')) --e;
        parts << piece.mid(b, e - b);
    }
    if (parts.size() != 2) return std::nullopt;
    const auto lat = readNumber(parts[0]);
    const auto lon = readNumber(parts[1]);
    if (!lat || !lon) return std::nullopt;
    return GeoCoordinate{*lat, *lon};
}

}  // namespace

// Resolves the place first and appends the pin last, so a failed lookup adds nothing to the card.
QCoro::Task<QString> mapAdd(Context ctx, QJsonObject args) {
    const SeenCard card = checkedTargetCard(*ctx, args);
    const MapServices services(ctx->mapSettings());
    GeoCoordinate at;
    QString name;
    // Coordinates take precedence; an address given with them is ignored.
    if (const auto given = coordinateArgs(args)) {
        at = *given;
        const auto place = co_await reverseFirst(services, at);
        // Reverse geocoding only supplies a label here. If it fails or finds nothing, the pin is
        // still added, with "lat, lon" as its address.
        name = place ? nameOr(*place, coordinateLabel(at)) : coordinateLabel(at);
    } else if (const auto address = nonEmptyArg(args, "address")) {
        const auto place = co_await geocodeFirst(services, *address);
        // Here the lookup is essential, as it is the only source of the position, so a miss ends
        // the call.
        if (!place) fail(place.failure(QStringLiteral("Could not find location for address: ") + *address));
        at = *place->location;
        name = nameOr(*place, *address);
    } else {
        fail(QStringLiteral("Provide 'address' or both 'lat' and 'lon'"));
    }
    // Metadata holds the coordinates as text, while the answer below returns the same values as
    // JSON numbers.
    const Block pin = mapBlock({{QStringLiteral("lat"), numberText(at.latitude)},
                                {QStringLiteral("lon"), numberText(at.longitude)},
                                {QStringLiteral("address"), name}});
    const QList<Block> added{pin};
    auto appending = appendBlocks(ctx, card, added);
    co_await std::move(appending);
    QJsonObject o;
    o.insert(QStringLiteral("status"), QStringLiteral("ok"));
    o.insert(QStringLiteral("address"), name);
    o.insert(QStringLiteral("lat"), at.latitude);
    o.insert(QStringLiteral("lon"), at.longitude);
    co_return AppMCPServer::jsonString(o);
}

// Geocodes the centre, searches around it, then stores the hits in a block and returns the same
// hits to the caller.
QCoro::Task<QString> mapFindNearby(Context ctx, QJsonObject args) {
    const auto query = nonEmptyArg(args, "query");
    const auto near = nonEmptyArg(args, "near");
    if (!query || !near) fail(QStringLiteral("'query' and 'near' are required"));
    const SeenCard card = checkedTargetCard(*ctx, args);

    // The extent is the full width in metres, twice the radius: radius_km "3" gives 3 * 1000 * 2 =
    // 6000, and the default equals a radius of 5 km. An unreadable radius keeps the default.
    double extent = 10000;
    if (const auto km = stringArg(args, QStringLiteral("radius_km")))
        if (const auto r = readNumber(*km)) extent = *r * 1000 * 2;
    // The limit is held to 0..25: "40" becomes 25 and "-3" becomes 0. Text that is not an integer
    // leaves it at 10.
    qint64 count = 10;
    if (const auto limit = stringArg(args, QStringLiteral("limit")))
        if (const auto n = readInteger(*limit)) count = std::clamp<qint64>(*n, 0, 25);  // negative: none

    const MapServices services(ctx->mapSettings());
    const auto centre = co_await geocodeFirst(services, *near);
    if (!centre) fail(centre.failure(QStringLiteral("Could not geocode location: ") + *near));
    const GeoCoordinate from = *centre->location;
    const QString nearName = nameOr(*centre, *near);

    QList<MapItem> items;
    try {
        // The narrowing cast cannot lose anything, since count is at most 25.
        items = co_await services.searchNear(*query, from, extent, static_cast<int>(count));
    } catch (const std::exception& e) {
        // The empty Found is built only to word this failure the way the other lookups do.
        fail(Found<MapItem>{std::nullopt, errorText(e)}.failure(
            QStringLiteral("Search failed for '%1' near '%2'").arg(*query, *near)));
    }
    QJsonArray results;
    // The bound is applied again in case the service returns more than was asked for. Items
    // without a position are skipped and not replaced, so fewer than count may remain.
    for (qsizetype i = 0; i < std::min<qsizetype>(items.size(), count); ++i) {
        const MapItem& item = items[i];
        if (!item.position) continue;
        QJsonObject r;
        r.insert(QStringLiteral("name"), item.name.value_or(QString()));
        r.insert(QStringLiteral("address"), item.title);
        r.insert(QStringLiteral("lat"), item.position->latitude);
        r.insert(QStringLiteral("lon"), item.position->longitude);
        // Measured from the geocoded centre in a straight line, not along roads.
        r.insert(QStringLiteral("distance_mi"), milesTenths(geodesicDistance(from, *item.position)));
        if (item.phone) r.insert(QStringLiteral("phone"), *item.phone);
        if (item.category) r.insert(QStringLiteral("category"), *item.category);
        results.append(r);
    }
    // The hits are saved as JSON text, so the block shows this search's results without asking the
    // service again.
    Block block{ULID::generate(), BlockType::MapSearch, BlockData::text(AppMCPServer::jsonString(results)),
                std::nullopt,
                BlockMetadata{{QStringLiteral("query"), *query},
                              {QStringLiteral("near"), nearName},
                              {QStringLiteral("result_count"), integerText(results.size())}}};
    const QList<Block> added{block};
    auto appending = appendBlocks(ctx, card, added);
    co_await std::move(appending);
    QJsonObject o;
    o.insert(QStringLiteral("results"), results);
    // Counts the hits kept after skipping, which can be lower than the limit.
    o.insert(QStringLiteral("count"), results.size());
    o.insert(QStringLiteral("near"), nearName);
    o.insert(QStringLiteral("query"), *query);
    co_return AppMCPServer::jsonString(o);
}

// Only looks up and answers; no card is read or written.
QCoro::Task<QString> mapGeocode(Context ctx, QJsonObject args) {
    const auto address = nonEmptyArg(args, "address");
    if (!address) fail(QStringLiteral("missing argument: address"));
    const MapServices services(ctx->mapSettings());
    const auto place = co_await geocodeFirst(services, *address);
    if (!place) fail(place.failure(QStringLiteral("Could not geocode: ") + *address));
    QJsonObject o;
    o.insert(QStringLiteral("lat"), place->location->latitude);
    o.insert(QStringLiteral("lon"), place->location->longitude);
    // Without address parts to format, the caller's own text is returned.
    o.insert(QStringLiteral("formatted_address"), place->hasNoAddressParts() ? *address : place->displayName());
    co_return AppMCPServer::jsonString(o);
}

QCoro::Task<QString> mapReverseGeocode(Context ctx, QJsonObject args) {
    const auto at = coordinateArgs(args);
    // Also reached when either value is present but is not a readable number.
    if (!at) fail(QStringLiteral("missing argument: lat and lon (as numeric strings)"));
    const MapServices services(ctx->mapSettings());
    const auto place = co_await reverseFirst(services, *at);
    if (!place) fail(place.failure(QStringLiteral("Could not reverse geocode ") + coordinateLabel(*at)));
    QJsonObject o;
    // Parts the service leaves out become empty strings, so the answer has the same keys for every
    // place.
    o.insert(QStringLiteral("address"), place->name.value_or(QString()));
    o.insert(QStringLiteral("city"), place->locality.value_or(QString()));
    o.insert(QStringLiteral("state"), place->administrativeArea.value_or(QString()));
    o.insert(QStringLiteral("postal_code"), place->postalCode.value_or(QString()));
    o.insert(QStringLiteral("country"), place->country.value_or(QString()));
    o.insert(QStringLiteral("formatted"), place->displayName());
    co_return AppMCPServer::jsonString(o);
}

// Each end may be a coordinate pair or an address, and the two forms can be mixed in one call.
QCoro::Task<QString> mapDistance(Context ctx, QJsonObject args) {
    const auto from = nonEmptyArg(args, "from");
    const auto to = nonEmptyArg(args, "to");
    if (!from || !to) fail(QStringLiteral("missing argument: from and to"));
    const MapServices services(ctx->mapSettings());
    struct Resolved {
        GeoCoordinate at;
        QString name;
    };
    // The lambda is itself a coroutine and reaches services through its closure, so it must remain
    // a named local that outlives both awaits. Its texts are taken by value and live in its own
    // frame.
    auto resolve = [&services](QString text, QString failure) -> QCoro::Task<Resolved> {
        // A coordinate pair needs no request and keeps the typed text as its name.
        if (const auto pair = parseLatLon(text)) co_return Resolved{*pair, text};
        const auto place = co_await geocodeFirst(services, text);
        if (!place) fail(place.failure(failure + text));
        co_return Resolved{*place->location, nameOr(*place, text)};
    };
    // The ends are resolved in turn, so a failure on 'from' ends the call before 'to' is looked
    // up.
    const Resolved a = co_await resolve(*from, QStringLiteral("Could not geocode 'from': "));
    const Resolved b = co_await resolve(*to, QStringLiteral("Could not geocode 'to': "));
    // This is the distance over the earth's surface, not a travel distance. Both units below are
    // converted from the same metres, so neither carries the other's rounding.
    const double metres = geodesicDistance(a.at, b.at);
    QJsonObject o;
    o.insert(QStringLiteral("distance_mi"), milesTenths(metres));
    o.insert(QStringLiteral("distance_km"), kilometresTenths(metres));
    o.insert(QStringLiteral("from"), a.name);
    o.insert(QStringLiteral("to"), b.name);
    co_return AppMCPServer::jsonString(o);
}

}  // namespace qn::tools
