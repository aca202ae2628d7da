#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QGraphicsOpacityEffect;
class QParallelAnimationGroup;

namespace qn::ui {

// The transient message over the top edge of its parent: the text in the subheadline
// style on a rounded panel with a soft shadow, 10 points below the top, centred. A text
// wider than the parent leaves room for wraps onto more lines, so all of it is read. It slides in from the top while fading in, and leaves the same way; a new
// text while shown replaces the old in place.
class ToastView : public QWidget {
    Q_OBJECT
public:
    explicit ToastView(QWidget* parent);

    // Shows `text` (animated when it was hidden) or, with an empty optional, leaves.
    void present(const QString& text);
    void dismiss();
    QString text() const;
    // True from present() until the exit animation has ended.
    bool isPresented() const { return presented_; }
    // Re-centres under the parent's top edge (the parent calls it on resize).
    void place();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Sizes the panel to its text within the parent's width.
    void fit();
    QPoint restingPos() const;
    QPoint hiddenPos() const;
    void animate(bool in);

    QString text_;  // as given; the label shows it fitted to the room
    QLabel* label_;
    QGraphicsOpacityEffect* opacity_;
    QPointer<QParallelAnimationGroup> animation_;
    bool presented_ = false;
};

}  // namespace qn::ui
