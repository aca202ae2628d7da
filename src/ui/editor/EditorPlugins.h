#pragma once

#include <QString>
#include <functional>

class QDialog;
class QWidget;

namespace qn {
class AppStore;
}

namespace qn::ui {

// The controls other parts of the program put into the card editor. Each is a factory;
// an empty one leaves its control out (the toolbar item that would open it is hidden).
// EditorPlugins::standard() (EditorPlugins.cpp) fills them with the program's own.
struct EditorPlugins {
    // The Markdown formatting bar over the editor. The widget has the slot
    // `setFormattingActive(bool)`, which the editor calls on every focus change of a text block.
    std::function<QWidget*(QWidget* parent)> markdownToolbar;
    // The record control, the last item of the window toolbar while the editor shows.
    std::function<QWidget*(AppStore& store, const QString& cardID, QWidget* parent)> recordButton;
    // The "Ingest URL" and "Add Map" sheets: the editor opens them window-modal and
    // deletes them when they close.
    std::function<QDialog*(AppStore& store, QWidget* parent)> urlIngestSheet;
    std::function<QDialog*(AppStore& store, QWidget* parent)> mapSheet;

    static EditorPlugins standard();
};

}  // namespace qn::ui
