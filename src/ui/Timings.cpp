/*
 * Builds the one set of durations on the first call and keeps it.
 */
#include "ui/Timings.h"

namespace qn::ui {

QN_SEAM(Timings) timings() {
    static Timings t;
    return t;
}

}  // namespace qn::ui
