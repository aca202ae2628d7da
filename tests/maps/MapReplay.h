#pragma once

// Loopback stand-ins for the map services, answering in their documented wire
// formats: a Nominatim-style geocoder ("/search", "/reverse", format jsonv2 with
// address details and extra tags), an OSRM-style router ("/route/v1/<profile>/..."),
// an XYZ tile server of generated PNG tiles ("/tiles/{z}/{x}/{y}.png") and the radar
// image export. One ReplayServer serves all of them.

#include <QBuffer>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <functional>
#include <optional>

#include "maps/MapSettings.h"
#include "support/ReplayServer.h"

namespace qn::test {

// A jsonv2 place object. `address` holds Nominatim's address parts ("road", "city",
// "state", "postcode", "country", ...).
inline QJsonObject nominatimPlace(const QString& name, double lat, double lon, const QJsonObject& address,
                                  const QString& type = QStringLiteral("yes"), const QJsonObject& extratags = {}) {
    QStringList display;
    if (!name.isEmpty()) display << name;
    for (const char* k : {"house_number", "road", "city", "town", "state", "postcode", "country"})
        if (address.contains(QLatin1String(k))) display << address.value(QLatin1String(k)).toString();
    QJsonObject o{{"place_id", 101},
                  {"licence", "Data © OpenStreetMap contributors, ODbL 1.0. http://osm.org/copyright"},
                  {"osm_type", "node"},
                  {"osm_id", 2002},
                  {"lat", QString::number(lat, 'f', 7)},
                  {"lon", QString::number(lon, 'f', 7)},
                  {"category", "amenity"},
                  {"type", type},
                  {"place_rank", 30},
                  {"importance", 0.5},
                  {"addresstype", "amenity"},
                  {"name", name},
                  {"display_name", display.join(", ")},
                  {"address", address},
                  {"boundingbox", QJsonArray{"0", "0", "0", "0"}}};
    o.insert("extratags", extratags.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(extratags));
    return o;
}

// An OSRM route answer with one route.
inline QByteArray osrmRoute(double metres, double seconds, const QString& summary,
                            const QList<QPair<double, double>>& lonLat = {{2.0, 48.0}, {2.1, 48.1}}) {
    QJsonArray coords;
    for (const auto& [lon, lat] : lonLat) coords.append(QJsonArray{lon, lat});
    QJsonObject leg{{"steps", QJsonArray{}}, {"summary", summary}, {"weight", seconds}, {"duration", seconds},
                    {"distance", metres}};
    QJsonObject route{{"geometry", QJsonObject{{"coordinates", coords}, {"type", "LineString"}}},
                      {"legs", QJsonArray{leg}},
                      {"weight_name", "routability"},
                      {"weight", seconds},
                      {"duration", seconds},
                      {"distance", metres}};
    QJsonObject o{{"code", "Ok"},
                  {"routes", QJsonArray{route}},
                  {"waypoints", QJsonArray{QJsonObject{{"hint", "x"}, {"distance", 1.5}, {"name", ""},
                                                       {"location", QJsonArray{2.0, 48.0}}}}}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

inline QByteArray pngOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

inline QByteArray solidPng(int w, int h, QColor colour) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(colour);
    return pngOf(img);
}

class MapReplay {
public:
    MapReplay() {
        server.setHandler([this](const RecordedRequest& r) { return answer(r); });
    }

    // Forward geocoder answers by query text ("q"), and local-search answers by query
    // text (requests that carry a "viewbox"). Unknown queries answer "[]".
    QHash<QString, QJsonArray> places;
    QHash<QString, QJsonArray> nearby;
    // The reverse geocoder's answer (an object; {"error":...} for nothing there).
    QJsonObject reverse{{"error", "Unable to geocode"}};
    // Router answers in request order; when empty, a 10 km route of 599 s.
    QList<ReplayResponse> routes;
    // Radar export answer; default: a generated picture well over 1000 bytes.
    std::optional<ReplayResponse> radar;
    // Status of every geocoder answer (200 unless a test breaks the service).
    int geocoderStatus = 200;
    QColor tileColour{40, 80, 120};

    ReplayServer server;

    MapSettings settings() const {
        MapSettings s;
        const QString base = server.baseUrl().toString();
        s.geocoderBase = QUrl(base);
        s.routerBase = QUrl(base);
        s.tileTemplate = base + QStringLiteral("/tiles/{z}/{x}/{y}.png");
        s.radarBase = QUrl(base);
        s.userAgent = "orvex-note-tests";
        // The program's own time-out: a request's time counts its wait for a turn, and a
        // card of many maps queues many. A test that wants a quick time-out sets its own.
        s.requestTimeoutMs = 20000;
        s.geocoderIntervalMs = 0;
        return s;
    }

    // Requests whose path starts with `prefix`.
    QList<RecordedRequest> requestsTo(const QByteArray& prefix) const {
        QList<RecordedRequest> out;
        for (const auto& r : server.requests())
            if (r.path.startsWith(prefix)) out << r;
        return out;
    }

    static QUrlQuery query(const RecordedRequest& r) {
        const qsizetype q = r.path.indexOf('?');
        return QUrlQuery(q < 0 ? QString() : QString::fromUtf8(r.path.mid(q + 1)));
    }

    static QByteArray radarPicture() {
        // A noisy picture, so that its PNG is well over 1000 bytes.
        QImage img(800, 600, QImage::Format_ARGB32);
        for (int y = 0; y < 600; ++y)
            for (int x = 0; x < 800; ++x)
                img.setPixel(x, y, qRgba((x * 7 + y * 3) % 256, (x * y) % 256, (y * 5) % 256, (x + y) % 2 ? 255 : 0));
        return pngOf(img);
    }

private:
    ReplayResponse answer(const RecordedRequest& r) {
        const QUrlQuery q = query(r);
        const QString text = q.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded);
        auto json = [](const QJsonValue& v) {
            const QByteArray body = v.isArray() ? QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)
                                                : QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
            return ReplayResponse::withStatus(200, body);
        };
        if (r.path.startsWith("/search")) {
            if (geocoderStatus != 200) return ReplayResponse::withStatus(geocoderStatus, "<html>busy</html>", "text/html");
            if (q.hasQueryItem(QStringLiteral("viewbox"))) return json(nearby.value(text));
            return json(places.value(text));
        }
        if (r.path.startsWith("/reverse")) {
            if (geocoderStatus != 200) return ReplayResponse::withStatus(geocoderStatus, "<html>busy</html>", "text/html");
            return json(reverse);
        }
        if (r.path.startsWith("/route/v1/")) {
            if (!routes.isEmpty()) return routes.takeFirst();
            return ReplayResponse::withStatus(200, osrmRoute(10000, 599, QStringLiteral("Main Street")));
        }
        if (r.path.startsWith("/tiles/")) return ReplayResponse::withStatus(200, solidPng(256, 256, tileColour), "image/png");
        if (r.path.startsWith("/eventdriven/")) {
            if (radar) return *radar;
            return ReplayResponse::withStatus(200, radarPicture(), "image/png");
        }
        return ReplayResponse::withStatus(404, "not found", "text/plain");
    }
};

}  // namespace qn::test
