/*
 * Builds the form that turns one catalog entry into a server record. The builders fill the base
 * sheet's body from top to bottom and leave two things for later: envValues_, which the credential
 * fields write as the user types, and command_, the live command line. refresh() and result() both
 * read entry_, envValues_ and the command text, so the verdict on what is missing and the record
 * given to the install action rest on the same input.
 */
#include "ui/catalog/CatalogEntrySetupSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/catalog/ServerEnv.h"
#include "app/catalog/ShellCommand.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/blocks/BlockWidgets.h"
#include "ui/catalog/CatalogCard.h"
#include "ui/settings/SettingsWidgets.h"

namespace qn::ui {

CatalogEntrySetupSheet::CatalogEntrySetupSheet(const CatalogEntry& entry, InstallAction onInstall, QWidget* parent)
    : ServerSheet(entry.emoji + QStringLiteral("  ") + entry.name, QStringLiteral("Install"), 500, 360,
                  std::move(onInstall), parent),
      entry_(entry) {
    setObjectName(QStringLiteral("catalogEntrySetupSheet"));
    body()->addWidget(buildTrustSection(entry));
    // An entry without environment keys gets no section at all; fields_ then stays empty and
    // credentialField() returns null.
    if (!entry.envKeys.isEmpty()) body()->addWidget(buildCredentialsSection(entry));
    body()->addWidget(buildCommandSection(entry));
    body()->addStretch(1);
    // Gives the first verdict before the user has touched anything. It comes last because
    // refresh() reads command_->text(), and command_ is null until buildCommandSection() has run.
    refresh();
}

// Trust & Risk: who publishes the server, and its risk when it has one.
QWidget* CatalogEntrySetupSheet::buildTrustSection(const CatalogEntry& entry) {
    auto* trust = new SettingsSection(QStringLiteral("Trust & Risk"), this);
    trust->setObjectName(QStringLiteral("trustSection"));
    auto* publisher = new QWidget(trust);
    auto* publisherRow = new QHBoxLayout(publisher);
    publisherRow->setContentsMargins(0, 0, 0, 0);
    publisherRow->setSpacing(px(6));
    const QColor tint = trustColor(entry.trust, palette());
    const QFont callout = styleFont(TextStyle::callout, QFont::Medium);
    // Only community gets the people symbol; whatever other trust value an entry has falls to the
    // seal.
    const Symbol trustSymbol = entry.trust == MCPTrust::community ? Symbol::person2Fill : Symbol::checkmarkSealFill;
    // Font metrics are in pixels and the symbol size is in points, so the height is converted; the
    // symbol then stands as tall as a line of the text beside it.
    publisherRow->addWidget(symbolLabel(trustSymbol, points(QFontMetrics(callout).height()), tint, publisher));
    auto* publishedBy = new QLabel(QStringLiteral("Published by ") + trustBadgeText(entry.trust), publisher);
    publishedBy->setObjectName(QStringLiteral("publishedBy"));
    publishedBy->setFont(callout);
    // palette() is read-only, so the colour is changed in a copy and the copy is set back.
    QPalette pp = publishedBy->palette();
    pp.setColor(QPalette::WindowText, tint);
    publishedBy->setPalette(pp);
    publisherRow->addWidget(publishedBy);
    publisherRow->addStretch(1);
    trust->addRow(publisher);
    if (!entry.riskNote.isEmpty()) {
        auto* risk = new SymbolLabel(trust);
        risk->setObjectName(QStringLiteral("riskNote"));
        risk->set(Symbol::exclamationmarkTriangle, entry.riskNote, Tone::secondary, TextStyle::caption);
        risk->textLabel()->setWordWrap(true);
        trust->addRow(risk);
    }
    return trust;
}

// Credentials: one row per environment key the server reads.
QWidget* CatalogEntrySetupSheet::buildCredentialsSection(const CatalogEntry& entry) {
    auto* credentials = new SettingsSection(QStringLiteral("Credentials"), this);
    credentials->setObjectName(QStringLiteral("credentialsSection"));
    for (const EnvKeySpec& spec : entry.envKeys) credentials->addRow(buildCredentialRow(spec, credentials));
    return credentials;
}

// The key's name, its field, and "required" when the server needs it.
QWidget* CatalogEntrySetupSheet::buildCredentialRow(const EnvKeySpec& spec, QWidget* credentials) {
    const QFont mono = monospacedFont(TextStyle::caption);
    auto* row = new QWidget(credentials);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(px(6));
    auto* key = new QLabel(spec.key, row);
    key->setObjectName(QStringLiteral("credentialKey"));
    key->setTextFormat(Qt::PlainText);
    key->setFont(mono);
    setTextRole(key, ColorRole::secondaryLabel);
    // One fixed width for the key labels makes the fields start at the same place in each row.
    key->setFixedWidth(px(220));
    line->addWidget(key);
    auto* field = new QLineEdit(row);
    field->setObjectName(QStringLiteral("credential_") + spec.key);
    field->setPlaceholderText(spec.placeholder);
    field->setFont(mono);
    field->setClearButtonEnabled(false);
    // textEdited fires for typing but not for setText(), so a value put in by code reaches neither
    // envValues_ nor refresh(). A key is absent from the map until its field is first edited;
    // emptying the field later leaves the key there with an empty string. The key is captured by
    // value because spec belongs to the caller.
    connect(field, &QLineEdit::textEdited, this, [this, key = spec.key](const QString& text) {
        envValues_.insert(key, text);
        refresh();
    });
    fields_.insert(spec.key, field);
    line->addWidget(field, 1);
    if (spec.required) {
        auto* required = new QLabel(QStringLiteral("required"), row);
        required->setObjectName(QStringLiteral("requiredMark"));
        required->setFont(styleFont(TextStyle::caption2));
        QPalette rp = required->palette();
        rp.setColor(QPalette::WindowText, withOpacity(toneColor(Tone::red, rp), 0.7));
        required->setPalette(rp);
        line->addWidget(required);
    }
    return row;
}

// Command: the server's command line, editable.
QWidget* CatalogEntrySetupSheet::buildCommandSection(const CatalogEntry& entry) {
    auto* commandSection = new SettingsSection(QStringLiteral("Command"), this);
    commandSection->setObjectName(QStringLiteral("commandSection"));
    command_ = new QLineEdit(commandSection);
    command_->setObjectName(QStringLiteral("commandField"));
    command_->setPlaceholderText(QStringLiteral("Command"));
    command_->setFont(monospacedFont(TextStyle::caption));
    command_->setText(joinShellCommand(entry.defaultCommand));
    // setText() leaves the cursor at the end, which would scroll a long command to its tail;
    // position 0 shows the program name first.
    command_->setCursorPosition(0);
    // Connected after setText(), so filling in the default does not run refresh() halfway through
    // construction. Unlike textEdited on the credential fields, textChanged also reports changes
    // made by code.
    connect(command_, &QLineEdit::textChanged, this, [this] { refresh(); });
    commandSection->addRow(command_);
    commandSection->addFooter(captionLabel(
        QStringLiteral("Edit if needed. Space-separated; wrap paths with spaces in \"quotes\"."), Tone::secondary,
        TextStyle::caption, commandSection));
    return commandSection;
}

// Read afresh from the fields on each call, so it holds the text as it stands at that moment.
MCPServerConfig CatalogEntrySetupSheet::result() const {
    return setupSheetServer(entry_, envValues_, command_->text());
}

void CatalogEntrySetupSheet::refresh() { setMissing(setupSheetMissing(entry_, envValues_, command_->text())); }

}  // namespace qn::ui
