/*
 * Draws a still Web Mercator map from raster tiles, with lines and pins above it. Positions pass
 * through world units, a square from 0 to 1 on both axes, and camera() turns the region, or else
 * the markers, into a centre and a scale. relayout() derives the tile zoom from that scale, and
 * scheduleRequest() defers requestTiles() to the event loop. A finished fetchTile() coroutine
 * files its key as loaded or failed and asks for a repaint. The tile sets belong to the current
 * zoom_, so relayout() has to run whenever the scale may change.
 */
#include "ui/blocks/MapCanvas.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QResizeEvent>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "ui/Theme.h"

namespace qn::ui {

namespace {

constexpr double kTile = 256;
constexpr double kMaxLat = 85.05112878;
constexpr int kMaxZoom = 19;

double worldX(double lon) { return (lon + 180.0) / 360.0; }
// y runs from north to south: the north limit gives 0, the equator 0.5 (tan 0 + 1 / cos 0 is 1,
// whose logarithm is 0) and the south limit 1. The clamp keeps the poles from producing infinite
// values.
double worldY(double lat) {
    const double l = std::clamp(lat, -kMaxLat, kMaxLat) * std::numbers::pi / 180.0;
    return (1.0 - std::log(std::tan(l) + 1.0 / std::cos(l)) / std::numbers::pi) / 2.0;
}
double latitudeOf(double y) {
    return std::atan(std::sinh(std::numbers::pi * (1 - 2 * y))) * 180.0 / std::numbers::pi;
}
QString tileKey(int z, long long x, long long y) { return QStringLiteral("%1/%2/%3").arg(z).arg(x).arg(y); }
bool finite(GeoCoordinate c) { return std::isfinite(c.latitude) && std::isfinite(c.longitude); }

}  // namespace

MapCanvas::MapCanvas(TileCache tiles, QWidget* parent) : QWidget(parent), tiles_(std::move(tiles)) {
    setObjectName(QStringLiteral("mapCanvas"));
    setFocusPolicy(Qt::NoFocus);
    setMinimumHeight(px(40));
}

MapCanvas::~MapCanvas() { cancel_.cancel(); }

void MapCanvas::setRegion(std::optional<MapRegion> region) {
    if (region == region_) return;
    region_ = region;
    relayout();
}

void MapCanvas::setMarkers(QList<Marker> markers) {
    markers_ = std::move(markers);
    // Without a region the camera frames the markers, so new ones can change the zoom; with a
    // region a repaint is enough.
    if (!region_) relayout();
    update();
}

void MapCanvas::setLines(QList<Line> lines) {
    lines_ = std::move(lines);
    update();
}

MapCanvas::Camera MapCanvas::camera() const {
    Camera cam;
    const double w = std::max(1, width());
    const double h = std::max(1, height());
    std::optional<MapRegion> r = region_;
    if (!r) {
        QList<GeoCoordinate> coords;
        for (const Marker& m : markers_)
            if (finite(m.at)) coords.append(m.at);
        r = fittingRegion(coords);
    }
    if (!r || !finite(r->centre) || !std::isfinite(r->latitudeSpan) || !std::isfinite(r->longitudeSpan)) {
        cam.scale = std::min(w, h);
        return cam;
    }
    const double latSpan = std::clamp(std::abs(r->latitudeSpan), 1e-6, 170.0);
    const double lonSpan = std::clamp(std::abs(r->longitudeSpan), 1e-6, 360.0);
    const double north = std::clamp(r->centre.latitude + latSpan / 2, -kMaxLat, kMaxLat);
    const double south = std::clamp(r->centre.latitude - latSpan / 2, -kMaxLat, kMaxLat);
    const double dx = lonSpan / 360.0;
    // Near a pole both edges can be clamped to the same latitude, giving a height of 0; the lower
    // bound keeps the division below finite.
    const double dy = std::max(worldY(south) - worldY(north), 1e-9);
    cam.cx = worldX(r->centre.longitude);
    cam.cy = worldY(r->centre.latitude);
    // The smaller scale fits the span in both directions. For 600 by 600 pixels and a longitude
    // span of 36, dx is 0.1 and the width allows 6000 pixels per world unit. The upper limit lets
    // a level 19 tile grow to 512 pixels, twice its size.
    cam.scale = std::clamp(std::min(w / dx, h / dy), std::min(w, h), kTile * std::ldexp(1.0, kMaxZoom + 1));
    return cam;
}

QPointF MapCanvas::project(GeoCoordinate c) const {
    const Camera cam = camera();
    return {width() / 2.0 + (worldX(c.longitude) - cam.cx) * cam.scale,
            height() / 2.0 + (worldY(c.latitude) - cam.cy) * cam.scale};
}

void MapCanvas::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void MapCanvas::relayout() {
    const Camera cam = camera();
    // The nearest level keeps tiles close to their own size: at a scale of 6000, log2(6000 / 256)
    // is about 4.55, so level 5 is chosen and its 32 columns are drawn 187.5 pixels wide.
    const int z = std::clamp(static_cast<int>(std::lround(std::log2(cam.scale / kTile))), 0, kMaxZoom);
    if (z != zoom_) {
        // Tiles of another zoom level are no use: stop asking for them.
        cancel_.cancel();
        // Running requests hold the old token; new ones need a fresh token or they would count as
        // cancelled from the start. Clearing failed_ also gives failed tiles another try, while a
        // resize at the same level keeps all three sets.
        cancel_ = CancelToken();
        loaded_.clear();
        pending_.clear();
        failed_.clear();
        zoom_ = z;
    }
    scheduleRequest();
    update();
}

void MapCanvas::scheduleRequest() {
    // Sizes change several times while a row is laid out: ask once, for the size it ends
    // with, and only while the map is on screen.
    if (requestScheduled_) return;
    requestScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared first so that later changes can schedule another request. A hidden map drops
        // this one, and showEvent() schedules it again. With this as the timer's context, nothing
        // runs once the canvas is gone.
        requestScheduled_ = false;
        if (isVisible()) requestTiles();
    });
}

