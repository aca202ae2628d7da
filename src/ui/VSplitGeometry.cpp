/*
 * Works out the pane heights afresh on each call, storing nothing.
 */
#include "ui/VSplitGeometry.h"

#include <algorithm>

namespace qn::ui {

// The minimum wins: height 250 gives 120, not 70.
double VSplitGeometry::bottom() const { return std::max(minBottom, std::min(stored, height - minTop)); }

double VSplitGeometry::top() const { return std::max(0.0, height - bottom() - handle); }

double VSplitGeometry::dragged(double base, double dy) const {
    return std::max(minBottom, std::min(height - minTop, base - dy));
}

}  // namespace qn::ui
