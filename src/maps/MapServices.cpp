/*
 * Turns geocoder and router calls into HTTP requests and their JSON answers into Placemark,
 * MapItem and Route values. Each public call builds an address with endpoint() and a query, awaits
 * getJson() for the body, then checks the JSON's shape before mapping its fields. getJson() holds
 * what the calls have in common: the deadline, the geocoder's pacing and the translation of HTTP
 * errors. The pacing clock in reserveGeocoderSlot() is shared by every instance in the process;
 * otherwise a call reads only its instance's settings.
 */
#include "maps/MapServices.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QUrlQuery>
#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

#include "core/NumberText.h"
#include "core/SignalWait.h"
#include "maps/MapHttp.h"

namespace qn {

namespace {

constexpr qint64 kMaxAnswerBytes = 8 * 1024 * 1024;

using Kind = MapServiceError::Kind;

MapServiceError decodeError() {
    return MapServiceError(Kind::decode, QStringLiteral("The map service's answer could not be read."));
}

// The process-wide geocoder slot: the earliest time the next request may be sent.
qint64 reserveGeocoderSlot(int intervalMs) {
    // Callers may be on different threads, so the clock is guarded. The lock covers only the
    // arithmetic; the waiting happens later in cancellableWait().
    static std::mutex mutex;
    static qint64 next = 0;
    std::lock_guard lock(mutex);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Reserving moves the clock on at once, so simultaneous callers queue up: with an interval of
    // 1000 ms, three calls at the same moment get waits of 0, 1000 and 2000 ms. A slot is not
    // handed back if its request is cancelled or times out.
    const qint64 slot = std::max(now, next);
    next = slot + intervalMs;
    return slot - now;
}

// Waits `ms` on the calling thread's event loop; ends early with CancelledError.
QCoro::Task<void> cancellableWait(qint64 ms, CancelToken cancel) {
    // The token is not looked at on this path; getJson() passes the same one to mapHttpGet(),
    // which reports a cancel.
    if (ms <= 0) co_return;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);  // a coarse timer may fire up to 5 % early
    // A cancel can come from another thread, but a QTimer may only be started on its own. The
    // restart with 0 is therefore posted to the timer's thread, where it makes the timer fire at
    // once and wakes the coroutine.
    CancelScope scope(cancel, [&timer] { QMetaObject::invokeMethod(&timer, [&timer] { timer.start(0); }); });
    timer.start(static_cast<int>(ms));
    // Connecting after the start loses nothing, since the timer cannot fire until control returns
    // to the event loop.
    SignalWait ended(&timer, &QTimer::timeout);
    co_await ended;
    // Both a finished wait and a cancelled one arrive here through the same timeout signal; this
    // check tells them apart.
    cancel.throwIfCancelled();
}

// A missing key, a value that is no string and an empty string all count as absent, so a present
// optional is never empty text.
std::optional<QString> text(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString() || v.toString().isEmpty()) return std::nullopt;
    return v.toString();
}

// The order of `keys` is the order of preference. Empty values are passed over: with "city" empty
// and "town" set to "Ely", the list {"city", "town"} gives "Ely".
std::optional<QString> firstText(const QJsonObject& o, std::initializer_list<const char*> keys) {
    for (const char* key : keys)
        if (auto t = text(o, key)) return t;
    return std::nullopt;
}

// jsonv2 writes coordinates as strings; numbers are read too.
std::optional<double> coordinate(const QJsonValue& v) {
    if (v.isDouble()) return std::isfinite(v.toDouble()) ? std::optional(v.toDouble()) : std::nullopt;
    if (v.isString()) return readNumber(v.toString());
    return std::nullopt;
}

// Both halves or nothing, so that a missing longitude does not turn into 0.
std::optional<GeoCoordinate> position(const QJsonObject& place) {
    const auto lat = coordinate(place.value(QLatin1String("lat")));
    const auto lon = coordinate(place.value(QLatin1String("lon")));
    if (!lat || !lon) return std::nullopt;
    return GeoCoordinate{*lat, *lon};
}

