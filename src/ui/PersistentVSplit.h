#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

namespace qn::ui {

class SplitHandle;

// Two panes stacked vertically with a 5-point drag handle between them. The bottom
// pane's height is kept in the preferences under `key` (default 260 points) and
// clamped to the area (VSplitGeometry); only drags write it. Not a QSplitter: the
// stored height survives windows too small to show it.
class PersistentVSplit : public QWidget {
    Q_OBJECT
public:
    static constexpr double kDefaultBottom = 260.0;
    static constexpr double kHandle = 5.0;

    PersistentVSplit(QWidget* top, QWidget* bottom, double minTop, double minBottom,
                     QString key = QStringLiteral("dialog_pane_height"), QWidget* parent = nullptr);

    // Replaces the top pane (the old one is hidden, then deleted).
    void setTop(QWidget* top);
    QWidget* top() const { return top_; }
    QWidget* bottom() const { return bottom_; }
    QWidget* handle() const;

    // The stored bottom height in points ("dialog_pane_height", else 260).
    double storedBottomHeight() const;

    // The drag steps, called by the handle; dy in pixels, downwards positive.
    void dragChanged(double dyPixels);
    void dragEnded();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutPanes();

    QPointer<QWidget> top_;
    QPointer<QWidget> bottom_;
    SplitHandle* handle_;
    double minTop_;
    double minBottom_;
    QString key_;
    std::optional<double> dragBase_;
    double laidOutHeight_ = 0;  // in points, at the last layout
};

}  // namespace qn::ui
