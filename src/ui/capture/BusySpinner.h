#pragma once

#include <QTimer>
#include <QWidget>

namespace qn::ui {

// A small indeterminate progress circle: an arc turning while it is on screen.
class BusySpinner : public QWidget {
public:
    // `diameter` in points.
    BusySpinner(double diameter, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer turn_;
    int angle_ = 0;
};

}  // namespace qn::ui
