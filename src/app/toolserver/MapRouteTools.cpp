// map.eta, map.multi_stop, map.add_route.

#include <QJsonArray>

#include "app/toolserver/MapToolSupport.h"
#include "core/NumberText.h"

namespace qn::tools {

namespace {

// A call may name at most this many stops: each one is a rate-limited geocoder request.
constexpr qsizetype kMaxStops = 25;

// A geocoded place with the label to show for it: the service's name, or the caller's text when
// there is none.
struct Located {
    GeoCoordinate at;
    QString name;
};

// Treats an empty string like a missing argument, so required checks need only one test.
std::optional<QString> nonEmpty(const QJsonObject& args, const char* name) {
    auto v = stringArg(args, QString::fromLatin1(name));
    if (!v || v->isEmpty()) return std::nullopt;
    return v;
}

// The text is kept as the caller gave it, because it is echoed in answers and metadata;
// travelModeFromText interprets it separately.
QString modeText(const QJsonObject& args) {
    return stringArg(args, QStringLiteral("mode")).value_or(QStringLiteral("driving"));
}

// Ends the call on a miss, so callers always receive a position. The failure prefix tells the user
// which stop or end was not found. Unlike map.distance, text such as "40.7,-74" goes to the
// geocoder too.
QCoro::Task<Located> locate(const MapServices& services, QString text, QString failure) {
    const auto place = co_await geocodeFirst(services, text);
    if (!place) fail(place.failure(failure + text));
    co_return Located{*place->location, nameOr(*place, text)};
}

}  // namespace

// Answers with the time and distance of one route and leaves the cards alone.
QCoro::Task<QString> mapEta(Context ctx, QJsonObject args) {
    const auto origin = nonEmpty(args, "origin");
    const auto destination = nonEmpty(args, "destination");
    if (!origin || !destination) fail(QStringLiteral("'origin' and 'destination' are required"));
    const QString mode = modeText(args);
    const MapServices services(ctx->mapSettings());
    const Located a = co_await locate(services, *origin, QStringLiteral("Could not geocode origin: "));
    const Located b = co_await locate(services, *destination, QStringLiteral("Could not geocode destination: "));
    // Routing uses the geocoded positions; the names serve only as labels in the answer.
    const auto r = co_await firstRoute(services, a.at, b.at, travelModeFromText(mode));
    if (!r) fail(r.failure(QStringLiteral("Could not calculate route")));
    QJsonObject o;
    o.insert(QStringLiteral("duration_min"), wholeMinutes(r->seconds));
    o.insert(QStringLiteral("distance_mi"), milesTenths(r->metres));
    o.insert(QStringLiteral("route_name"), r->name);
    o.insert(QStringLiteral("mode"), mode);
    o.insert(QStringLiteral("origin"), a.name);
    o.insert(QStringLiteral("destination"), b.name);
    co_return AppMCPServer::jsonString(o);
}

// Validates the stops and the card, geocodes each stop, routes each neighbouring pair, then writes
// a single block. A stop or leg that fails ends the call before anything is written.
QCoro::Task<QString> mapMultiStop(Context ctx, QJsonObject args) {
    const QJsonValue stopsArg = args.value(QStringLiteral("stops"));
    if (!stopsArg.isArray() || stopsArg.toArray().size() < 2)
        fail(QStringLiteral("'stops' must be an array of at least 2 addresses"));
    // Entries that are not strings are dropped, so the count is tested again: ["A", 5] passes the
    // array check but leaves one stop and fails here.
    QStringList stops;
    for (const QJsonValue& v : stopsArg.toArray())
        if (v.isString()) stops << v.toString();
    if (stops.size() < 2) fail(QStringLiteral("'stops' must contain at least 2 address strings"));
    // Checked before the loop below sends its first geocoder request.
    if (stops.size() > kMaxStops)
        fail(QStringLiteral("'stops' may hold at most %1 addresses; split the route into parts").arg(kMaxStops));
    const QString mode = modeText(args);
    const SeenCard card = checkedTargetCard(*ctx, args);
    const TravelMode travel = travelModeFromText(mode);
    const MapServices services(ctx->mapSettings());

    QList<Located> located;
    // Stops are awaited one after another, which keeps their order and avoids a burst of parallel
    // requests.
    for (const QString& stop : stops) located << co_await locate(services, stop, QStringLiteral("Could not geocode stop: "));

    // Holds values already converted for display, so the block and the answer show identical
    // figures.
    struct Leg {
        QString from;
        QString to;
        double distanceMi;
        qint64 durationMin;
    };
    QList<Leg> legs;
    // Totals add up the unrounded metres and seconds and are converted once at the end. They may
    // therefore differ slightly from the sum of the displayed legs.
    double metres = 0, seconds = 0;
    // There is one leg fewer than stops: three stops give 0 to 1 and 1 to 2.
    for (qsizetype i = 0; i + 1 < located.size(); ++i) {
        const auto r = co_await firstRoute(services, located[i].at, located[i + 1].at, travel);
        if (!r) fail(r.failure(QStringLiteral("Could not calculate route from %1 to %2").arg(located[i].name, located[i + 1].name)));
        legs << Leg{located[i].name, located[i + 1].name, milesTenths(r->metres), wholeMinutes(r->seconds)};
        metres += r->metres;
        seconds += r->seconds;
    }
    const double totalMi = milesTenths(metres);
    const qint64 totalMin = wholeMinutes(seconds);

    BlockMetadata meta;
    meta.insert(QStringLiteral("stop_count"), integerText(located.size()));
    meta.insert(QStringLiteral("total_distance_mi"), numberText(totalMi));
    meta.insert(QStringLiteral("total_duration_min"), integerText(totalMin));
    meta.insert(QStringLiteral("route_mode"), mode);
    // Keys are numbered from 0, and leg_0 joins stop_0 to stop_1. A reader needs stop_count to
    // know how many keys to expect, with stop_count - 1 legs.
    for (qsizetype i = 0; i < located.size(); ++i) {
        meta.insert(QStringLiteral("stop_%1_lat").arg(i), numberText(located[i].at.latitude));
        meta.insert(QStringLiteral("stop_%1_lon").arg(i), numberText(located[i].at.longitude));
        meta.insert(QStringLiteral("stop_%1_address").arg(i), located[i].name);
    }
    for (qsizetype i = 0; i < legs.size(); ++i) {
        meta.insert(QStringLiteral("leg_%1_distance_mi").arg(i), numberText(legs[i].distanceMi));
        meta.insert(QStringLiteral("leg_%1_duration_min").arg(i), integerText(legs[i].durationMin));
    }
    const Block route = mapBlock(meta);
    const QList<Block> added{route};
    // All map requests are finished by now, so the card is touched only with a complete route.
    auto appending = appendBlocks(ctx, card, added);
    co_await std::move(appending);

    // Names follow the order of the stops, so legs[i] runs from names[i] to names[i + 1].
    QJsonArray names, legArray;
    for (const Located& l : located) names.append(l.name);
    for (const Leg& leg : legs) {
        QJsonObject o;
        o.insert(QStringLiteral("from"), leg.from);
        o.insert(QStringLiteral("to"), leg.to);
        o.insert(QStringLiteral("distance_mi"), leg.distanceMi);
        o.insert(QStringLiteral("duration_min"), leg.durationMin);
        legArray.append(o);
    }
    QJsonObject o;
    o.insert(QStringLiteral("stops"), names);
    o.insert(QStringLiteral("legs"), legArray);
    o.insert(QStringLiteral("total_distance_mi"), totalMi);
    o.insert(QStringLiteral("total_duration_min"), totalMin);
    co_return AppMCPServer::jsonString(o);
}

// Geocodes both ends and stores them as a route block on the card.
QCoro::Task<QString> mapAddRoute(Context ctx, QJsonObject args) {
    const auto origin = nonEmpty(args, "origin");
    const auto destination = nonEmpty(args, "destination");
    if (!origin || !destination) fail(QStringLiteral("'origin' and 'destination' are required"));
    // The card is checked before geocoding, so a bad target costs no request.
    const SeenCard card = checkedTargetCard(*ctx, args);
    const QString mode = modeText(args);
    const MapServices services(ctx->mapSettings());
    const Located a = co_await locate(services, *origin, QStringLiteral("Could not geocode origin: "));
    const Located b = co_await locate(services, *destination, QStringLiteral("Could not geocode destination: "));
    // Only the ends and the mode are stored. No directions are requested here, so the block has no
    // distance or duration, and it is added even if no route joins the two places.
    const Block route = mapBlock({{QStringLiteral("origin_lat"), numberText(a.at.latitude)},
                                  {QStringLiteral("origin_lon"), numberText(a.at.longitude)},
                                  {QStringLiteral("origin_address"), a.name},
                                  {QStringLiteral("dest_lat"), numberText(b.at.latitude)},
                                  {QStringLiteral("dest_lon"), numberText(b.at.longitude)},
                                  {QStringLiteral("dest_address"), b.name},
                                  {QStringLiteral("route_mode"), mode}});
    const QList<Block> added{route};
    auto appending = appendBlocks(ctx, card, added);
    co_await std::move(appending);
    QJsonObject o;
    o.insert(QStringLiteral("status"), QStringLiteral("ok"));
    o.insert(QStringLiteral("origin"), a.name);
    o.insert(QStringLiteral("destination"), b.name);
    co_return AppMCPServer::jsonString(o);
}

}  // namespace qn::tools
