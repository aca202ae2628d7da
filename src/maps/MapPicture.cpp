/*
 * Draws a map by resampling: render() picks a zoom, fetches the tiles under the box one by one
 * into a table keyed by column and row, then looks up a tile pixel for each output pixel. Rows are
 * evenly spaced in latitude while tiles are in Mercator, so tiles cannot simply be pasted side by
 * side. mercX() and mercY() give the pixel positions used for both fetching and drawing, which
 * keeps the two in step. One unusable tile drops the whole picture. compositeScreen() is a
 * separate step that lays a second image over a finished map.
 */
#include "maps/MapPicture.h"

#include <QBuffer>
#include <QHash>
#include <QImageWriter>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "maps/MapHttp.h"

namespace qn {

namespace {

constexpr int kTile = 256;
constexpr double kMaxLat = 85.05112878;
constexpr qint64 kMaxPictureTileBytes = 4 * 1024 * 1024;

double mercX(double lon, int z) { return (lon + 180.0) / 360.0 * kTile * std::ldexp(1.0, z); }

// Pixels from the world's north edge, growing southwards. The clamp keeps the formula finite at
// the poles, and its limit is the latitude where the Mercator world becomes square.
double mercY(double lat, int z) {
    const double l = std::clamp(lat, -kMaxLat, kMaxLat) * std::numbers::pi / 180.0;
    return (1.0 - std::log(std::tan(l) + 1.0 / std::cos(l)) / std::numbers::pi) / 2.0 * kTile * std::ldexp(1.0, z);
}

struct Box {
    double west, east, south, north;
};

Box boxAround(GeoCoordinate c, double span) {
    return {c.longitude - span / 2, c.longitude + span / 2, c.latitude - span / 2, c.latitude + span / 2};
}

// Columns and rows are capped at the world's n, because a box wider than the world only repeats
// tiles. The final cap keeps the product within int at high zooms.
int tileCount(const Box& b, int z) {
    const long long n = 1LL << z;
    const long long x0 = static_cast<long long>(std::floor(mercX(b.west, z) / kTile));
    const long long x1 = static_cast<long long>(std::floor(mercX(b.east, z) / kTile));
    const long long y0 = static_cast<long long>(std::floor(mercY(b.north, z) / kTile));
    const long long y1 = static_cast<long long>(std::floor(mercY(b.south, z) / kTile));
    const long long w = std::min(x1 - x0 + 1, n);
    const long long h = std::min(y1 - y0 + 1, n);
    return static_cast<int>(std::min<long long>(w * h, 1 << 20));
}

}  // namespace

int MapPicture::zoomFor(double spanDegrees, int widthPx, int maxTiles) {
    // Written as !(x > 0) so that NaN is caught too.
    if (!(spanDegrees > 0) || !std::isfinite(spanDegrees) || widthPx <= 0) return 0;
    // The world is 256 * 2^z pixels wide at zoom z; this solves for the z that matches the
    // picture's scale. 512 pixels over 0.1 degrees give log2(7200) = 12.8, so zoom 13.
    const double ideal = std::log2(360.0 * widthPx / (kTile * spanDegrees));
    int z = std::clamp(static_cast<int>(std::lround(ideal)), 0, 18);
    const Box b = boxAround(GeoCoordinate{0, 0}, spanDegrees);
    while (z > 0 && tileCount(b, z) > maxTiles) --z;
    return z;
}

QCoro::Task<std::optional<QImage>> MapPicture::render(GeoCoordinate centre, double spanDegrees, QSize size,
                                                      MapSettings settings, CancelToken cancel) {
    if (!(spanDegrees > 0) || !std::isfinite(spanDegrees) || !std::isfinite(centre.latitude) ||
        !std::isfinite(centre.longitude) || size.isEmpty() || settings.tileTemplate.isEmpty())
        co_return std::nullopt;
    const Box box = boxAround(centre, spanDegrees);
    // zoomFor() counts tiles on the equator. Mercator stretches latitudes towards the poles, so
    // the real box may touch more rows and is counted again here.
    int z = zoomFor(spanDegrees, size.width());
    while (z > 0 && tileCount(box, z) > 64) --z;
    const long long n = 1LL << z;

    // Fetch every tile the box touches, one after another.
    QHash<QPair<long long, long long>, QImage> tiles;
    // Columns may lie outside 0..n-1 and are wrapped below; rows are cut off, as the map does not
    // continue past the poles.
    const long long x0 = static_cast<long long>(std::floor(mercX(box.west, z) / kTile));
    const long long x1 = static_cast<long long>(std::floor(mercX(box.east, z) / kTile));
    const long long y0 = std::max(0LL, static_cast<long long>(std::floor(mercY(box.north, z) / kTile)));
    const long long y1 = std::min(n - 1, static_cast<long long>(std::floor(mercY(box.south, z) / kTile)));
    for (long long ty = y0; ty <= y1; ++ty) {
        for (long long tx = x0; tx <= x1; ++tx) {
            // The remainder keeps the sign, hence the added n: with n = 4, column -1 becomes 3 and
            // column 4 becomes 0.
            const long long wx = ((tx % n) + n) % n;  // wrap across the antimeridian
            const auto key = qMakePair(wx, ty);
            if (tiles.contains(key)) continue;
            try {
                const MapHttpReply reply = co_await mapHttpGet(QUrl(tileUrl(settings.tileTemplate, z, wx, ty)),
                                                               settings.userAgent, settings.requestTimeoutMs,
                                                               kMaxPictureTileBytes, cancel);
                if (reply.status != 200) co_return std::nullopt;
                QImage tile;
                if (!tile.loadFromData(reply.body)) co_return std::nullopt;
                tiles.insert(key, tile.convertToFormat(QImage::Format_ARGB32));
            } catch (const CancelledError&) {
                // Must precede the general handler, or a cancel would look like a missing picture.
                throw;
            } catch (const std::exception&) {
                co_return std::nullopt;
            }
        }
    }

    // Each output pixel takes the tile pixel under its longitude and latitude.
    QImage out(size, QImage::Format_ARGB32);
    // Pixels skipped below stay white.
    out.fill(Qt::white);
    const double worldPx = kTile * static_cast<double>(n);
    for (int py = 0; py < size.height(); ++py) {
        // The 0.5 samples the pixel's centre: 4 rows from latitude 4 down over 8 degrees start at
        // 3.
        const double lat = box.north - (py + 0.5) / size.height() * spanDegrees;
        const double my = mercY(lat, z);
        const long long ty = static_cast<long long>(std::floor(my / kTile));
        if (ty < 0 || ty >= n) continue;
        const int iy = std::clamp(static_cast<int>(my - ty * kTile), 0, kTile - 1);
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(py));
        for (int px = 0; px < size.width(); ++px) {
            const double lon = box.west + (px + 0.5) / size.width() * spanDegrees;
            // Wraps as the fetch loop does, so the key matches: at zoom 0, longitude -190 gives
            // -7.1, then 248.9.
            double mx = std::fmod(mercX(lon, z), worldPx);
            if (mx < 0) mx += worldPx;
            const long long tx = static_cast<long long>(std::floor(mx / kTile));
            const auto it = tiles.constFind(qMakePair(tx, ty));
            if (it == tiles.constEnd()) continue;
            const int ix = std::clamp(static_cast<int>(mx - tx * kTile), 0, kTile - 1);
            if (ix < it->width() && iy < it->height()) row[px] = it->pixel(ix, iy);
        }
    }
    co_return out;
}

std::optional<QByteArray> MapPicture::compositeScreen(const QImage& map, const QByteArray& radar) {
    QImage overlay;
    if (map.isNull() || !overlay.loadFromData(radar)) return std::nullopt;
    QImage out(map.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    {
        // The inner block ends the painter before `out` is encoded.
        QPainter p(&out);
        p.drawImage(out.rect(), map);
        // Screen only lightens: black radar pixels leave the map as it is, and two values of 0.5
        // give 0.75.
        p.setCompositionMode(QPainter::CompositionMode_Screen);
        p.drawImage(out.rect(), overlay);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(out)) return std::nullopt;
    return png;
}

}  // namespace qn
