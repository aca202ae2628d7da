#include "ui/onboarding/DoneStep.h"

#include <QLabel>
#include <QVBoxLayout>

#include "ui/Theme.h"
#include "ui/onboarding/OnboardingLook.h"

namespace qn::ui {

DoneStep::DoneStep(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("doneStep"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(px(40), 0, px(40), 0);
    column->setSpacing(px(16));
    column->addStretch(1);
    column->addWidget(symbolLabel(Symbol::checkmarkCircleFill, 52, color(ColorRole::green), this), 0, Qt::AlignHCenter);
    auto* title = new QLabel(QStringLiteral("You're all set!"), this);
    title->setFont(styleFont(TextStyle::title, QFont::Bold));
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    auto* hint = new QLabel(QStringLiteral("Start by creating a new card in the sidebar."), this);
    hint->setFont(styleFont(TextStyle::body));
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    setTextRole(hint, ColorRole::secondaryLabel);
    column->addWidget(hint);
    column->addStretch(1);
}

}  // namespace qn::ui
