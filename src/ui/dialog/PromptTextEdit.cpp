#include "ui/dialog/PromptTextEdit.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <algorithm>

#include "ui/Timings.h"

namespace qn::ui {

PromptTextEdit::PromptTextEdit(QWidget* parent) : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("promptInput"));
    setFrameShape(QFrame::NoFrame);
    // Tab reaches keyPressEvent, where the pane may take it; otherwise it moves the focus.
    setTabChangesFocus(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document()->setDocumentMargin(0);
    connect(this, &QPlainTextEdit::textChanged, this, &PromptTextEdit::fitHeight);
    // The layout reports a new size while it lays a block out: the height follows once it
    // is done (resized from within, the field would lay the whole text out again inside).
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &PromptTextEdit::fitHeight, Qt::QueuedConnection);
    fitHeight();
}

int PromptTextEdit::heightForLines(int lines) const {
    const QMargins m = contentsMargins();
    return lines * fontMetrics().lineSpacing() + m.top() + m.bottom() + 2 * int(document()->documentMargin()) + 2;
}

void PromptTextEdit::fitHeight() {
    // Visual lines, counting wrapped ones, between one and ten: the blocks are counted
    // only until there are ten lines (the document's size changes as each block of a long
    // text is laid out).
    int lines = 0;
    for (QTextBlock b = document()->begin(); b.isValid() && lines < maxLines; b = b.next())
        lines += std::max(1, b.layout() ? b.layout()->lineCount() : 1);
    const int h = heightForLines(std::clamp(lines, 1, maxLines));
    if (h != height()) {
        setFixedHeight(h);
        updateGeometry();
    }
}

void PromptTextEdit::insertFromMimeData(const QMimeData* source) {
    if (source && !wrapsAnywhere()) {
        // What Qt inserts: the Markdown an owner offers first, else the text.
        const QStringList formats = source->formats();
        const QString text = !formats.isEmpty() && formats.first() == QLatin1String("text/markdown")
                                 ? QString::fromUtf8(source->data(formats.first()))
                                 : source->text();
        const QTextCursor at = textCursor();
        // Wrapping anywhere before the text goes in: it is laid out once, in that mode.
        if (longwords::longestRunWith(*document(), text, at.selectionStart(), at.selectionEnd()) > longestWord)
            setWordWrapMode(QTextOption::WrapAnywhere);
    }
    QPlainTextEdit::insertFromMimeData(source);
}

void PromptTextEdit::setPrompt(const QString& text) {
    const QTextOption::WrapMode mode = longwords::wrapModeFor(text);
    if (mode != wordWrapMode()) {
        // Neither text is laid out in the other mode: the one held may hold a long word.
        clear();
        setWordWrapMode(mode);
    }
    setPlainText(text);
    QTextCursor c = textCursor();
    c.movePosition(QTextCursor::End);
    setTextCursor(c);
}

QSize PromptTextEdit::sizeHint() const { return {QPlainTextEdit::sizeHint().width(), height()}; }
QSize PromptTextEdit::minimumSizeHint() const { return {0, heightForLines(1)}; }

void PromptTextEdit::keyPressEvent(QKeyEvent* event) {
    if (keyHandler && keyHandler(event)) {
        event->accept();
        return;
    }
    // Tab never types a tab character: it moves the focus.
    if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) {
        event->ignore();
        QWidget::focusNextPrevChild(event->key() == Qt::Key_Tab);
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void PromptTextEdit::playHeldKey(QEvent* key, QObject* owner, bool pasteDropped) {
    std::optional<PlayedKey> outer = std::exchange(played_, PlayedKey{owner, pasteDropped});
    QPointer<PromptTextEdit> self(this);
    QCoreApplication::sendEvent(this, key);
    if (self) played_ = std::move(outer);
}

void PromptTextEdit::pasteAskedFor(bool refused) {
    if (refused)
        pasteRefused_.start();
    else
        pasteRefused_.invalidate();
}

bool PromptTextEdit::pasteRefusedJustNow() const {
    return pasteRefused_.isValid() && pasteRefused_.elapsed() < timings().refusedPasteMs;
}

void PromptTextEdit::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    Q_EMIT focusChanged(true);
}

void PromptTextEdit::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    Q_EMIT focusChanged(false);
}

}  // namespace qn::ui
