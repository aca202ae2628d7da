#include "ui/editor/EditorPlugins.h"

#include "ui/editor/MarkdownToolbar.h"

namespace qn::ui {

// One line per control: a new control assigns its factory here.
EditorPlugins EditorPlugins::standard() {
    EditorPlugins p;
    p.markdownToolbar = [](QWidget* parent) { return new MarkdownToolbar(parent); };
    return p;
}

}  // namespace qn::ui
