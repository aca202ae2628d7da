#include "ui/editor/TitleField.h"

#include <QClipboard>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>

#include "blocks/CardTitle.h"
#include "ui/PasteGuard.h"

namespace qn::ui {

TitleField::TitleField(QWidget* parent) : QLineEdit(parent) {}

QString TitleField::pasteForm(const QString& text) const {
    // Every character stays one: the field's room is taken where the text goes in.
    return oneLineTitle(text, text.size());
}

void TitleField::keyPressEvent(QKeyEvent* event) {
    // A paste key that reaches the field (a text of the program's own, or off X): read as
    // Qt's paste reads it, put in as one line.
    if (isReadOnly() || !event->matches(QKeySequence::Paste)) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    PasteGuard::pasteIntoLineNow(this, QGuiApplication::clipboard()->text(PasteGuard::modeOfPasteKey(event)));
    event->accept();
}

void TitleField::mouseReleaseEvent(QMouseEvent* event) {
    // The middle button's release pastes the selection at the caret its press put there.
    const QClipboard* clipboard = QGuiApplication::clipboard();
    if (isReadOnly() || event->button() != Qt::MiddleButton || !clipboard->supportsSelection()) {
        QLineEdit::mouseReleaseEvent(event);
        return;
    }
    deselect();
    PasteGuard::pasteIntoLineNow(this, clipboard->text(QClipboard::Selection));
    event->accept();
}

void TitleField::dropEvent(QDropEvent* event) {
    const QMimeData* dropped = event->mimeData();
    const QString text = dropped ? dropped->text() : QString();
    if (isReadOnly() || text.isEmpty() || pasteForm(text) == text) {
        QLineEdit::dropEvent(event);
        return;
    }
    // The same drop with the text in one line: the field drops it as it drops any text.
    QMimeData oneLine;
    oneLine.setText(pasteForm(text));
    QDropEvent asOneLine(event->position(), event->possibleActions(), &oneLine, event->buttons(),
                         event->modifiers(), event->type());
    asOneLine.setDropAction(event->dropAction());
    QLineEdit::dropEvent(&asOneLine);
    event->setDropAction(asOneLine.dropAction());
    event->setAccepted(asOneLine.isAccepted());
}

}  // namespace qn::ui
