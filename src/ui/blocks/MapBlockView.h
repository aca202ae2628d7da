#pragma once

#include <QList>
#include <QString>
#include <QWidget>
#include <optional>

#include "blocks/Block.h"
#include "core/Cancel.h"
#include "maps/MapTypes.h"
#include "ui/blocks/MapBlockRules.h"

class QLabel;
class QVBoxLayout;

namespace qn {
class AppStore;
}

namespace qn::ui {

class MapFrame;

// A "map" block in the card editor: a pin, a route or a multi-stop route drawn on a
// static map, a caption, and a button that opens the place or route on a web map.
// Driving directions are fetched for display only (never stored): once per route key
// (the coordinate text) for a route, one leg after another for a multi-stop route; a
// request still running stops when the view goes or the key changes.
class MapBlockView : public QWidget {
    Q_OBJECT
public:
    static constexpr double kMapHeight = 600;

    MapBlockView(AppStore& store, const QString& cardID, const Block& block, QWidget* parent = nullptr);
    ~MapBlockView() override;

    void setBlock(const Block& block);
    const Block& block() const { return block_; }

    MapShape shape() const { return MapBlockMetadata(block_.metadata).shape(); }
    // Fetched for display: the route of a route block, the legs of a multi-stop block.
    const std::optional<Route>& route() const { return route_; }
    const QList<Route>& legRoutes() const { return legRoutes_; }
    MapFrame* frame() const { return frame_; }

    // Opens what the button opens (tests press the button instead).
    void openInMaps();

Q_SIGNALS:
    // A directions run ended (with or without an answer).
    void directionsSettled();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void startDirections();
    void fetchRoute(GeoCoordinate origin, GeoCoordinate destination, CancelToken cancel);
    void fetchLegs(QList<std::pair<GeoCoordinate, GeoCoordinate>> legs, CancelToken cancel);
    void applyLines();
    // A column on `box` holding the map frame (its button opens the map) and what follows.
    QVBoxLayout* mapColumn(QWidget* box, const QString& buttonText);
    QWidget* buildPin(const MapBlockMetadata& meta, GeoCoordinate pin);
    QWidget* buildRoute(const MapBlockMetadata& meta, GeoCoordinate origin, GeoCoordinate destination);
    QWidget* buildMultiStop(const MapBlockMetadata& meta);
    QWidget* buildEmpty();

    AppStore& store_;
    QString cardID_;
    Block block_;
    QWidget* content_ = nullptr;
    MapFrame* frame_ = nullptr;
    QLabel* routeText_ = nullptr;
    QWidget* carSymbol_ = nullptr;

    std::optional<Route> route_;
    QList<Route> legRoutes_;
    // The key of the directions asked for last (route key, or "stops:<n>"), and the
    // token that stops them.
    QString fetchedKey_;
    CancelToken cancel_;
};

}  // namespace qn::ui
