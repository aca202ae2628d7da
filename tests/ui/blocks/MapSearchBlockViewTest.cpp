// The map-search panel: header and badge, map only with results, three rows until
// expanded, links to a web map, and a changed block keeping the expansion.

#include <QLabel>
#include <QToolButton>
#include <QUrlQuery>

#include "MapLogFixture.h"
#include "ui/blocks/MapCanvas.h"
#include "ui/blocks/MapSearchBlockView.h"
#include "support/Restore.h"

namespace qn::test {
namespace {

using ui::MapSearchBlockView;

// Builds a JSON list of n places, named from 1 while the values count from 0. The first arg fills
// both the name and the address, since each %1 is replaced at once. Place 2 gets a distance of
// 1.04, which lets a test see the rounding.
QString results(int n) {
    QStringList items;
    for (int i = 0; i < n; ++i)
        items << QStringLiteral(R"({"name":"Place %1","address":"%1 Main St","lat":%2,"lon":-74,"distance_mi":%3})")
                     .arg(i + 1)
                     .arg(40 + i * 0.01)
                     .arg(i + 0.04);
    return QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']');
}

// The places travel as JSON text in the block's data, while the title, near text and badge come
// from the metadata. The two can disagree, and nothing here reconciles them. The fixed id makes a
// rebuilt block count as the same one.
Block searchBlock(const QString& data, BlockMetadata meta) {
    return Block{"S", BlockType::MapSearch, BlockData::text(data), std::nullopt, std::move(meta)};
}

class MapSearchBlockViewTest : public MapLogFixture {
protected:
    // Dereferences store_, so each test calls startWith first. The height follows the size hint
    // because the number of rows varies with the block.
    MapSearchBlockView* show(const Block& b) {
        auto* view = own(new MapSearchBlockView(*store_, cardID, b));
        view->resize(600, view->sizeHint().height());
        showAndExpose(view);
        return view;
    }
    // findChildren also returns hidden labels, so a collapsed row must be absent from the widget
    // tree, not merely invisible, for the lists to match.
    static QStringList names(QWidget* view) {
        QStringList out;
        for (auto* l : view->findChildren<QLabel*>("resultName")) out << l->text();
        return out;
    }
};

TEST_F(MapSearchBlockViewTest, FourResultsShowThreeUntilExpanded) {
    const Block block = searchBlock(results(4), {{"query", "coffee"}, {"near", "Hoboken, NJ"}, {"result_count", "4"}});
    startWith({block});
    auto* view = show(block);
    EXPECT_EQ(childNamed<QLabel>(view, "mapSearchTitle")->text(), "coffee");
    EXPECT_EQ(childNamed<QLabel>(view, "mapSearchNear")->text(), "near Hoboken, NJ");
    EXPECT_EQ(childNamed<QLabel>(view, "resultBadge")->text(), "4 results");
    ASSERT_NE(view->canvas(), nullptr);
    EXPECT_EQ(view->canvas()->height(), 180);
    EXPECT_EQ(view->canvas()->markers().size(), 4);  // every place is on the map
    EXPECT_EQ(names(view), (QStringList{"Place 1", "Place 2", "Place 3"}));
    EXPECT_TRUE(showsLabel(view, "1.0 mi"));  // 1.04 rounds to one decimal
    auto* toggle = childNamed<QToolButton>(view, "resultsToggle");
    EXPECT_EQ(toggle->text(), "Show all 4 results");
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_EQ(names(view), (QStringList{"Place 1", "Place 2", "Place 3", "Place 4"}));
    // The button is looked up again because the click may have rebuilt the rows, and the earlier
    // pointer could then be stale.
    EXPECT_EQ(childNamed<QToolButton>(view, "resultsToggle")->text(), "Show less");

    // A reload with other results keeps the panel expanded.
    view->setBlock(searchBlock(results(5), {{"query", "tea"}, {"result_count", "5"}}));
    EXPECT_TRUE(view->isExpanded());
    EXPECT_EQ(names(view).size(), 5);
    // The new metadata has no near key, so the label must be gone, not left over with the old
    // place.
    EXPECT_EQ(view->findChild<QLabel*>("mapSearchNear"), nullptr);
}

TEST_F(MapSearchBlockViewTest, EmptyAndOddBlocks) {
    const Block none = searchBlock("[]", {{"query", "sushi"}, {"result_count", "0"}});
    const Block three = searchBlock(results(3), {{"result_count", "1"}});
    startWith({none, three});
    auto* empty = show(none);
    EXPECT_EQ(childNamed<QLabel>(empty, "resultBadge")->text(), "0 results");
    // Without results there is no canvas at all, so callers have to check the pointer before using
    // it.
    EXPECT_EQ(empty->canvas(), nullptr);
    EXPECT_TRUE(names(empty).isEmpty());
    EXPECT_EQ(empty->findChild<QToolButton*>("resultsToggle"), nullptr);

    auto* small = show(three);
    EXPECT_EQ(childNamed<QLabel>(small, "mapSearchTitle")->text(), "Search");
    EXPECT_EQ(childNamed<QLabel>(small, "resultBadge")->text(), "1 results");  // as written
    // Three is the limit itself: every row fits, so no toggle is offered.
    EXPECT_EQ(names(small).size(), 3);
    EXPECT_EQ(small->findChild<QToolButton*>("resultsToggle"), nullptr);
}

// A link needs only a position, while a marker needs a name as well. Of the four places, three get
// a button and two get a marker.
TEST_F(MapSearchBlockViewTest, LinksOpenTheWebMap) {
    const test::ScopedEnv mapsURL("QN_MAPS_OPEN_URL", "https://maps.example/?{query}");
    const Block block = searchBlock(
        QStringLiteral(R"([{"name":"Main Street Deli","lat":40.0,"lon":-74.0},{"name":"Tom & Jerry's","lat":41,"lon":-73},)"
                       R"({"name":"Nowhere"},{"lat":1,"lon":2}])"),
        {});
    startWith({block});
    auto* view = show(block);
    // The nameless place is the fourth row, so its button exists only once the list is expanded;
    // collapsed, there would be two.
    QTest::mouseClick(childNamed<QToolButton>(view, "resultsToggle"), Qt::LeftButton);
    const auto buttons = view->findChildren<QToolButton*>("resultOpen");
    ASSERT_EQ(buttons.size(), 3);  // "Nowhere" has no position
    EXPECT_EQ(buttons[0]->toolTip(), "Open in Maps");
    // Created before the clicks so that it can collect the addresses they open, in row order.
    OpenedURLs opened;
    for (auto* b : buttons) QTest::mouseClick(b, Qt::LeftButton);
    ASSERT_EQ(opened.urls.size(), 3);
    EXPECT_EQ(opened.urls[0].toString(QUrl::FullyEncoded), "https://maps.example/?ll=40.0,-74.0&q=Main%20Street%20Deli");
    EXPECT_EQ(QUrlQuery(opened.urls[1]).queryItemValue("q", QUrl::FullyDecoded), "Tom & Jerry's");
    // A missing name leaves q empty and the coordinates still carry the link. The whole numbers 1
    // and 2 are written as 1.0 and 2.0.
    EXPECT_EQ(opened.urls[2].toString(QUrl::FullyEncoded), "https://maps.example/?ll=1.0,2.0&q=");
    // Markers: only places with a position and a name.
    EXPECT_EQ(view->canvas()->markers().size(), 2);
}

}  // namespace
}  // namespace qn::test
