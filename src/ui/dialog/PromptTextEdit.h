#pragma once

#include <QPlainTextEdit>
#include <functional>

namespace qn::ui {

// The prompt field: plain text growing from one to ten lines. Keys go to `keyHandler`
// first; a key it takes is consumed, any other goes on to the field.
class PromptTextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit PromptTextEdit(QWidget* parent = nullptr);

    std::function<bool(QKeyEvent*)> keyHandler;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    static constexpr int maxLines = 10;

Q_SIGNALS:
    void focusChanged(bool focused);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    int heightForLines(int lines) const;
    void fitHeight();
};

}  // namespace qn::ui
