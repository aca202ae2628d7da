#pragma once

#include <QString>
#include <functional>

class QLineEdit;
class QMenu;
class QPoint;
class QWidget;

namespace qn::ui {

// The context menus of the text fields, as Qt's standard ones have them, with Qt's own
// texts, shortcuts shown, icons, object names and enabled states, each menu a child of its
// field. Qt's enable their "Paste" by asking the clipboard on the window's thread (a line
// field's reads its whole text, a text edit's its list of formats and its text), which an
// owner that is slow or never answers holds for seconds; these ask the clipboard nothing:
// "Paste" is offered whenever the field is editable and runs `paste`.
// (Qt also adds a menu of Unicode control characters where the platform asks for
// right-to-left extensions, which X's and Wayland's do not.)

// A line field's (QLineEdit::createStandardContextMenu): Undo, Redo, Cut, Copy, Paste,
// Delete and Select All (Copy and Select All alone in a read-only field).
QMenu* createLineFieldMenu(QLineEdit* field, std::function<void()> paste);

// A text edit's, QTextEdit or QPlainTextEdit (their createStandardContextMenu), opened at
// `at` (the context menu event's position): Undo, Redo, Cut (editable), Copy (text that
// can be selected), "Copy Link Location" (links that can be followed; enabled on a link
// at `at`), Paste, Delete (editable), Select All (text that can be selected). Nothing when
// the field offers none of them (as Qt).
QMenu* createTextEditMenu(QWidget* field, const QPoint& at, std::function<void()> paste);

// A text field with entries of its own in its context menu: the menu built for it above
// is handed to it before it shows (PasteGuard), to add them after the standard ones.
class ContextMenuEntries {
public:
    virtual void addContextMenuEntries(QMenu* menu) = 0;

protected:
    ~ContextMenuEntries() = default;
};

// A text edit that decides itself whether a paste read aside may still go in when it
// arrives, and says why not (the card text, whose card may have gone meanwhile): the
// guard (PasteGuard) hands the paste to it as it is.
class JudgesItsPastes {
protected:
    ~JudgesItsPastes() = default;
};

// A line field that takes a pasted text in a form of its own (the card's title: on one
// line): every paste into it puts pasteForm(text) where the paste lands, as one undo step,
// so the caret and what follows are those of a paste of that form.
class HasPasteForm {
public:
    virtual QString pasteForm(const QString& text) const = 0;

protected:
    ~HasPasteForm() = default;
};

}  // namespace qn::ui
