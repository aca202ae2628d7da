#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

#include "blocks/Block.h"
#include "maps/MapTypes.h"

namespace qn::ui {

// A camera: the centre and the span of latitude and of longitude shown, in degrees.
struct MapRegion {
    GeoCoordinate centre;
    double latitudeSpan = 0;
    double longitudeSpan = 0;
    bool operator==(const MapRegion&) const = default;
};

// What a map block shows, chosen from its metadata (first match wins).
enum class MapShape { multiStop, route, pin, none };

// The stored form of a map block, read: every value is a text; a number counts only when
// the whole text reads as one, else the key counts as absent.
class MapBlockMetadata {
public:
    // The most stops a block shows, and so at most kMaxStops - 1 leg requests.
    static constexpr qint64 kMaxStops = 25;

    explicit MapBlockMetadata(std::optional<BlockMetadata> metadata) : meta_(std::move(metadata)) {}

    MapShape shape() const;

    std::optional<qint64> stopCount() const;
    // The stops shown: "stop_count" bounded to kMaxStops.
    qint64 shownStops() const;
    std::optional<GeoCoordinate> stopCoord(qint64 i) const;
    QString stopAddress(qint64 i) const;  // "Stop <i + 1>" when absent
    double legDistance(qint64 i) const;   // 0 when absent
    qint64 legDuration(qint64 i) const;   // 0 when absent
    double totalDistance() const;
    qint64 totalMinutes() const;

    std::optional<GeoCoordinate> originCoord() const;
    std::optional<GeoCoordinate> destCoord() const;
    std::optional<GeoCoordinate> pinCoord() const;
    QString pinTitle() const;     // "address", else "Dropped pin"
    QString originTitle() const;  // "origin_address", else "Start"
    QString destTitle() const;    // "dest_address", else "End"

    // The positions of the shown stops in stop order, stops without one left out.
    QList<GeoCoordinate> stopCoords() const;

private:
    std::optional<QString> value(const QString& key) const;
    std::optional<double> number(const QString& key) const;
    std::optional<qint64> integer(const QString& key) const;
    std::optional<GeoCoordinate> coord(const QString& latKey, const QString& lonKey) const;
    std::optional<BlockMetadata> meta_;
};

// Seconds as "<m> min" below an hour and "<h>h <m>m" from 60 minutes on; minutes are
// whole (fraction dropped). Never fails, also for huge or odd values.
QString formatDuration(double seconds);
QString formatMinutes(qint64 minutes);

// The key of a route's directions: "<lat>,<lon>→<lat>,<lon>" in number texts.
QString routeKey(GeoCoordinate origin, GeoCoordinate destination);

// Centre halfway between the extremes, span (largest - smallest) × 1.5 + 0.02 degrees,
// for latitude and longitude apart; nothing for no coordinates.
std::optional<MapRegion> fittingRegion(const QList<GeoCoordinate>& coords);
// A pin's camera: centred on it, 0.01 by 0.01 degrees.
MapRegion pinRegion(GeoCoordinate pin);

// "12.3 mi · 1h 2m" for a fetched route's metres and seconds.
QString routeDistanceText(double metres, double seconds);
// "12.3 mi · 75 min" for a leg's stored miles and minutes.
QString legText(double miles, qint64 minutes);
// "Total: 12.3 mi · 1h 15m", or nothing when the distance is not above 0 and the
// minutes are below 1.
std::optional<QString> totalsText(double miles, qint64 minutes);

// The query part of a link to a web map, in the forms of the desktop maps scheme:
// a place ("q="), a route ("saddr=…&daddr=…"), a named place at a position ("ll=…&q=…").
// Place texts are percent-encoded completely ("&" and "=" included), so a name can
// never end the value early.
QString placeQuery(const QString& place);
QString routeQuery(GeoCoordinate origin, GeoCoordinate destination);
QString placeAtQuery(GeoCoordinate position, const QString& name);

// The web map page for such a query: the template of QSettings "maps/open_url_template"
// (environment QN_MAPS_OPEN_URL first) with "{query}" replaced; nothing when the result
// is no valid http(s) address.
std::optional<QUrl> webMapURL(const QString& query);
QString webMapTemplate();

}  // namespace qn::ui
