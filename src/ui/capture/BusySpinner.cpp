/*
 * Paints a faint full ring with a stronger arc of 100 degrees over it. The timer moves the arc 30
 * degrees every 60 ms, a full turn in 720 ms, and runs only between show and hide.
 */
#include "ui/capture/BusySpinner.h"

#include <QPainter>

#include "ui/Theme.h"

namespace qn::ui {

BusySpinner::BusySpinner(double diameter, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("busySpinner"));
    setFixedSize(px(diameter), px(diameter));
    turn_.setInterval(60);
    connect(&turn_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

void BusySpinner::showEvent(QShowEvent*) { turn_.start(); }
void BusySpinner::hideEvent(QHideEvent*) { turn_.stop(); }

void BusySpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double pen = std::max(1.5, width() / 8.0);
    const QRectF box = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    p.setPen(QPen(withOpacity(color(ColorRole::secondaryLabel, palette()), 0.25), pen));
    p.drawEllipse(box);
    p.setPen(QPen(color(ColorRole::secondaryLabel, palette()), pen, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, counter-clockwise, so the negated angle turns it
    // clockwise.
    p.drawArc(box, -angle_ * 16, 100 * 16);
}

}  // namespace qn::ui
