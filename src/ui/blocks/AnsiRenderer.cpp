/*
 * Parses raw terminal text and fills the widget's own document with the styled result, remembering
 * the visible text so that the next call can tell whether it changed.
 */
#include "ui/blocks/AnsiRenderer.h"

#include "ui/TerminalPalette.h"
#include "ui/blocks/AnsiParser.h"

namespace qn::ui {

AnsiRenderer::AnsiRenderer(QWidget* parent) : QTextEdit(parent) {
    setObjectName(QStringLiteral("ansiRenderer"));
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
}

void AnsiRenderer::setContent(const QString& raw) {
    const ansi::AnsiText parsed = ansi::parse(raw);
    // shown_ starts out empty, so hasContent_ is what lets a first call with empty text through to
    // fill and count the document.
    if (hasContent_ && parsed.text == shown_) return;
    ansi::fillDocument(*document(), parsed, monoFont(TextStyle::body));
    shown_ = parsed.text;
    hasContent_ = true;
    ++replacements_;
}

}  // namespace qn::ui
