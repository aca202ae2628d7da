#pragma once

#include <QString>
#include <QTextCursor>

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

// Sets, changes or removes a heading marker ("#" x level and a space) on the line of the
// selection's start: the same level is removed, another level is replaced. The line's
// break stays as it was.
void heading(int level);
// Nothing selected: an empty fenced code block with the caret on its middle line.
// Otherwise the selection between a fence line above and one below.
void codeFence();
// Puts "- [ ] " in front of the line of the selection's start (the last character's line
// at the end of the text), or takes it away when the line starts with it.
void checklist();
// Replaces the selection (or inserts at the caret) with a horizontal rule on its own
// paragraph: "\n\n---\n\n".
void horizontalRule();

void heading(QNTextView* view, int level);
void codeFence(QNTextView* view);
void checklist(QNTextView* view);
void horizontalRule(QNTextView* view);

// The same on a given view (tests, toolbars that keep their own target).
void wrap(QNTextView* view, const QString& marker);
void link(QNTextView* view);
// The same on a text of any editor through `cursor` (the caret and selection), left where
// the view's would be.
void wrap(QTextCursor& cursor, const QString& marker);
void link(QTextCursor& cursor);

}  // namespace MDFormat

}  // namespace qn::ui
