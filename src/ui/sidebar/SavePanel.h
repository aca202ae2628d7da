#pragma once

#include <QString>
#include <functional>

#include "core/TestSeams.h"

class QWidget;

namespace qn::ui::sidebar {

// What a save panel asks for: its message, the proposed name and whether it offers only
// HTML files.
struct SavePanelRequest {
    QString message;
    QString suggestedName;
    bool htmlOnly = false;
};

// Asks where to save; the chosen path, or the empty text when cancelled. Tests put a
// function here that answers at once.
using SavePanel = std::function<QString(QWidget* parent, const SavePanelRequest& request)>;
QN_SEAM(SavePanel) savePanel();

// The program's panel: a modal file dialog that allows new folders.
QString runFileDialog(QWidget* parent, const SavePanelRequest& request);

}  // namespace qn::ui::sidebar
