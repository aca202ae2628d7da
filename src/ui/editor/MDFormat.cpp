#include "ui/editor/MDFormat.h"

#include <QTextCursor>

#include "ui/editor/QNTextView.h"

namespace qn::ui::MDFormat {

namespace {

void select(QNTextView* view, int start, int length) {
    QTextCursor c = view->textCursor();
    c.setPosition(start);
    c.setPosition(start + length, QTextCursor::KeepAnchor);
    view->setTextCursor(c);
}

// The selected text as the block stores it (paragraph breaks as "\n").
QString selectedText(const QTextCursor& c) {
    QString s = c.selectedText();
    s.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return s;
}

}  // namespace

void wrap(QNTextView* view, const QString& marker) {
    if (!view || marker.isEmpty()) return;
    QTextCursor c = view->textCursor();
    const int start = c.selectionStart();
    const int length = c.selectionEnd() - start;
    if (start > view->document()->characterCount() - 1) return;
    const int m = static_cast<int>(marker.size());
    if (length == 0) {
        c.insertText(marker + marker);
        c.setPosition(start + m);
        view->setTextCursor(c);
        return;
    }
    const QString selected = selectedText(c);
    if (selected.size() >= 2 * marker.size() && selected.startsWith(marker) && selected.endsWith(marker)) {
        const QString inner = selected.mid(m, selected.size() - 2 * m);
        c.insertText(inner);
        select(view, start, static_cast<int>(inner.size()));
        return;
    }
    const QString wrapped = marker + selected + marker;
    c.insertText(wrapped);
    select(view, start, static_cast<int>(wrapped.size()));
}

void link(QNTextView* view) {
    if (!view) return;
    QTextCursor c = view->textCursor();
    const int start = c.selectionStart();
    if (!c.hasSelection()) {
        c.insertText(QStringLiteral("[](url)"));
        c.setPosition(start + 1);
        view->setTextCursor(c);
        return;
    }
    const QString selected = selectedText(c);
    c.insertText(QLatin1Char('[') + selected + QStringLiteral("](url)"));
    select(view, start + static_cast<int>(selected.size()) + 3, 3);
}

void wrap(const QString& marker) { wrap(QNTextView::current(), marker); }
void link() { link(QNTextView::current()); }

}  // namespace qn::ui::MDFormat
