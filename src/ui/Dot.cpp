/*
 * Paints a borderless, antialiased ellipse filling a widget whose size is fixed once, at
 * construction, from the diameter passed through px().
 */
#include "ui/Dot.h"

#include <QPainter>

#include "ui/Theme.h"

namespace qn::ui {

Dot::Dot(QColor colour, double diameter, QWidget* parent) : QWidget(parent), colour_(colour) {
    setFixedSize(px(diameter), px(diameter));
}

void Dot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour_);
    p.drawEllipse(QRectF(rect()));
}

}  // namespace qn::ui
