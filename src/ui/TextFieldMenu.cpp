/*
 * Builds the context menus of line fields and text edits, each action connected to the field's own
 * slot and paste to the caller's function. Enabled states are read once, while the menu is built,
 * so a menu is meant for one showing. createLineFieldMenu() works on QLineEdit directly;
 * createTextEditMenu() goes through TextEditParts, which hides the difference between the two text
 * edit classes. Both get their shortcut texts from shownKeys() and their actions from addAction().
 * The menu is a child of the field, and nothing here deletes it earlier.
 */
#include "ui/TextFieldMenu.h"

#include <QAction>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QTextEdit>

namespace qn::ui {

namespace {

// The keys shown beside an action, as Qt's menu shows them: none when the application
// hides shortcuts in context menus, or when an enabled action or shortcut of the field's
// window takes the same keys (the field would not get them).
QString shownKeys(const QWidget* field, QKeySequence::StandardKey standard) {
    if (QCoreApplication::testAttribute(Qt::AA_DontShowShortcutsInContextMenus)) return QString();
    // Built from a standard key, this holds only the platform's first binding for it, so the
    // searches below compare that one alone.
    const QKeySequence keys(standard);
    // Some platforms bind no keys to a standard action.
    if (keys.isEmpty()) return QString();
    const QWidget* window = field->window();
    // The search goes through the whole window, since a shortcut anywhere in it can take the keys
    // before the field sees them.
    for (const QAction* action : window->findChildren<QAction*>()) {
        if (action->isEnabled() && action->shortcuts().contains(keys)) return QString();
    }
    for (const QShortcut* shortcut : window->findChildren<QShortcut*>()) {
        if (shortcut->isEnabled() && shortcut->keys().contains(keys)) return QString();
    }
    // QMenu draws what follows a tab in the shortcut column. The text is for display only: no
    // shortcut is set on the action, so the field keeps handling the keys itself.
    return QLatin1Char('\t') + keys.toString(QKeySequence::NativeText);
}

QAction* addAction(QMenu* menu, const QString& text, const QString& icon, bool enabled) {
    QAction* action = menu->addAction(text);
    action->setEnabled(enabled);
    // A theme without the icon leaves the action with its text alone.
    if (const QIcon themed = QIcon::fromTheme(icon); !themed.isNull()) action->setIcon(themed);
    return action;
}

// A text edit's standard action: Qt's text (translated as Qt's own), its shortcut shown,
// its object name and icon (the icon of the same name but for Select All's).
QAction* addTextEditAction(QMenu* menu, QWidget* field, const char* text, QKeySequence::StandardKey keys,
                           const QString& name, bool enabled) {
    // The context must be the name Qt uses for these texts, or its translations are not found.
    QString shown = QCoreApplication::translate("QWidgetTextControl", text);
    if (keys != QKeySequence::UnknownKey) shown += shownKeys(field, keys);
    // The object name and the theme icon differ for this one action; for the others one string
    // serves as both.
    const bool all = name == QLatin1String("select-all");
    QAction* action = addAction(menu, shown, all ? QStringLiteral("edit-select-all") : name, enabled);
    action->setObjectName(name);
    return action;
}

// The parts of QTextEdit and QPlainTextEdit (no common base) a menu acts on.
struct TextEditParts {
    // At most one of the two is set. The methods below use `plain` whenever `edit` is null, so one
    // of them must be non-null before any is called; createTextEditMenu() checks that first.
    QTextEdit* edit = nullptr;
    QPlainTextEdit* plain = nullptr;

    Qt::TextInteractionFlags flags() const { return edit ? edit->textInteractionFlags() : plain->textInteractionFlags(); }
    QTextDocument* document() const { return edit ? edit->document() : plain->document(); }
    QTextCursor cursor() const { return edit ? edit->textCursor() : plain->textCursor(); }
    void setCursor(const QTextCursor& cursor) const {
        if (edit) edit->setTextCursor(cursor);
        else plain->setTextCursor(cursor);
    }
};

}  // namespace

QMenu* createLineFieldMenu(QLineEdit* field, std::function<void()> paste) {
    // The field must not be null. It is also the receiver of each connection below, so no action
    // runs once the field is gone.
    auto* menu = new QMenu(field);
    menu->setObjectName(QStringLiteral("qt_edit_menu"));
    // Read-only leaves out the changing actions altogether, while a missing selection or empty
    // history only disables them.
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
        // Enabled without a look at the clipboard, so `paste` has to cope with finding nothing to
        // insert. It is moved away here, its only use.
        QObject::connect(addAction(menu, QLineEdit::tr("&Paste") + shownKeys(field, QKeySequence::Paste),
                                   QStringLiteral("edit-paste"), true),
                         &QAction::triggered, field, std::move(paste));
        // No keys are shown for Delete, so shownKeys() is not asked.
        QObject::connect(addAction(menu, QLineEdit::tr("Delete"), QStringLiteral("edit-delete"),
                                   !field->text().isEmpty() && selected),
                         &QAction::triggered, field, [field] {
                             // Only what is selected (the selection may have gone since).
                             if (field->hasSelectedText()) field->del();
                         });
    }
    menu->addSeparator();
    // Select All is off when it would change nothing: with "abcd", a selection from 0 of length 4
    // disables it, one of length 3 does not. Without a selection selectionStart() is -1, and the
    // empty text is ruled out separately.
    const bool allSelected = !field->text().isEmpty() && field->selectionStart() == 0 &&
                             field->selectionLength() == field->text().size();
    QObject::connect(addAction(menu, QLineEdit::tr("Select All") + shownKeys(field, QKeySequence::SelectAll),
                               QStringLiteral("edit-select-all"), !field->text().isEmpty() && !allSelected),
                     &QAction::triggered, field, &QLineEdit::selectAll);
    return menu;
}

