#pragma once

#include <QTextEdit>

namespace qn::ui {

// Read-only, selectable rich text of terminal output: lines wrap at the view's width,
// no frame, no background. The document is replaced only when the visible text
// changes, so an update that only changes colours keeps the user's selection.
class AnsiRenderer : public QTextEdit {
    Q_OBJECT
public:
    explicit AnsiRenderer(QWidget* parent = nullptr);
    void setContent(const QString& raw);
    // How often the document was replaced (tests).
    int documentReplacements() const { return replacements_; }

private:
    QString shown_;
    bool hasContent_ = false;
    int replacements_ = 0;
};

}  // namespace qn::ui
