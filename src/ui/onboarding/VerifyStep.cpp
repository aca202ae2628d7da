#include "ui/onboarding/VerifyStep.h"

#include <QHash>

#include "ui/Theme.h"
#include "ui/onboarding/OnboardingLook.h"
#include "ui/onboarding/VerifyCard.h"

namespace qn::ui {

VerifyStep::VerifyStep(OnboardingState& state, QWidget* parent) : QScrollArea(parent), state_(state) {
    setObjectName(QStringLiteral("verifyStep"));
    QVBoxLayout* column = stepColumn(this, QStringLiteral("Verifying your providers"),
                                     QStringLiteral("Live-checking each key so we don't surprise you with errors later. "
                                              "Re-check after editing if anything fails."), 12);
    QWidget* content = column->parentWidget();

    error_ = keyErrorLine(state_, content);
    column->addWidget(error_);

    cardsColumn_ = new QVBoxLayout;
    cardsColumn_->setSpacing(px(12));
    column->addLayout(cardsColumn_);

    none_ = new QLabel(QStringLiteral("No cloud keys entered \u2014 Continue to choose your models."),
                       content);
    none_->setObjectName(QStringLiteral("noKeys"));
    none_->setFont(styleFont(TextStyle::caption));
    none_->setWordWrap(true);
    setTextRole(none_, ColorRole::tertiaryLabel);
    column->addWidget(none_);
    column->addStretch(1);
    setWidget(content);

    connect(&state_, &OnboardingState::keysChanged, this, &VerifyStep::rebuildCards);
    rebuildCards();
}

QList<VerifyCard*> VerifyStep::cards() const { return widget()->findChildren<VerifyCard*>(); }

void VerifyStep::rebuildCards() {
    // The cards follow the entered providers; a card whose provider stays keeps its
    // widgets (and the focus in its field).
    const QList<CloudEntry> entries = state_.enteredCloudProviders();
    QStringList ids;
    for (const CloudEntry& e : entries) ids.append(e.id);
    none_->setVisible(entries.isEmpty());
    if (ids == shown_) return;
    shown_ = ids;
    QHash<QString, VerifyCard*> existing;
    for (VerifyCard* card : cards()) existing.insert(card->providerID(), card);
    while (cardsColumn_->count() > 0) delete cardsColumn_->takeAt(0);
    for (const CloudEntry& e : entries) {
        VerifyCard* card = existing.take(e.id);
        if (!card) card = new VerifyCard(state_, e, widget());
        cardsColumn_->addWidget(card);
    }
    for (VerifyCard* gone : existing) {
        // Later: the card may be the sender of the change that removed it.
        gone->hide();
        gone->setParent(nullptr);
        gone->deleteLater();
    }
}

}  // namespace qn::ui

