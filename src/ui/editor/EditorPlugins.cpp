#include "ui/editor/EditorPlugins.h"

namespace qn::ui {

// One line per control: a new control assigns its factory here.
EditorPlugins EditorPlugins::standard() {
    EditorPlugins p;
    return p;
}

}  // namespace qn::ui
