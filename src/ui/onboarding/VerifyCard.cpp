/*
 * Shows how the check of one entered provider stands and, when it failed, lets the user correct
 * the key and check again. The field writes to the same key in the OnboardingState as the keys
 * step does. Verify or Return asks the state to save and check it, and the outcome returns through
 * verificationChanged. sync() redraws the whole card from the state on that signal and on
 * keysChanged, so the card stores no status itself.
 */
#include "ui/onboarding/VerifyCard.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <limits>

#include "ui/Dot.h"
#include "ui/TerminalPalette.h"
#include "ui/Theme.h"

namespace qn::ui {

// The entry is copied, as its id is needed for the card's whole life. Its key is a snapshot from
// when the list was built, so sync() reads the current key from the state instead.
VerifyCard::VerifyCard(OnboardingState& state, const CloudEntry& entry, QWidget* parent)
    : RoundedBox(parent), state_(state), entry_(entry) {
    setObjectName(QStringLiteral("verifyCard-") + entry.id);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(px(10), px(10), px(10), px(10));
    column->setSpacing(px(8));

    // Both builders must run before the connections and the first sync(), since they create the
    // widgets those use.
    column->addLayout(buildStatusRow());
    column->addWidget(buildCorrection());

    connect(corrected_, &QLineEdit::textEdited, this, [this](const QString& text) { state_.setKey(entry_.id, text); });
    // Return always runs the action, even on a blank field (which removes the key).
    connect(corrected_, &QLineEdit::returnPressed, this, &VerifyCard::runCorrectedKey);
    connect(verify_, &QPushButton::clicked, this, &VerifyCard::runCorrectedKey);
    connect(&state_, &OnboardingState::verificationChanged, this, &VerifyCard::sync);
    connect(&state_, &OnboardingState::keysChanged, this, &VerifyCard::sync);
    sync();
}

// The status icon or the spinner beside the provider and its status.
QHBoxLayout* VerifyCard::buildStatusRow() {
    auto* top = new QHBoxLayout;
    top->setSpacing(px(10));
    auto* iconColumn = new QVBoxLayout;
    iconColumn->setContentsMargins(0, px(2), 0, 0);
    icon_ = new QLabel(this);
    icon_->setObjectName(QStringLiteral("statusIcon"));
    icon_->setFixedWidth(px(16));
    busy_ = new Spinner(14, this);
    busy_->setObjectName(QStringLiteral("busy"));
    // Icon and spinner share one column, and sync() shows just one of them; the stretch below
    // keeps it level with the name when a long status wraps.
    iconColumn->addWidget(icon_);
    iconColumn->addWidget(busy_);
    iconColumn->addStretch(1);
    top->addLayout(iconColumn);
    top->addLayout(buildNameAndStatus(), 1);
    return top;
}

// The provider's dot and name over the outcome of its check.
QVBoxLayout* VerifyCard::buildNameAndStatus() {
    auto* texts = new QVBoxLayout;
    texts->setSpacing(px(2));
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(px(6));
    nameRow->addWidget(new Dot(providerTintColor(entry_.id), 8, this));
    auto* name = new QLabel(entry_.displayName, this);
    name->setFont(styleFont(TextStyle::body, QFont::Bold));
    nameRow->addWidget(name);
    nameRow->addStretch(1);
    texts->addLayout(nameRow);
    statusLine_ = new QLabel(this);
    statusLine_->setObjectName(QStringLiteral("statusLine"));
    statusLine_->setWordWrap(true);
    // A failure reason is shown exactly as it reads; with automatic format detection, text that
    // looks like HTML would be rendered as markup.
    statusLine_->setTextFormat(Qt::PlainText);
    texts->addWidget(statusLine_);
    return texts;
}

// A corrected key and "Verify", shown when the key failed.
QWidget* VerifyCard::buildCorrection() {
    correction_ = new QWidget(this);
    auto* fix = new QHBoxLayout(correction_);
    fix->setContentsMargins(0, 0, 0, 0);
    fix->setSpacing(px(8));
    corrected_ = new QLineEdit(correction_);
    corrected_->setObjectName(QStringLiteral("correctedKey"));
    corrected_->setEchoMode(QLineEdit::Password);
    corrected_->setPlaceholderText(QStringLiteral("Paste corrected key"));
    corrected_->setFont(monoFont(TextStyle::body));
    // A line edit stops at 32767 characters by default, which would silently shorten a longer
    // paste.
    corrected_->setMaxLength(std::numeric_limits<int>::max());
    fix->addWidget(corrected_, 1);
    verify_ = new QPushButton(QStringLiteral("Verify"), correction_);
    verify_->setObjectName(QStringLiteral("verifyButton"));
    verify_->setAutoDefault(false);
    verify_->setFont(styleFont(TextStyle::callout));
    makeProminent(verify_);
    fix->addWidget(verify_);
    return correction_;
}

// Passes only the id: each edit has already put the text into the state, so the key there is the
// one in the field.
void VerifyCard::runCorrectedKey() { state_.verifyCorrectedKey(entry_.id); }

void VerifyCard::sync() {
    // A provider without a result reads as verifying, so a card shown before its first answer has
    // the spinner.
    const ProviderVerification status = state_.status(entry_.id);
    // Each case changes only the text colour of this copy, which is applied once after the switch.
    QPalette p = statusLine_->palette();
    switch (status.kind()) {
        case ProviderVerification::Kind::verified:
            setSymbolPixmap(icon_, Symbol::checkmarkCircleFill, 14, color(ColorRole::green, palette()));
            statusLine_->setText(QStringLiteral("Working"));
            statusLine_->setFont(styleFont(TextStyle::caption));
            p.setColor(QPalette::WindowText, color(ColorRole::green, palette()));
            break;
        case ProviderVerification::Kind::failed:
            setSymbolPixmap(icon_, Symbol::xmarkCircleFill, 14, onboardingRed());
            statusLine_->setText(status.reason());
            statusLine_->setFont(monoFont(TextStyle::caption2));
            p.setColor(QPalette::WindowText, onboardingRed());
            break;
        case ProviderVerification::Kind::verifying:
            // No icon is set here because it is hidden below while the spinner runs.
            statusLine_->setText(QStringLiteral("Verifying\u2026"));
            statusLine_->setFont(styleFont(TextStyle::caption));
            p.setColor(QPalette::WindowText, color(ColorRole::secondaryLabel, palette()));
            break;
    }
    statusLine_->setPalette(p);
    const bool busy = status.kind() == ProviderVerification::Kind::verifying;
    icon_->setVisible(!busy);
    busy_->setVisible(busy);
    // Only a failure shows the field and button, so they disappear while a new check is reported
    // as verifying and come back if that fails too.
    correction_->setVisible(status.isFailed());
    const QString key = state_.currentKey(entry_.id);
    // Writing only a different text keeps the cursor in place while the user types, as each edit
    // leads back here.
    if (corrected_->text() != key) corrected_->setText(key);
    // A field of two spaces trims to nothing and leaves the button disabled, while a key with a
    // space at its end still enables it.
    verify_->setEnabled(!trimSpacesAndTabs(key).isEmpty());
}

}  // namespace qn::ui
