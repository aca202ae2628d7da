#pragma once

#include <QDialog>
#include <QPushButton>
#include <QStackedWidget>

#include "ui/onboarding/OnboardingState.h"

namespace qn {
class AppStore;
}

namespace qn::ui {

class ProgressDots;

// The first-run flow as a dialog of 480 x 380 points: the progress dots, the current
// step, "Back" and the primary button. Everything it shows and does is its
// OnboardingState; "Get Started" accepts the dialog.
class OnboardingView : public QDialog {
    Q_OBJECT
public:
    explicit OnboardingView(AppStore& store, QWidget* parent = nullptr);
    OnboardingView(AppStore& store, OnboardingState::Options options, QWidget* parent = nullptr);

    OnboardingState& state() const { return *state_; }
    QStackedWidget* steps() const { return steps_; }
    QPushButton* backButton() const { return back_; }
    QPushButton* primaryButton() const { return primary_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void sync();

    OnboardingState* state_ = nullptr;
    ProgressDots* dots_ = nullptr;
    QStackedWidget* steps_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* primary_ = nullptr;
};

// The row of step dots: the current one in the accent colour.
class ProgressDots : public QWidget {
public:
    ProgressDots(int count, QWidget* parent = nullptr);
    void setCurrent(int index);
    int current() const { return current_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int count_;
    int current_ = 0;
};

}  // namespace qn::ui
