// The map block view over a loopback tile server and router: shapes, directions asked
// once per route key and stopped when the view goes, legs one at a time, tiles from the
// disk cache, and the web map links.

#include <QLabel>
#include <QSignalSpy>
#include <QUrlQuery>

#include "MapLogFixture.h"
#include "ui/blocks/MapBlockView.h"
#include "ui/blocks/MapCanvas.h"
#include "ui/blocks/MapFrame.h"

namespace qn::test {
namespace {

using ui::MapBlockView;
using ui::MapCanvas;
using ui::MapShape;

class MapBlockViewTest : public MapLogFixture {
protected:
    void SetUp() override {
        MapLogFixture::SetUp();
        qputenv("QN_MAPS_OPEN_URL", "https://maps.example/?{query}");
    }
    void TearDown() override {
        qunsetenv("QN_MAPS_OPEN_URL");
        MapLogFixture::TearDown();
    }
    MapBlockView* show(const Block& block) {
        auto* view = own(new MapBlockView(*store_, cardID, block));
        view->resize(700, 800);
        showAndExpose(view);
        return view;
    }
    static bool settled(MapBlockView* view) {
        QSignalSpy spy(view, &MapBlockView::directionsSettled);
        return spy.count() > 0 || spy.wait(5000);
    }
};

TEST_F(MapBlockViewTest, RouteFetchesDrivingDirectionsOnceAndShowsThem) {
    const Block block = mapBlock("M", routeMeta(37.0, -122.0, 38.5, -121.25));
    startWith({block});
    maps.routes.append(test::ReplayResponse::withStatus(
        200, osrmRoute(16093.4, 3725, "I-80", {{-122.0, 37.0}, {-121.6, 37.8}, {-121.25, 38.5}})));
    auto* view = show(block);
    ASSERT_TRUE(settled(view));
    const auto routes = maps.requestsTo("/route/v1/");
    ASSERT_EQ(routes.size(), 1);
    EXPECT_TRUE(routes[0].path.startsWith("/route/v1/driving/-122")) << routes[0].path.toStdString();
    ASSERT_TRUE(view->route());
    EXPECT_EQ(view->route()->polyline.size(), 3);
    auto* distance = childNamed<QLabel>(view, "routeDistance");
    EXPECT_TRUE(distance->isVisible());
    EXPECT_EQ(distance->text(), QStringLiteral("10.0 mi \u00b7 1h 2m"));
    auto* canvas = view->frame()->canvas();
    ASSERT_EQ(canvas->lines().size(), 1);
    ASSERT_EQ(canvas->markers().size(), 2);
    EXPECT_EQ(canvas->markers()[0].title, "Home");
    EXPECT_EQ(canvas->markers()[1].title, "Work");
    EXPECT_TRUE(showsLabel(view, "Home"));
    EXPECT_TRUE(showsLabel(view, "Work"));

    // Redraws and the same block again ask nothing more; moved coordinates ask again.
    view->setBlock(block);
    view->hide();
    view->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(maps.requestsTo("/route/v1/").size(), 1);
    maps.routes.append(test::ReplayResponse::withStatus(500, "{}"));
    view->setBlock(mapBlock("M", routeMeta(37.0, -122.0, 38.0, -121.0)));
    ASSERT_TRUE(settled(view));
    EXPECT_EQ(maps.requestsTo("/route/v1/").size(), 2);
    // A failed fetch keeps what the view had.
    EXPECT_TRUE(view->route().has_value());

    OpenedURLs opened;
    QTest::mouseClick(view->frame()->button(), Qt::LeftButton);
    ASSERT_EQ(opened.urls.size(), 1);
    EXPECT_EQ(opened.urls[0].toString(QUrl::FullyEncoded), "https://maps.example/?saddr=37.0,-122.0&daddr=38.0,-121.0");
}

TEST_F(MapBlockViewTest, FailingDirectionsLeaveMarkersAndTitlesOnly) {
    const Block block = mapBlock("M", routeMeta(37.0, -122.0, 38.5, -121.25));
    startWith({block});
    maps.routes.append(test::ReplayResponse::withStatus(200, R"({"code":"NoRoute","message":"Impossible route"})"));
    auto* view = show(block);
    ASSERT_TRUE(settled(view));
    EXPECT_FALSE(view->route());
    EXPECT_FALSE(childNamed<QLabel>(view, "routeDistance")->isVisible());
    EXPECT_TRUE(view->frame()->canvas()->lines().isEmpty());
    EXPECT_EQ(view->frame()->canvas()->markers().size(), 2);
    EXPECT_TRUE(showsLabel(view, "Home"));
}

TEST_F(MapBlockViewTest, TwentyRoutesAskOnceEachAndAViewGoingStopsItsRequest) {
    QList<Block> blocks;
    for (int i = 0; i < 20; ++i) blocks.append(mapBlock(QString::number(i), routeMeta(37.0 + i * 0.01, -122.0, 38.0, -121.0)));
    startWith(blocks);
    QList<MapBlockView*> views;
    for (const Block& b : blocks) views.append(show(b));
    // Twenty maps each open their own guarded connections for the route and the tiles: on a
    // loaded machine under the sanitizers that takes longer than the usual bound.
    ASSERT_TRUE(waitUntil(
        [&] {
            for (auto* v : views)
                if (!v->route()) return false;
            return true;
        },
        60000));
    EXPECT_EQ(maps.requestsTo("/route/v1/").size(), 20);

    // A request still running when its view goes is dropped, and nothing touches the
    // view afterwards.
    maps.routes.append(test::ReplayResponse::withStatus(200, osrmRoute(1, 1, "x")).holdOpen());
    auto* late = new MapBlockView(*store_, cardID, mapBlock("L", routeMeta(1, 2, 3, 4)));
    late->resize(600, 700);
    late->show();
    ASSERT_TRUE(waitUntil([&] { return maps.requestsTo("/route/v1/").size() == 21; }));
    delete late;
    ASSERT_TRUE(waitUntil([&] { return maps.server.abortedByClient() >= 1; }, 5000));
}

TEST_F(MapBlockViewTest, MultiStopDrawsNumberedStopsAndFetchesLegsInTurn) {
    BlockMetadata m{{"stop_count", "3"},         {"stop_0_lat", "10"},          {"stop_0_lon", "20"},
                    {"stop_0_address", "Depot"}, {"stop_1_lat", "12"},          {"stop_1_lon", "25"},
                    {"stop_2_lat", "11"},        {"stop_2_lon", "21"},          {"leg_0_distance_mi", "12.3"},
                    {"leg_0_duration_min", "75"}, {"leg_1_duration_min", "12.5"}, {"total_distance_mi", "12.34"},
                    {"total_duration_min", "75"}};
    const Block block = mapBlock("S", m);
    startWith({block});
    // Leg 0 fails: only leg 1's line is drawn, as the first entry.
    maps.routes.append(test::ReplayResponse::withStatus(502, "bad gateway", "text/plain"));
    maps.routes.append(test::ReplayResponse::withStatus(200, osrmRoute(5000, 600, "B", {{25, 12}, {21, 11}})));
    auto* view = show(block);
    ASSERT_TRUE(settled(view));
    EXPECT_EQ(maps.requestsTo("/route/v1/").size(), 2);
    ASSERT_EQ(view->legRoutes().size(), 1);
    EXPECT_EQ(view->legRoutes()[0].polyline.first(), (GeoCoordinate{12, 25}));
    const auto markers = view->frame()->canvas()->markers();
    ASSERT_EQ(markers.size(), 3);
    EXPECT_EQ(markers[2].badge, "3");
    EXPECT_EQ(view->findChildren<QWidget*>("stopRow").size(), 3);
    const auto legs = view->findChildren<QLabel*>("legText");
    ASSERT_EQ(legs.size(), 2);
    EXPECT_EQ(legs[0]->text(), QStringLiteral("12.3 mi \u00b7 75 min"));
    EXPECT_EQ(legs[1]->text(), QStringLiteral("0.0 mi \u00b7 0 min"));
    EXPECT_EQ(childNamed<QLabel>(view, "totalsText")->text(), QStringLiteral("Total: 12.3 mi \u00b7 1h 15m"));
    EXPECT_TRUE(showsLabel(view, "Depot"));
    EXPECT_TRUE(showsLabel(view, "Stop 2"));
    EXPECT_EQ(view->frame()->button()->text(), "Open Route in Maps");
}

TEST_F(MapBlockViewTest, MultiStopEdgeShapes) {
    // A stop without a position: its two legs are not asked; the button spans the ends.
    const Block gap = mapBlock("G", {{"stop_count", "3"}, {"stop_0_lat", "10"}, {"stop_0_lon", "20"},
                                     {"stop_2_lat", "11"}, {"stop_2_lon", "21"}});
    // Very many stops: 25 shown, at most 24 requests.
    BlockMetadata many{{"stop_count", "1000"}};
    for (int i = 0; i < 40; ++i) {
        many.insert(QStringLiteral("stop_%1_lat").arg(i), QString::number(40 + i * 0.01, 'f', 2));
        many.insert(QStringLiteral("stop_%1_lon").arg(i), "-74.0");
    }
    const Block lots = mapBlock("L", many);
    const Block bare = mapBlock("B", {{"stop_count", "2"}});
    startWith({gap, lots, bare});

    OpenedURLs opened;
    auto* gapView = show(gap);
    settle(50);
    EXPECT_TRUE(maps.requestsTo("/route/v1/").isEmpty());
    EXPECT_EQ(gapView->frame()->canvas()->markers().size(), 2);
    EXPECT_EQ(gapView->findChildren<QWidget*>("stopRow").size(), 3);
    QTest::mouseClick(gapView->frame()->button(), Qt::LeftButton);
    ASSERT_EQ(opened.urls.size(), 1);
    EXPECT_EQ(opened.urls[0].toString(QUrl::FullyEncoded), "https://maps.example/?saddr=10.0,20.0&daddr=11.0,21.0");

    auto* lotsView = show(lots);
    ASSERT_TRUE(settled(lotsView));
    EXPECT_EQ(lotsView->findChildren<QWidget*>("stopRow").size(), 25);
    EXPECT_EQ(maps.requestsTo("/route/v1/").size(), 24);
    EXPECT_EQ(lotsView->legRoutes().size(), 24);

    // No positions at all: rows, no markers, no totals, and the button does nothing.
    auto* bareView = show(bare);
    EXPECT_TRUE(bareView->frame()->canvas()->markers().isEmpty());
    EXPECT_EQ(bareView->findChildren<QWidget*>("stopRow").size(), 2);
    EXPECT_EQ(bareView->findChild<QLabel*>("totalsText"), nullptr);
    QTest::mouseClick(bareView->frame()->button(), Qt::LeftButton);
    EXPECT_EQ(opened.urls.size(), 1);
}

TEST_F(MapBlockViewTest, PinAndNoCoordinates) {
    const Block pin = mapBlock("P", {{"lat", "48.8584"}, {"lon", "2.2945"}});
    const Block named = mapBlock("N", {{"lat", "48.85"}, {"lon", "2.35"}, {"address", "Caf\u00e9 & Bar, Paris"}});
    const Block none = mapBlock("X", {{"colour", "red"}});
    startWith({pin, named, none});
    OpenedURLs opened;
    auto* pinView = show(pin);
    EXPECT_EQ(pinView->shape(), MapShape::pin);
    EXPECT_TRUE(showsLabel(pinView, "Dropped pin"));
    EXPECT_EQ(pinView->frame()->canvas()->markers().first().title, "Dropped pin");
    QTest::mouseClick(pinView->frame()->button(), Qt::LeftButton);
    auto* namedView = show(named);
    QTest::mouseClick(namedView->frame()->button(), Qt::LeftButton);
    ASSERT_EQ(opened.urls.size(), 2);
    EXPECT_EQ(opened.urls[0].toString(QUrl::FullyEncoded), "https://maps.example/?q=Dropped%20pin");
    // The ampersand is encoded, so the whole name arrives.
    EXPECT_EQ(QUrlQuery(opened.urls[1]).queryItemValue("q", QUrl::FullyDecoded), QStringLiteral("Caf\u00e9 & Bar, Paris"));
    EXPECT_TRUE(maps.requestsTo("/route/v1/").isEmpty());  // pins ask no directions

    auto* noneView = show(none);
    EXPECT_EQ(noneView->shape(), MapShape::none);
    EXPECT_TRUE(showsLabel(noneView, QStringLiteral("Map block \u2014 no coordinates")));
    EXPECT_EQ(noneView->frame(), nullptr);
    // A reload that brings coordinates turns the row into a map.
    noneView->setBlock(pin);
    ASSERT_NE(noneView->frame(), nullptr);
}

TEST_F(MapBlockViewTest, TilesComeFromTheDiskCacheTheSecondTime) {
    const Block pin = mapBlock("P", {{"lat", "48.8584"}, {"lon", "2.2945"}, {"address", "Tower"}});
    startWith({pin});
    maps.tileColour = QColor(20, 160, 60);
    auto* first = show(pin);
    auto* canvas = first->frame()->canvas();
    ASSERT_TRUE(waitUntil([&] { return canvas->tilesShown() > 0 && canvas->tilesPending() == 0; }));
    settle(100);  // the layout has settled: no tile of an earlier size is still on its way
    ASSERT_TRUE(waitUntil([&] { return canvas->tilesPending() == 0; }));
    const qsizetype fetched = maps.requestsTo("/tiles/").size();
    const int shownFirst = canvas->tilesShown();
    EXPECT_GT(fetched, 0);
    EXPECT_LE(fetched, MapCanvas::kMaxTiles);
    EXPECT_GE(canvas->zoom(), 14);  // 0.01 degrees over 600 points
    // The tiles are drawn: the tile colour fills the corner of the map.
    const QImage shot = picture(first->frame());
    EXPECT_EQ(QColor(shot.pixel(shot.width() / 4, 20)), QColor(20, 160, 60));
    widgets_.erase(widgets_.begin());  // deletes the first view

    auto* second = show(pin);
    auto* again = second->frame()->canvas();
    ASSERT_TRUE(waitUntil([&] { return again->tilesShown() > 0 && again->tilesPending() == 0; }));
    settle(100);
    ASSERT_TRUE(waitUntil([&] { return again->tilesPending() == 0; }));
    EXPECT_EQ(again->tilesShown(), shownFirst);
    EXPECT_EQ(maps.requestsTo("/tiles/").size(), fetched);
}

TEST_F(MapBlockViewTest, WithoutTilesTheMapIsAPlainGrid) {
    const Block pin = mapBlock("P", {{"lat", "10"}, {"lon", "10"}});
    startWith({pin});
    maps.server.setHandler([](const RecordedRequest&) { return ReplayResponse::withStatus(503, "down", "text/plain"); });
    auto* view = show(pin);
    auto* canvas = view->frame()->canvas();
    ASSERT_TRUE(waitUntil([&] { return !maps.requestsTo("/tiles/").isEmpty() && canvas->tilesPending() == 0; }));
    EXPECT_EQ(canvas->tilesShown(), 0);
    EXPECT_FALSE(isBlank(picture(view->frame())));  // grid lines and the marker
    // The pointer does nothing to the map.
    const QPointF before = canvas->project({10, 10});
    QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(canvas, QPoint(300, 300));
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(300, 300));
    EXPECT_EQ(canvas->project({10, 10}), before);
}

}  // namespace
}  // namespace qn::test