// Fixed notation, because the default format would write 0.00001 as "1e-05". Seven decimals of a
// degree are about one centimetre on the ground.
QString coordText(double v) { return QString::number(v, 'f', 7); }

// The base address with `path` appended (a trailing "/" of the base is not doubled).
QUrl endpoint(const QUrl& base, const QString& path) {
    QUrl url = base;
    // The base may have a path of its own, which is kept: "/geo/" with "/search" gives
    // "/geo/search", and a bare "/" gives "/search".
    QString p = url.path();
    while (p.endsWith(QLatin1Char('/'))) p.chop(1);
    url.setPath(p + path);
    return url;
}

}  // namespace

MapServices::MapServices(MapSettings settings) : settings_(std::move(settings)) {}

// Tolerates gaps: without an "address" object the lookups run on an empty one and leave their
// fields unset. Nothing here throws for a missing field.
Placemark MapServices::placemarkFromJson(const QJsonObject& place) {
    const QJsonObject address = place.value(QLatin1String("address")).toObject();
    Placemark p;
    p.location = position(place);
    p.thoroughfare = firstText(address, {"road", "pedestrian", "footway", "path", "cycleway"});
    p.name = text(place, "name");
    // A plain address often has no name, so one is made from the street: house number "12" and
    // road "High Street" give "12 High Street". This needs `thoroughfare` to be filled in first.
    if (!p.name && p.thoroughfare) {
        const auto number = text(address, "house_number");
        p.name = number ? *number + QLatin1Char(' ') + *p.thoroughfare : *p.thoroughfare;
    }
    p.locality = firstText(address, {"city", "town", "village", "hamlet", "municipality", "suburb"});
    p.administrativeArea = firstText(address, {"state", "province", "region", "state_district", "county"});
    p.postalCode = text(address, "postcode");
    p.country = text(address, "country");
    p.title = text(place, "display_name").value_or(QString());
    return p;
}

// Phone numbers come from "extratags", which is why the requests ask for extratags=1; without them
// the phone stays unset.
MapItem MapServices::mapItemFromJson(const QJsonObject& place) {
    const QJsonObject tags = place.value(QLatin1String("extratags")).toObject();
    MapItem item;
    item.name = text(place, "name");
    item.phone = firstText(tags, {"phone", "contact:phone"});
    item.category = text(place, "type");
    item.position = position(place);
    item.title = text(place, "display_name").value_or(QString());
    return item;
}

// Returns the body of a 2xx answer and throws for any other status. The settings are read again
// after the first wait, so the MapServices object must outlive the task. `geocoder` selects the
// paced path; router requests go out without a wait.
QCoro::Task<QByteArray> MapServices::getJson(QUrl url, bool geocoder, CancelToken cancel) const {
    // The request's time counts from here: its wait for the geocoder's interval and for
    // its turn included.
    const QDeadlineTimer deadline(settings_.requestTimeoutMs, Qt::PreciseTimer);
    if (geocoder) {
        const qint64 slot = reserveGeocoderSlot(settings_.geocoderIntervalMs);
        // Past the deadline the request below ends at once with the time-out.
        co_await cancellableWait(std::min(slot, deadline.remainingTime()), cancel);
    }
    const MapHttpReply reply =
        co_await mapHttpGet(url, settings_.userAgent, settings_.requestTimeoutMs, kMaxAnswerBytes, cancel, deadline);
    if (reply.status < 200 || reply.status > 299) {
        // OSRM answers "no route" and bad input with 400 and a JSON code.
        const QJsonObject o = QJsonDocument::fromJson(reply.body).object();
        // A body that is not JSON yields an empty object and an empty code, so it falls through to
        // the plain status error.
        if (o.value(QLatin1String("code")).toString() == QLatin1String("NoRoute"))
            throw MapServiceError(Kind::noRoute, QStringLiteral("No route was found."));
        throw MapServiceError(Kind::status, QStringLiteral("The map service answered HTTP %1.").arg(reply.status));
    }
    co_return reply.body;
}

