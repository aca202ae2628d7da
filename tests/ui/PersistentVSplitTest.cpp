#include <gtest/gtest.h>

#include <QSettings>
#include <QTest>

#include "support/WidgetTestSupport.h"
#include "ui/PersistentVSplit.h"
#include "ui/VSplitGeometry.h"

namespace qn::ui {
namespace {

TEST(VSplitGeometry, ClampsTheBottomPaneToTheArea) {
    struct Case {
        double height, stored, bottom, top;
    };
    // minTop 180, minBottom 120, handle 5.
    const std::vector<Case> cases{
        {800, 260, 260, 535},  // room for the stored height
        {440, 260, 260, 175},  // just enough for 260
        {400, 260, 220, 175},  // the handle is not in the clamp: top ends 5 below its minimum
        {200, 260, 120, 75},   // the bottom keeps its minimum
        {125, 260, 120, 0},    // top pane gone, handle exactly fits
        {100, 260, 120, 0},    // shorter than the minimum: the column overflows the area
        {800, 700, 620, 175},  // stored larger than the area allows is shown clamped
        {800, 50, 120, 675},   // stored below the minimum
    };
    for (const Case& c : cases) {
        const VSplitGeometry g{c.height, c.stored, 180, 120, 5};
        EXPECT_DOUBLE_EQ(g.bottom(), c.bottom) << "H=" << c.height << " stored=" << c.stored;
        EXPECT_DOUBLE_EQ(g.top(), c.top) << "H=" << c.height << " stored=" << c.stored;
    }
}

TEST(VSplitGeometry, DragsMoveTheBottomEdgeWithThePointerWithinTheClamp) {
    const VSplitGeometry g{800, 260, 180, 120, 5};
    EXPECT_DOUBLE_EQ(g.dragged(260, -40), 300);   // 40 up
    EXPECT_DOUBLE_EQ(g.dragged(260, -600), 620);  // 600 up: H - minTop
    EXPECT_DOUBLE_EQ(g.dragged(260, 500), 120);   // 500 down: minBottom
    EXPECT_DOUBLE_EQ(g.dragged(260, 0), 260);
}

class PersistentVSplitTest : public ::testing::Test {
protected:
    void SetUp() override { QSettings().clear(); }
    void TearDown() override { QSettings().clear(); }

    std::unique_ptr<PersistentVSplit> make(int height) {
        auto split = std::make_unique<PersistentVSplit>(new QWidget, new QWidget, 180, 120);
        split->resize(600, height);
        test::showAndExpose(split.get());
        return split;
    }

    static int stored() { return QSettings().value("dialog_pane_height").toInt(); }

    // Drags the handle by `dy` pixels in `steps` moves. The pointer's screen position
    // moves by dy whatever the handle does under it.
    static void drag(PersistentVSplit& split, int dy, int steps = 4) {
        QWidget* handle = split.handle();
        const QPointF local(handle->width() / 2.0, handle->height() / 2.0);
        const QPointF global = handle->mapToGlobal(local);
        auto send = [&](QEvent::Type type, double offset, Qt::MouseButton button, Qt::MouseButtons buttons) {
            QMouseEvent e(type, local, global + QPointF(0, offset), button, buttons, {});
            QApplication::sendEvent(handle, &e);
        };
        send(QEvent::MouseButtonPress, 0, Qt::LeftButton, Qt::LeftButton);
        for (int i = 1; i <= steps; ++i) send(QEvent::MouseMove, double(dy) * i / steps, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, dy, Qt::LeftButton, Qt::NoButton);
    }
};

TEST_F(PersistentVSplitTest, LaysOutThePanesAroundAFivePointHandle) {
    struct Case {
        int height, top, bottom;
    };
    for (const Case& c : std::vector<Case>{{800, 535, 260}, {400, 175, 220}, {200, 75, 120}, {125, 0, 120}}) {
        auto split = make(c.height);
        EXPECT_EQ(split->top()->height(), c.top) << c.height;
        EXPECT_EQ(split->handle()->geometry(), QRect(0, c.top, 600, 5)) << c.height;
        EXPECT_EQ(split->bottom()->geometry(), QRect(0, c.top + 5, 600, c.bottom)) << c.height;
        EXPECT_EQ(split->handle()->cursor().shape(), Qt::SizeVerCursor);
    }
    EXPECT_FALSE(QSettings().contains("dialog_pane_height")) << "laying out never writes the height";
}

TEST_F(PersistentVSplitTest, DraggingStoresTheClampedHeightAsTheDragGoes) {
    auto split = make(800);
    drag(*split, -40);
    EXPECT_EQ(stored(), 300);
    EXPECT_EQ(split->bottom()->height(), 300);
    drag(*split, -600);
    EXPECT_EQ(stored(), 620);
    drag(*split, 900);
    EXPECT_EQ(stored(), 120);
    EXPECT_EQ(split->top()->height(), 675);
}

TEST_F(PersistentVSplitTest, AStoredHeightTooLargeForTheAreaIsKeptUntilADrag) {
    QSettings().setValue("dialog_pane_height", 500.0);
    auto split = make(400);
    EXPECT_EQ(split->bottom()->height(), 220);
    split->resize(600, 800);
    EXPECT_EQ(split->bottom()->height(), 500) << "the stored height comes back when the area grows";

    split->resize(600, 400);
    // A drag starts from the stored value, not from the height shown; its first change
    // already stores the clamped value.
    drag(*split, -10, 1);
    EXPECT_EQ(stored(), 220);
}

TEST_F(PersistentVSplitTest, AnotherSplitReadsTheStoredHeight) {
    {
        auto first = make(800);
        drag(*first, -100);
    }
    auto second = make(800);
    EXPECT_EQ(second->bottom()->height(), 360);
}

}  // namespace
}  // namespace qn::ui
