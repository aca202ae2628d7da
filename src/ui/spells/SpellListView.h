#pragma once

#include <QPointer>
#include <QWidget>
#include <optional>

#include "spells/Spell.h"

class QLabel;
class QVBoxLayout;

namespace qn {
class AppStore;
}

namespace qn::ui {

class SpellEditorView;

// The named spells, the content of the "Spells" popover: "plus" opens the form of a new
// spell, each row's "pencil" the form of that spell and its "trash" deletes the file at
// once. The store's list is shown as last reloaded; it is redrawn on spellsChanged.
class SpellListView : public QWidget {
    Q_OBJECT
public:
    explicit SpellListView(AppStore& store, QWidget* parent = nullptr);

    // The open form, if any.
    SpellEditorView* form() const;
    const std::optional<QString>& errorMessage() const { return errorMessage_; }

    void createSpell();
    void editSpell(const Spell& spell);
    void deleteSpell(const Spell& spell);

private:
    QWidget* buildHeader();
    QWidget* buildEmptyState();
    QWidget* buildRows();
    QLabel* buildErrorLine();
    void rebuild();
    void openForm(const Spell& spell, bool isNew);
    void closeForm();
    void setError(const std::optional<QString>& message);

    AppStore& store_;
    std::optional<QString> errorMessage_;
    QPointer<SpellEditorView> form_;
    QVBoxLayout* rows_ = nullptr;
    QWidget* empty_ = nullptr;
    QWidget* list_ = nullptr;
    QLabel* error_ = nullptr;
};

}  // namespace qn::ui
