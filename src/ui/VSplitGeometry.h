#pragma once

namespace qn::ui {

// The arithmetic of the card area's vertical split, in layout points. The handle is
// not counted in the clamp, so the top pane may end up `handle` below its minimum;
// in an area shorter than minBottom + handle the column is taller than the area.
struct VSplitGeometry {
    double height = 0;     // H, the area's height
    double stored = 260;   // the stored bottom height
    double minTop = 180;
    double minBottom = 120;
    double handle = 5;

    // B = max(minBottom, min(stored, H - minTop))
    double bottom() const;
    // T = max(0, H - B - handle)
    double top() const;
    // The bottom height a drag stores: max(minBottom, min(H - minTop, base - dy)),
    // dy the pointer's vertical travel since the drag began, downwards positive.
    double dragged(double base, double dy) const;
};

}  // namespace qn::ui
