/*
 * Builds the scrolling keys page: a heading, a line for keyring errors, one row per provider and a
 * footer. The rows talk to the shared OnboardingState themselves, so this class only lays them out
 * and keeps their pointers for rows().
 */
#include "ui/onboarding/ProviderKeysStep.h"

#include <QVBoxLayout>

#include "ui/Theme.h"
#include "ui/onboarding/OnboardingLook.h"
#include "ui/onboarding/ProviderKeyRow.h"

namespace qn::ui {

ProviderKeysStep::ProviderKeysStep(OnboardingState& state, QWidget* parent) : QScrollArea(parent), state_(state) {
    setObjectName(QStringLiteral("apiKeyStep"));
    QVBoxLayout* column = stepColumn(this, QStringLiteral("Pick which AI to use"),
                                     QStringLiteral("Pick one or more \u2014 you can change later in Settings. Keys are stored in the keyring."), 14);
    // Everything on the page is parented to the widget that holds the column, so it scrolls with
    // it.
    QWidget* content = column->parentWidget();

    error_ = keyErrorLine(state_, content);
    column->addWidget(error_);

    for (const OnboardingProvider& p : onboardingProviders()) {
        auto* row = new ProviderKeyRow(state_, p, content);
        rows_.append(row);
        column->addWidget(row);
    }

    auto* footer = new QLabel(QStringLiteral("Continue is enabled as soon as one of the above is configured. You can "
                                             "add more later in Settings \u2192 API Keys."),
                              content);
    footer->setFont(styleFont(TextStyle::caption2));
    footer->setWordWrap(true);
    setTextRole(footer, ColorRole::tertiaryLabel);
    column->addSpacing(px(4));
    column->addWidget(footer);
    column->addStretch(1);
    // The scroll area takes ownership of the content here, once its layout is filled.
    setWidget(content);

}

}  // namespace qn::ui
