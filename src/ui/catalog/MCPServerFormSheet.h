#pragma once

#include <QList>
#include <optional>

#include "app/catalog/ServerEnv.h"
#include "ui/catalog/ServerSheet.h"

class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace qn::ui {

// The custom server form (500 x 420 points): name, command line and environment rows
// ("KEY" = "value", each removable; "Add variable" appends one). For an edit it starts
// from the existing server (its command joined into one line, its variables sorted by
// key). "Save" (enabled while the name is not blank and the command parses to at least
// one argument) hands "stdio" with the trimmed name, the parsed command and the
// variables (keys trimmed, blank keys dropped, values as typed, the last duplicate
// winning) to the action; a refusal is shown and the form stays open.
class MCPServerFormSheet : public ServerSheet {
    Q_OBJECT
public:
    MCPServerFormSheet(const QString& title, const std::optional<MCPServerConfig>& existing, InstallAction onSave,
                       QWidget* parent = nullptr);

    QLineEdit* nameField() const { return name_; }
    QLineEdit* commandField() const { return command_; }
    QPushButton* addVariableButton() const { return addVariable_; }
    const QList<EnvRow>& rows() const { return rows_; }
    // The widgets of the row at `index`: its key and value fields and remove button.
    QLineEdit* keyField(int index) const;
    QLineEdit* valueField(int index) const;
    QPushButton* removeRowButton(int index) const;

    // Appends an empty row (what "Add variable" does).
    void addRow();

protected:
    MCPServerConfig result() const override;

private:
    QWidget* buildIdentitySection();
    QWidget* buildVariablesSection();
    void appendRowWidget(const EnvRow& row);
    void removeRow(const QUuid& id);
    QWidget* rowWidget(int index) const;
    void refresh();

    QLineEdit* name_ = nullptr;
    QLineEdit* command_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    QPushButton* addVariable_ = nullptr;
    QList<EnvRow> rows_;
    QList<QWidget*> rowWidgets_;
};

}  // namespace qn::ui
