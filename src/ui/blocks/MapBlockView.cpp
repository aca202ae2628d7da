/*
 * Shows a map block as a pin, a route, a list of stops or a short notice, depending on its
 * metadata. A new block replaces the whole content widget, while the fetched routes are kept in
 * the view and drawn again onto the new canvas. Directions are requested only once the view is
 * shown, and a key remembers what was last asked for. The fetches are coroutines that can outlive
 * the view, so they hold a guarded pointer and a cancel token and check both before they touch it.
 * When one finishes, applyLines() draws the result and directionsSettled is emitted.
 */
#include "ui/blocks/MapBlockView.h"

#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "app/store/AppStore.h"
#include "app/store/MapBlockService.h"
#include "maps/MapServices.h"
#include "maps/TileCache.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/blocks/BlockWidgets.h"
#include "ui/blocks/MapCanvas.h"
#include "ui/blocks/MapFrame.h"

namespace qn::ui {

namespace {

// The side of the square is the height of the given text style, so the symbol lines up with a text
// of that style beside it.
QLabel* symbolLabel(Symbol s, TextStyle style, const QColor& tint, QWidget* parent) {
    auto* l = new QLabel(parent);
    const int size = QFontMetrics(styleFont(style)).height();
    l->setPixmap(pixmap(s, size, tint, parent->devicePixelRatioF()));
    l->setFixedSize(size, size);
    return l;
}

// The row of texts under a map ("mapCaption"), added to `column`.
QHBoxLayout* captionRow(QWidget* box, QVBoxLayout* column, double spacingPoints) {
    auto* caption = new QWidget(box);
    caption->setObjectName(QStringLiteral("mapCaption"));
    auto* h = new QHBoxLayout(caption);
    h->setContentsMargins(px(2), 0, px(2), 0);
    h->setSpacing(px(spacingPoints));
    column->addWidget(caption);
    return h;
}

}  // namespace

MapBlockView::MapBlockView(AppStore& store, const QString& cardID, const Block& block, QWidget* parent)
    : QWidget(parent), store_(store), cardID_(cardID), block_(block) {
    setObjectName(QStringLiteral("mapBlockView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Builds the widgets only; directions wait for showEvent(), so a block that is never shown
    // sends no request.
    rebuild();
}

// Tells a running fetch to stop. Its coroutine may still resume after this, and then finds its
// pointer to the view null.
MapBlockView::~MapBlockView() { cancel_.cancel(); }

void MapBlockView::setBlock(const Block& block) {
    // An equal block keeps the present widgets, which spares a rebuild of the map.
    if (block == block_) return;
    block_ = block;
    rebuild();
    // A hidden view leaves the fetch to its next showEvent().
    if (isVisible()) startDirections();
}

void MapBlockView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Runs on every show, and the key check in startDirections() keeps repeated shows from
    // fetching again.
    startDirections();
}

void MapBlockView::rebuild() {
    if (content_) {
        layout()->removeWidget(content_);
        // Deleted at once, not later, so the old and the new map never exist side by side. The
        // frame, route text and car symbol are descendants of this widget and go with it.
        delete content_;
    }
    // These pointers now dangle or belong to the old shape. Only some builders set them again, and
    // applyLines() takes null to mean that the part does not exist.
    frame_ = nullptr;
    routeText_ = nullptr;
    carSymbol_ = nullptr;
    const MapBlockMetadata meta(block_.metadata);
    switch (meta.shape()) {
        case MapShape::multiStop: content_ = buildMultiStop(meta); break;
        // Dereferencing is sound here because shape() returns route only when both ends could be
        // read, and pin only when its position could.
        case MapShape::route: content_ = buildRoute(meta, *meta.originCoord(), *meta.destCoord()); break;
        case MapShape::pin: content_ = buildPin(meta, *meta.pinCoord()); break;
        case MapShape::none: content_ = buildEmpty(); break;
    }
    layout()->addWidget(content_);
    // The new canvas has no lines yet. When just a title changed, the route key stays the same and
    // nothing is fetched again, so the routes already held must be put back here.
    applyLines();
}

QWidget* MapBlockView::buildEmpty() {
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("mapNoCoordinates"));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(px(4));
    h->addWidget(symbolLabel(Symbol::map, TextStyle::caption, color(ColorRole::secondaryLabel, palette()), row));
    h->addWidget(textLabel(QStringLiteral("Map block \u2014 no coordinates"), TextStyle::caption,
                           ColorRole::secondaryLabel, row));
    h->addStretch(1);
    return row;
}

// Also sets frame_, so a builder has to call this before it uses the canvas. The returned column
// is where the caller adds what belongs below the map.
QVBoxLayout* MapBlockView::mapColumn(QWidget* box, const QString& buttonText) {
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, px(4), 0, px(4));
    v->setSpacing(px(8));
    frame_ = new MapFrame(TileCache(store_.maps().mapSettings()), kMapHeight, buttonText, box);
    connect(frame_->button(), &QAbstractButton::clicked, this, &MapBlockView::openInMaps);
    v->addWidget(frame_);
    return v;
}

