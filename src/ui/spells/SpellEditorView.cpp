/*
 * Shows a fixed-size modal form for a new or an existing spell. The constructor takes the spell's
 * values into values_, builds the widgets from them and then connects the fields, after which each
 * edit is written straight back into values_. On a save, submit turns values_ into a spell and
 * gives it to the onSave_ callback; a returned message appears in the error line and the form
 * keeps what was typed. A successful save does not close the window here, nor does a cancel that
 * has a callback: both leave that to the callbacks.
 */
#include "ui/spells/SpellEditorView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

#include "agent/providers/AllowedModels.h"
#include "ui/Icons.h"
#include "ui/TerminalPalette.h"
#include "ui/Theme.h"
#include "ui/MenuText.h"

namespace qn::ui {

namespace {

QLabel* fieldLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(styleFont(TextStyle::caption));
    setTextRole(label, ColorRole::secondaryLabel);
    return label;
}

QLineEdit* lineField(const QString& objectName, const QString& placeholder, const QString& text, QWidget* parent) {
    auto* field = new QLineEdit(text, parent);
    field->setObjectName(objectName);
    field->setPlaceholderText(placeholder);
    field->setClearButtonEnabled(false);
    return field;
}

// A caption above a control, as one entry of the form.
void addField(QVBoxLayout* form, QWidget* fields, const QString& label, QWidget* control) {
    auto* box = new QVBoxLayout;
    box->setSpacing(px(4));
    box->addWidget(fieldLabel(label, fields));
    box->addWidget(control);
    form->addLayout(box);
}

}  // namespace

// connectFields needs the widgets that buildHeader and buildFields create, so it follows them, and
// filling the fields beforehand sets off no handler. The two calls after it bring the model list
// and the Save button in line with values_.
SpellEditorView::SpellEditorView(bool isNew, const Spell& spell, SaveHandler onSave, std::function<void()> onCancel,
                                 QWidget* parent)
    : QDialog(parent), isNew_(isNew), onSave_(std::move(onSave)), onCancel_(std::move(onCancel)),
      values_(formValues(spell)) {
    setObjectName(QStringLiteral("spellEditorView"));
    setWindowTitle(isNew_ ? QStringLiteral("New Spell") : QStringLiteral("Edit Spell"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(px(420), px(540));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    column->addWidget(separatorLine(this));
    column->addWidget(buildErrorLine());
    column->addWidget(buildFields(), 1);
    connectFields();
    refreshModelChoices();
    updateSaveEnabled();
}

// Header: Cancel, title, Save.
QWidget* SpellEditorView::buildHeader() {
    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(px(16), px(10), px(16), px(10));
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), header);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    // Without this, Return in a one-line field could reach the dialog and press Cancel as its
    // first auto-default button.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &SpellEditorView::reject);
    auto* title = new QLabel(isNew_ ? QStringLiteral("New Spell") : QStringLiteral("Edit Spell"), header);
    title->setObjectName(QStringLiteral("formTitle"));
    title->setFont(styleFont(TextStyle::headline, QFont::DemiBold));
    save_ = new QPushButton(QStringLiteral("Save"), header);
    save_->setObjectName(QStringLiteral("saveButton"));
    // Return is handled by the one-line fields themselves (see connectFields), not
    // through a default button, so that it never saves twice.
    save_->setAutoDefault(false);
    setAccentFill(save_);
    connect(save_, &QPushButton::clicked, this, &SpellEditorView::submit);
    headerRow->addWidget(cancel);
    headerRow->addStretch(1);
    headerRow->addWidget(title);
    headerRow->addStretch(1);
    headerRow->addWidget(save_);
    return header;
}

// A failed save: the store's message, the form kept as typed.
QLabel* SpellEditorView::buildErrorLine() {
    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("formError"));
    error_->setFont(styleFont(TextStyle::caption));
    error_->setWordWrap(true);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    error_->setContentsMargins(px(16), px(6), px(16), px(6));
    QPalette ep = error_->palette();
    ep.setColor(QPalette::WindowText, color(ColorRole::red, ep));
    error_->setPalette(ep);
    // errorMessage takes the hidden state to mean that there is no error, so the line starts
    // hidden.
    error_->hide();
    return error_;
}

