/*
 * Builds the pieces that log views have in common and draws their rounded frame. The factory
 * functions create widgets under the given parent, so Qt's parent ownership deletes them with it.
 * The two frame functions belong together: one fills the whole rectangle and strokes the border,
 * the other masks away the corners, and both use the same 8-point radius.
 */
#include "ui/blocks/LogViewParts.h"

#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QToolButton>

#include "ui/MonospaceFont.h"
#include "ui/Theme.h"
#include "ui/blocks/BlockWidgets.h"

namespace qn::ui {

// Title and line count start empty, and the caller fills them through the returned pointers. The
// row has no stretch at its end, so the caller decides how further items are spaced.
LogHeader makeLogHeader(Symbol symbol, QWidget* parent) {
    LogHeader header{};
    header.widget = new QWidget(parent);
    header.widget->setObjectName(QStringLiteral("logHeader"));
    setBackground(header.widget, color(ColorRole::controlBackground, parent->palette()));
    header.row = new QHBoxLayout(header.widget);
    header.row->setContentsMargins(px(10), px(6), px(10), px(6));
    header.row->setSpacing(px(8));
    auto* symbolLabel = new QLabel(header.widget);
    // The symbol takes its size from the font height, so it follows the text size.
    const int symbolPx = QFontMetrics(styleFont(TextStyle::body)).height();
    symbolLabel->setPixmap(pixmap(symbol, symbolPx, color(ColorRole::secondaryLabel, parent->palette()),
                                  parent->devicePixelRatioF()));
    header.row->addWidget(symbolLabel);
    header.title = textLabel(QString(), TextStyle::caption, ColorRole::secondaryLabel, header.widget, QFont::Medium);
    header.title->setObjectName(QStringLiteral("logTitle"));
    header.row->addWidget(header.title);
    header.row->addWidget(textLabel(QStringLiteral("\u00b7"), TextStyle::caption, ColorRole::tertiaryLabel, header.widget));
    header.lines = textLabel(QString(), TextStyle::caption, ColorRole::tertiaryLabel, header.widget);
    header.lines->setObjectName(QStringLiteral("logLines"));
    header.row->addWidget(header.lines);
    return header;
}

QFrame* logDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    return line;
}

QFont logTextFont() {
    QFont mono = fixedPitchFont();
    mono.setPixelSize(px(11));
    return mono;
}

QToolButton* logMenuButton(QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    // The button is the menu's parent and deletes it; setMenu() alone does not pass ownership.
    button->setMenu(new QMenu(button));
    return button;
}

void paintLogFrame(QWidget* view, const QColor& border) {
    QPainter p(view);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(view->rect(), color(ColorRole::textBackground, view->palette()));
    p.setPen(QPen(border, 1));
    // A one-pixel pen is centred on its path, so the half-pixel inset keeps it inside the view: at
    // width 100 the path runs from 0.5 to 99.5 and the stroke covers 0 to 1 and 99 to 100.
    p.drawRoundedRect(QRectF(view->rect()).adjusted(0.5, 0.5, -0.5, -0.5), pxF(8), pxF(8));
}

void maskToLogFrame(QWidget* view) {
    QPainterPath path;
    path.addRoundedRect(QRectF(view->rect()), pxF(8), pxF(8));
    // A region consists of whole pixels, so the curve is turned into a polygon with integer points
    // and the cut edge is not antialiased.
    view->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

}  // namespace qn::ui