QWidget* MapBlockView::buildPin(const MapBlockMetadata& meta, GeoCoordinate pin) {
    auto* box = new QWidget(this);
    QVBoxLayout* v = mapColumn(box, QStringLiteral("Open in Maps"));
    frame_->canvas()->setRegion(pinRegion(pin));
    frame_->canvas()->setMarkers({MapCanvas::Marker{pin, meta.pinTitle(), mapRed()}});

    QHBoxLayout* h = captionRow(box, v, 4);
    // The row's layout is installed on the caption widget, so its parentWidget() is that caption,
    // the right parent for the labels.
    QWidget* caption = h->parentWidget();
    h->addWidget(symbolLabel(Symbol::mappinCircleFill, TextStyle::caption, mapRed(), caption));
    h->addWidget(textLabel(meta.pinTitle(), TextStyle::caption, ColorRole::secondaryLabel, caption));
    h->addStretch(1);
    return box;
}

QWidget* MapBlockView::buildRoute(const MapBlockMetadata& meta, GeoCoordinate origin, GeoCoordinate destination) {
    auto* box = new QWidget(this);
    QVBoxLayout* v = mapColumn(box, QStringLiteral("Open in Maps"));
    // Frames the two ends only. The fetched line is added later without moving the camera.
    frame_->canvas()->setRegion(fittingRegion({origin, destination}));
    frame_->canvas()->setMarkers({MapCanvas::Marker{origin, meta.originTitle(), color(ColorRole::green, palette())},
                                  MapCanvas::Marker{destination, meta.destTitle(), mapRed()}});

    QHBoxLayout* h = captionRow(box, v, 6);
    QWidget* caption = h->parentWidget();
    h->addWidget(symbolLabel(Symbol::mappinCircleFill, TextStyle::caption, color(ColorRole::green, palette()), caption));
    h->addWidget(textLabel(meta.originTitle(), TextStyle::caption, ColorRole::secondaryLabel, caption));
    h->addWidget(textLabel(QStringLiteral("\u2192"), TextStyle::caption2, ColorRole::tertiaryLabel, caption));
    h->addWidget(textLabel(meta.destTitle(), TextStyle::caption, ColorRole::secondaryLabel, caption));
    h->addStretch(1);
    // The symbol and the distance are created as a pair; applyLines() shows them only once a route
    // is there.
    carSymbol_ = symbolLabel(Symbol::carFill, TextStyle::caption2, color(ColorRole::tertiaryLabel, palette()), caption);
    routeText_ = textLabel(QString(), TextStyle::caption2, ColorRole::tertiaryLabel, caption);
    routeText_->setObjectName(QStringLiteral("routeDistance"));
    h->addWidget(carSymbol_);
    h->addWidget(routeText_);
    return box;
}

