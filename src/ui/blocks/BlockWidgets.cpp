/*
 * Holds the drawing and styling helpers of the block views. RoundedPanel, Spinner and
 * RoundedPicture paint themselves, from sizes given in points and converted to pixels with px() or
 * pxF(). The free functions configure standard Qt labels and buttons with the theme's fonts and
 * colors, and setButtonSymbol() also serves to change a button's symbol later on. The widgets are
 * handed to the given parent, which owns them.
 */
#include "ui/blocks/BlockWidgets.h"

#include <QHBoxLayout>
#include <algorithm>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVariantAnimation>

namespace qn::ui {

QColor tintColor(Tint tint) {
    switch (tint) {
    case Tint::red: return QColor(255, 59, 48);
    case Tint::teal: return QColor(48, 176, 199);
    case Tint::purple: return QColor(175, 82, 222);
    case Tint::orange: return QColor(255, 149, 0);
    case Tint::blue: return QColor(0, 122, 255);
    }
    return {};
}

RoundedPanel::RoundedPanel(QWidget* parent) : QWidget(parent) {}

void RoundedPanel::setColors(const QColor& fill, const QColor& border) {
    fill_ = fill;
    border_ = border;
    update();
}

void RoundedPanel::setRadii(double topRadius, double bottomRadius) {
    top_ = topRadius;
    bottom_ = bottomRadius;
    update();
}

namespace {

// Traces the outline clockwise from the top left. Qt measures arc angles counter-clockwise from
// three o'clock, so each corner sweeps -90 degrees. With a radius of 0 the arc is left out and the
// straight lines meet in a square corner.
QPainterPath roundedPath(const QRectF& r, double top, double bottom) {
    QPainterPath path;
    path.moveTo(r.left() + top, r.top());
    path.lineTo(r.right() - top, r.top());
    if (top > 0) path.arcTo(QRectF(r.right() - 2 * top, r.top(), 2 * top, 2 * top), 90, -90);
    path.lineTo(r.right(), r.bottom() - bottom);
    if (bottom > 0) path.arcTo(QRectF(r.right() - 2 * bottom, r.bottom() - 2 * bottom, 2 * bottom, 2 * bottom), 0, -90);
    path.lineTo(r.left() + bottom, r.bottom());
    if (bottom > 0) path.arcTo(QRectF(r.left(), r.bottom() - 2 * bottom, 2 * bottom, 2 * bottom), 270, -90);
    path.lineTo(r.left(), r.top() + top);
    if (top > 0) path.arcTo(QRectF(r.left(), r.top(), 2 * top, 2 * top), 180, -90);
    path.closeSubpath();
    return path;
}

}  // namespace

void RoundedPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A 1-pixel pen is centered on its path, so the half-pixel inset puts the border wholly inside
    // the widget instead of cutting off its outer half.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath path = roundedPath(r, pxF(top_), pxF(bottom_));
    if (fill_.isValid()) p.fillPath(path, fill_);
    if (border_.isValid()) {
        p.setPen(QPen(border_, 1));
        p.drawPath(path);
    }
}

Spinner::Spinner(double points, QWidget* parent) : QWidget(parent), timer_(new QTimer(this)), side_(px(points)) {
    setFixedSize(side_, side_);
    timer_->setInterval(80);
    connect(timer_, &QTimer::timeout, this, [this] {
        // Twelve steps of 80 ms make one turn in 960 ms.
        step_ = (step_ + 1) % 12;
        update();
    });
}

QSize Spinner::sizeHint() const { return {side_, side_}; }

// The timer runs only while the spinner is shown, so a hidden one causes no wakeups or repaints.
void Spinner::showEvent(QShowEvent*) { timer_->start(); }
void Spinner::hideEvent(QHideEvent*) { timer_->stop(); }

void Spinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    const double r = side_ / 2.0;
    QColor c = color(ColorRole::secondaryLabel, palette());
    for (int i = 0; i < 12; ++i) {
        QColor tick = c;
        // Opacity runs from 0.15 to 1.0 around the circle. With step_ 3, tick 3 gives 0 and is the
        // faintest, while tick 2 gives 11 and is fully opaque; as step_ grows the bright tick
        // moves clockwise with a fading tail behind it.
        tick.setAlphaF(float(0.15 + 0.85 * ((i + 12 - step_) % 12) / 11.0));
        p.setPen(QPen(tick, std::max(1.0, side_ / 10.0), Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(0, -r * 0.45), QPointF(0, -r * 0.9));
        p.rotate(30);
    }
}

QWidget* progressLabel(const QString& text, const QString& name, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(name);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(px(4));
    row->addWidget(new Spinner(12, box));
    auto* label = textLabel(text, TextStyle::caption2, ColorRole::tertiaryLabel, box);
    // Callers find the label by this derived name to restyle it or change its text, so the suffix
    // is part of the contract.
    label->setObjectName(name + QStringLiteral("Label"));
    row->addWidget(label);
    return box;
}

