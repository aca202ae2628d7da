#pragma once

#include <QFrame>
#include <functional>

namespace qn::ui {

// A panel that floats under a control and closes when the user clicks outside it or
// presses Escape. Holds one content widget at the content's fixed size.
//
// By default it is a Qt::Popup, which closes as soon as another window takes the focus.
// Content that opens windows of its own (a form over a list) uses Kind::toolWindow: a
// frameless tool window that closes on a click outside it only while `keepOpen` says
// no (by default: while no modal window is up).
class Popover : public QFrame {
    Q_OBJECT
public:
    enum class Kind { popup, toolWindow };

    Popover(QWidget* content, QWidget* parent, Kind kind = Kind::popup);
    ~Popover() override;
    // Shows the popover under `anchor`, kept on the anchor's screen.
    void popUp(QWidget* anchor);
    QWidget* content() const { return content_; }
    Kind kind() const { return kind_; }
    // Asked on each outside click of a tool-window popover: true keeps it open.
    void setKeepOpen(std::function<bool()> keepOpen) { keepOpen_ = std::move(keepOpen); }

Q_SIGNALS:
    void closed();

protected:
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* content_;
    Kind kind_;
    std::function<bool()> keepOpen_;
};

}  // namespace qn::ui
