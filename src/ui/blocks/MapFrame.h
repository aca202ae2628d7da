#pragma once

#include <QAbstractButton>
#include <QWidget>

#include "maps/TileCache.h"

namespace qn::ui {

class MapCanvas;

// The capsule "Open in Maps" button drawn over a map: the map symbol and a text, white
// on blue, with a soft shadow.
class OpenInMapsButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit OpenInMapsButton(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A map of fixed height with rounded corners and, in its bottom-trailing corner, the
// "Open in Maps" button; the frame of every map block.
class MapFrame : public QWidget {
    Q_OBJECT
public:
    static constexpr double kCornerRadius = 8;

    MapFrame(TileCache tiles, double heightPoints, const QString& buttonText, QWidget* parent = nullptr);

    MapCanvas* canvas() const { return canvas_; }
    OpenInMapsButton* button() const { return button_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    MapCanvas* canvas_;
    OpenInMapsButton* button_;
};

// A blue circle 18 points wide with a white number (the stop and result badges),
// `topPoints` below the top of the widget.
class MapNumberBadge : public QWidget {
public:
    MapNumberBadge(const QString& text, double topPoints, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    double top_;
};

// The blue of map lines, markers and links.
QColor mapBlue();
// The red of destination and pin symbols.
QColor mapRed();

}  // namespace qn::ui
