#pragma once

#include <QFrame>

namespace qn::ui {

// A panel that floats under a control and closes when the user clicks outside it or
// presses Escape. Holds one content widget at the content's fixed size.
class Popover : public QFrame {
    Q_OBJECT
public:
    Popover(QWidget* content, QWidget* parent);
    // Shows the popover under `anchor`, kept on the anchor's screen.
    void popUp(QWidget* anchor);
    QWidget* content() const { return content_; }

Q_SIGNALS:
    void closed();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* content_;
};

}  // namespace qn::ui
