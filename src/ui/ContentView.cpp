/*
 * Builds the main window's content and keeps its title and update banner current as the store and
 * the updater signal changes. The sidebar and the spell list come from view slots that may be
 * empty, while the card area is always made. The banner and the popover are held in QPointers,
 * which turn null when the widget is destroyed, and a null pointer is how the code knows that none
 * is there.
 */
#include "ui/ContentView.h"

#include <QAction>
#include <QSplitter>
#include <QVBoxLayout>

#include "app/store/AppStore.h"
#include "app/update/UpdateChecker.h"
#include "ui/CardAreaView.h"
#include "ui/Icons.h"
#include "ui/Popover.h"
#include "ui/Theme.h"
#include "ui/UpdateBannerView.h"
#include "ui/WindowTitle.h"

namespace qn::ui {

ContentView::ContentView(AppStore& store, UpdateChecker& updater, const ViewSlots& views, QWidget* parent)
    : QWidget(parent), store_(store), updater_(updater), views_(views), column_(new QVBoxLayout(this)),
      splitter_(new QSplitter(Qt::Horizontal, this)), cardArea_(nullptr), spells_(new QAction(this)) {
    setObjectName(QStringLiteral("contentView"));
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    splitter_->setObjectName(QStringLiteral("mainSplit"));
    splitter_->setChildrenCollapsible(false);
    if (views_.sidebar) {
        sidebar_ = views_.sidebar(store_, splitter_);
        splitter_->addWidget(sidebar_);
        splitter_->setStretchFactor(0, 0);
    }
    cardArea_ = new CardAreaView(store_, views_, splitter_);
    splitter_->addWidget(cardArea_);
    // The index is looked up because it depends on the sidebar slot: 1 with a sidebar, 0 without.
    // Extra width goes to the card area.
    splitter_->setStretchFactor(splitter_->indexOf(cardArea_), 1);
    column_->addWidget(splitter_, 1);

    spells_->setObjectName(QStringLiteral("spellsAction"));
    spells_->setText(QStringLiteral("Spells"));
    spells_->setIcon(icon(Symbol::wandAndStars));
    spells_->setToolTip(QStringLiteral("Manage spells"));
    spells_->setVisible(static_cast<bool>(views_.spellList));

    connect(&store_, &AppStore::selectionChanged, this, &ContentView::updateTitle);
    connect(&store_, &AppStore::cardsChanged, this, &ContentView::updateTitle);
    connect(&store_, &AppStore::foldersChanged, this, &ContentView::updateTitle);
    connect(&updater_, &UpdateChecker::availableUpdateChanged, this, &ContentView::updateBanner);
    updateTitle();
    updateBanner();
}

void ContentView::updateTitle() { setWindowTitle(mainWindowTitle(store_.selection(), store_.cards(), store_.folders())); }

void ContentView::updateBanner() {
    const std::optional<UpdateInfo>& update = updater_.availableUpdate();
    // A changed offer passes through both blocks, the old banner going and a new one coming; a
    // withdrawn offer takes only the first, and an unchanged one neither.
    if (banner_ && (!update || banner_->update() != *update)) {
        // Deleted later: the banner's own close button may be what got us here.
        column_->removeWidget(banner_);
        banner_->hide();
        banner_->deleteLater();
        // deleteLater leaves the pointer set until the event loop runs, so it is cleared here for
        // the test below to see no banner.
        banner_ = nullptr;
    }
    if (update && !banner_) {
        banner_ = new UpdateBannerView(*update, updater_, this);
        column_->insertWidget(0, banner_);
    }
}

void ContentView::showSpellList(QWidget* anchor) {
    // While a popover exists, a second call does nothing; its destruction empties popover_ and
    // lets the list open again.
    if (!views_.spellList || popover_) return;
    QWidget* list = views_.spellList(store_, nullptr);
    list->setFixedSize(px(340), px(420));
    // A tool window, not a popup: the list's form takes the focus without closing it.
    popover_ = new Popover(list, this, Popover::Kind::toolWindow);
    popover_->setAttribute(Qt::WA_DeleteOnClose);
    connect(popover_, &Popover::closed, popover_, &QObject::deleteLater);
    popover_->popUp(anchor ? anchor : this);
}

}  // namespace qn::ui