void MapCanvas::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    scheduleRequest();
}

void MapCanvas::requestTiles() {
    if (width() <= 0 || height() <= 0) return;
    const Camera cam = camera();
    const long long n = 1LL << zoom_;
    const double tileWorld = 1.0 / static_cast<double>(n);
    const double left = cam.cx - width() / 2.0 / cam.scale;
    const double right = cam.cx + width() / 2.0 / cam.scale;
    const double top = std::max(0.0, cam.cy - height() / 2.0 / cam.scale);
    const double bottom = std::min(1.0, cam.cy + height() / 2.0 / cam.scale);
    const long long x0 = static_cast<long long>(std::floor(left / tileWorld));
    const long long x1 = static_cast<long long>(std::floor(right / tileWorld));
    const long long y0 = std::max(0LL, static_cast<long long>(std::floor(top / tileWorld)));
    const long long y1 = std::min(n - 1, static_cast<long long>(std::floor(bottom / tileWorld)));
    int asked = 0;
    for (long long ty = y0; ty <= y1; ++ty) {
        // Columns may run past the date line and are wrapped: with n = 4, column -1 becomes 3.
        // Rows are clamped instead, as the map ends at top and bottom. The test against n stops
        // after one turn round the world, so no tile is visited twice.
        for (long long tx = x0; tx <= x1 && tx - x0 < n; ++tx) {
            if (asked >= kMaxTiles) return;
            const long long wx = ((tx % n) + n) % n;
            const QString k = tileKey(zoom_, wx, ty);
            ++asked;
            if (loaded_.contains(k) || pending_.contains(k) || failed_.contains(k)) continue;
            fetchTile(zoom_, wx, ty);
        }
    }
}

