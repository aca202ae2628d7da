#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include "ui/onboarding/OnboardingLook.h"
#include "ui/onboarding/OnboardingState.h"

namespace qn::ui {

// One provider of the keys step: a header that opens and closes the row as a whole
// (a click anywhere on it, or Space while it has the focus), and while open a masked
// key field and the link to the vendor's key page.
class ProviderKeyRow : public RoundedBox {
    Q_OBJECT
public:
    ProviderKeyRow(OnboardingState& state, const OnboardingProvider& provider, QWidget* parent = nullptr);

    QWidget* header() const { return header_; }
    QLineEdit* keyField() const { return field_; }
    QLabel* link() const { return link_; }

private:
    void sync();

    OnboardingState& state_;
    OnboardingProvider provider_;
    QWidget* header_ = nullptr;
    QLabel* checkbox_ = nullptr;
    QLineEdit* field_ = nullptr;
    QLabel* link_ = nullptr;
};

}  // namespace qn::ui
