#pragma once

#include <QMap>

#include "app/catalog/CatalogEntry.h"
#include "ui/catalog/ServerSheet.h"

class QLineEdit;

namespace qn::ui {

// Installs one catalog entry (500 x 360 points): who publishes it and its risk note,
// one unmasked field per credential ("required" marked), and the default command as one
// editable line. "Install" (enabled while every required value holds more than spaces
// and the command line parses to at least one argument) hands the server to the action;
// a refusal is shown and the sheet stays open, otherwise it closes.
class CatalogEntrySetupSheet : public ServerSheet {
    Q_OBJECT
public:
    CatalogEntrySetupSheet(const CatalogEntry& entry, InstallAction onInstall, QWidget* parent = nullptr);

    const CatalogEntry& entry() const { return entry_; }
    // The field of a credential key, the command line.
    QLineEdit* credentialField(const QString& key) const { return fields_.value(key); }
    QLineEdit* commandField() const { return command_; }

protected:
    MCPServerConfig result() const override;

private:
    QWidget* buildTrustSection(const CatalogEntry& entry);
    QWidget* buildCredentialsSection(const CatalogEntry& entry);
    QWidget* buildCredentialRow(const EnvKeySpec& spec, QWidget* credentials);
    QWidget* buildCommandSection(const CatalogEntry& entry);
    void refresh();

    CatalogEntry entry_;
    QMap<QString, QString> envValues_;
    QMap<QString, QLineEdit*> fields_;
    QLineEdit* command_ = nullptr;
};

}  // namespace qn::ui
