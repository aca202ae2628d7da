/*
 * Builds a clickable card for one catalog entry out of child labels, and paints the background,
 * outline and installed tick itself. The constructor builds the rows and then applies the
 * installed state, which setInstalled can change later; both go through refresh, which needs the
 * tick widget to exist. An installed card is disabled and so can't be clicked. Hover and focus
 * only affect painting, while each resize cuts the tagline again to fit two lines.
 */
#include "ui/catalog/CatalogCard.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVBoxLayout>

#include "ui/Icons.h"
#include "ui/Theme.h"

namespace qn::ui {

namespace {

// Mouse events pass through the label to the card beneath, so the whole surface acts as one
// button.
QLabel* passiveLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

}  // namespace

QColor trustColor(MCPTrust trust, const QPalette& palette) {
    const bool dark = isDark(palette);
    switch (trust) {
    case MCPTrust::anthropic: return dark ? QColor(255, 159, 10) : QColor(230, 120, 0);
    case MCPTrust::google: return dark ? QColor(10, 132, 255) : QColor(0, 113, 227);
    // Has no tint of its own: it leaves the switch and takes the secondary label colour, as would
    // a value that no case names.
    case MCPTrust::community: break;
    }
    return color(ColorRole::secondaryLabel, palette);
}

CatalogCard::CatalogCard(const CatalogEntry& entry, bool installed, QWidget* parent)
    : QAbstractButton(parent), entry_(entry), installed_(installed) {
    setObjectName(QStringLiteral("catalogCard_") + entry.id);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // paintEvent doesn't draw this text; the visible name is a label. It still gives the button a
    // name for accessibility tools.
    setText(entry.name);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(px(10), px(10), px(10), px(10));
    column->setSpacing(px(6));

    column->addLayout(buildTopRow());
    column->addWidget(buildName());
    column->addWidget(buildTagline());
    column->addLayout(buildTrustBadge());
    column->addStretch(1);

    // The initialiser has already set installed_, so setInstalled would return early on the same
    // value; the state is applied directly, once tick_ exists.
    refresh();
}

// The emoji and, at the far end, the installed tick.
QHBoxLayout* CatalogCard::buildTopRow() {
    auto* top = new QHBoxLayout;
    top->setSpacing(0);
    auto* emoji = passiveLabel(entry_.emoji, this);
    emoji->setObjectName(QStringLiteral("cardEmoji"));
    emoji->setFont(styleFont(TextStyle::title2));
    top->addWidget(emoji, 0, Qt::AlignTop);
    top->addStretch(1);
    // The tick is painted by the card itself: a disabled label would grey it.
    tick_ = new QWidget(this);
    tick_->setObjectName(QStringLiteral("installedTick"));
    tick_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The square is as tall as a caption line, and paintEvent takes the pixmap size from its
    // width.
    const int tickSize = QFontMetrics(styleFont(TextStyle::caption)).height();
    tick_->setFixedSize(tickSize, tickSize);
    top->addWidget(tick_, 0, Qt::AlignTop);
    return top;
}

QLabel* CatalogCard::buildName() {
    auto* name = passiveLabel(entry_.name, this);
    name->setObjectName(QStringLiteral("cardName"));
    name->setFont(styleFont(TextStyle::callout, QFont::DemiBold));
    return name;
}

QLabel* CatalogCard::buildTagline() {
    auto* tagline = passiveLabel(entry_.tagline, this);
    tagline_ = tagline;
    tagline->setObjectName(QStringLiteral("cardTagline"));
    tagline->setFont(styleFont(TextStyle::caption));
    tagline->setWordWrap(true);
    // The font has to be set before the height below, which is measured from it: a line spacing of
    // 14 gives a limit of 29.
    setTextRole(tagline, ColorRole::secondaryLabel);
    // At most two lines: the tagline wraps but never grows past them.
    tagline->setMaximumHeight(QFontMetrics(tagline->font()).lineSpacing() * 2 + 1);
    return tagline;
}

// Who publishes the server, in the colour of its trust.
QHBoxLayout* CatalogCard::buildTrustBadge() {
    auto* badge = new QHBoxLayout;
    badge->setSpacing(px(3));
    const QFont badgeFont = styleFont(TextStyle::caption2, QFont::Medium);
    const QColor tint = trustColor(entry_.trust, palette());
    badgeIcon_ = passiveLabel(QString(), this);
    badgeIcon_->setObjectName(QStringLiteral("trustIcon"));
    const Symbol trustSymbol = entry_.trust == MCPTrust::community ? Symbol::person2Fill : Symbol::checkmarkSealFill;
    badgeIcon_->setPixmap(pixmap(trustSymbol, QFontMetrics(badgeFont).height(), tint));
    badgeText_ = passiveLabel(trustBadgeText(entry_.trust), this);
    badgeText_->setObjectName(QStringLiteral("trustBadge"));
    badgeText_->setFont(badgeFont);
    QPalette p = badgeText_->palette();
    p.setColor(QPalette::WindowText, tint);
    badgeText_->setPalette(p);
    badge->addWidget(badgeIcon_, 0, Qt::AlignVCenter);
    badge->addWidget(badgeText_, 0, Qt::AlignVCenter);
    badge->addStretch(1);
    return badge;
}

void CatalogCard::setInstalled(bool installed) {
    if (installed_ == installed) return;
    installed_ = installed;
    refresh();
}

void CatalogCard::refresh() {
    tick_->setVisible(installed_);
    // Disabling also keeps the card out of the Tab order while it is installed.
    setEnabled(!installed_);
    setToolTip(installed_ ? entry_.name + QStringLiteral(" is installed") : QStringLiteral("Set up ") + entry_.name);
    update();
}

QSize CatalogCard::sizeHint() const { return layout()->sizeHint(); }

QSize CatalogCard::minimumSizeHint() const { return layout()->minimumSize(); }

// The wrapped tagline makes the height depend on the width, so the layout is asked for it.
int CatalogCard::heightForWidth(int width) const { return layout()->totalHeightForWidth(width); }

void CatalogCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen of width 1 is centred on the path, so the half-pixel inset keeps the outline inside
    // the widget: at width 200 the path runs from 0.5 to 199.5 and the stroke covers 0 to 200.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = pxF(8);
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    const QColor fill = hovered_ && !installed_ ? withOpacity(color(ColorRole::accent, palette()), 0.08)
                                                : withOpacity(color(ColorRole::secondaryLabel, palette()), 0.07);
    painter.fillPath(path, fill);
    if (installed_) {
        painter.setPen(QPen(withOpacity(color(ColorRole::green, palette()), 0.4), 1));
        painter.drawPath(path);
        // tick_ is a direct child of the card, so its geometry is already in the coordinates
        // painted here.
        const QRect tick = tick_->geometry();
        painter.drawPixmap(tick.topLeft(), pixmap(Symbol::checkmarkCircleFill, tick.width(),
                                                  color(ColorRole::green, palette()), devicePixelRatioF()));
    } else if (hasFocus()) {
        painter.setPen(QPen(withOpacity(color(ColorRole::accent, palette()), 0.6), 1));
        painter.drawPath(path);
    }
}

// Lays the text out at the given width and returns what fits in that many lines. A width or line
// count of zero or less returns the text uncut.
QString elideToLines(const QString& text, const QFont& font, int width, int lines) {
    if (width <= 0 || lines <= 0) return text;
    QTextLayout layout(text, font);
    layout.beginLayout();
    QString shown;
    for (int i = 0; i < lines; ++i) {
        QTextLine line = layout.createLine();
        // The text ran out before the last permitted line, so nothing needs an ellipsis.
        if (!line.isValid()) break;
        line.setLineWidth(width);
        if (i == lines - 1) {
            // The last line takes all the remaining text, not just its own share, so that
            // elidedText can see the overflow. With two lines and a second one starting at
            // character 20, text.mid(20) is cut to the width.
            shown += QFontMetrics(font).elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
        } else {
            shown += text.mid(line.textStart(), line.textLength());
        }
    }
    layout.endLayout();
    return shown;
}

void CatalogCard::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    // At most two lines; what does not fit ends in an ellipsis.
    tagline_->setText(elideToLines(entry_.tagline, tagline_->font(), tagline_->contentsRect().width(), 2));
}

void CatalogCard::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void CatalogCard::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

}  // namespace qn::ui