QWidget* MapBlockView::buildMultiStop(const MapBlockMetadata& meta) {
    // Already bounded to kMaxStops, so a huge stored count cannot create an endless list of rows.
    const qint64 n = meta.shownStops();
    auto* box = new QWidget(this);
    QVBoxLayout* v = mapColumn(box, QStringLiteral("Open Route in Maps"));
    const QList<GeoCoordinate> coords = meta.stopCoords();
    // With no readable stop position there is no region, and the canvas gets an empty optional;
    // the rows below are still built from the addresses.
    frame_->canvas()->setRegion(fittingRegion(coords));
    QList<MapCanvas::Marker> markers;
    for (qsizetype k = 0; k < coords.size(); ++k)
        markers.append(MapCanvas::Marker{coords.at(k), QString(), mapBlue(), QString::number(k + 1)});
    frame_->canvas()->setMarkers(markers);

    auto* list = new QWidget(box);
    list->setObjectName(QStringLiteral("stopList"));
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(px(2), 0, px(2), 0);
    rows->setSpacing(px(4));
    // Rows follow the stop count and not the positions, so a stop without coordinates is still
    // listed by its address or its "Stop n" text.
    for (qint64 i = 0; i < n; ++i) {
        auto* row = new QWidget(list);
        row->setObjectName(QStringLiteral("stopRow"));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(px(6));
        h->addWidget(new MapNumberBadge(QString::number(i + 1), 0, row));
        h->addWidget(textLabel(meta.stopAddress(i), TextStyle::caption, ColorRole::secondaryLabel, row));
        h->addStretch(1);
        // A leg leads from this stop to the next, so the last row has none: 3 stops show 2 leg
        // texts. These come from the stored metadata, not from the fetched routes.
        if (i < n - 1) {
            auto* leg = textLabel(legText(meta.legDistance(i), meta.legDuration(i)), TextStyle::caption2,
                                  ColorRole::tertiaryLabel, row);
            leg->setObjectName(QStringLiteral("legText"));
            h->addWidget(leg);
        }
        rows->addWidget(row);
    }
    // Without a usable total neither the divider nor the row is created, so the list does not end
    // in a bare line.
    if (const auto totals = totalsText(meta.totalDistance(), meta.totalMinutes())) {
        auto* divider = new QFrame(list);
        divider->setFrameShape(QFrame::HLine);
        divider->setObjectName(QStringLiteral("totalsDivider"));
        rows->addWidget(divider);
        auto* row = new QWidget(list);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(px(6));
        h->addWidget(symbolLabel(Symbol::carFill, TextStyle::caption2, color(ColorRole::secondaryLabel, palette()), row));
        auto* text = textLabel(*totals, TextStyle::caption2, ColorRole::secondaryLabel, row);
        text->setObjectName(QStringLiteral("totalsText"));
        h->addWidget(text);
        h->addStretch(1);
        rows->addWidget(row);
    }
    v->addWidget(list);
    return box;
}

// Brings the caption and the lines in step with the current block and the routes held. It has to
// run after each rebuild and each finished fetch, and can be repeated freely because setLines() is
// given the full list each time.
void MapBlockView::applyLines() {
    const MapBlockMetadata meta(block_.metadata);
    const MapShape shape = meta.shape();
    // buildRoute() creates this label and the car symbol together, so one test covers both.
    if (routeText_) {
        // The shape is tested too, because a route fetched earlier stays in route_ when the block
        // turns into another shape.
        const bool has = route_.has_value() && shape == MapShape::route;
        routeText_->setText(has ? routeDistanceText(route_->metres, route_->seconds) : QString());
        routeText_->setVisible(has);
        carSymbol_->setVisible(has);
    }
    // The notice for a block without coordinates has no map.
    if (!frame_) return;
    QList<MapCanvas::Line> lines;
    if (shape == MapShape::route && route_) lines.append({route_->polyline, mapBlue()});
    if (shape == MapShape::multiStop)
        for (const Route& r : legRoutes_) lines.append({r.polyline, mapBlue()});
    frame_->canvas()->setLines(lines);
}

// Derives a key from the block, and starts a fetch only when that key differs from the last one.
void MapBlockView::startDirections() {
    const MapBlockMetadata meta(block_.metadata);
    QString key;
    const MapShape shape = meta.shape();
    if (shape == MapShape::route)
        key = routeKey(*meta.originCoord(), *meta.destCoord());
    else if (shape == MapShape::multiStop)
        key = QStringLiteral("stops:") + QString::number(meta.shownStops());
    else
        return;  // a pin or no coordinates: nothing to fetch
    if (key == fetchedKey_) return;
    // Stored before the fetch starts and kept when it fails, so showing the view again does not
    // repeat a failed request.
    fetchedKey_ = key;
    cancel_.cancel();
    // The old token stays cancelled for the fetch that holds it, so the next fetch needs a fresh
    // one or it would stop at its first check.
    cancel_ = CancelToken();
    if (shape == MapShape::route) {
        fetchRoute(*meta.originCoord(), *meta.destCoord(), cancel_);
        return;
    }
    QList<std::pair<GeoCoordinate, GeoCoordinate>> legs;
    const qint64 n = meta.shownStops();
    // The condition i + 1 < n also covers n = 0. Three stops give the pairs 0 to 1 and 1 to 2.
    for (qint64 i = 0; i + 1 < n; ++i) {
        const auto a = meta.stopCoord(i);
        const auto b = meta.stopCoord(i + 1);
        // A leg needs both ends, and a gap is not bridged: if the middle one of three stops has no
        // position, no leg is left to fetch.
        if (a && b) legs.append({*a, *b});
    }
    fetchLegs(legs, cancel_);
}

