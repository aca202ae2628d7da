#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include "core/Cancel.h"
#include "maps/MapSettings.h"
#include "maps/MapTypes.h"

namespace qn {

// The geocoder, reverse geocoder, local search and directions, over HTTP: a
// Nominatim-style "/search" and "/reverse" (format jsonv2 with address details and
// extra tags) and an OSRM-style "/route/v1/{driving|walking}". Every call is bounded
// by the settings' time-out and ends at once with CancelledError when its token is
// cancelled; failures are MapServiceError. Geocoder requests of the whole process
// keep the settings' interval between them.
//
// Holds only its settings, so calls may overlap; each runs on the calling thread,
// whose event loop must run.
class MapServices {
public:
    explicit MapServices(MapSettings settings = MapSettings::current());

    const MapSettings& settings() const { return settings_; }

    // Placemarks for an address text, best first (possibly none).
    QCoro::Task<QList<Placemark>> geocode(QString address, CancelToken cancel = {}) const;
    // Placemarks at a position (none or one).
    QCoro::Task<QList<Placemark>> reverseGeocode(GeoCoordinate position, CancelToken cancel = {}) const;
    // Up to `limit` places matching the query inside the box of `extentMetres` (north-south
    // and east-west) around `centre`.
    QCoro::Task<QList<MapItem>> searchNear(QString query, GeoCoordinate centre, double extentMetres, int limit,
                                           CancelToken cancel = {}) const;
    // The first route between two points; "transit" fails with "Transit directions are
    // not available".
    QCoro::Task<Route> directions(GeoCoordinate from, GeoCoordinate to, TravelMode mode,
                                  CancelToken cancel = {}) const;

    // The field mapping, written once (public for tests): one jsonv2 place object.
    static Placemark placemarkFromJson(const QJsonObject& place);
    static MapItem mapItemFromJson(const QJsonObject& place);

private:
    QCoro::Task<QByteArray> getJson(QUrl url, bool geocoder, CancelToken cancel) const;
    MapSettings settings_;
};

}  // namespace qn
