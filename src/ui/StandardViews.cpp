/*
 * Fills the table of factories through which the rest of the program creates its views, so that
 * the concrete view classes are named in one place. Each entry is a lambda that builds its view
 * when called, so no view exists yet when standard() returns. Two factories are not part of the
 * table: they are set through static functions of the classes that use them.
 */
#include "ui/dialog/DialogPaneView.h"
#include "ui/ViewSlots.h"
#include "ui/editor/CardEditorView.h"
#include "ui/onboarding/OnboardingView.h"
#include "ui/sidebar/SidebarView.h"
#include "ui/spells/SpellEditorSheet.h"
#include "ui/spells/SpellListView.h"
#include "ui/capture/LiveRecordingWindowView.h"
#include "ui/catalog/GoogleWorkspaceWizardSheet.h"
#include "ui/catalog/MCPServersSettingsTab.h"
#include "ui/settings/SettingsView.h"

namespace qn::ui {

// One line per view: a new view assigns its slot here.
ViewSlots ViewSlots::standard() {
    ViewSlots slots_;
    slots_.dialogPane = [](AppStore& store, QWidget* parent) { return new DialogPaneView(store, parent); };
    slots_.sidebar = [](AppStore& store, QWidget* parent) { return new SidebarView(store, parent); };
    slots_.cardEditor = [](AppStore& store, const QString& cardID, QWidget* parent) {
        return new CardEditorView(store, cardID, parent);
    };
    slots_.settings = [](AppStore& store) -> QWidget* {
        SettingsView::Options options;
        options.servers = [](AppStore& s, QWidget* parent) -> QWidget* { return new MCPServersSettingsTab(s, parent); };
        return new SettingsView(store, std::move(options));
    };
    slots_.onboarding = [](AppStore& store, QWidget* parent) { return new OnboardingView(store, parent); };
    slots_.spellList = [](AppStore& store, QWidget* parent) { return new SpellListView(store, parent); };
    // Assigned through the reference the function returns, so it takes effect outside `slots_` and
    // is set again on each call of standard().
    DialogPaneView::tierEditorFactory() = [](AppStore& store, const SpellTier& tier, const QString& title,
                                             QWidget* parent) -> QWidget* {
        return new SpellEditorSheet(store, tier, title, parent);
    };
    // Takes no store: the wizard gets only the install action, moved into it, and a parent.
    MCPServersSettingsTab::googleWorkspaceWizardFactory() = [](InstallAction onInstall, QWidget* parent) -> QDialog* {
        return new GoogleWorkspaceWizardSheet(std::move(onInstall), parent);
    };
    slots_.liveRecording = [](AppStore& store) { return new LiveRecordingWindowView(store); };
    return slots_;
}

}  // namespace qn::ui
