/*
 * Collects mouse strokes and draws them on screen and into a PNG through the same paintStrokes(),
 * so the picture matches the canvas. A left press opens current_, moves extend it, and the release
 * hands it to strokes_, with dragging_ linking the three handlers. strokesChanged is sent on
 * press, release and clear but not on moves, which only repaint.
 */
#include "ui/sheets/DrawingCanvas.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "ui/Theme.h"

namespace qn::ui {

DrawingCanvas::DrawingCanvas(QSizeF size, QWidget* parent) : QWidget(parent), size_(size) {
    setObjectName(QStringLiteral("drawingCanvas"));
    setFixedSize(size.toSize());
    setCursor(Qt::CrossCursor);
}

void DrawingCanvas::clear() {
    strokes_.clear();
    current_.clear();
    update();
    Q_EMIT strokesChanged();
}

void DrawingCanvas::paintStrokes(QPainter& p, const QList<Stroke>& strokes, const Stroke& current) {
    QList<Stroke> all = strokes;
    if (!current.isEmpty()) all.append(current);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(Qt::black, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    for (const Stroke& s : all) {
        if (s.size() >= 2) {
            QPainterPath path;
            path.moveTo(s.first());
            for (qsizetype i = 1; i < s.size(); ++i) path.lineTo(s.at(i));
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            p.drawPath(path);
        } else if (s.size() == 1) {
            // A path with a single point has no line to draw, so a click gets a filled circle. At
            // (10, 10) it spans 8.5 to 11.5 both ways.
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::black);
            p.drawEllipse(QRectF(s.first().x() - 1.5, s.first().y() - 1.5, 3, 3));
        }
    }
}

std::optional<QByteArray> DrawingCanvas::renderPNG(const QList<Stroke>& strokes, QSizeF size) {
    // 600 by 400 becomes 1200 by 800 pixels; a size without area gives no image.
    const QSize pixels = (size * 2).toSize();
    if (pixels.isEmpty()) return std::nullopt;
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        // The inner scope ends the painter before the image is converted and written.
        QPainter p(&image);
        // Strokes keep canvas coordinates: (300, 200) lands on pixel (600, 400), and the 2-wide
        // pen covers 4 pixels.
        p.scale(2, 2);
        p.setClipRect(QRectF(QPointF(0, 0), size));
        paintStrokes(p, strokes, {});
    }
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly)) return std::nullopt;
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image.convertToFormat(QImage::Format_RGB32))) return std::nullopt;
    return png;
}

void DrawingCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The canvas is white in either appearance: it shows what the image will hold.
    QPainterPath frame;
    frame.addRoundedRect(QRectF(rect()), pxF(4), pxF(4));
    p.fillPath(frame, Qt::white);
    // The saved state keeps the clip for the strokes from cutting the border drawn afterwards.
    p.save();
    p.setClipPath(frame);
    paintStrokes(p, strokes_, current_);
    p.restore();
    p.setPen(QPen(withOpacity(color(ColorRole::secondaryLabel, palette()), 0.3), 1));
    p.setBrush(Qt::NoBrush);
    // The half-pixel inset keeps the 1-wide border wholly inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), pxF(4), pxF(4));
}

void DrawingCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    dragging_ = true;
    current_ = {event->position()};
    update();
    Q_EMIT strokesChanged();
}

void DrawingCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return;
    current_.append(event->position());
    update();
}

void DrawingCanvas::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing another button during a drag does not end the stroke.
    if (event->button() != Qt::LeftButton || !dragging_) return;
    dragging_ = false;
    if (!current_.isEmpty()) strokes_.append(current_);
    current_.clear();
    update();
    Q_EMIT strokesChanged();
}

}  // namespace qn::ui
