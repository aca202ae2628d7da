#pragma once

#include <QLabel>
#include <QList>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/onboarding/OnboardingState.h"

namespace qn::ui {

class VerifyCard;

// Step 2 of the first-run flow: one card per entered provider with its live check.
class VerifyStep : public QScrollArea {
    Q_OBJECT
public:
    explicit VerifyStep(OnboardingState& state, QWidget* parent = nullptr);

    QList<VerifyCard*> cards() const;

private:
    void rebuildCards();

    OnboardingState& state_;
    QVBoxLayout* cardsColumn_ = nullptr;
    QLabel* none_ = nullptr;
    QLabel* error_ = nullptr;
    QStringList shown_;
};

}  // namespace qn::ui
