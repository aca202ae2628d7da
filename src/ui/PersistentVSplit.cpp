/*
 * Stacks two panes with a draggable handle between them and places all three by hand from a height
 * kept in QSettings. The handle turns pointer travel into calls to dragChanged, which stores a new
 * bottom height and then runs layoutPanes, which reads that height back. A resize runs the same
 * layout without writing anything. During a drag the starting height stays fixed until dragEnded
 * clears it.
 */
#include "ui/PersistentVSplit.h"

#include <QMouseEvent>
#include <QPainter>
#include <QSettings>
#include <cmath>

#include "ui/Theme.h"
#include "ui/VSplitGeometry.h"

namespace qn::ui {

// The strip between the panes: window background with a separator line across its
// middle, the vertical-resize cursor while the pointer is over it.
class SplitHandle : public QWidget {
public:
    explicit SplitHandle(PersistentVSplit* split) : QWidget(split), split_(split) {
        setObjectName(QStringLiteral("splitHandle"));
        setCursor(Qt::SizeVerCursor);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), color(ColorRole::windowBackground, palette()));
        const int y = height() / 2;
        p.fillRect(QRect(0, y, width(), 1), color(ColorRole::separator, palette()));
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) return;
        // Global coordinates, because the handle itself moves during the drag and a local position
        // would shift with it.
        pressY_ = e->globalPosition().y();
        e->accept();
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (!pressY_) return;
        split_->dragChanged(e->globalPosition().y() - *pressY_);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton || !pressY_) return;
        pressY_.reset();
        split_->dragEnded();
    }

private:
    PersistentVSplit* split_;
    std::optional<double> pressY_;
};

PersistentVSplit::PersistentVSplit(QWidget* top, QWidget* bottom, double minTop, double minBottom, QString key,
                                   QWidget* parent)
    : QWidget(parent), top_(top), bottom_(bottom), handle_(new SplitHandle(this)), minTop_(minTop),
      minBottom_(minBottom), key_(std::move(key)) {
    if (top_) top_->setParent(this);
    if (bottom_) bottom_->setParent(this);
    // Reparenting puts the panes above the handle, which was created first, so it is raised again.
    handle_->raise();
}

QWidget* PersistentVSplit::handle() const { return handle_; }

void PersistentVSplit::setTop(QWidget* top) {
    // Passing the current pane again must stop here, or it would be deleted and then used.
    if (top_ == top) return;
    // Out of sight first, while it is whole: what it holds hears it goes (a paste on its
    // way into one of its fields types the keys held for it there).
    if (top_) top_->hide();
    delete top_;
    top_ = top;
    if (top_) {
        top_->setParent(this);
        // setParent hides a widget, so the new pane has to be shown explicitly.
        top_->show();
    }
    layoutPanes();
}

double PersistentVSplit::storedBottomHeight() const {
    bool ok = false;
    const double v = QSettings().value(key_).toDouble(&ok);
    // A missing or non-numeric value clears ok; text such as "nan" parses, so finiteness is
    // checked too.
    return ok && std::isfinite(v) ? v : kDefaultBottom;
}

void PersistentVSplit::dragChanged(double dyPixels) {
    const double stored = storedBottomHeight();
    // dyPixels is the travel since the press, not since the last move: moves of 10 and then 25
    // pixels both apply to this same base, so they don't add up to 35.
    if (!dragBase_) dragBase_ = stored;
    VSplitGeometry g{laidOutHeight_, stored, minTop_, minBottom_, kHandle};
    QSettings().setValue(key_, g.dragged(*dragBase_, points(dyPixels)));
    layoutPanes();
}

void PersistentVSplit::dragEnded() { dragBase_.reset(); }

void PersistentVSplit::resizeEvent(QResizeEvent*) { layoutPanes(); }

void PersistentVSplit::layoutPanes() {
    const double h = points(height());
    laidOutHeight_ = h;
    const VSplitGeometry g{h, storedBottomHeight(), minTop_, minBottom_, kHandle};
    const int topPx = px(g.top());
    const int handlePx = px(kHandle);
    const int bottomPx = px(g.bottom());
    if (top_) top_->setGeometry(0, 0, width(), topPx);
    handle_->setGeometry(0, topPx, width(), handlePx);
    // Starts from the rounded pixel heights above it, so rounding leaves no gap or overlap at the
    // handle.
    if (bottom_) bottom_->setGeometry(0, topPx + handlePx, width(), bottomPx);
}

}  // namespace qn::ui
