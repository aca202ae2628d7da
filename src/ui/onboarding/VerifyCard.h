#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ui/onboarding/OnboardingLook.h"
#include "ui/onboarding/OnboardingState.h"

class QHBoxLayout;
class QVBoxLayout;

namespace qn::ui {

// One entered provider on the verification step: its live status, and after a failed
// check a field for a corrected key with "Verify".
class VerifyCard : public RoundedBox {
    Q_OBJECT
public:
    VerifyCard(OnboardingState& state, const CloudEntry& entry, QWidget* parent = nullptr);

    QString providerID() const { return entry_.id; }
    QLabel* statusLine() const { return statusLine_; }
    QLineEdit* correctedKey() const { return corrected_; }
    QPushButton* verifyButton() const { return verify_; }

private:
    QHBoxLayout* buildStatusRow();
    QVBoxLayout* buildNameAndStatus();
    QWidget* buildCorrection();
    void sync();
    void runCorrectedKey();

    OnboardingState& state_;
    CloudEntry entry_;
    QLabel* icon_ = nullptr;
    Spinner* busy_ = nullptr;
    QLabel* statusLine_ = nullptr;
    QWidget* correction_ = nullptr;
    QLineEdit* corrected_ = nullptr;
    QPushButton* verify_ = nullptr;
};

}  // namespace qn::ui
