#pragma once

#include <QPointer>
#include <QWidget>

#include "ui/Popover.h"
#include "ui/UpdateBannerView.h"
#include "ui/ViewSlots.h"

class QAction;
class QSplitter;
class QVBoxLayout;

namespace qn {
class AppStore;
class UpdateChecker;
}

namespace qn::ui {

class CardAreaView;

// The whole content of the main window: the update banner (only while an update is
// offered) above a split of the sidebar and the card area. Its window title follows
// the selection (windowTitle() of WindowTitle.h); its "Spells" action opens the list
// of named spells in a popover.
class ContentView : public QWidget {
    Q_OBJECT
public:
    ContentView(AppStore& store, UpdateChecker& updater, const ViewSlots& views, QWidget* parent = nullptr);

    // The toolbar action "Spells" (hidden while the spell list slot is empty).
    QAction* spellsAction() const { return spells_; }
    // Opens the spells popover under `anchor`.
    void showSpellList(QWidget* anchor);
    bool isSpellListShown() const { return popover_ != nullptr; }

    UpdateBannerView* banner() const { return banner_; }
    QSplitter* splitter() const { return splitter_; }
    CardAreaView* cardArea() const { return cardArea_; }
    QWidget* sidebar() const { return sidebar_; }

private:
    void updateTitle();
    void updateBanner();

    AppStore& store_;
    UpdateChecker& updater_;
    ViewSlots views_;
    QVBoxLayout* column_;
    QPointer<UpdateBannerView> banner_;
    QSplitter* splitter_;
    QWidget* sidebar_ = nullptr;
    CardAreaView* cardArea_;
    QAction* spells_;
    QPointer<Popover> popover_;
};

}  // namespace qn::ui
