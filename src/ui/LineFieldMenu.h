#pragma once

#include <functional>

class QLineEdit;
class QMenu;

namespace qn::ui {

// The context menu of a line field, as Qt's standard one (QLineEdit's
// createStandardContextMenu) has it: Undo, Redo, Cut, Copy, Paste, Delete and Select All
// (Copy and Select All alone in a read-only field), with Qt's own texts, shortcuts shown,
// icons and enabled states, the menu a child of the field. Qt's enables its "Paste" by
// reading the clipboard's whole text on the window's thread, which an owner that is slow
// or never answers holds for seconds; this one asks the clipboard nothing: its "Paste" is
// enabled whenever the field is editable and runs `paste`.
// (Qt also adds a menu of Unicode control characters where the platform asks for
// right-to-left extensions, which X's and Wayland's do not.)
QMenu* createLineFieldMenu(QLineEdit* field, std::function<void()> paste);

}  // namespace qn::ui
