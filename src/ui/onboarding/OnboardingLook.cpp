#include "ui/onboarding/OnboardingLook.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include "ui/Theme.h"
#include "ui/onboarding/OnboardingState.h"

namespace qn::ui {

QColor onboardingRed() {
    // The system red of each appearance.
    return isDark(QGuiApplication::palette()) ? QColor(0xff, 0x45, 0x3a) : QColor(0xe0, 0x2f, 0x25);
}

QColor onboardingOrange() {
    // The system orange of each appearance.
    return isDark(QGuiApplication::palette()) ? QColor(0xff, 0x9f, 0x0a) : QColor(0xe6, 0x7e, 0x00);
}

void makeProminent(QPushButton* button) {
    QPalette accent = button->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        accent.setColor(group, QPalette::Button, color(ColorRole::accent, accent));
        accent.setColor(group, QPalette::ButtonText, accent.color(QPalette::HighlightedText));
    }
    button->setPalette(accent);
}

void setSymbolPixmap(QLabel* label, Symbol symbol, double points, const QColor& tint) {
    label->setPixmap(pixmap(symbol, px(points), tint, label->devicePixelRatioF()));
}

RoundedBox::RoundedBox(QWidget* parent) : QWidget(parent) {}

void RoundedBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color(ColorRole::controlBackground, palette()));
    p.drawRoundedRect(QRectF(rect()), pxF(8), pxF(8));
}

QVBoxLayout* stepColumn(QScrollArea* page, const QString& title, const QString& caption, double spacingPoints) {
    page->setFrameShape(QFrame::NoFrame);
    page->setWidgetResizable(true);
    page->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(page);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(px(40), px(12), px(40), px(12));
    column->setSpacing(px(spacingPoints));
    auto* heading = new QLabel(title, content);
    heading->setFont(styleFont(TextStyle::title2, QFont::Bold));
    column->addWidget(heading);
    auto* explanation = new QLabel(caption, content);
    explanation->setFont(styleFont(TextStyle::caption));
    explanation->setWordWrap(true);
    setTextRole(explanation, ColorRole::secondaryLabel);
    column->addWidget(explanation);
    return column;
}

QLabel* keyErrorLine(OnboardingState& state, QWidget* parent) {
    auto* error = new QLabel(parent);
    error->setObjectName(QStringLiteral("keyError"));
    error->setFont(styleFont(TextStyle::caption));
    error->setWordWrap(true);
    QPalette red = error->palette();
    red.setColor(QPalette::WindowText, onboardingRed());
    error->setPalette(red);
    auto sync = [error, &state] {
        error->setText(state.keyError());
        error->setVisible(!state.keyError().isEmpty());
    };
    QObject::connect(&state, &OnboardingState::keyErrorChanged, error, sync);
    sync();
    return error;
}

}  // namespace qn::ui