QLabel* symbolLabel(Symbol symbol, double points, const QColor& tint, QWidget* parent) {
    auto* label = new QLabel(parent);
    const int side = px(points);
    label->setPixmap(pixmap(symbol, side, tint, label->devicePixelRatioF()));
    label->setFixedSize(side, side);
    label->setProperty("symbol", QString::fromLatin1(entryOf(symbol).name));
    return label;
}

void setButtonSymbol(QToolButton* button, Symbol symbol, const QColor& tint) {
    // The size comes from the button's current font, so the font has to be set before the symbol.
    const int side = QFontMetrics(button->font()).height();
    button->setIcon(QIcon(pixmap(symbol, side, tint, button->devicePixelRatioF())));
    button->setIconSize(QSize(side, side));
    button->setProperty("symbol", QString::fromLatin1(entryOf(symbol).name));
}

QToolButton* borderlessButton(const QString& text, std::optional<Symbol> symbol, TextStyle style, const QColor& tint,
                              QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(styleFont(style));
    button->setText(text);
    QPalette pal = button->palette();
    pal.setColor(QPalette::ButtonText, tint);
    pal.setColor(QPalette::WindowText, tint);
    button->setPalette(pal);
    if (symbol) setButtonSymbol(button, *symbol, tint);
    // Chosen by what was passed: no text gives the icon alone, a text with a symbol puts them side
    // by side, and a text without one leaves no room for an icon.
    button->setToolButtonStyle(text.isEmpty() ? Qt::ToolButtonIconOnly
                               : symbol       ? Qt::ToolButtonTextBesideIcon
                                              : Qt::ToolButtonTextOnly);
    return button;
}

QLabel* textLabel(const QString& text, TextStyle style, ColorRole role, QWidget* parent, QFont::Weight weight) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(styleFont(style, weight));
    setTextRole(label, role);
    return label;
}

QLabel* selectableText(QWidget* parent, bool links) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    Qt::TextInteractionFlags flags = Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard;
    if (links) flags |= Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard;
    label->setTextInteractionFlags(flags);
    // A clicked link is reported through the label's linkActivated signal, and the owner decides
    // what to do with it.
    label->setOpenExternalLinks(false);
    return label;
}

void animateHeight(QWidget* w, int fromHeight, int ms) {
    if (!w || ms <= 0) return;
    // For wrapping text the natural height depends on the width, so `w` should already have its
    // final width when this is called.
    const int to = w->hasHeightForWidth() ? w->heightForWidth(w->width()) : w->sizeHint().height();
    // Only growth is animated; an equal or smaller target leaves the widget untouched.
    if (to <= fromHeight) return;
    auto* animation = new QVariantAnimation(w);
    animation->setDuration(ms);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setStartValue(fromHeight);
    animation->setEndValue(to);
    QObject::connect(animation, &QVariantAnimation::valueChanged, w, [w](const QVariant& v) { w->setMaximumHeight(v.toInt()); });
    // Lifts the cap at the end, so the widget can grow again when its text or width changes.
    QObject::connect(animation, &QVariantAnimation::finished, w, [w] { w->setMaximumHeight(QWIDGETSIZE_MAX); });
    // Capped before the animation starts, so the widget does not flash at its full height first.
    w->setMaximumHeight(fromHeight);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

RoundedPicture::RoundedPicture(double maxHeightPoints, QWidget* parent) : QWidget(parent), maxHeight_(maxHeightPoints) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag in the size policy a layout would not ask heightForWidth() for the height.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void RoundedPicture::setImage(const QImage& image) {
    image_ = image;
    // The new picture may need another height, so the layout is told as well as the painting.
    updateGeometry();
    update();
}

QSize RoundedPicture::shownSize(int width) const {
    if (image_.isNull() || width <= 0) return {0, 0};
    QSizeF size = image_.deviceIndependentSize();
    const double maxH = pxF(maxHeight_);
    // The tightest limit wins, and the 1.0 prevents enlarging. A picture of 800 by 600 at width
    // 400 with a height limit of 150 gets min(0.5, 0.25, 1.0) = 0.25 and is shown as 200 by 150.
    const double scale = std::min({1.0 * width / size.width(), maxH / size.height(), 1.0});
    return QSizeF(size.width() * scale, size.height() * scale).toSize();
}

int RoundedPicture::heightForWidth(int width) const { return shownSize(width).height(); }

QSize RoundedPicture::sizeHint() const {
    if (image_.isNull()) return {0, 0};
    // Asks for the picture's own width, so the hint is its natural size, reduced only where the
    // height limit applies.
    return shownSize(int(image_.deviceIndependentSize().width()));
}

void RoundedPicture::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSize shown = shownSize(width());
    const QRectF target(0, 0, shown.width(), shown.height());
    QPainterPath clip;
    clip.addRoundedRect(target, pxF(8), pxF(8));
    p.setClipPath(clip);
    p.drawImage(target, image_);
    // The clip is lifted before the border is drawn, so that its outer edge is not trimmed by the
    // same rounded shape.
    p.setClipping(false);
    if (border_.isValid()) {
        p.setPen(QPen(border_, 1));
        p.drawRoundedRect(target.adjusted(0.5, 0.5, -0.5, -0.5), pxF(8), pxF(8));
    }
}

}  // namespace qn::ui
