#include "ui/onboarding/WelcomeStep.h"

#include <QLabel>
#include <QVBoxLayout>

#include "ui/Theme.h"
#include "ui/onboarding/OnboardingLook.h"

namespace qn::ui {

WelcomeStep::WelcomeStep(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("welcomeStep"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(px(40), 0, px(40), 0);
    column->setSpacing(px(16));
    column->addStretch(1);
    column->addWidget(symbolLabel(Symbol::docText, 52, color(ColorRole::accent), this), 0, Qt::AlignHCenter);

    auto* title = new QLabel(QStringLiteral("Welcome to Orvex Razi"), this);
    title->setFont(styleFont(TextStyle::title, QFont::Bold));
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);

    auto* lines = new QLabel(QStringLiteral("A local-first LLM notebook for Linux.\nLet's get you set up in a few steps."), this);
    lines->setFont(styleFont(TextStyle::body));
    lines->setAlignment(Qt::AlignCenter);
    setTextRole(lines, ColorRole::secondaryLabel);
    column->addWidget(lines);
    column->addStretch(1);
}

}  // namespace qn::ui
