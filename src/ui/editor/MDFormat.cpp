/*
 * Edits Markdown source by plain text insertions through a QTextCursor. The commands without a
 * view or cursor pass on QNTextView::current(), and the view versions return on null, call
 * finishPieces() before they read any text or position, then edit and set the view's cursor. For
 * wrap and link the cursor versions do the work; heading and checklist rewrite a whole line, found
 * by lineAt() and exchanged by replaceRange().
 */
#include "ui/editor/MDFormat.h"

#include <QRegularExpression>
#include <QTextCursor>
#include <algorithm>

#include "ui/editor/QNTextView.h"

namespace qn::ui::MDFormat {

namespace {

// The selected text as the block stores it (paragraph breaks as "\n").
QString selectedText(const QTextCursor& c) {
    // Qt returns paragraph breaks in a selection as U+2029. Each is swapped for one character, so
    // lengths and offsets still fit the document.
    QString s = c.selectedText();
    s.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return s;
}

}  // namespace

void wrap(QTextCursor& c, const QString& marker) {
    if (marker.isEmpty()) return;
    const int start = c.selectionStart();
    const int length = c.selectionEnd() - start;
    // characterCount() includes the closing paragraph mark, so the last caret position is one
    // less: 0 in an empty document, whose count is 1.
    if (start > c.document()->characterCount() - 1) return;
    const int m = static_cast<int>(marker.size());
    // insertText() leaves the caret behind the new text with nothing selected, so the selection
    // has to be made again from `start`.
    const auto select = [&c](int from, int size) {
        c.setPosition(from);
        c.setPosition(from + size, QTextCursor::KeepAnchor);
    };
    if (length == 0) {
        c.insertText(marker + marker);
        // With "**" inserted at 5, the four characters fill 5 to 9 and the caret goes to 7.
        c.setPosition(start + m);
        return;
    }
    const QString selected = selectedText(c);
    // The length test keeps one marker from counting as both ends: a selected "*" with marker "*"
    // becomes "***". For "**ab**" with marker "**", mid(2, 2) leaves "ab".
    if (selected.size() >= 2 * marker.size() && selected.startsWith(marker) && selected.endsWith(marker)) {
        const QString inner = selected.mid(m, selected.size() - 2 * m);
        c.insertText(inner);
        select(start, static_cast<int>(inner.size()));
        return;
    }
    const QString wrapped = marker + selected + marker;
    c.insertText(wrapped);
    select(start, static_cast<int>(wrapped.size()));
}

void link(QTextCursor& c) {
    const int start = c.selectionStart();
    if (!c.hasSelection()) {
        c.insertText(QStringLiteral("[](url)"));
        c.setPosition(start + 1);
        return;
    }
    const QString selected = selectedText(c);
    c.insertText(QLatin1Char('[') + selected + QStringLiteral("](url)"));
    // For "abc" selected at 0 the text becomes "[abc](url)"; 3 skips the three bracket characters,
    // so "url" is selected from 6 to 9.
    c.setPosition(start + static_cast<int>(selected.size()) + 3);
    c.setPosition(start + static_cast<int>(selected.size()) + 6, QTextCursor::KeepAnchor);
}

void wrap(QNTextView* view, const QString& marker) {
    if (!view || marker.isEmpty()) return;
    view->finishPieces();  // a command acts on the whole text
    // textCursor() returns a copy: edits through it change the document, but the view's own caret
    // and selection follow only with setTextCursor().
    QTextCursor c = view->textCursor();
    if (c.selectionStart() > view->document()->characterCount() - 1) return;
    wrap(c, marker);
    view->setTextCursor(c);
}

void link(QNTextView* view) {
    if (!view) return;
    view->finishPieces();  // a command acts on the whole text
    QTextCursor c = view->textCursor();
    link(c);
    view->setTextCursor(c);
}

namespace {

// The line around `position` of the view's text: its start and its length including a
// closing "\n".
struct LineRange {
    int start = 0;
    int length = 0;
};
LineRange lineAt(const QString& text, int position) {
    // The search starts before `position`, so a caret on a break belongs to the line that break
    // ends: in "ab\ncd", 2 gives start 0, length 3, and 3 gives start 3, length 2. At 0 the search
    // would start from -1, which Qt takes as the last character.
    const int start = position <= 0 ? 0 : int(text.lastIndexOf(QLatin1Char('\n'), position - 1)) + 1;
    const qsizetype nl = text.indexOf(QLatin1Char('\n'), position);
    const int end = nl < 0 ? int(text.size()) : int(nl) + 1;
    return {start, end - start};
}

// Replaces [start, start + length) of the view's text by `replacement` as one undo step.
void replaceRange(QNTextView* view, int start, int length, const QString& replacement) {
    QTextCursor c = view->textCursor();
    c.beginEditBlock();
    c.setPosition(start);
    c.setPosition(start + length, QTextCursor::KeepAnchor);
    // Inserting over a selection removes it first, so an empty replacement simply deletes the
    // range.
    c.insertText(replacement);
    c.endEditBlock();
    view->setTextCursor(c);
}

}  // namespace

void heading(QNTextView* view, int level) {
    if (!view || level < 1) return;
    view->finishPieces();  // a command acts on the whole text
    const QString text = view->text();
    const int location = view->textCursor().selectionStart();
    if (location > text.size()) return;
    const LineRange range = lineAt(text, std::min(int(text.size()), location));
    QString line = text.mid(range.start, range.length);
    const bool hadBreak = line.endsWith(QLatin1Char('\n'));
    if (hadBreak) line.chop(1);
    const QString prefix = QString(level, QLatin1Char('#')) + QLatin1Char(' ');
    // The space is part of the marker, so a line such as "#tag" counts as having none.
    static const QRegularExpression marker(QStringLiteral("^#{1,6} "));
    const QRegularExpressionMatch m = marker.match(line);
    QString replaced;
    // With level 2, "Title" becomes "## Title", "## Title" becomes "Title" and "# Title" becomes
    // "## Title".
    if (!m.hasMatch()) {
        replaced = prefix + line;
    } else if (m.captured(0) == prefix) {
        replaced = line.mid(m.capturedLength());
    } else {
        replaced = prefix + line.mid(m.capturedLength());
    }
    // range.length still counts the break, so leaving it out here would join the line with the
    // next one.
    if (hadBreak) replaced += QLatin1Char('\n');
    replaceRange(view, range.start, range.length, replaced);
}

void codeFence(QNTextView* view) {
    if (!view) return;
    view->finishPieces();  // a command acts on the whole text
    QTextCursor c = view->textCursor();
    const int start = c.selectionStart();
    if (start > view->document()->characterCount() - 1) return;
    const QString fence = QStringLiteral("```");
    if (!c.hasSelection()) {
        c.insertText(fence + QStringLiteral("\n\n") + fence);
        // Three backticks and a break make four characters, which puts the caret on the blank line
        // between the fences.
        c.setPosition(start + 4);
        view->setTextCursor(c);
        return;
    }
    c.insertText(fence + QLatin1Char('\n') + selectedText(c) + QLatin1Char('\n') + fence);
    view->setTextCursor(c);
}

void checklist(QNTextView* view) {
    if (!view) return;
    view->finishPieces();  // a command acts on the whole text
    const QString text = view->text();
    const int location = view->textCursor().selectionStart();
    if (location > text.size()) return;
    // Steps back from the end of the text: in "ab\n" a caret at 3 becomes 2, so the line "ab" is
    // changed. The inner max() keeps an empty text at 0.
    const int p = std::min(location, std::max(int(text.size()) - 1, 0));
    const LineRange range = lineAt(text, p);
    const QString line = text.mid(range.start, range.length);
    const QString box = QStringLiteral("- [ ] ");
    replaceRange(view, range.start, range.length, line.startsWith(box) ? line.mid(box.size()) : box + line);
}

void horizontalRule(QNTextView* view) {
    if (!view) return;
    view->finishPieces();  // a command acts on the whole text
    QTextCursor c = view->textCursor();
    if (c.selectionStart() > view->document()->characterCount() - 1) return;
    // The blank line above matters: directly under a line of text, Markdown reads "---" as a
    // heading underline.
    c.insertText(QStringLiteral("\n\n---\n\n"));
    view->setTextCursor(c);
}

void heading(int level) { heading(QNTextView::current(), level); }
void codeFence() { codeFence(QNTextView::current()); }
void checklist() { checklist(QNTextView::current()); }
void horizontalRule() { horizontalRule(QNTextView::current()); }

void wrap(const QString& marker) { wrap(QNTextView::current(), marker); }
void link() { link(QNTextView::current()); }

}  // namespace qn::ui::MDFormat