// The fields, in a scroll area: ID, name, description, model, system prompt, tools.
QScrollArea* SpellEditorView::buildFields() {
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* fields = new QWidget(scroll);
    auto* form = new QVBoxLayout(fields);
    form->setContentsMargins(px(16), px(16), px(16), px(16));
    form->setSpacing(px(14));
    id_ = lineField(QStringLiteral("idField"), QStringLiteral("spell-id"), values_.id, fields);
    // Only a new spell can be given an ID. When editing, the disabled field leaves values_.id as
    // it was loaded, since this field's handler is the one place here that changes it.
    id_->setEnabled(isNew_);
    addField(form, fields, QStringLiteral("ID (filename)"), id_);
    name_ = lineField(QStringLiteral("nameField"), QStringLiteral("Display name"), values_.name, fields);
    addField(form, fields, QStringLiteral("Name"), name_);
    description_ =
        lineField(QStringLiteral("descriptionField"), QStringLiteral("Short description"), values_.description, fields);
    addField(form, fields, QStringLiteral("Description"), description_);
    addField(form, fields, QStringLiteral("Model"), buildModelBox(fields));
    addField(form, fields, QStringLiteral("System Prompt"), buildPromptEditor(fields));
    addField(form, fields, QStringLiteral("Tool Allowlist"), buildToolsBox(fields));
    form->addStretch(1);
    // The scroll area takes ownership of the form. Qt asks for the form's layout to be in place
    // before this call, or the form may not show.
    scroll->setWidget(fields);
    return scroll;
}

// The model picker and the tip under it.
QWidget* SpellEditorView::buildModelBox(QWidget* fields) {
    auto* modelBox = new QWidget(fields);
    auto* modelColumn = new QVBoxLayout(modelBox);
    modelColumn->setContentsMargins(0, 0, 0, 0);
    modelColumn->setSpacing(px(4));
    model_ = new QComboBox(modelBox);
    model_->setObjectName(QStringLiteral("modelPicker"));
    auto* tip = new QLabel(QStringLiteral("Tip: pick any provider that has its API key set in Settings → API Keys. "
                                          "Local providers (Ollama, MLX) need their server running."),
                           modelBox);
    tip->setWordWrap(true);
    tip->setFont(styleFont(TextStyle::caption2));
    setTextRole(tip, ColorRole::secondaryLabel);
    modelColumn->addWidget(model_);
    modelColumn->addWidget(tip);
    return modelBox;
}

QPlainTextEdit* SpellEditorView::buildPromptEditor(QWidget* fields) {
    prompt_ = new QPlainTextEdit(values_.systemPrompt, fields);
    prompt_->setObjectName(QStringLiteral("promptEditor"));
    prompt_->setFont(monoFont(TextStyle::body));
    prompt_->setMinimumHeight(px(100));
    prompt_->setMaximumHeight(px(200));
    prompt_->setFrameShape(QFrame::NoFrame);
    prompt_->setStyleSheet(QStringLiteral("QPlainTextEdit { border-radius: %1px; background: %2; }")
                               .arg(px(6))
                               .arg(color(ColorRole::textBackground).name()));
    return prompt_;
}

// One check box per known tool; ticking one adds it to the allowlist.
QWidget* SpellEditorView::buildToolsBox(QWidget* fields) {
    auto* toolsBox = new QWidget(fields);
    auto* toolsColumn = new QVBoxLayout(toolsBox);
    toolsColumn->setContentsMargins(0, 0, 0, 0);
    toolsColumn->setSpacing(px(4));
    // A tool in the allowlist that knownTools does not list gets no box, so it cannot be unticked
    // here and stays in values_.
    for (const QString& tool : knownTools()) {
        auto* box = new QCheckBox(menuText(tool), toolsBox);
        box->setObjectName(QStringLiteral("tool:") + tool);
        box->setChecked(values_.toolAllowlist.contains(tool));
        // The lambda copies tool, because the loop's reference is gone by the time a box is
        // toggled. The box was checked before this connection, so its initial state does not run
        // the handler.
        connect(box, &QCheckBox::toggled, this, [this, tool](bool on) {
            if (on) {
                values_.toolAllowlist.insert(tool);
            } else {
                values_.toolAllowlist.remove(tool);
            }
        });
        toolsColumn->addWidget(box);
        tools_.insert(tool, box);
    }
    return toolsBox;
}

