#pragma once

#include <QColor>
#include <QVariantAnimation>
#include <QWidget>

namespace qn::ui {

// A filled circle whose opacity pulses steadily while it is on screen: the sign that a
// recording runs.
class PulsingDot : public QWidget {
public:
    // `diameter` in points; the pulse length comes from timings().pulseMs.
    PulsingDot(QColor colour, double diameter, QWidget* parent);

    double opacity() const { return opacity_; }
    bool pulsing() const { return pulse_.state() == QAbstractAnimation::Running; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QColor colour_;
    QVariantAnimation pulse_;
    double opacity_ = 1.0;
};

}  // namespace qn::ui
