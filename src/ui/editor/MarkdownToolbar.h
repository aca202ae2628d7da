#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

#include "ui/Popover.h"
#include "ui/blocks/IconPickerView.h"
#include "ui/editor/QNTextView.h"

class QHBoxLayout;
class QToolButton;

namespace qn::ui {

// The formatting bar above the card editor's blocks: bold, italic, strikethrough, three
// headings, inline code, code block, rule, checklist item and link act on the focused
// text view (disabled while none has the focus); "Insert icon" opens the icon picker on
// the text view that had the focus last. Its buttons never take the focus themselves.
class MarkdownToolbar : public QWidget {
    Q_OBJECT
public:
    explicit MarkdownToolbar(QWidget* parent = nullptr);

    bool formattingActive() const { return active_; }
    // The text view focused most recently (none once it is gone).
    QNTextView* lastFocusedTV() const { return lastFocusedTV_; }
    // Opens the icon picker under its button, inserting into lastFocusedTV().
    void openIconPicker();
    // The open picker, or nothing.
    IconPickerView* iconPicker() const { return picker_; }

public Q_SLOTS:
    // The editor's state: whether a text view has the keyboard focus.
    void setFormattingActive(bool active);

private:
    QWidget* buildFormattingGroup(QWidget* bar);
    void addFormatButton(QHBoxLayout* groupRow, QToolButton* b, const std::function<void()>& action);
    void addEmphasisButtons(QHBoxLayout* groupRow);
    void addHeadingButtons(QHBoxLayout* groupRow);
    void addCodeButtons(QHBoxLayout* groupRow);
    QToolButton* button(const QString& help, const QString& label, const QString& name);

    bool active_ = false;
    QWidget* group_;
    QToolButton* iconButton_;
    QPointer<QNTextView> lastFocusedTV_;
    QPointer<Popover> popover_;
    QPointer<IconPickerView> picker_;
};

}  // namespace qn::ui