QMenu* createTextEditMenu(QWidget* field, const QPoint& at, std::function<void()> paste) {
    // A field of another class gives two null pointers, and a null field does too; both end in the
    // return below.
    const TextEditParts parts{qobject_cast<QTextEdit*>(field), qobject_cast<QPlainTextEdit*>(field)};
    if (!parts.edit && !parts.plain) return nullptr;
    const Qt::TextInteractionFlags flags = parts.flags();
    const bool editable = flags & Qt::TextEditable;
    // Editable text counts as selectable even when neither selection flag is set.
    const bool selectable =
        flags & (Qt::TextEditable | Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    // Decides only whether the link entry appears; whether it is enabled depends on a link being
    // at the point.
    const bool links = flags & (Qt::LinksAccessibleByKeyboard | Qt::LinksAccessibleByMouse);
    // (A plain text edit's layout finds no link at a point.)
    const QString link = parts.edit && !at.isNull() ? parts.edit->anchorAt(at) : QString();
    // Without selectable text a menu is worth showing only on a link. Callers have to expect null
    // here as well as for a field that is no text edit.
    if (link.isEmpty() && !selectable) return nullptr;

    QTextDocument* document = parts.document();
    const bool selected = parts.cursor().hasSelection();
    auto* menu = new QMenu(field);
    if (editable) {
        // The lambdas copy `parts`, which is just two pointers, because the local is gone by the
        // time an action is triggered.
        QObject::connect(addTextEditAction(menu, field, "&Undo", QKeySequence::Undo, QStringLiteral("edit-undo"),
                                           document->isUndoAvailable()),
                         &QAction::triggered, field, [parts] { parts.edit ? parts.edit->undo() : parts.plain->undo(); });
        QObject::connect(addTextEditAction(menu, field, "&Redo", QKeySequence::Redo, QStringLiteral("edit-redo"),
                                           document->isRedoAvailable()),
                         &QAction::triggered, field, [parts] { parts.edit ? parts.edit->redo() : parts.plain->redo(); });
        menu->addSeparator();
        QObject::connect(
            addTextEditAction(menu, field, "Cu&t", QKeySequence::Cut, QStringLiteral("edit-cut"), selected),
            &QAction::triggered, field, [parts] { parts.edit ? parts.edit->cut() : parts.plain->cut(); });
    }
    if (selectable) {
        QObject::connect(
            addTextEditAction(menu, field, "&Copy", QKeySequence::Copy, QStringLiteral("edit-copy"), selected),
            &QAction::triggered, field, [parts] { parts.edit ? parts.edit->copy() : parts.plain->copy(); });
    }
    if (links) {
        QAction* copyLink = menu->addAction(QCoreApplication::translate("QWidgetTextControl", "Copy &Link Location"));
        // The entry stays in place off a link, only disabled. The address found when the menu was
        // built is the one copied, wherever the pointer is later.
        copyLink->setEnabled(!link.isEmpty());
        copyLink->setObjectName(QStringLiteral("link-copy"));
        // Sets the clipboard (asks no other program anything).
        QObject::connect(copyLink, &QAction::triggered, field, [link] { QGuiApplication::clipboard()->setText(link); });
    }
    if (editable) {
        QObject::connect(
            addTextEditAction(menu, field, "&Paste", QKeySequence::Paste, QStringLiteral("edit-paste"), true),
            &QAction::triggered, field, std::move(paste));
        // UnknownKey tells addTextEditAction() to add no shortcut text.
        QObject::connect(addTextEditAction(menu, field, "Delete", QKeySequence::UnknownKey,
                                           QStringLiteral("edit-delete"), selected),
                         &QAction::triggered, field, [parts] {
                             // Only what is selected (the selection may have gone since).
                             QTextCursor cursor = parts.cursor();
                             if (!cursor.hasSelection()) return;
                             cursor.removeSelectedText();
                             // textCursor() returns a copy, so the edit's own cursor is set to
                             // where the removal left this one.
                             parts.setCursor(cursor);
                         });
    }
    if (selectable) {
        menu->addSeparator();
        // Enabled whenever there is text, even if all of it is selected already, unlike in a line
        // field.
        QObject::connect(addTextEditAction(menu, field, "Select All", QKeySequence::SelectAll,
                                           QStringLiteral("select-all"), !document->isEmpty()),
                         &QAction::triggered, field,
                         [parts] { parts.edit ? parts.edit->selectAll() : parts.plain->selectAll(); });
    }
    return menu;
}

}  // namespace qn::ui
