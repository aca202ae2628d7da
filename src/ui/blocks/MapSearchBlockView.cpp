/*
 * Shows a stored map search as a framed panel: a header, a map, numbered rows and a fold toggle.
 * The constructor, a changed block and a changed fold state lead to rebuild(), which drops the
 * whole content widget and makes it anew from block_ and expanded_, so the builders never update
 * old widgets. Parsing, wording and row counts come from MapSearchRules. The builders parent their
 * widgets to content_, which must exist before they run. The rounded frame belongs to the outer
 * widget and outlives a rebuild.
 */
#include "ui/blocks/MapSearchBlockView.h"

#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/store/AppStore.h"
#include "app/store/MapBlockService.h"
#include "maps/TileCache.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/blocks/BlockWidgets.h"
#include "ui/blocks/MapCanvas.h"
#include "ui/blocks/MapFrame.h"

namespace qn::ui {

namespace {

// A plain QFrame line is drawn in the palette's WindowText colour, so the separator colour goes
// into that role, on a palette copy that affects this line alone.
QFrame* divider(QWidget* parent, int indent = 0) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setContentsMargins(indent, 0, 0, 0);
    QPalette pal = line->palette();
    pal.setColor(QPalette::WindowText, color(ColorRole::separator, line->palette()));
    line->setPalette(pal);
    return line;
}

// The capsule count badge of the header.
class CountBadge : public QLabel {
public:
    CountBadge(const QString& text, QWidget* parent) : QLabel(text, parent) {
        setObjectName(QStringLiteral("resultBadge"));
        // The count is stored text; without this, QLabel would guess the format and could read it
        // as rich text.
        setTextFormat(Qt::PlainText);
        setFont(styleFont(TextStyle::caption2));
        setTextRole(this, ColorRole::secondaryLabel);
        setContentsMargins(px(6), px(2), px(6), px(2));
    }

protected:
    // The fill must come before the label's own painting, or it would cover the text. A radius of
    // half the height turns the rectangle into a capsule at any font size.
    void paintEvent(QPaintEvent* e) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(color(ColorRole::label, palette()), 0.08));  // the quaternary fill
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        // Ends this painter first, because QLabel opens its own on the same widget and two may not
        // be active at once.
        p.end();
        QLabel::paintEvent(e);
    }
};

}  // namespace