void MapCanvas::fetchTile(int z, long long x, long long y) {
    const QString k = tileKey(z, x, y);
    // Marked before the coroutine starts, because a QCoro task runs at once and may finish before
    // this function returns; a later insert would leave a finished key pending.
    pending_.insert(k);
    // The lambda captures nothing: its arguments are copied into the coroutine frame, whereas
    // captures would die with the temporary lambda while the coroutine still runs. The QPointer
    // tells after the wait whether the canvas still exists.
    [](QPointer<MapCanvas> canvas, TileCache cache, CancelToken token, int tz, long long tx, long long ty,
       QString key) -> QCoro::Task<void> {
        std::optional<QImage> image;
        try {
            auto task = cache.tile(tz, tx, ty, token);
            image = co_await std::move(task);
        } catch (const std::exception&) {
            co_return;  // cancelled: the canvas moved on or went
        }
        // A result can still arrive after a cancel. If the zoom went from 5 to 6 and back, it
        // would otherwise remove the pending key of the newer request for the same tile.
        if (!canvas || token.isCancelled()) co_return;
        canvas->pending_.remove(key);
        if (image)
            canvas->loaded_.insert(key, *image);
        else
            canvas->failed_.insert(key);
        canvas->update();
        if (canvas->pending_.isEmpty()) Q_EMIT canvas->tilesSettled();
    }(QPointer<MapCanvas>(this), tiles_, cancel_, z, x, y, k);
}

void MapCanvas::drawGraticule(QPainter& p, const Camera& cam) {
    p.fillRect(rect(), color(ColorRole::textBackground, palette()));
    QPen pen(withOpacity(color(ColorRole::separator, palette()), 0.9));
    pen.setWidthF(1);
    p.setPen(pen);
    // A step giving lines every 60 to 200 pixels or so.
    const double degPerPx = 360.0 / cam.scale;
    double step = 1e-4;
    // Takes the first step at least 80 pixels wide: at a scale of 6000 a pixel is 0.06 degrees, so
    // 2.0 gives 33 pixels and 5.0 gives 83. When none is wide enough, the last value, 30, remains.
    for (double s : {1e-4, 2e-4, 5e-4, 1e-3, 2e-3, 5e-3, 1e-2, 2e-2, 5e-2, 0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 15.0, 30.0}) {
        step = s;
        if (s / degPerPx >= 80) break;
    }
    const double left = cam.cx - width() / 2.0 / cam.scale;
    const double right = cam.cx + width() / 2.0 / cam.scale;
    const double westLon = left * 360.0 - 180.0;
    const double eastLon = right * 360.0 - 180.0;
    for (double lon = std::floor(westLon / step) * step; lon <= eastLon; lon += step) {
        const double x = width() / 2.0 + (worldX(lon) - cam.cx) * cam.scale;
        p.drawLine(QPointF(x, 0), QPointF(x, height()));
    }
    const double top = std::clamp(cam.cy - height() / 2.0 / cam.scale, 0.0, 1.0);
    const double bottom = std::clamp(cam.cy + height() / 2.0 / cam.scale, 0.0, 1.0);
    const double northLat = latitudeOf(top);
    const double southLat = latitudeOf(bottom);
    for (double lat = std::floor(southLat / step) * step; lat <= northLat; lat += step) {
        const double y = height() / 2.0 + (worldY(lat) - cam.cy) * cam.scale;
        p.drawLine(QPointF(0, y), QPointF(width(), y));
    }
}

void MapCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const Camera cam = camera();
    drawGraticule(p, cam);

    // Tiles, each stretched over its place.
    const long long n = 1LL << zoom_;
    const double tilePx = cam.scale / static_cast<double>(n);
    const double originX = width() / 2.0 - cam.cx * cam.scale;
    const double originY = height() / 2.0 - cam.cy * cam.scale;
    const double left = cam.cx - width() / 2.0 / cam.scale;
    const long long x0 = static_cast<long long>(std::floor(left * n));
    const long long x1 = static_cast<long long>(std::floor((cam.cx + width() / 2.0 / cam.scale) * n));
    for (long long tx = x0; tx <= x1 && tx - x0 < n; ++tx) {
        const long long wx = ((tx % n) + n) % n;
        for (long long ty = 0; ty < n; ++ty) {
            const double top = originY + ty * tilePx;
            if (top > height()) break;
            if (top + tilePx < 0) {
                // Jumps over the rows above the view instead of testing them one by one. With
                // originY = -1000 and tilePx = 187.5 the quotient is 5.33, so ty becomes 4 and the
                // loop's increment lands on 5, the first row in view. The max keeps ty from moving
                // back, which could loop forever.
                ty = std::max(ty, static_cast<long long>(std::floor(-originY / tilePx)) - 1);
                continue;
            }
            const auto it = loaded_.constFind(tileKey(zoom_, wx, ty));
            if (it == loaded_.constEnd()) continue;
            // Overlap by a hair so that no seam shows between scaled tiles.
            p.drawImage(QRectF(originX + tx * tilePx, top, tilePx + 0.5, tilePx + 0.5), *it);
        }
    }

    // Lines, then markers on top.
    for (const Line& line : lines_) {
        if (line.points.size() < 2) continue;
        QPainterPath path;
        path.moveTo(project(line.points.first()));
        for (qsizetype i = 1; i < line.points.size(); ++i) path.lineTo(project(line.points.at(i)));
        QPen pen(line.colour, pxF(kLineWidth), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    }
    const QFont titleFont = styleFont(TextStyle::caption2, QFont::DemiBold);
    const QFont badgeFont = styleFont(TextStyle::caption2, QFont::Bold);
    for (const Marker& m : markers_) {
        if (!finite(m.at)) continue;
        const QPointF at = project(m.at);
        const double r = pxF(m.badge.isEmpty() ? 7 : 9);
        // A round head on a short stalk, its tip at the point.
        const QPointF head(at.x(), at.y() - r - pxF(6));
        p.setPen(QPen(QColor(0, 0, 0, 90), pxF(1)));
        p.setBrush(m.tint);
        QPainterPath pin;
        pin.addEllipse(head, r, r);
        QPolygonF stalk;
        stalk << QPointF(head.x() - r * 0.55, head.y() + r * 0.7) << at << QPointF(head.x() + r * 0.55, head.y() + r * 0.7);
        pin.addPolygon(stalk);
        // Has to be set before simplified(), which merges by the fill rule: the default odd-even
        // rule would turn the overlap of head and stalk into a hole. The merged path then gets one
        // outline without inner edges.
        pin.setFillRule(Qt::WindingFill);
        p.drawPath(pin.simplified());
        p.setPen(Qt::white);
        if (m.badge.isEmpty()) {
            p.setBrush(Qt::white);
            p.drawEllipse(head, r * 0.35, r * 0.35);
        } else {
            p.setFont(badgeFont);
            p.drawText(QRectF(head.x() - r, head.y() - r, 2 * r, 2 * r), Qt::AlignCenter, m.badge);
        }
        if (!m.title.isEmpty()) {
            // The title under the marker, on a halo so it reads over any tile.
            p.setFont(titleFont);
            const QFontMetricsF fm(titleFont);
            const QString text = fm.elidedText(m.title, Qt::ElideRight, pxF(180));
            // Centred under the tip with 4 points of padding on each side: a text 60 wide gets a
            // box from 34 left of the point to 34 right of it.
            const QRectF box(at.x() - fm.horizontalAdvance(text) / 2 - pxF(4), at.y() + pxF(3),
                             fm.horizontalAdvance(text) + pxF(8), fm.height() + pxF(2));
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(255, 255, 255, 215));  // a light halo on every map (tiles are light)
            p.drawRoundedRect(box, pxF(4), pxF(4));
            p.setPen(QColor(30, 30, 30));
            p.drawText(box, Qt::AlignCenter, text);
        }
    }
}

}  // namespace qn::ui
