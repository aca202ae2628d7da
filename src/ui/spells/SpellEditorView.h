#pragma once

#include <QDialog>
#include <QMap>
#include <functional>
#include <optional>

#include "spells/Spell.h"
#include "ui/spells/SpellFormRules.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;

namespace qn::ui {

// The form of one named spell, window-modal over the spell list. It only edits values:
// "Save" hands the finished spell to `onSave`, which stores it and answers with an
// error to show (the form then stays open with everything typed) or nothing (the list
// closes the form). "Cancel" or Escape calls `onCancel`.
class SpellEditorView : public QDialog {
    Q_OBJECT
public:
    using SaveHandler = std::function<std::optional<QString>(const Spell&)>;

    SpellEditorView(bool isNew, const Spell& spell, SaveHandler onSave, std::function<void()> onCancel,
                    QWidget* parent = nullptr);

    bool isNew() const { return isNew_; }
    const SpellFormValues& values() const { return values_; }
    // The model picker's choices as shown now.
    QList<ProviderModelOption> shownModelChoices() const { return choices_; }
    QString errorMessage() const;

    QLineEdit* idField() const { return id_; }
    QLineEdit* nameField() const { return name_; }
    QLineEdit* descriptionField() const { return description_; }
    QComboBox* modelPicker() const { return model_; }
    QPlainTextEdit* promptEditor() const { return prompt_; }
    QCheckBox* toolBox(const QString& tool) const { return tools_.value(tool); }
    QPushButton* saveButton() const { return save_; }

public Q_SLOTS:
    void submit();
    // Escape and "Cancel": hands the decision to `onCancel` (the list closes the form).
    void reject() override;

private:
    QWidget* buildHeader();
    QLabel* buildErrorLine();
    QScrollArea* buildFields();
    QWidget* buildModelBox(QWidget* fields);
    QPlainTextEdit* buildPromptEditor(QWidget* fields);
    QWidget* buildToolsBox(QWidget* fields);
    void connectFields();
    void refreshModelChoices();
    void updateSaveEnabled();

    bool isNew_;
    SaveHandler onSave_;
    std::function<void()> onCancel_;
    SpellFormValues values_;
    QList<ProviderModelOption> choices_;

    QLineEdit* id_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* description_ = nullptr;
    QComboBox* model_ = nullptr;
    QPlainTextEdit* prompt_ = nullptr;
    QMap<QString, QCheckBox*> tools_;
    QPushButton* save_ = nullptr;
    QLabel* error_ = nullptr;
};

}  // namespace qn::ui
