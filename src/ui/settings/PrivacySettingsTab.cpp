/*
 * Builds the page for the redaction switch and ties it to one stored setting. The constructor lays
 * out the sections, connects the switch and then calls refresh(), which reads the setting into the
 * widgets; showEvent() does the same at each showing. A toggle sends data the other way: the
 * handler saves the new value, reports a save that failed and shows or hides the list of masked
 * items.
 */
#include "ui/settings/PrivacySettingsTab.h"

#include <QCheckBox>
#include <QSettings>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "config/Providers.h"
#include "core/SettingsFile.h"
#include "core/SettingsKeys.h"
#include "ui/Theme.h"
#include "ui/settings/SettingsWidgets.h"

namespace qn::ui {

// A row carries a symbol and a caption but no pattern, so editing this list alone changes what the
// tab says and not what gets masked.
QList<PrivacySettingsTab::RedactionRow> PrivacySettingsTab::redactionRows() {
    return {
        {Symbol::envelope, "Email addresses \u2192 [EMAIL]"},
        {Symbol::phone, "Phone numbers \u2192 [PHONE]"},
        {Symbol::personTextRectangle, "SSNs \u2192 [SSN]"},
        {Symbol::creditcard, "Credit card numbers \u2192 [CARD]"},
        {Symbol::keyHorizontal, "API keys (Anthropic, xAI, Google) \u2192 [KEY]"},
    };
}

QString PrivacySettingsTab::toggleText() {
    return QStringLiteral("Redact sensitive data before sending to the model provider");
}

QString PrivacySettingsTab::providersLine() {
    QStringList names;
    // The custom provider is skipped because the sentence names it at its end. A short name shared
    // by several providers appears once, at its first place: A, B, A gives "A, B".
    for (const ProviderInfo& p : Providers::all()) {
        if (p.id != provider::custom && !names.contains(p.shortName)) names << p.shortName;
    }
    return QStringLiteral("Applies to every model provider: %1 and your custom endpoint.")
        .arg(names.join(QStringLiteral(", ")));
}

PrivacySettingsTab::PrivacySettingsTab(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(px(20), px(20), px(20), px(20));
    layout->setSpacing(px(16));

    auto* sanitize = new SettingsSection(QStringLiteral("Text Sanitization"), this);
    toggle_ = new QCheckBox(toggleText(), sanitize);
    toggle_->setObjectName(QStringLiteral("sanitizeToggle"));
    sanitize->addRow(toggle_);
    sanitize->addFooter(captionLabel(
        QStringLiteral("When enabled, a local regex pass removes emails, phone numbers, SSNs, credit card numbers, and "
                       "API keys from your messages before they leave your computer. Runs entirely on-device. ") +
            providersLine(),
        Tone::secondary, TextStyle::caption, sanitize));
    layout->addWidget(sanitize);
    notSaved_ = captionLabel(QString(), Tone::secondary, TextStyle::caption, this);
    notSaved_->setObjectName(QStringLiteral("settingNotSaved"));
    notSaved_->setWordWrap(true);
    notSaved_->hide();
    layout->addWidget(notSaved_);

    redacted_ = new SettingsSection(QStringLiteral("What gets redacted"), this);
    redacted_->setObjectName(QStringLiteral("redactedSection"));
    for (const RedactionRow& row : redactionRows()) {
        auto* line = new SymbolLabel(redacted_);
        line->set(row.symbol, QString::fromUtf8(row.text), Tone::secondary);
        redacted_->addRow(line);
    }
    layout->addWidget(redacted_);
    layout->addStretch(1);

    connect(toggle_, &QCheckBox::toggled, this, [this](bool on) {
        // saveSetting() gives back a reason only on failure, so a later toggle that saves well
        // clears and hides the earlier message.
        const std::optional<QString> why = saveSetting(settingskeys::sanitizeBeforeSend, on);
        notSaved_->setText(why ? settingNotSavedText(*why) : QString());
        notSaved_->setVisible(why.has_value());
        redacted_->setVisible(on);
    });
    refresh();
}

void PrivacySettingsTab::showEvent(QShowEvent* event) {
    refresh();
    QWidget::showEvent(event);
}

void PrivacySettingsTab::refresh() {
    const bool on = QSettings().value(settingskeys::sanitizeBeforeSend, false).toBool();
    // Without the blocker, setChecked() would emit toggled and write back the value just read. As
    // the handler stays silent here, the list's visibility has to be set by hand.
    const QSignalBlocker block(toggle_);
    toggle_->setChecked(on);
    redacted_->setVisible(on);
}

}  // namespace qn::ui