void MapBlockView::fetchRoute(GeoCoordinate origin, GeoCoordinate destination, CancelToken cancel) {
    // The lambda captures nothing and takes all it needs as parameters by value. Parameters are
    // kept in the coroutine's own frame, while captures would vanish with the temporary lambda at
    // the first suspension.
    [](QPointer<MapBlockView> view, MapServices services, GeoCoordinate from, GeoCoordinate to,
       CancelToken token) -> QCoro::Task<void> {
        std::optional<Route> found;
        try {
            auto task = services.directions(from, to, TravelMode::driving, token);
            found = co_await std::move(task);
        } catch (const std::exception&) {
            // No route, no connection, cancelled: the map shows no line.
        }
        // The view may have been deleted or given another route during the wait, so both are
        // checked before any use of it. A cancelled fetch leaves without the signal.
        if (!view || token.isCancelled()) co_return;
        if (found) view->route_ = std::move(found);
        view->applyLines();
        // Emitted after a failed request as well, so a listener learns that the fetch is over, not
        // that a route was found.
        Q_EMIT view->directionsSettled();
    }(QPointer<MapBlockView>(this), MapServices(store_.maps().mapSettings()), origin, destination, cancel);
}

// Works like fetchRoute() for a list of legs. A leg that fails is left out and the rest are still
// fetched, so the result may hold fewer routes than there are pairs.
void MapBlockView::fetchLegs(QList<std::pair<GeoCoordinate, GeoCoordinate>> legs, CancelToken cancel) {
    [](QPointer<MapBlockView> view, MapServices services, QList<std::pair<GeoCoordinate, GeoCoordinate>> pairs,
       CancelToken token) -> QCoro::Task<void> {
        QList<Route> found;
        // One leg at a time; all lines appear together at the end.
        for (const auto& [a, b] : pairs) {
            // Checked before each request, so a cancelled fetch does not go on through its
            // remaining legs.
            if (token.isCancelled()) co_return;
            try {
                auto task = services.directions(a, b, TravelMode::driving, token);
                found.append(co_await std::move(task));
            } catch (const std::exception&) {
            }
        }
        if (!view || token.isCancelled()) co_return;
        // Replaces the former list as a whole, also with an empty one when every leg failed.
        view->legRoutes_ = found;
        view->applyLines();
        Q_EMIT view->directionsSettled();
    }(QPointer<MapBlockView>(this), MapServices(store_.maps().mapSettings()), std::move(legs), cancel);
}

void MapBlockView::openInMaps() {
    const MapBlockMetadata meta(block_.metadata);
    std::optional<QUrl> url;
    switch (meta.shape()) {
        case MapShape::pin: url = webMapURL(placeQuery(meta.pinTitle())); break;
        case MapShape::route: url = webMapURL(routeQuery(*meta.originCoord(), *meta.destCoord())); break;
        case MapShape::multiStop: {
            const QList<GeoCoordinate> coords = meta.stopCoords();
            // The route query has room for two ends only, so the link runs from the first to the
            // last known position and leaves out the stops between. The test guards first() and
            // last(), which must not be called on an empty list.
            if (!coords.isEmpty()) url = webMapURL(routeQuery(coords.first(), coords.last()));
            break;
        }
        case MapShape::none: break;
    }
    // Without an address the click does nothing. That is the case when no position is known, or
    // when the map template does not give a valid http or https address.
    if (url) QDesktopServices::openUrl(*url);
}

}  // namespace qn::ui
