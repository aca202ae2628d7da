#pragma once

#include <QString>

namespace qn::ui {

class QNTextView;

// The Markdown formatting commands. They act on QNTextView::current() and do nothing
// while no text view has the focus. Each change is an ordinary edit of the view, so it
// reaches the block's text (and the undo stack) as typing does.
namespace MDFormat {

// Nothing selected: the marker twice with the caret between. A selection that starts and
// ends with the marker (and is at least two markers long): its inside, selected.
// Otherwise marker + selection + marker, all selected.
void wrap(const QString& marker);
// Nothing selected: "[](url)" with the caret between the brackets. Otherwise
// "[" + selection + "](url)" with "url" selected.
void link();

// The same on a given view (tests, toolbars that keep their own target).
void wrap(QNTextView* view, const QString& marker);
void link(QNTextView* view);

}  // namespace MDFormat

}  // namespace qn::ui
