#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>
#include <optional>

#include "core/Cancel.h"
#include "maps/MapTypes.h"
#include "maps/TileCache.h"
#include "ui/blocks/MapBlockRules.h"

namespace qn::ui {

// A static map: raster tiles of the configured tile server (through the disk cache of
// TileCache) in Web Mercator, with titled, tinted markers and lines on top. The camera
// is set from a centre and span; without one it frames the markers. It takes no pointer
// input. Until its tiles are in, or when they cannot be had, it draws a plain grid of
// parallels and meridians.
class MapCanvas : public QWidget {
    Q_OBJECT
public:
    struct Marker {
        GeoCoordinate at;
        QString title;        // drawn beside the marker
        QColor tint;          // the marker's fill
        QString badge = {};   // text inside the marker ("1"); empty: a plain pin
    };
    struct Line {
        QList<GeoCoordinate> points;
        QColor colour;
    };

    // The line width of routes, in points.
    static constexpr double kLineWidth = 4;
    // The most tiles one picture asks for.
    static constexpr int kMaxTiles = 64;

    explicit MapCanvas(TileCache tiles, QWidget* parent = nullptr);
    ~MapCanvas() override;

    // Nothing: frame the markers (the whole world when there is none).
    void setRegion(std::optional<MapRegion> region);
    void setMarkers(QList<Marker> markers);
    void setLines(QList<Line> lines);

    const QList<Marker>& markers() const { return markers_; }
    const QList<Line>& lines() const { return lines_; }
    const std::optional<MapRegion>& region() const { return region_; }
    // Tiles drawn now, and tile requests still running.
    int tilesShown() const { return static_cast<int>(loaded_.size()); }
    int tilesPending() const { return static_cast<int>(pending_.size()); }
    // The zoom level of the tiles.
    int zoom() const { return zoom_; }
    // Where a coordinate lands in the widget.
    QPointF project(GeoCoordinate c) const;

Q_SIGNALS:
    // Every tile request of the current camera has ended.
    void tilesSettled();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void scheduleRequest();
    struct Camera {
        double cx = 0.5, cy = 0.5;  // centre in world units (0..1)
        double scale = 256;         // pixels per world unit
    };
    Camera camera() const;
    void relayout();
    void requestTiles();
    void fetchTile(int z, long long x, long long y);
    void drawGraticule(QPainter& p, const Camera& cam);

    TileCache tiles_;
    std::optional<MapRegion> region_;
    QList<Marker> markers_;
    QList<Line> lines_;
    int zoom_ = 0;
    QHash<QString, QImage> loaded_;
    QSet<QString> pending_;
    QSet<QString> failed_;
    CancelToken cancel_;
    bool requestScheduled_ = false;
};

}  // namespace qn::ui
