#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace qn {

// Where the map services live. Each address is a QSettings key of the default
// settings, overridden by an environment variable when that is set and not empty
// (tests point them at loopback servers):
//
//   geocoder ("maps/geocoder_url", QN_GEOCODER_URL): search and reverse geocoding
//   router   ("maps/router_url",   QN_ROUTER_URL):   directions
//   tiles    ("maps/tile_url",     QN_TILE_URL):     map tiles, "{z}/{x}/{y}" filled in
//   radar    ("weather/radar_url", QN_RADAR_URL):    the radar image service's scheme and host
//
// The defaults are keyless public OpenStreetMap-family services and the public radar
// service, used within their policies: an identifying User-Agent and at most one
// geocoder request per second from this process (QN_GEOCODER_INTERVAL_MS overrides the
// interval).
struct MapSettings {
    QUrl geocoderBase;
    QUrl routerBase;
    QString tileTemplate;
    QUrl radarBase;
    QByteArray userAgent;
    int requestTimeoutMs = 20000;
    int geocoderIntervalMs = 1000;

    static MapSettings current();
};

}  // namespace qn
