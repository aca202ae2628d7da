#include "ui/dialog/PromptTextEdit.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QTextBlock>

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
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &PromptTextEdit::fitHeight);
    fitHeight();
}

int PromptTextEdit::heightForLines(int lines) const {
    const QMargins m = contentsMargins();
    return lines * fontMetrics().lineSpacing() + m.top() + m.bottom() + 2 * int(document()->documentMargin()) + 2;
}

void PromptTextEdit::fitHeight() {
    // Visual lines, counting wrapped ones, between one and ten.
    int lines = 0;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
        lines += std::max(1, b.layout() ? b.layout()->lineCount() : 1);
    const int h = heightForLines(std::clamp(lines, 1, maxLines));
    if (h != height()) {
        setFixedHeight(h);
        updateGeometry();
    }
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
