/*
 * Reads a map block's text metadata into coordinates, counts and titles, and turns these into
 * cameras, captions and web map addresses. The private readers form a chain, from raw text to
 * number to coordinate, and a missing or unreadable value passes through it as an empty optional.
 * The public getters either hand that on or replace it with a default fit for display. The free
 * functions below keep no state, and apart from the template lookup their results depend only on
 * their arguments.
 */
#include "ui/blocks/MapBlockRules.h"

#include <QSettings>
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/NumberText.h"
#include "core/TestSeams.h"

namespace qn::ui {

namespace {
// Joins the parts of a numbered key: "stop_", 2 and "_lat" give "stop_2_lat". The numbers in keys
// count from 0.
QString key(const char* prefix, qint64 i, const char* suffix) {
    return QLatin1String(prefix) + QString::number(i) + QLatin1String(suffix);
}
}  // namespace

std::optional<QString> MapBlockMetadata::value(const QString& k) const {
    if (!meta_) return std::nullopt;
    const auto it = meta_->constFind(k);
    if (it == meta_->constEnd()) return std::nullopt;
    return *it;
}

std::optional<double> MapBlockMetadata::number(const QString& k) const {
    const auto v = value(k);
    return v ? readNumber(*v) : std::nullopt;
}

std::optional<qint64> MapBlockMetadata::integer(const QString& k) const {
    const auto v = value(k);
    return v ? readInteger(*v) : std::nullopt;
}

// Half a position is no position: when either text is missing or does not read as a number, the
// whole coordinate is absent.
std::optional<GeoCoordinate> MapBlockMetadata::coord(const QString& latKey, const QString& lonKey) const {
    const auto lat = number(latKey);
    const auto lon = number(lonKey);
    if (!lat || !lon) return std::nullopt;
    return GeoCoordinate{*lat, *lon};
}

// The order matters when metadata carries several forms at once. A stop count of 2 or more wins
// even if no stop has a position, so code for that shape must cope with an empty coordinate list.
// Route and pin, in contrast, are returned only when their coordinates can be read, and callers
// dereference them on that promise.
MapShape MapBlockMetadata::shape() const {
    if (const auto n = stopCount(); n && *n >= 2) return MapShape::multiStop;
    if (originCoord() && destCoord()) return MapShape::route;
    if (pinCoord()) return MapShape::pin;
    return MapShape::none;
}

std::optional<qint64> MapBlockMetadata::stopCount() const { return integer(QStringLiteral("stop_count")); }

qint64 MapBlockMetadata::shownStops() const {
    const qint64 n = stopCount().value_or(0);
    // Stored counts are not bounded, so this is what limits the loops and requests built on it: 40
    // becomes 25, and -3 or a missing count becomes 0.
    return std::clamp<qint64>(n, 0, kMaxStops);
}

std::optional<GeoCoordinate> MapBlockMetadata::stopCoord(qint64 i) const {
    return coord(key("stop_", i, "_lat"), key("stop_", i, "_lon"));
}

QString MapBlockMetadata::stopAddress(qint64 i) const {
    // Keys count from 0 but people count from 1, so stop 0 without an address reads "Stop 1".
    return value(key("stop_", i, "_address")).value_or(QStringLiteral("Stop ") + QString::number(i + 1));
}

double MapBlockMetadata::legDistance(qint64 i) const { return number(key("leg_", i, "_distance_mi")).value_or(0); }
qint64 MapBlockMetadata::legDuration(qint64 i) const { return integer(key("leg_", i, "_duration_min")).value_or(0); }
double MapBlockMetadata::totalDistance() const { return number(QStringLiteral("total_distance_mi")).value_or(0); }
qint64 MapBlockMetadata::totalMinutes() const { return integer(QStringLiteral("total_duration_min")).value_or(0); }

std::optional<GeoCoordinate> MapBlockMetadata::originCoord() const {
    return coord(QStringLiteral("origin_lat"), QStringLiteral("origin_lon"));
}
std::optional<GeoCoordinate> MapBlockMetadata::destCoord() const {
    return coord(QStringLiteral("dest_lat"), QStringLiteral("dest_lon"));
}
std::optional<GeoCoordinate> MapBlockMetadata::pinCoord() const {
    return coord(QStringLiteral("lat"), QStringLiteral("lon"));
}
QString MapBlockMetadata::pinTitle() const {
    return value(QStringLiteral("address")).value_or(QStringLiteral("Dropped pin"));
}
QString MapBlockMetadata::originTitle() const {
    return value(QStringLiteral("origin_address")).value_or(QStringLiteral("Start"));
}
QString MapBlockMetadata::destTitle() const {
    return value(QStringLiteral("dest_address")).value_or(QStringLiteral("End"));
}

// The result can be shorter than shownStops(), so a position in this list is not necessarily the
// stop's index in the metadata.
QList<GeoCoordinate> MapBlockMetadata::stopCoords() const {
    QList<GeoCoordinate> out;
    const qint64 n = shownStops();
    for (qint64 i = 0; i < n; ++i)
        if (const auto c = stopCoord(i)) out.append(*c);
    return out;
}

QString formatMinutes(qint64 m) {
    // 59 stays "59 min", 60 becomes "1h 0m" and 75 becomes "1h 15m".
    if (m > 59) return QStringLiteral("%1h %2m").arg(m / 60).arg(m % 60);
    return QString::number(m) + QStringLiteral(" min");
}

QString formatDuration(double seconds) { return formatMinutes(wholeMinutes(seconds)); }

// Two routes share a key only when all four number texts agree in the same order, so the way back
// has a key of its own.
QString routeKey(GeoCoordinate o, GeoCoordinate d) {
    return numberText(o.latitude) + QLatin1Char(',') + numberText(o.longitude) + QStringLiteral("\u2192") +
           numberText(d.latitude) + QLatin1Char(',') + numberText(d.longitude);
}

std::optional<MapRegion> fittingRegion(const QList<GeoCoordinate>& coords) {
    if (coords.isEmpty()) return std::nullopt;
    // Starting from the first coordinate, not from 0, keeps the point 0,0 out of the box when no
    // stop lies there.
    double minLat = coords.first().latitude, maxLat = minLat;
    double minLon = coords.first().longitude, maxLon = minLon;
    for (const GeoCoordinate& c : coords) {
        minLat = std::min(minLat, c.latitude);
        maxLat = std::max(maxLat, c.latitude);
        minLon = std::min(minLon, c.longitude);
        maxLon = std::max(maxLon, c.longitude);
    }
    // The factor leaves a margin around the outer points and the constant keeps the span above
    // zero for a single point. Latitudes 40 and 42 give centre 41 and span 2 × 1.5 + 0.02 = 3.02.
    return MapRegion{{(minLat + maxLat) * 0.5, (minLon + maxLon) * 0.5},
                     (maxLat - minLat) * 1.5 + 0.02,
                     (maxLon - minLon) * 1.5 + 0.02};
}

MapRegion pinRegion(GeoCoordinate pin) { return MapRegion{pin, 0.01, 0.01}; }

// Takes metres and seconds, unlike legText(), which gets miles and minutes. 16093.4 metres and
// 3725 seconds give "10.0 mi · 1h 2m".
QString routeDistanceText(double metres, double seconds) {
    return QString::asprintf("%.1f mi", metres / 1609.34) + QStringLiteral(" \u00b7 ") + formatDuration(seconds);
}

QString legText(double miles, qint64 minutes) {
    return QString::asprintf("%.1f mi", miles) + QStringLiteral(" \u00b7 ") + QString::number(minutes) +
           QStringLiteral(" min");
}

std::optional<QString> totalsText(double miles, qint64 minutes) {
    // Written as a negated comparison so that a distance that is not a number counts as none.
    // Either value alone is enough for a text: 0 miles and 1 minute give "Total: 0.0 mi · 1 min".
    if (!(miles > 0) && minutes < 1) return std::nullopt;
    return QStringLiteral("Total: ") + QString::asprintf("%.1f mi", miles) + QStringLiteral(" \u00b7 ") +
           formatMinutes(minutes);
}

QString placeQuery(const QString& place) {
    // Percent-encoding yields plain ASCII, so the Latin-1 conversion loses nothing. "A & B"
    // becomes "q=A%20%26%20B".
    return QStringLiteral("q=") + QString::fromLatin1(QUrl::toPercentEncoding(place));
}

QString routeQuery(GeoCoordinate o, GeoCoordinate d) {
    return QStringLiteral("saddr=") + numberText(o.latitude) + QLatin1Char(',') + numberText(o.longitude) +
           QStringLiteral("&daddr=") + numberText(d.latitude) + QLatin1Char(',') + numberText(d.longitude);
}

QString placeAtQuery(GeoCoordinate p, const QString& name) {
    return QStringLiteral("ll=") + numberText(p.latitude) + QLatin1Char(',') + numberText(p.longitude) +
           QStringLiteral("&q=") + QString::fromLatin1(QUrl::toPercentEncoding(name));
}

QString webMapTemplate() {
#ifdef QN_TEST_SEAMS
    // Tests point the links at their own address.
    const QString fromEnv = qEnvironmentVariable("QN_MAPS_OPEN_URL");
    // Only a build with QN_TEST_SEAMS defined looks at the environment; other builds begin with
    // the stored setting.
    if (!fromEnv.isEmpty()) return fromEnv;
#endif
    // Read on each call, so a changed template applies to the next link without a restart.
    const QString stored = QSettings().value(QStringLiteral("maps/open_url_template")).toString();
    return stored.isEmpty() ? QStringLiteral("https://maps.google.com/maps?{query}") : stored;
}

std::optional<QUrl> webMapURL(const QString& query) {
    QString text = webMapTemplate();
    // The query must arrive already encoded, as nothing is escaped here. A template without the
    // placeholder is left as it is, and then each query opens the same page.
    text.replace(QLatin1String("{query}"), query);
    // Strict mode rejects malformed text instead of repairing it, so a bad template ends in no
    // address rather than in a guessed one.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")) ||
        url.host().isEmpty())
        return std::nullopt;
    return url;
}

}  // namespace qn::ui