QCoro::Task<QList<Placemark>> MapServices::geocode(QString address, CancelToken cancel) const {
    QUrl url = endpoint(settings_.geocoderBase, QStringLiteral("/search"));
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("q"), address);
    q.addQueryItem(QStringLiteral("format"), QStringLiteral("jsonv2"));
    q.addQueryItem(QStringLiteral("addressdetails"), QStringLiteral("1"));
    q.addQueryItem(QStringLiteral("extratags"), QStringLiteral("1"));
    q.addQueryItem(QStringLiteral("limit"), QStringLiteral("5"));
    url.setQuery(q);
    const QByteArray body = co_await getJson(url, true, cancel);
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
    // An empty array is a valid answer and gives an empty list; it is not an error.
    if (err.error != QJsonParseError::NoError || !doc.isArray()) throw decodeError();
    QList<Placemark> out;
    for (const QJsonValue& v : doc.array()) {
        // One entry of the wrong type rejects the whole answer, so a caller never gets a partial
        // list from a malformed one.
        if (!v.isObject()) throw decodeError();
        out << placemarkFromJson(v.toObject());
    }
    co_return out;
}

QCoro::Task<QList<Placemark>> MapServices::reverseGeocode(GeoCoordinate at, CancelToken cancel) const {
    // Answered before getJson(), so a bad position uses up neither a request nor a geocoder slot.
    if (!std::isfinite(at.latitude) || !std::isfinite(at.longitude)) co_return QList<Placemark>{};
    QUrl url = endpoint(settings_.geocoderBase, QStringLiteral("/reverse"));
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("lat"), coordText(at.latitude));
    q.addQueryItem(QStringLiteral("lon"), coordText(at.longitude));
    q.addQueryItem(QStringLiteral("format"), QStringLiteral("jsonv2"));
    q.addQueryItem(QStringLiteral("addressdetails"), QStringLiteral("1"));
    q.addQueryItem(QStringLiteral("extratags"), QStringLiteral("1"));
    url.setQuery(q);
    const QByteArray body = co_await getJson(url, true, cancel);
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) throw decodeError();
    const QJsonObject o = doc.object();
    // Nothing at that place: {"error":"Unable to geocode"}.
    if (o.contains(QLatin1String("error"))) co_return QList<Placemark>{};
    Placemark p = placemarkFromJson(o);
    // Callers can rely on a location here: when the answer has no readable one, the position asked
    // for takes its place.
    if (!p.location) p.location = at;
    co_return QList<Placemark>{p};
}

QCoro::Task<QList<MapItem>> MapServices::searchNear(QString query, GeoCoordinate centre, double extentMetres,
                                                    int limit, CancelToken cancel) const {
    // No request is sent and no geocoder slot is taken.
    if (limit <= 0) co_return QList<MapItem>{};
    // Half the extent each way; metres to degrees on the sphere, wider in longitude
    // away from the equator.
    const double half = std::max(extentMetres, 1.0) / 2.0;
    const double dLat = half / 111320.0;
    // A degree of longitude shrinks with the cosine of the latitude. For 2000 m at latitude 60,
    // half is 1000 m, dLat is 0.0090 and dLon is 0.0180. The floor of 0.01 avoids dividing by
    // almost zero near the poles and holds dLon to at most 100 times dLat.
    const double cosLat = std::max(std::cos(centre.latitude * std::numbers::pi / 180.0), 0.01);
    const double dLon = half / (111320.0 * cosLat);
    QUrl url = endpoint(settings_.geocoderBase, QStringLiteral("/search"));
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("q"), query);
    q.addQueryItem(QStringLiteral("format"), QStringLiteral("jsonv2"));
    q.addQueryItem(QStringLiteral("addressdetails"), QStringLiteral("1"));
    q.addQueryItem(QStringLiteral("extratags"), QStringLiteral("1"));
    // Two opposite corners, longitude before latitude: west, north, east, south.
    q.addQueryItem(QStringLiteral("viewbox"), QStringList{coordText(centre.longitude - dLon),
                                                          coordText(centre.latitude + dLat),
                                                          coordText(centre.longitude + dLon),
                                                          coordText(centre.latitude - dLat)}
                                                  .join(QLatin1Char(',')));
    // Makes the box a hard limit; without it the geocoder only prefers places inside.
    q.addQueryItem(QStringLiteral("bounded"), QStringLiteral("1"));
    // Larger limits are cut to 50, so a caller asking for more can get fewer than it asked for.
    q.addQueryItem(QStringLiteral("limit"), QString::number(std::min(limit, 50)));
    url.setQuery(q);
    const QByteArray body = co_await getJson(url, true, cancel);
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
    if (err.error != QJsonParseError::NoError || !doc.isArray()) throw decodeError();
    QList<MapItem> out;
    for (const QJsonValue& v : doc.array()) {
        if (!v.isObject()) throw decodeError();
        out << mapItemFromJson(v.toObject());
    }
    co_return out;
}

