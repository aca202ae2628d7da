#include "ui/ViewSlots.h"

namespace qn::ui {

// One line per view: a new view assigns its slot here.
ViewSlots ViewSlots::standard() {
    ViewSlots slots_;
    return slots_;
}

}  // namespace qn::ui
