/*
 * Frames the map canvas with rounded corners, lays a capsule-shaped button over it and draws
 * numbered blue badges. MapFrame is the parent of canvas and button and places both in its
 * resizeEvent(). The button's sizeHint(), its paintEvent() and that placement share the margin
 * kept for the shadow, so a change to one has to be carried into the others.
 */
#include "ui/blocks/MapFrame.h"

#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/blocks/MapCanvas.h"

namespace qn::ui {

// The system blue and red of map content: a map's look is the same in light and dark.
QColor mapBlue() { return QColor(0, 122, 255); }
QColor mapRed() { return QColor(255, 59, 48); }

OpenInMapsButton::OpenInMapsButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setObjectName(QStringLiteral("openInMaps"));
    setCursor(Qt::PointingHandCursor);
    setFont(styleFont(TextStyle::body, QFont::DemiBold));
    QFont f = font();
    f.setPixelSize(px(12));
    setFont(f);
}

// Margin, icon, gap, text and margin in a row, with the same values as paintEvent(). At one pixel
// per point, a text 80 wide gives 116, and 124 with the shadow's room.
QSize OpenInMapsButton::sizeHint() const {
    const QFontMetrics fm(font());
    const int w = px(10) + px(11) + px(5) + fm.horizontalAdvance(text()) + px(10);
    const int h = px(6) + std::max(fm.height(), px(11)) + px(6);
    return {w + px(8), h + px(8)};  // room for the shadow
}

void OpenInMapsButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule = QRectF(rect()).adjusted(pxF(4), pxF(2), -pxF(4), -pxF(6));
    const double r = capsule.height() / 2;
    // Shadow: black at 0.25, 2 points down, softened by a few rings.
    for (int i = 4; i >= 1; --i) {
        p.setPen(Qt::NoPen);
        // The rings overlap: a single layer has an opacity of about 0.06, and where all four lie
        // on each other they add up to about 0.23, which makes the edge fade.
        p.setBrush(QColor(0, 0, 0, 16));
        p.drawRoundedRect(capsule.translated(0, pxF(2)).adjusted(-i * 0.5, -i * 0.5, i * 0.5, i * 0.5), r + i * 0.5,
                          r + i * 0.5);
    }
    QColor fill = mapBlue();
    fill.setAlphaF(isDown() ? 1.0 : 0.85);
    p.setBrush(fill);
    p.drawRoundedRect(capsule, r, r);
    const int iconPx = px(11);
    const QPixmap symbol = pixmap(Symbol::mapFill, iconPx, QColor(Qt::white), devicePixelRatioF());
    const double x = capsule.left() + pxF(10);
    p.drawPixmap(QPointF(x, capsule.center().y() - iconPx / 2.0), symbol);
    p.setPen(Qt::white);
    p.setFont(font());
    p.drawText(QRectF(x + iconPx + pxF(5), capsule.top(), capsule.width(), capsule.height()),
               Qt::AlignLeft | Qt::AlignVCenter, text());
}

MapFrame::MapFrame(TileCache tiles, double heightPoints, const QString& buttonText, QWidget* parent)
    : QWidget(parent), canvas_(new MapCanvas(std::move(tiles), this)), button_(new OpenInMapsButton(buttonText, this)) {
    setObjectName(QStringLiteral("mapFrame"));
    setFixedHeight(px(heightPoints));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button_->raise();
}

void MapFrame::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    canvas_->setGeometry(rect());
    // Rounded corners: the canvas is clipped to the frame's rounded rectangle.
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), pxF(kCornerRadius), pxF(kCornerRadius));
    canvas_->setMask(QRegion(path.toFillPolygon().toPolygon()));
    const QSize b = button_->sizeHint();
    // The offsets make up for the shadow margin: the widget ends 6 points from the right edge and
    // 4 from the bottom, and paintEvent() insets the capsule by 4 and 6, so the visible capsule
    // keeps 10 on both sides.
    button_->setGeometry(width() - px(10) - b.width() + px(4), height() - px(10) - b.height() + px(6), b.width(),
                         b.height());
}

MapNumberBadge::MapNumberBadge(const QString& text, double topPoints, QWidget* parent)
    : QWidget(parent), text_(text), top_(topPoints) {
    // The extra height is empty space that lowers the circle: topPoints of 4 gives a widget 18
    // wide and 22 high, with the circle from 4 to 22.
    setFixedSize(px(18), px(18) + px(topPoints));
}

void MapNumberBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(mapBlue());
    const QRectF circle(0, px(top_), px(18), px(18));
    p.drawEllipse(circle);
    p.setPen(Qt::white);
    p.setFont(styleFont(TextStyle::caption2, QFont::Bold));
    p.drawText(circle, Qt::AlignCenter, text_);
}

}  // namespace qn::ui
