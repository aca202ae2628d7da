#pragma once

// What the map, route and radar tools share: geocoding with the tools' failure rule,
// display names, number texts and the map blocks they write.

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <optional>

#include "app/toolserver/ToolSupport.h"
#include "maps/MapServices.h"

namespace qn::tools {

// What a map service call gave a tool: its value, or nothing, with the service's own
// error when that is why (empty when the service answered without one).
template <typename T>
struct Found {
    std::optional<T> value;
    QString cause;

    explicit operator bool() const { return value.has_value(); }
    const T* operator->() const { return &*value; }
    const T& operator*() const { return *value; }
    // The tool's failure: `text`, and " — " with what went wrong at the service when
    // it failed (the time-out, the bound, the HTTP status).
    QString failure(const QString& text) const {
        return cause.isEmpty() ? text : text + QStringLiteral(" \u2014 ") + cause;
    }
};

// The first placemark of the address when it has a location; nothing on a geocoder
// error (its text kept as the cause), no placemark or no location.
QCoro::Task<Found<Placemark>> geocodeFirst(const MapServices& services, QString address);

// The first placemark at a position; nothing on an error (kept as the cause) or no
// placemark.
QCoro::Task<Found<Placemark>> reverseFirst(const MapServices& services, GeoCoordinate at);

// The first route between two points; nothing on an error (kept as the cause) or no
// route.
QCoro::Task<Found<Route>> firstRoute(const MapServices& services, GeoCoordinate from, GeoCoordinate to,
                                     TravelMode mode);

// The placemark's display name, or `fallback` when that is empty.
QString nameOr(const Placemark& p, const QString& fallback);

// "<lat>, <lon>" in number texts.
QString coordinateLabel(GeoCoordinate c);

// The card the tool writes to ("card_id", else the active card), checked to exist
// before any service is asked, as it is then (the block goes to it only while it stays so).
SeenCard checkedTargetCard(const ToolContext& ctx, const QJsonObject& args);

// A "map" block: empty data, no artifact, the given metadata.
Block mapBlock(BlockMetadata metadata);

// Handlers (registered in table order by registerMapTools).
QCoro::Task<QString> mapAdd(Context ctx, QJsonObject args);
QCoro::Task<QString> mapFindNearby(Context ctx, QJsonObject args);
QCoro::Task<QString> mapGeocode(Context ctx, QJsonObject args);
QCoro::Task<QString> mapReverseGeocode(Context ctx, QJsonObject args);
QCoro::Task<QString> mapDistance(Context ctx, QJsonObject args);
QCoro::Task<QString> mapEta(Context ctx, QJsonObject args);
QCoro::Task<QString> mapMultiStop(Context ctx, QJsonObject args);
QCoro::Task<QString> mapAddRoute(Context ctx, QJsonObject args);

}  // namespace qn::tools