// The fields write into the form's values; a name enables Save.
void SpellEditorView::connectFields() {
    connect(id_, &QLineEdit::textChanged, this, [this](const QString& t) { values_.id = t; });
    connect(name_, &QLineEdit::textChanged, this, [this](const QString& t) {
        values_.name = t;
        updateSaveEnabled();
    });
    connect(description_, &QLineEdit::textChanged, this, [this](const QString& t) { values_.description = t; });
    connect(prompt_, &QPlainTextEdit::textChanged, this, [this] { values_.systemPrompt = prompt_->toPlainText(); });
    // activated is emitted for a choice made by the user, not for changes made in code, so the
    // rebuild in refreshModelChoices does not call this handler again. The index addresses
    // choices_, which has the same order as the rows.
    connect(model_, &QComboBox::activated, this, [this](int index) {
        if (index < 0 || index >= choices_.size()) return;
        values_.model = choices_.at(index).qualified;
        refreshModelChoices();
    });
    // Return saves from the one-line fields; in the prompt it breaks the line.
    for (QLineEdit* field : {id_, name_, description_}) {
        connect(field, &QLineEdit::returnPressed, this, &SpellEditorView::submit);
    }
}

// Asks isHidden and not isVisible: a child of a dialog that is not on screen counts as not visible
// even when an error is set.
QString SpellEditorView::errorMessage() const { return error_->isHidden() ? QString() : error_->text(); }

// Rebuilds the picker from the available models and the current one, then selects the row whose
// qualified name equals values_.model. With three choices and the current model third, selected
// ends as 2; with no match it stays 0, the first row.
void SpellEditorView::refreshModelChoices() {
    choices_ = modelChoices(availableModels(), values_.model, [](const QString& id) { return modelIsAllowed(id); });
    // Blocks the picker's signals until the function returns, so clearing, filling and selecting
    // go unnoticed by listeners.
    const QSignalBlocker quiet(model_);
    model_->clear();
    int selected = 0;
    for (int i = 0; i < choices_.size(); ++i) {
        model_->addItem(choices_.at(i).display, choices_.at(i).qualified);
        if (choices_.at(i).qualified == values_.model) selected = i;
    }
    // On an empty list, index 0 is out of range and the picker is left with no selection.
    model_->setCurrentIndex(selected);
}

// Looks at the name alone; a problem with another field can show up only as the message that
// onSave_ returns.
void SpellEditorView::updateSaveEnabled() { save_->setEnabled(spellNameIsUsable(values_.name)); }

void SpellEditorView::submit() {
    // Return in a field calls submit directly and not through the button, so the disabled state
    // has to be checked here as well.
    if (!save_->isEnabled()) return;
    // A missing callback counts as success. The call is synchronous and error_ is used after it,
    // so the callback must leave the form alive until it returns; deleteLater fits, as it waits
    // for the event loop.
    const std::optional<QString> error = onSave_ ? onSave_(spellFromForm(values_)) : std::nullopt;
    error_->setText(error.value_or(QString()));
    error_->setVisible(error.has_value());
}

// QDialog's close event calls reject too, so the window's close button also ends here. With a
// callback set, the base class is not reached: hiding the window is then up to the callback, and
// the rejected signal is not emitted from here.
void SpellEditorView::reject() {
    // Escape and "Cancel" both land here; the list closes the form.
    if (onCancel_) {
        onCancel_();
    } else {
        QDialog::reject();
    }
}

}  // namespace qn::ui
