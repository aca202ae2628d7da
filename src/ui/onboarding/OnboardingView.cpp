/*
 * Builds the first-run dialog: a row of progress dots, a stack of six step pages, and the Back and
 * primary buttons. The dialog keeps no flow data of its own. The buttons call the OnboardingState,
 * which changes the step and emits signals, and sync() then copies the state back into the dots,
 * the stack and the buttons. The state's completed signal accepts the dialog, and each show calls
 * begin().
 */
#include "ui/onboarding/OnboardingView.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/Theme.h"
#include "ui/onboarding/AllowedModelsStep.h"
#include "ui/onboarding/DoneStep.h"
#include "ui/onboarding/OnboardingLook.h"
#include "ui/onboarding/PermissionsStep.h"
#include "ui/onboarding/ProviderKeysStep.h"
#include "ui/onboarding/VerifyStep.h"
#include "ui/onboarding/WelcomeStep.h"

namespace qn::ui {

ProgressDots::ProgressDots(int count, QWidget* parent) : QWidget(parent), count_(count) {
    setObjectName(QStringLiteral("progressDots"));
    setFixedSize(sizeHint());
}

// Dots are 8 points wide with gaps of 8 between them, so the six of this flow take 8 * 6 + 8 * 5 =
// 88 points.
QSize ProgressDots::sizeHint() const { return QSize(px(8 * count_ + 8 * (count_ - 1)), px(8)); }

void ProgressDots::setCurrent(int index) {
    if (current_ == index) return;
    current_ = index;
    update();
}

void ProgressDots::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < count_; ++i) {
        p.setBrush(i == current_ ? color(ColorRole::accent, palette())
                                 : withOpacity(color(ColorRole::secondaryLabel, palette()), 0.3));
        // Each dot starts 16 points after the last, its own width plus the gap: the sixth runs
        // from 80 to 88, the right edge given by sizeHint().
        p.drawEllipse(QRectF(pxF(16 * i), 0, pxF(8), pxF(8)));
    }
}

OnboardingView::OnboardingView(AppStore& store, QWidget* parent) : OnboardingView(store, OnboardingState::Options{}, parent) {}

// The state is created before the widgets because the step pages keep references to it; as a child
// of the dialog it is deleted with it.
OnboardingView::OnboardingView(AppStore& store, OnboardingState::Options options, QWidget* parent)
    : QDialog(parent), state_(new OnboardingState(store, std::move(options), this)) {
    setObjectName(QStringLiteral("onboarding"));
    setWindowTitle(QStringLiteral("Welcome to Orvex Razi"));
    setFixedSize(px(480), px(380));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addSpacing(px(24));
    dots_ = new ProgressDots(OnboardingState::totalSteps, this);
    column->addWidget(dots_, 0, Qt::AlignHCenter);

    steps_ = new QStackedWidget(this);
    steps_->setObjectName(QStringLiteral("steps"));
    // The order of these calls is the step numbering: sync() uses the step number as the page
    // index, so a page added or moved here must match the state's steps.
    steps_->addWidget(new WelcomeStep(steps_));
    steps_->addWidget(new ProviderKeysStep(*state_, steps_));
    steps_->addWidget(new VerifyStep(*state_, steps_));
    steps_->addWidget(new AllowedModelsStep(*state_, steps_));
    steps_->addWidget(new PermissionsStep(*state_, steps_));
    steps_->addWidget(new DoneStep(steps_));
    column->addWidget(steps_, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(px(32), px(8), px(32), px(28));
    back_ = new QPushButton(QStringLiteral("Back"), this);
    back_->setObjectName(QStringLiteral("back"));
    back_->setFlat(true);
    back_->setAutoDefault(false);
    buttons->addWidget(back_);
    buttons->addStretch(1);
    primary_ = new QPushButton(this);
    primary_->setObjectName(QStringLiteral("primary"));
    // No default button: Return in a key field must not move the flow on.
    primary_->setAutoDefault(false);
    makeProminent(primary_);
    buttons->addWidget(primary_);
    column->addLayout(buttons);

    connect(back_, &QPushButton::clicked, state_, &OnboardingState::back);
    connect(primary_, &QPushButton::clicked, state_, &OnboardingState::continuePressed);
    connect(state_, &OnboardingState::completed, this, &QDialog::accept);
    // These four signals cover the step and the data behind the primary button's gate; one loop
    // can connect them because they share one signature.
    for (auto signal : {&OnboardingState::stepChanged, &OnboardingState::keysChanged, &OnboardingState::verificationChanged,
                        &OnboardingState::allowedChanged}) {
        connect(state_, signal, this, &OnboardingView::sync);
    }
    // No signal has fired yet, so the first title, page and button states are set by hand.
    sync();
}

void OnboardingView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    state_->begin();
}

void OnboardingView::sync() {
    const int step = state_->step();
    dots_->setCurrent(step);
    if (steps_->currentIndex() != step) steps_->setCurrentIndex(step);
    // Step 0 has nothing to go back to.
    back_->setVisible(step >= 1);
    primary_->setText(state_->primaryTitle());
    primary_->setEnabled(!state_->continueGate());
}

}  // namespace qn::ui
