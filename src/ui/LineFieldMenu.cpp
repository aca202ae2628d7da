/*
 * Builds a line field's context menu from what the field reports at that moment: its read-only
 * flag, selection, echo mode and undo history decide which entries exist and which are enabled.
 * One helper makes each entry and another works out the key text beside it; the field is the
 * receiver of every connection, so none outlives it. The states are read once and not refreshed,
 * so a menu fits one showing.
 */
#include "ui/LineFieldMenu.h"

#include <QAction>
#include <QCoreApplication>
#include <QIcon>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QShortcut>

namespace qn::ui {

namespace {

// The keys shown beside an action, as Qt's menu shows them: none when the application
// hides shortcuts in context menus, or when an enabled action or shortcut of the field's
// window takes the same keys (the field would not get them).
QString shownKeys(const QLineEdit* field, QKeySequence::StandardKey standard) {
    if (QCoreApplication::testAttribute(Qt::AA_DontShowShortcutsInContextMenus)) return QString();
    const QKeySequence keys(standard);
    if (keys.isEmpty()) return QString();
    const QWidget* window = field->window();
    // The search covers all descendants of the window, not just the field's neighbours. Only an
    // equal sequence counts: a two-step shortcut that merely begins with Ctrl+C does not hide the
    // keys of Copy.
    for (const QAction* action : window->findChildren<QAction*>()) {
        if (action->isEnabled() && action->shortcuts().contains(keys)) return QString();
    }
    for (const QShortcut* shortcut : window->findChildren<QShortcut*>()) {
        if (shortcut->isEnabled() && shortcut->keys().contains(keys)) return QString();
    }
    // QMenu draws what follows a tab in the shortcut column. The action itself gets no shortcut,
    // so it cannot compete with the field's own handling of the key.
    return QLatin1Char('\t') + keys.toString(QKeySequence::NativeText);
}

QAction* addAction(QMenu* menu, const QString& text, const QString& icon, bool enabled) {
    QAction* action = menu->addAction(text);
    action->setEnabled(enabled);
    // Without a matching theme icon the entry stays text only.
    if (const QIcon themed = QIcon::fromTheme(icon); !themed.isNull()) action->setIcon(themed);
    return action;
}

}  // namespace

QMenu* createLineFieldMenu(QLineEdit* field, std::function<void()> paste) {
    auto* menu = new QMenu(field);
    menu->setObjectName(QStringLiteral("qt_edit_menu"));
    const bool editable = !field->isReadOnly();
    const bool selected = field->hasSelectedText();
    const bool shown = field->echoMode() == QLineEdit::Normal;  // a password's text is not copied
    if (editable) {
        QObject::connect(addAction(menu, QLineEdit::tr("&Undo") + shownKeys(field, QKeySequence::Undo),
                                   QStringLiteral("edit-undo"), field->isUndoAvailable()),
                         &QAction::triggered, field, &QLineEdit::undo);
        QObject::connect(addAction(menu, QLineEdit::tr("&Redo") + shownKeys(field, QKeySequence::Redo),
                                   QStringLiteral("edit-redo"), field->isRedoAvailable()),
                         &QAction::triggered, field, &QLineEdit::redo);
        menu->addSeparator();
        QObject::connect(addAction(menu, QLineEdit::tr("Cu&t") + shownKeys(field, QKeySequence::Cut),
                                   QStringLiteral("edit-cut"), selected && shown),
                         &QAction::triggered, field, &QLineEdit::cut);
    }
    QObject::connect(addAction(menu, QLineEdit::tr("&Copy") + shownKeys(field, QKeySequence::Copy),
                               QStringLiteral("edit-copy"), selected && shown),
                     &QAction::triggered, field, &QLineEdit::copy);
    if (editable) {
        QObject::connect(addAction(menu, QLineEdit::tr("&Paste") + shownKeys(field, QKeySequence::Paste),
                                   QStringLiteral("edit-paste"), true),
                         &QAction::triggered, field, std::move(paste));
        // The selection is checked again when triggered because del() without one removes the
        // character after the cursor.
        QObject::connect(addAction(menu, QLineEdit::tr("Delete"), QStringLiteral("edit-delete"),
                                   !field->text().isEmpty() && selected),
                         &QAction::triggered, field, [field] {
                             // Only what is selected (the selection may have gone since).
                             if (field->hasSelectedText()) field->del();
                         });
    }
    menu->addSeparator();
    // With "abc", start 0 and length 3 mean everything is selected, which disables Select All;
    // without a selection the start is -1.
    const bool allSelected = !field->text().isEmpty() && field->selectionStart() == 0 &&
                             field->selectionLength() == field->text().size();
    QObject::connect(addAction(menu, QLineEdit::tr("Select All") + shownKeys(field, QKeySequence::SelectAll),
                               QStringLiteral("edit-select-all"), !field->text().isEmpty() && !allSelected),
                     &QAction::triggered, field, &QLineEdit::selectAll);
    return menu;
}

}  // namespace qn::ui
