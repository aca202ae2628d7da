#pragma once

#include <QColor>
#include <QWidget>

namespace qn::ui {

// A filled circle of `diameter` points: provider tints, tier markers, the streaming pulse.
class Dot : public QWidget {
public:
    Dot(QColor colour, double diameter, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor colour_;
};

}  // namespace qn::ui
