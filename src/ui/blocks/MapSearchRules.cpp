/*
 * Turns a stored map-search block into the values its view shows. The places come from the JSON in
 * the block's text, while the title, near line and badge come from the metadata, so one can be
 * missing without the other. The small readers give none for an absent value, and the callers
 * choose the fallback.
 */
#include "ui/blocks/MapSearchRules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace qn::ui {

namespace {
// A missing key reads as an undefined value, so one type test covers both absence and a wrong
// type. Nothing is converted: a phone stored as a number counts as absent.
std::optional<QString> text(const QJsonObject& o, const char* k) {
    const QJsonValue v = o.value(QLatin1String(k));
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}
std::optional<double> num(const QJsonObject& o, const char* k) {
    const QJsonValue v = o.value(QLatin1String(k));
    return v.isDouble() ? std::optional<double>(v.toDouble()) : std::nullopt;
}
// A key with an empty value is present here; callers that want to treat it as missing test for
// that themselves.
std::optional<QString> metaValue(const std::optional<BlockMetadata>& m, const char* k) {
    if (!m) return std::nullopt;
    const auto it = m->constFind(QLatin1String(k));
    if (it == m->constEnd()) return std::nullopt;
    return *it;
}
}  // namespace

// Half a coordinate is no position. The test is for presence, not value, so a latitude of 0 is
// kept.
std::optional<GeoCoordinate> MapSearchResult::position() const {
    if (!lat || !lon) return std::nullopt;
    return GeoCoordinate{*lat, *lon};
}

// Rounds to one decimal: 1.26 gives "1.3 mi", and a stored 0 gives "0.0 mi".
std::optional<QString> MapSearchResult::distanceText() const {
    if (!distanceMiles) return std::nullopt;
    return QString::asprintf("%.1f mi", *distanceMiles);
}

std::optional<QUrl> MapSearchResult::link() const {
    const auto at = position();
    if (!at) return std::nullopt;
    return webMapURL(placeAtQuery(*at, name.value_or(QString())));
}

QList<MapSearchResult> MapSearchRules::results(const BlockData& data) {
    if (!data.isText()) return {};
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(data.textValue().toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) return {};
    QList<MapSearchResult> out;
    for (const QJsonValue& v : doc.array()) {
        // Drops the places already read as well, so the view never shows part of a list with
        // shifted numbers.
        if (!v.isObject()) return {};
        const QJsonObject o = v.toObject();
        out.append(MapSearchResult{text(o, "name"), text(o, "address"), num(o, "lat"), num(o, "lon"),
                                   num(o, "distance_mi"), text(o, "phone")});
    }
    return out;
}

QString MapSearchRules::title(const std::optional<BlockMetadata>& metadata) {
    return metaValue(metadata, "query").value_or(QStringLiteral("Search"));
}

std::optional<QString> MapSearchRules::nearLine(const std::optional<BlockMetadata>& metadata) {
    const auto near = metaValue(metadata, "near");
    if (!near || near->isEmpty()) return std::nullopt;
    return QStringLiteral("near ") + *near;
}

std::optional<QString> MapSearchRules::badge(const std::optional<BlockMetadata>& metadata) {
    const auto count = metaValue(metadata, "result_count");
    if (!count || count->isEmpty()) return std::nullopt;
    return *count + QStringLiteral(" results");
}

QString MapSearchRules::toggleText(qsizetype count, bool expanded) {
    if (expanded) return QStringLiteral("Show less");
    return QStringLiteral("Show all %1 results").arg(count);
}

// Places without a name are left out, as they have no marker; a list with none that qualify falls
// through to the fixed region.
MapRegion MapSearchRules::region(const QList<MapSearchResult>& results) {
    QList<GeoCoordinate> coords;
    for (const MapSearchResult& r : results)
        if (r.hasMarker()) coords.append(*r.position());
    if (const auto fit = fittingRegion(coords)) return *fit;
    return MapRegion{{0, 0}, 0.1, 0.1};
}

}  // namespace qn::ui
