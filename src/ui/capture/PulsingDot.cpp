/*
 * Paints a filled circle whose opacity follows a looping animation: showing the widget starts the
 * loop, each new value is stored and asks for a repaint, and hiding the widget stops it.
 */
#include "ui/capture/PulsingDot.h"

#include <QPainter>

#include "ui/Theme.h"
#include "ui/Timings.h"

namespace qn::ui {

PulsingDot::PulsingDot(QColor colour, double diameter, QWidget* parent) : QWidget(parent), colour_(colour) {
    setObjectName(QStringLiteral("pulsingDot"));
    setFixedSize(px(diameter), px(diameter));
    // Full, down to a third, and back up: one pulse.
    pulse_.setStartValue(1.0);
    pulse_.setKeyValueAt(0.5, 0.3);
    pulse_.setEndValue(1.0);
    pulse_.setEasingCurve(QEasingCurve::InOutSine);
    pulse_.setLoopCount(-1);
    connect(&pulse_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        opacity_ = v.toDouble();
        update();
    });
}

void PulsingDot::showEvent(QShowEvent*) {
    const int ms = timings().pulseMs;
    // With a length of zero or less the animation doesn't start, and the dot stays steady at full
    // opacity.
    if (ms <= 0) return;
    pulse_.setDuration(ms);
    pulse_.start();
}

void PulsingDot::hideEvent(QHideEvent*) {
    pulse_.stop();
    // Stopping can leave a half-faded value behind, so the next show begins from full.
    opacity_ = 1.0;
}

void PulsingDot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setOpacity(opacity_);
    p.setBrush(colour_);
    p.drawEllipse(QRectF(rect()));
}

}  // namespace qn::ui