// The card ID is not used. The store is held by reference, so it must outlive the view.
MapSearchBlockView::MapSearchBlockView(AppStore& store, const QString&, const Block& block, QWidget* parent)
    : QWidget(parent), store_(store), block_(block) {
    setObjectName(QStringLiteral("mapSearchBlockView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);  // the outline shows around the content
    layout->setSpacing(0);
    // Needs the layout set above, since rebuild() puts the content into layout().
    rebuild();
}

// An equal block keeps the present widgets, so a repeated update does not make the map anew. The
// fold state is not touched here.
void MapSearchBlockView::setBlock(const Block& block) {
    if (block == block_) return;
    block_ = block;
    rebuild();
}

// The row count, the toggle's text and its chevron all depend on this flag, hence the full
// rebuild; setting the same state again costs nothing.
void MapSearchBlockView::setExpanded(bool expanded) {
    if (expanded == expanded_) return;
    expanded_ = expanded;
    rebuild();
}

void MapSearchBlockView::rebuild() {
    // There is no content yet on the first call, made from the constructor.
    if (content_) {
        layout()->removeWidget(content_);
        delete content_;
    }
    // The old canvas was a child of content_ and went with it. canvas() stays null after the
    // rebuild when the block has no results, because buildMap() is then skipped.
    canvas_ = nullptr;
    content_ = new QWidget(this);
    auto* v = new QVBoxLayout(content_);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    const QList<MapSearchResult> results = MapSearchRules::results(block_.data);
    v->addWidget(buildHeader());
    v->addWidget(divider(content_));
    // The test is for results, not markers: places without coordinates still bring up the map, at
    // the fallback region.
    if (!results.isEmpty()) {
        v->addWidget(buildMap(results));
        v->addWidget(divider(content_));
    }
    // An empty list adds no rows, which leaves a header with the line below it.
    addResultRows(v, results);
    // Takes the full count, not the rows shown, so the toggle stays while expanded and the list
    // can be folded again. Three results give no toggle, four do.
    if (MapSearchRules::hasToggle(results.size())) {
        v->addWidget(divider(content_));
        v->addWidget(buildToggle(results.size()));
    }
    layout()->addWidget(content_);
}

// The symbol, the title and the place searched near, the count badge.
QWidget* MapSearchBlockView::buildHeader() {
    auto* header = new QWidget(content_);
    header->setObjectName(QStringLiteral("mapSearchHeader"));
    setBackground(header, color(ColorRole::controlBackground, palette()));
    auto* h = new QHBoxLayout(header);
    h->setContentsMargins(px(10), px(8), px(10), px(8));
    h->setSpacing(px(6));
    auto* symbol = new QLabel(header);
    // The symbol takes its size from the title's font height, so the two scale together.
    const int symbolPx = QFontMetrics(styleFont(TextStyle::subheadline)).height();
    symbol->setPixmap(pixmap(Symbol::magnifyingglassCircleFill, symbolPx, mapBlue(), devicePixelRatioF()));
    h->addWidget(symbol);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(px(1));
    // The label's parent is the header widget, because `titles` is a bare layout and cannot own
    // widgets until it is added to one.
    auto* title = textLabel(MapSearchRules::title(block_.metadata), TextStyle::subheadline, ColorRole::label, header,
                            QFont::Bold);
    title->setObjectName(QStringLiteral("mapSearchTitle"));
    titles->addWidget(title);
    if (const auto near = MapSearchRules::nearLine(block_.metadata)) {
        auto* nearLabel = textLabel(*near, TextStyle::caption, ColorRole::secondaryLabel, header);
        nearLabel->setObjectName(QStringLiteral("mapSearchNear"));
        titles->addWidget(nearLabel);
    }
    h->addLayout(titles);
    h->addStretch(1);
    // The badge repeats the stored "result_count", not the number of parsed rows, so the two can
    // differ.
    if (const auto badge = MapSearchRules::badge(block_.metadata)) h->addWidget(new CountBadge(*badge, header));
    return header;
}

// The map of the results' region with a marker for each that has a place.
MapCanvas* MapSearchBlockView::buildMap(const QList<MapSearchResult>& results) {
    // The map settings are read for each new canvas, so changed settings reach the map with the
    // next rebuild.
    canvas_ = new MapCanvas(TileCache(store_.maps().mapSettings()), content_);
    canvas_->setFixedHeight(px(kMapHeight));
    canvas_->setRegion(MapSearchRules::region(results));
    QList<MapCanvas::Marker> markers;
    // hasMarker() guarantees both a position and a name, which makes the two dereferences valid.
    // region() applies the same test, so the camera is fitted to just the places marked here.
    for (const MapSearchResult& r : results)
        if (r.hasMarker()) markers.append(MapCanvas::Marker{*r.position(), *r.name, mapBlue()});
    canvas_->setMarkers(markers);
    return canvas_;
}

// The rows shown (all, or the first few while folded), indented lines between them.
void MapSearchBlockView::addResultRows(QVBoxLayout* v, const QList<MapSearchResult>& results) {
    // With five results folded, three rows appear, with lines after the first and second. The
    // index is that of the full list, so a place keeps its number when the list unfolds.
    const qsizetype shown = MapSearchRules::shownCount(results.size(), expanded_);
    for (qsizetype i = 0; i < shown; ++i) {
        v->addWidget(buildResultRow(results.at(i), i));
        if (i + 1 < shown) {
            // The line sits in a wrapper whose left margin brings its start level with the row
            // content, while the wrapper itself spans the full width.
            auto* line = new QWidget(content_);
            auto* lh = new QHBoxLayout(line);
            lh->setContentsMargins(px(10), 0, 0, 0);
            lh->addWidget(divider(line));
            v->addWidget(line);
        }
    }
}

// One result: its number, name, address, distance and phone, and its link.
QWidget* MapSearchBlockView::buildResultRow(const MapSearchResult& r, qsizetype i) {
    auto* row = new QWidget(content_);
    row->setObjectName(QStringLiteral("resultRow"));
    auto* rh = new QHBoxLayout(row);
    rh->setContentsMargins(px(10), px(6), px(10), px(6));
    rh->setSpacing(px(8));
    // Badges count from 1, the list from 0. Places without a marker are numbered too, so the
    // numbers follow the stored order.
    rh->addWidget(new MapNumberBadge(QString::number(static_cast<int>(i + 1)), 2, row), 0, Qt::AlignTop);
    auto* col = new QVBoxLayout;
    col->setSpacing(px(2));
    // A place without a name keeps its row, with an empty name label.
    auto* name = textLabel(r.name.value_or(QString()), TextStyle::subheadline, ColorRole::label, row);
    name->setObjectName(QStringLiteral("resultName"));
    col->addWidget(name);
    // Address and phone are left out when stored as empty text too, so no blank label takes up
    // space.
    if (r.address && !r.address->isEmpty())
        col->addWidget(textLabel(*r.address, TextStyle::caption, ColorRole::secondaryLabel, row));
    auto* facts = new QHBoxLayout;
    facts->setSpacing(px(8));
    if (const auto d = r.distanceText()) {
        auto* dist = textLabel(*d, TextStyle::caption2, ColorRole::secondaryLabel, row);
        dist->setObjectName(QStringLiteral("resultDistance"));
        facts->addWidget(dist);
    }
    if (r.phone && !r.phone->isEmpty())
        facts->addWidget(textLabel(*r.phone, TextStyle::caption2, ColorRole::secondaryLabel, row));
    facts->addStretch(1);
    col->addLayout(facts);
    rh->addLayout(col, 1);
    // The link depends on the position alone, so a place without a name has this button although
    // it has no marker.
    if (const auto link = r.link()) rh->addWidget(buildOpenButton(*link, row), 0, Qt::AlignTop);
    return row;
}

// "Open in Maps" of one result.
QToolButton* MapSearchBlockView::buildOpenButton(const QUrl& url, QWidget* row) {
    auto* open = new QToolButton(row);
    open->setObjectName(QStringLiteral("resultOpen"));
    open->setAutoRaise(true);
    const int iconPx = QFontMetrics(styleFont(TextStyle::caption)).height();
    open->setIcon(QIcon(pixmap(Symbol::arrowUpRightSquare, iconPx, color(ColorRole::secondaryLabel, palette()),
                               devicePixelRatioF())));
    open->setIconSize(QSize(iconPx, iconPx));
    open->setToolTip(QStringLiteral("Open in Maps"));
    open->setCursor(Qt::PointingHandCursor);
    // The address is captured by value, as the reference passed in ends with the building of the
    // row, long before a click.
    connect(open, &QToolButton::clicked, this, [url] { QDesktopServices::openUrl(url); });
    return open;
}

// "Show all N results" / "Show less" with its chevron after the text.
QWidget* MapSearchBlockView::buildToggle(qsizetype resultCount) {
    auto* toggle = new QToolButton(content_);
    toggle->setObjectName(QStringLiteral("resultsToggle"));
    toggle->setAutoRaise(true);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setLayoutDirection(Qt::RightToLeft);  // the chevron after the text
    // The text names the total, not the number of hidden rows: five results read "Show all 5
    // results" although three are already visible.
    toggle->setText(MapSearchRules::toggleText(resultCount, expanded_));
    toggle->setFont(styleFont(TextStyle::caption));
    QPalette pal = toggle->palette();
    pal.setColor(QPalette::ButtonText, mapBlue());
    toggle->setPalette(pal);
    const int iconPx = QFontMetrics(styleFont(TextStyle::caption2)).height();
    toggle->setIcon(QIcon(pixmap(expanded_ ? Symbol::chevronUp : Symbol::chevronDown, iconPx, mapBlue(),
                                 devicePixelRatioF())));
    toggle->setIconSize(QSize(iconPx, iconPx));
    toggle->setCursor(Qt::PointingHandCursor);
    connect(toggle, &QToolButton::clicked, this, [this] { setExpanded(!expanded_); });
    // The wrapper's trailing stretch keeps the button at its own width, so the empty part of the
    // line is not clickable.
    auto* wrap = new QWidget(content_);
    auto* wh = new QHBoxLayout(wrap);
    wh->setContentsMargins(px(10) - px(4), px(6) - px(4), px(10), px(6) - px(4));
    wh->addWidget(toggle);
    wh->addStretch(1);
    return wrap;
}

// Child widgets such as the map are not clipped by the parent's painting, so a mask cuts the
// corners of the whole view. It is a fixed shape and must be made again for each size, with the
// radius that paintEvent() uses.
void MapSearchBlockView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), pxF(8), pxF(8));
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void MapSearchBlockView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), color(ColorRole::textBackground, palette()));
    p.setPen(QPen(withOpacity(mapBlue(), 0.2), 1));
    p.setBrush(Qt::NoBrush);
    // A pen 1 wide is centred on its path, so the half-unit inset keeps the outline inside the
    // widget: at a width of 200 the path runs from 0.5 to 199.5 and the line covers the first and
    // last unit.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), pxF(8), pxF(8));
}

}  // namespace qn::ui
