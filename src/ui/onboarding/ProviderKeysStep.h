#pragma once

#include <QLabel>
#include <QList>
#include <QScrollArea>

#include "ui/onboarding/OnboardingState.h"

namespace qn::ui {

class ProviderKeyRow;

// Step 1 of the first-run flow: the five providers, each a row that opens onto its
// key field.
class ProviderKeysStep : public QScrollArea {
    Q_OBJECT
public:
    explicit ProviderKeysStep(OnboardingState& state, QWidget* parent = nullptr);

    const QList<ProviderKeyRow*>& rows() const { return rows_; }

private:
    OnboardingState& state_;
    QList<ProviderKeyRow*> rows_;
    QLabel* error_ = nullptr;
};

}  // namespace qn::ui
