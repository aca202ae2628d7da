#pragma once

#include <QString>
#include <functional>

class QDialog;
class QWidget;

namespace qn {
class AppStore;
}

namespace qn::ui {

// The views other parts of the program put into the shell. Each slot is a factory;
// an empty slot leaves its place empty and hides the control that would show it.
// ViewSlots::standard() (StandardViews.cpp) fills the slots with the program's views;
// tests pass their own.
struct ViewSlots {
    using PaneFactory = std::function<QWidget*(AppStore& store, QWidget* parent)>;
    using CardFactory = std::function<QWidget*(AppStore& store, const QString& cardID, QWidget* parent)>;
    using DialogFactory = std::function<QDialog*(AppStore& store, QWidget* parent)>;
    using WindowFactory = std::function<QWidget*(AppStore& store)>;

    PaneFactory sidebar;        // left column of the main window
    CardFactory cardEditor;     // top pane of the card area, one per selected card
    PaneFactory dialogPane;     // bottom pane of the card area
    PaneFactory spellList;      // content of the "Spells" popover (340 x 420)
    DialogFactory onboarding;   // window-modal first-run flow
    WindowFactory settings;     // content of the settings window
    WindowFactory liveRecording;  // content of the "Live Recording" window

    // The program's own views.
    static ViewSlots standard();
};

}  // namespace qn::ui
