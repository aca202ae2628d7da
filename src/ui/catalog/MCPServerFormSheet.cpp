/*
 * Builds and reads the form for one server: a name, a command line and a changing set of
 * environment rows. Text typed into a row is copied at once into rows_, so result() takes the
 * variables from that list and not from the widgets. rows_ and rowWidgets_ run in parallel: adding
 * or removing a variable changes both at the same index. Both sections must be built before an
 * existing server is filled in, because filling uses their fields and layout.
 */
#include "ui/catalog/MCPServerFormSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/catalog/ShellCommand.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/settings/SettingsWidgets.h"

namespace qn::ui {

MCPServerFormSheet::MCPServerFormSheet(const QString& title, const std::optional<MCPServerConfig>& existing,
                                       InstallAction onSave, QWidget* parent)
    : ServerSheet(title, QStringLiteral("Save"), 500, 420, std::move(onSave), parent) {
    setObjectName(QStringLiteral("mcpServerFormSheet"));

    body()->addWidget(buildIdentitySection());
    body()->addWidget(buildVariablesSection());
    body()->addStretch(1);

    // Each setText() that changes a field fires refresh(), which reads both the name and the
    // command, so both fields must exist by now.
    if (existing) {
        name_->setText(existing->name);
        command_->setText(joinShellCommand(existing->command));
        // setText() leaves the cursor at the end, which would scroll a long command so that its
        // program name is out of sight.
        command_->setCursorPosition(0);
        // The whole list is set first and then gets one widget per entry in the same order, which
        // lines up the indexes of rows_ and rowWidgets_.
        rows_ = envRowsForEditing(existing->env);
        for (const EnvRow& row : std::as_const(rows_)) appendRowWidget(row);
    }
    // A blank form has had no text change to trigger this, so the missing fields are worked out
    // once here.
    refresh();
}

// The server's name and its command line.
QWidget* MCPServerFormSheet::buildIdentitySection() {
    auto* identity = new SettingsSection(QStringLiteral("Server identity"), this);
    identity->setObjectName(QStringLiteral("identitySection"));
    name_ = new QLineEdit(identity);
    name_->setObjectName(QStringLiteral("nameField"));
    name_->setPlaceholderText(QStringLiteral("Name (e.g. filesystem)"));
    connect(name_, &QLineEdit::textChanged, this, [this] { refresh(); });
    identity->addRow(name_);
    auto* commandGroup = new QWidget(identity);
    auto* commandColumn = new QVBoxLayout(commandGroup);
    commandColumn->setContentsMargins(0, 0, 0, 0);
    commandColumn->setSpacing(px(4));
    command_ = new QLineEdit(commandGroup);
    command_->setObjectName(QStringLiteral("commandField"));
    command_->setPlaceholderText(QStringLiteral("Command (e.g. npx -y @modelcontextprotocol/server-filesystem /tmp)"));
    connect(command_, &QLineEdit::textChanged, this, [this] { refresh(); });
    commandColumn->addWidget(command_);
    commandColumn->addWidget(captionLabel(
        QStringLiteral("Space-separated tokens. Wrap arguments containing spaces in \"quotes\"."), Tone::secondary,
        TextStyle::caption, commandGroup));
    identity->addRow(commandGroup);
    return identity;
}

// The environment variables' rows and "Add variable".
QWidget* MCPServerFormSheet::buildVariablesSection() {
    auto* variables = new SettingsSection(QStringLiteral("Environment variables (optional)"), this);
    variables->setObjectName(QStringLiteral("variablesSection"));
    auto* rowsHolder = new QWidget(variables);
    // appendRowWidget() takes the parent of new rows from this layout, so it must be attached to
    // its holder before the first row is added.
    rowsLayout_ = new QVBoxLayout(rowsHolder);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(px(6));
    variables->addRow(rowsHolder);
    addVariable_ = new QPushButton(QStringLiteral("Add variable"), variables);
    addVariable_->setObjectName(QStringLiteral("addVariableButton"));
    addVariable_->setFlat(true);
    // In a dialog, an auto-default button can be pressed by Enter in a text field; with this off,
    // Enter does not add a variable.
    addVariable_->setAutoDefault(false);
    addVariable_->setFont(styleFont(TextStyle::caption));
    addVariable_->setCursor(Qt::PointingHandCursor);
    QPalette ap = addVariable_->palette();
    ap.setColor(QPalette::ButtonText, color(ColorRole::accent, ap));
    addVariable_->setPalette(ap);
    const int plusSide = QFontMetrics(addVariable_->font()).height();
    addVariable_->setIcon(
        QIcon(pixmap(Symbol::plus, plusSide, color(ColorRole::accent, ap), addVariable_->devicePixelRatioF())));
    addVariable_->setIconSize(QSize(plusSide, plusSide));
    connect(addVariable_, &QPushButton::clicked, this, &MCPServerFormSheet::addRow);
    auto* addRowLine = new QHBoxLayout;
    addRowLine->setContentsMargins(0, 0, 0, 0);
    addRowLine->addWidget(addVariable_);
    addRowLine->addStretch(1);
    variables->addRow(addRowLine);
    return variables;
}

void MCPServerFormSheet::addRow() {
    // The data goes in before the widget, and both go at the end, so the new row has the same
    // index in both lists.
    rows_.append(newEnvRow());
    appendRowWidget(rows_.last());
}

void MCPServerFormSheet::appendRowWidget(const EnvRow& row) {
    auto* line = new QWidget(rowsLayout_->parentWidget());
    line->setObjectName(QStringLiteral("envRow"));
    auto* h = new QHBoxLayout(line);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(px(6));
    const QFont mono = monospacedFont(TextStyle::caption);
    auto* key = new QLineEdit(row.key, line);
    key->setObjectName(QStringLiteral("envKey"));
    key->setPlaceholderText(QStringLiteral("KEY"));
    key->setFont(mono);
    key->setMaximumWidth(px(140));
    h->addWidget(key);
    auto* equals = new QLabel(QStringLiteral("="), line);
    setTextRole(equals, ColorRole::secondaryLabel);
    h->addWidget(equals);
    auto* value = new QLineEdit(row.value, line);
    value->setObjectName(QStringLiteral("envValue"));
    value->setPlaceholderText(QStringLiteral("value"));
    value->setFont(mono);
    h->addWidget(value, 1);
    auto* remove = new QPushButton(line);
    remove->setObjectName(QStringLiteral("removeEnvRow"));
    remove->setFlat(true);
    remove->setAutoDefault(false);
    remove->setCursor(Qt::PointingHandCursor);
    remove->setToolTip(QStringLiteral("Remove variable"));
    const int side = QFontMetrics(mono).height();
    remove->setIcon(QIcon(pixmap(Symbol::minusCircleFill, side, color(ColorRole::red), devicePixelRatioF())));
    remove->setIconSize(QSize(side, side));
    h->addWidget(remove);

    // The handlers keep the row's id, not its index or address, because both can change as rows
    // come and go. With rows A, B, C, removing A moves B from index 1 to 0, and B's fields still
    // find B by its id.
    const QUuid id = row.id;
    auto find = [this, id]() -> EnvRow* {
        for (EnvRow& r : rows_)
            if (r.id == id) return &r;
        // No row has this id any more; the callers then drop the text.
        return nullptr;
    };
    connect(key, &QLineEdit::textChanged, this, [find](const QString& text) {
        if (EnvRow* r = find()) r->key = text;
    });
    connect(value, &QLineEdit::textChanged, this, [find](const QString& text) {
        if (EnvRow* r = find()) r->value = text;
    });
    connect(remove, &QPushButton::clicked, this, [this, id] { removeRow(id); });
    rowsLayout_->addWidget(line);
    rowWidgets_.append(line);
}

void MCPServerFormSheet::removeRow(const QUuid& id) {
    for (int i = 0; i < rows_.size(); ++i) {
        if (rows_.at(i).id != id) continue;
        rows_.removeAt(i);
        // The widget at the same index belongs to the removed row; leaving it in the list would
        // shift every later lookup by one.
        QWidget* w = rowWidgets_.takeAt(i);
        rowsLayout_->removeWidget(w);
        w->hide();
        // The click comes from a button inside this widget, so deletion waits until control is
        // back in the event loop. Hiding it first makes the row vanish at once.
        w->deleteLater();
        return;
    }
}

QWidget* MCPServerFormSheet::rowWidget(int index) const {
    // An index out of range gives null, which the three accessors below pass on to their caller.
    return index >= 0 && index < rowWidgets_.size() ? rowWidgets_.at(index) : nullptr;
}

QLineEdit* MCPServerFormSheet::keyField(int index) const {
    QWidget* w = rowWidget(index);
    // The lookup goes by the object name given in appendRowWidget(); the two names must be changed
    // together.
    return w ? w->findChild<QLineEdit*>(QStringLiteral("envKey")) : nullptr;
}

QLineEdit* MCPServerFormSheet::valueField(int index) const {
    QWidget* w = rowWidget(index);
    return w ? w->findChild<QLineEdit*>(QStringLiteral("envValue")) : nullptr;
}

QPushButton* MCPServerFormSheet::removeRowButton(int index) const {
    QWidget* w = rowWidget(index);
    return w ? w->findChild<QPushButton*>(QStringLiteral("removeEnvRow")) : nullptr;
}

MCPServerConfig MCPServerFormSheet::result() const {
    return serverFormServer(name_->text(), command_->text(), rows_);
}

// Runs on every change of the name or the command. The environment rows play no part in what
// counts as missing, so editing them does not call it.
void MCPServerFormSheet::refresh() { setMissing(serverFormMissing(name_->text(), command_->text())); }

}  // namespace qn::ui
