#include "ui/Timings.h"

namespace qn::ui {

Timings& timings() {
    static Timings t;
    return t;
}

}  // namespace qn::ui
