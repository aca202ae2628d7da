#include "ui/DialogPaneView.h"
#include "ui/ViewSlots.h"

namespace qn::ui {

// One line per view: a new view assigns its slot here.
ViewSlots ViewSlots::standard() {
    ViewSlots slots_;
    slots_.dialogPane = [](AppStore& store, QWidget* parent) { return new DialogPaneView(store, parent); };
    return slots_;
}

}  // namespace qn::ui
