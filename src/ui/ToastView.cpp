#include "ui/ToastView.h"

#include <QGraphicsOpacityEffect>
#include <algorithm>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>

#include "ui/Theme.h"
#include "ui/Timings.h"

namespace qn::ui {

namespace {
constexpr double kTopGap = 10;
constexpr double kShadow = 4;
// The least room kept free on each side of the parent by a toast that wraps.
constexpr double kSideGap = 16;
}  // namespace

ToastView::ToastView(QWidget* parent) : QWidget(parent), label_(new QLabel(this)), opacity_(new QGraphicsOpacityEffect(this)) {
    setObjectName(QStringLiteral("toast"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    label_->setObjectName(QStringLiteral("toastText"));
    label_->setFont(styleFont(TextStyle::subheadline));
    label_->setTextFormat(Qt::PlainText);  // the message as it is, never markup
    label_->setAlignment(Qt::AlignCenter);
    label_->setWordWrap(true);  // a message wider than the parent goes on over more lines
    auto* layout = new QHBoxLayout(this);
    // 14 points left and right and 8 above and below, inside a margin for the shadow.
    const int s = px(kShadow);
    layout->setContentsMargins(px(14) + s, px(8) + s, px(14) + s, px(8) + s);
    layout->addWidget(label_);
    opacity_->setOpacity(1.0);
    setGraphicsEffect(opacity_);
    hide();
}

QString ToastView::text() const { return text_; }

void ToastView::present(const QString& text) {
    text_ = text;
    fit();
    if (presented_ && (!animation_ || animation_->direction() == QAbstractAnimation::Forward)) {
        place();  // replaced in place, no exit and entrance
        return;
    }
    presented_ = true;
    raise();
    show();
    animate(true);
}

void ToastView::dismiss() {
    if (!presented_) return;
    presented_ = false;
    animate(false);
}

QPoint ToastView::restingPos() const {
    const QWidget* p = parentWidget();
    const int x = p ? (p->width() - width()) / 2 : 0;
    return {x, px(kTopGap) - px(kShadow)};
}

QPoint ToastView::hiddenPos() const { return {restingPos().x(), -height()}; }

void ToastView::fit() {
    const QMargins m = layout()->contentsMargins();
    const int chrome = m.left() + m.right();
    const QFontMetrics metrics = label_->fontMetrics();
    const QWidget* p = parentWidget();
    const int room = std::max(px(40), p ? p->width() - 2 * px(kSideGap) + 2 * px(kShadow) - chrome : 1 << 20);
    // Lines wrap at spaces; a word wider than the room (a long file name) cannot, so its
    // middle gives way to "…", keeping its start and its end (the extension) readable.
    QStringList lines = text_.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        QStringList words = line.split(QLatin1Char(' '));
        for (QString& word : words) {
            if (metrics.horizontalAdvance(word) >= room) word = metrics.elidedText(word, Qt::ElideMiddle, room - 2);
        }
        line = words.join(QLatin1Char(' '));
    }
    label_->setText(lines.join(QLatin1Char('\n')));
    // As wide as the text's widest line, and no wider than the parent leaves room for.
    int oneLine = 0;
    for (const QString& line : std::as_const(lines)) oneLine = std::max(oneLine, metrics.horizontalAdvance(line));
    oneLine += 1;  // fractional advances round down
    const int width = std::max(px(40), std::min(oneLine, room));
    resize(width + chrome, label_->heightForWidth(width) + m.top() + m.bottom());
}

void ToastView::place() {
    fit();
    if (!animation_ || animation_->state() != QAbstractAnimation::Running) move(presented_ ? restingPos() : hiddenPos());
}

void ToastView::animate(bool in) {
    if (animation_) {
        animation_->stop();
        delete animation_;
    }
    auto* group = new QParallelAnimationGroup(this);
    auto* slide = new QPropertyAnimation(this, "pos", group);
    auto* fade = new QPropertyAnimation(opacity_, "opacity", group);
    const int ms = timings().animationMs;
    slide->setDuration(ms);
    fade->setDuration(ms);
    slide->setEasingCurve(QEasingCurve::InOutQuad);
    fade->setEasingCurve(QEasingCurve::InOutQuad);
    slide->setStartValue(in ? hiddenPos() : pos());
    slide->setEndValue(in ? restingPos() : hiddenPos());
    fade->setStartValue(in ? 0.0 : opacity_->opacity());
    fade->setEndValue(in ? 1.0 : 0.0);
    group->addAnimation(slide);
    group->addAnimation(fade);
    if (!in) connect(group, &QAbstractAnimation::finished, this, [this] {
        if (!presented_) hide();
    });
    animation_ = group;
    group->start();
}

void ToastView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = pxF(kShadow);
    const QRectF panel = QRectF(rect()).adjusted(s, s, -s, -s);
    const double radius = pxF(10);
    // A soft shadow without offset: rings of falling opacity around the panel.
    for (int i = 1; i <= 4; ++i) {
        const double grow = s * i / 4.0;
        QPainterPath ring;
        ring.addRoundedRect(panel.adjusted(-grow, -grow, grow, grow), radius + grow, radius + grow);
        p.fillPath(ring, QColor(0, 0, 0, static_cast<int>(0.33 * 255 / (i * 2.5))));
    }
    QPainterPath path;
    path.addRoundedRect(panel, radius, radius);
    // The regular material: the window colour, slightly translucent.
    p.fillPath(path, withOpacity(color(ColorRole::windowBackground, palette()), 0.94));
    p.setPen(QPen(color(ColorRole::separator, palette()), 0.5));
    p.drawPath(path);
}

}  // namespace qn::ui
