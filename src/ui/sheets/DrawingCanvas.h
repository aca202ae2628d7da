#pragma once

#include <QByteArray>
#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QWidget>
#include <optional>

class QPainter;

namespace qn::ui {

using Stroke = QList<QPointF>;

// A freehand drawing surface of a fixed size: a press starts a stroke, every move adds
// the pointer's position (outside the canvas too), the release ends it; a click without
// movement is a stroke of one point. Strokes are drawn black, 2 points wide with round
// ends; a one-point stroke is a dot 3 points across.
class DrawingCanvas : public QWidget {
    Q_OBJECT
public:
    explicit DrawingCanvas(QSizeF size, QWidget* parent = nullptr);

    const QList<Stroke>& strokes() const { return strokes_; }
    const Stroke& currentStroke() const { return current_; }
    void clear();

    // Draws the strokes (then `current` when not empty) with the painter's transform.
    static void paintStrokes(QPainter& painter, const QList<Stroke>& strokes, const Stroke& current);
    // The strokes on white at twice the size, as PNG bytes; nothing when encoding fails.
    // Safe on any thread.
    static std::optional<QByteArray> renderPNG(const QList<Stroke>& strokes, QSizeF size);

Q_SIGNALS:
    void strokesChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QSizeF size_;
    QList<Stroke> strokes_;
    Stroke current_;
    bool dragging_ = false;
};

}  // namespace qn::ui
