#include "ui/editor/EditorPlugins.h"

#include "ui/editor/MarkdownToolbar.h"
#include "ui/capture/AudioCaptureButton.h"

namespace qn::ui {

// One line per control: a new control assigns its factory here.
EditorPlugins EditorPlugins::standard() {
    EditorPlugins p;
    p.markdownToolbar = [](QWidget* parent) { return new MarkdownToolbar(parent); };
    p.recordButton = [](AppStore& store, const QString& cardID, QWidget* parent) {
        return new AudioCaptureButton(store, cardID, parent);
    };
    return p;
}

}  // namespace qn::ui
