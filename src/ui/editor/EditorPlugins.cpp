/*
 * Fills the editor's factories with the program's own controls. Nothing is built here: each call
 * of a factory makes a new widget and hands it the caller's parent.
 */
#include "ui/editor/EditorPlugins.h"

#include "ui/editor/MarkdownToolbar.h"
#include "ui/capture/AudioCaptureButton.h"
#include "ui/sheets/MapBlockSheet.h"
#include "ui/sheets/URLIngestSheetView.h"

namespace qn::ui {

// One line per control: a new control assigns its factory here.
EditorPlugins EditorPlugins::standard() {
    EditorPlugins p;
    p.markdownToolbar = [](QWidget* parent) { return new MarkdownToolbar(parent); };
    // The card ID arrives with the call, so one set of plugins can serve editors of different
    // cards.
    p.recordButton = [](AppStore& store, const QString& cardID, QWidget* parent) {
        return new AudioCaptureButton(store, cardID, parent);
    };
    p.urlIngestSheet = [](AppStore& store, QWidget* parent) -> QDialog* { return new URLIngestSheetView(store, parent); };
    p.mapSheet = [](AppStore& store, QWidget* parent) -> QDialog* { return new MapBlockSheet(store, parent); };
    return p;
}

}  // namespace qn::ui
