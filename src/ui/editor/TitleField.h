#pragma once

#include <QLineEdit>

#include "ui/TextFieldMenu.h"

namespace qn::ui {

// The card's title field: one line. A text pasted or dropped into it goes in with its line
// breaks and tabs as spaces (oneLineTitle), where it lands and as one undo step, so the
// caret and the keys typed after it are those of a paste of one line. The pastes that
// PasteGuard makes (another program's text, the menu's "Paste") take that form from
// pasteForm(); the paste keys and the middle-click that reach the field, and drops, are
// made here.
class TitleField : public QLineEdit, public HasPasteForm {
public:
    explicit TitleField(QWidget* parent = nullptr);

    QString pasteForm(const QString& text) const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

}  // namespace qn::ui