QCoro::Task<Route> MapServices::directions(GeoCoordinate from, GeoCoordinate to, TravelMode mode,
                                           CancelToken cancel) const {
    // Refused before an address is built. As this is a coroutine, the error reaches the caller
    // through the awaited task.
    if (mode == TravelMode::transit)
        throw MapServiceError(Kind::unsupported, QStringLiteral("Transit directions are not available"));
    const QString profile = mode == TravelMode::walking ? QStringLiteral("walking") : QStringLiteral("driving");
    // The router takes longitude first, the reverse of GeoCoordinate's field order. Any mode other
    // than walking uses the driving profile here.
    QUrl url = endpoint(settings_.routerBase, QStringLiteral("/route/v1/%1/%2,%3;%4,%5")
                                                  .arg(profile, coordText(from.longitude), coordText(from.latitude),
                                                       coordText(to.longitude), coordText(to.latitude)));
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("overview"), QStringLiteral("full"));
    q.addQueryItem(QStringLiteral("geometries"), QStringLiteral("geojson"));
    q.addQueryItem(QStringLiteral("alternatives"), QStringLiteral("false"));
    q.addQueryItem(QStringLiteral("steps"), QStringLiteral("false"));
    url.setQuery(q);
    const QByteArray body = co_await getJson(url, false, cancel);
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) throw decodeError();
    const QJsonObject o = doc.object();
    const QString code = o.value(QLatin1String("code")).toString();
    const QJsonArray routes = o.value(QLatin1String("routes")).toArray();
    // Catches a successful HTTP answer that holds no usable route; getJson() has already dealt
    // with "NoRoute" sent under an error status.
    if (code != QLatin1String("Ok") || routes.isEmpty() || !routes.first().isObject())
        throw MapServiceError(Kind::noRoute, QStringLiteral("No route was found."));
    const QJsonObject first = routes.first().toObject();
    const QJsonValue distance = first.value(QLatin1String("distance"));
    const QJsonValue duration = first.value(QLatin1String("duration"));
    if (!distance.isDouble() || !duration.isDouble() || !std::isfinite(distance.toDouble()) ||
        !std::isfinite(duration.toDouble()))
        throw decodeError();
    Route r;
    r.metres = distance.toDouble();
    r.seconds = duration.toDouble();
    const QJsonArray legs = first.value(QLatin1String("legs")).toArray();
    if (!legs.isEmpty()) r.name = legs.first().toObject().value(QLatin1String("summary")).toString();
    const QJsonArray coords =
        first.value(QLatin1String("geometry")).toObject().value(QLatin1String("coordinates")).toArray();
    // Points arrive longitude first and are swapped: [13.4, 52.5] becomes latitude 52.5, longitude
    // 13.4. A malformed point is skipped, so the polyline can have gaps or be empty while the
    // distance and duration still hold.
    for (const QJsonValue& c : coords) {
        const QJsonArray pair = c.toArray();
        if (pair.size() >= 2 && pair[0].isDouble() && pair[1].isDouble())
            r.polyline << GeoCoordinate{pair[1].toDouble(), pair[0].toDouble()};
    }
    co_return r;
}

}  // namespace qn
