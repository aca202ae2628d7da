/*
 * Keeps the sidebar column in step with the store: a search field, a tree list over the model, a
 * sort menu, and the dialogs and menus that start from them. User actions go to the store, and its
 * signals come back to refresh the field, the rows, the highlight and the window title. Wholesale
 * list changes are gathered into one queued rebuild, which renews the model and then brings back
 * open folders, selection, title and locks in that order. The syncing_ flag marks highlight
 * changes made by code, so that they are not written to the store as the user's choice.
 */
#include "ui/sidebar/SidebarView.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "app/store/AppStore.h"
#include "app/store/ExportService.h"
#include "app/store/ExportTexts.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/sidebar/LockOptions.h"
#include "ui/sidebar/SavePanel.h"
#include "ui/sidebar/SidebarModel.h"
#include "ui/sidebar/SidebarRowDelegate.h"
#include "ui/sidebar/SidebarTexts.h"
#include "ui/sidebar/TrashView.h"
#include "ui/MenuText.h"

namespace qn::ui {

using sidebar::SidebarModel;

// The list gets its model in buildList, before connectListSignals asks for its selection model:
// setModel puts a new selection model in place, so connecting earlier would listen to the wrong
// one.
SidebarView::SidebarView(AppStore& store, QWidget* parent)
    : QWidget(parent), store_(store), search_(new QLineEdit(this)), list_(new QTreeView(this)),
      model_(new SidebarModel(store, this)), sortButton_(new QToolButton(this)), sortMenu_(new QMenu(this)) {
    setObjectName(QStringLiteral("sidebarView"));
    setMinimumWidth(px(240));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildToolbar());
    column->addLayout(buildSearchRow());
    column->addWidget(buildList(), 1);
    connectListSignals();
    connectStoreSignals();

    addWindowShortcuts();

    // The field is already connected here, but the text equals the store's query, so the handler
    // sends nothing back.
    search_->setText(store_.searchQuery());
    const std::optional<SidebarSelection>& s = store_.selection();
    // A selected folder is marked through the model; syncSelection keeps the list's own selection
    // for cards.
    model_->setSelectedFolderID(s && s->isFolder() ? std::optional(s->id) : std::nullopt);
    rebuild();
    updateTitle();
}

// Keys that work anywhere in the window the column is in: Ctrl+F goes to the search
// field with its text selected, Ctrl+Shift+N asks for a new folder. (The toolbar's
// buttons keep their own help texts and carry no shortcut.)
void SidebarView::addWindowShortcuts() {
    auto* find = new QAction(this);
    find->setObjectName(QStringLiteral("searchShortcut"));
    find->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    find->setShortcutContext(Qt::WindowShortcut);
    connect(find, &QAction::triggered, this, [this] {
        search_->setFocus(Qt::ShortcutFocusReason);
        search_->selectAll();
    });
    // A shortcut works only once its action has been added to a widget; being a child object of
    // this one is not enough.
    addAction(find);

    auto* newFolder = new QAction(this);
    newFolder->setObjectName(QStringLiteral("newFolderShortcut"));
    newFolder->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    newFolder->setShortcutContext(Qt::WindowShortcut);
    connect(newFolder, &QAction::triggered, this, &SidebarView::showNewFolderDialog);
    addAction(newFolder);
}

// New card and new folder on the left, the sort menu on the right.
QToolBar* SidebarView::buildToolbar() {
    auto* toolbar = new QToolBar(this);
    toolbar->setObjectName(QStringLiteral("sidebarToolbar"));
    toolbar->setIconSize(QSize(px(16), px(16)));
    toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // Symbols in the palette's text colour, whenever they are drawn (a dark desktop, a
    // palette changed at run time).
    QAction* newCard = toolbar->addAction(icon(Symbol::squareAndPencil), QStringLiteral("New Card"));
    newCard->setObjectName(QStringLiteral("newCardAction"));
    newCard->setToolTip(QStringLiteral("New card (Ctrl+N)"));
    QAction* newFolder = toolbar->addAction(icon(Symbol::folderBadgePlus), QStringLiteral("New Folder"));
    newFolder->setObjectName(QStringLiteral("newFolderAction"));
    newFolder->setToolTip(QStringLiteral("New folder"));
    sortButton_->setObjectName(QStringLiteral("sortButton"));
    sortButton_->setText(QStringLiteral("Sort"));
    sortButton_->setToolTip(QStringLiteral("Sort cards"));
    sortButton_->setIcon(icon(Symbol::arrowUpArrowDown));
    sortButton_->setPopupMode(QToolButton::InstantPopup);
    sortButton_->setAutoRaise(true);
    sortButton_->setMenu(sortMenu_);
    sortMenu_->setObjectName(QStringLiteral("sortMenu"));
    auto* spacer = new QWidget(toolbar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(spacer);
    toolbar->addWidget(sortButton_);

    connect(newCard, &QAction::triggered, &store_, &AppStore::newCard);
    connect(newFolder, &QAction::triggered, this, &SidebarView::showNewFolderDialog);
    // The menu is filled each time it opens, so its check mark follows the store's order without
    // listening for changes.
    connect(sortMenu_, &QMenu::aboutToShow, this, &SidebarView::rebuildSortMenu);
    return toolbar;
}

// The search field; what is typed becomes the store's search query.
QLayout* SidebarView::buildSearchRow() {
    search_->setObjectName(QStringLiteral("sidebarSearch"));
    search_->setPlaceholderText(QStringLiteral("Search cards"));
    search_->setClearButtonEnabled(true);
    auto* searchRow = new QVBoxLayout;
    searchRow->setContentsMargins(px(8), px(2), px(8), px(6));
    searchRow->addWidget(search_);
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        // The comparison ends the round trip: a query set elsewhere in the store writes the field,
        // which fires this handler with the text the store already holds.
        if (text != store_.searchQuery()) store_.setSearchQuery(text);
    });
    return searchRow;
}

// The tree of folders and cards over the model, drawn by the row delegate.
QTreeView* SidebarView::buildList() {
    list_->setObjectName(QStringLiteral("sidebarList"));
    list_->setModel(model_);
    // The view does not take ownership of a delegate, so the list is made its parent.
    auto* delegate = new sidebar::SidebarRowDelegate(list_);
    list_->setItemDelegate(delegate);
    list_->setHeaderHidden(true);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setExpandsOnDoubleClick(false);
    list_->setUniformRowHeights(false);
    list_->setIndentation(px(14));
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->header()->setStretchLastSection(true);
    connect(delegate, &sidebar::SidebarRowDelegate::starClicked, &store_, &AppStore::toggleFavorite);
    return list_;
}

// Clicks, menus, open folders and the selected row; the model's own signals.
void SidebarView::connectListSignals() {
    connect(list_, &QTreeView::clicked, this, &SidebarView::onClicked);
    connect(list_, &QTreeView::customContextMenuRequested, this, &SidebarView::onContextMenu);
    // Open folders are remembered by id because indexes do not survive a model reset. The reset
    // itself sends no collapsed signal, so it leaves this set as it was for rebuild() to use.
    connect(list_, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        if (auto folder = model_->folderAt(index)) expandedFolders_.insert(folder->id);
    });
    connect(list_, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        if (auto folder = model_->folderAt(index)) expandedFolders_.remove(folder->id);
    });
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this](const QItemSelection& selected) {
        // Without this check a highlight set by syncSelection would come back as a new choice.
        if (syncing_) return;
        // Cards alone are chosen here; folders and the trash entry act on clicks in onClicked. A
        // change that merely deselects has nothing in `selected` and leaves the store's selection
        // standing.
        for (const QModelIndex& index : selected.indexes()) {
            if (auto card = model_->cardAt(index)) {
                store_.setSelection(SidebarSelection::card(card->id));
                return;
            }
        }
    });
    connect(model_, &SidebarModel::contentsChanged, list_->viewport(), qOverload<>(&QWidget::update));
    // A search's hits arrive after the rebuild that asked for them.
    connect(model_, &SidebarModel::modelReset, this, [this] {
        if (model_->searchMode()) syncSelection(false);
    });
    // A few cards' rows changed in place: the selection and the title follow them (the
    // current row the list moves off a dropped row is not the user's choice).
    connect(model_, &SidebarModel::cardRowsAboutToChange, this, [this] { syncing_ = true; });
    connect(model_, &SidebarModel::cardRowsApplied, this, [this] {
        syncSelection(false);
        updateTitle();
    });
    connect(model_, &SidebarModel::rebuildNeeded, this, &SidebarView::scheduleRebuild);
    // More hits are read only as the user scrolls (or the rows shown leave room), looked
    // at once the list has laid out what changed.
    const auto look = [this] {
        // Scrolling sends many signals in a row; the flag lets one queued check answer them
        // together.
        if (moreHitsCheckQueued_) return;
        moreHitsCheckQueued_ = true;
        QMetaObject::invokeMethod(this, &SidebarView::readMoreHitsWhenNearTheEnd, Qt::QueuedConnection);
    };
    QScrollBar* bar = list_->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, look);
    connect(bar, &QScrollBar::rangeChanged, this, look);
    connect(model_, &SidebarModel::modelReset, this, look);
    connect(model_, &SidebarModel::rowsInserted, this, look);
}

// When reading inserts rows, their signal queues this check again, so a short list goes on filling
// until its last row lies more than a screenful below the view or the model has no more to read.
void SidebarView::readMoreHitsWhenNearTheEnd() {
    moreHitsCheckQueued_ = false;
    // One row stands before the hits, so hit number n is at row n: with 50 read, the last is row
    // 50. With none read, row 0 would be measured in its place.
    if (!model_->canReadMoreHits() || model_->hitsRead() == 0) return;
    // The last hit's row, laid out (visualRect lays out what is pending).
    const QRect last = list_->visualRect(model_->index(int(model_->hitsRead()), 0));
    // An empty rectangle has its bottom at -1, which nearTheEnd would take for near, so validity
    // is asked first.
    if (last.isValid() && sidebar::nearTheEnd(last.bottom(), list_->viewport()->height())) model_->readMoreHits();
}

// Wholesale changes of the lists rebuild; the search, the selection and the locks follow
// the store.
void SidebarView::connectStoreSignals() {
    // The model is told first that the lists differ, then the rebuild is queued; cards and folders
    // changed together share that one rebuild.
    const auto listsChanged = [this] {
        model_->markListsChanged();
        scheduleRebuild();
    };
    connect(&store_, &AppStore::cardListReplaced, this, listsChanged);
    connect(&store_, &AppStore::foldersChanged, this, listsChanged);
    connect(&store_, &AppStore::searchQueryChanged, this, [this] {
        if (search_->text() != store_.searchQuery()) search_->setText(store_.searchQuery());
        scheduleRebuild();
    });
    connect(&store_, &AppStore::selectionChanged, this, [this] {
        const std::optional<SidebarSelection>& s = store_.selection();
        model_->setSelectedFolderID(s && s->isFolder() ? std::optional(s->id) : std::nullopt);
        syncSelection(true);
        updateTitle();
    });
    connect(&store_, &AppStore::modelRevisionChanged, this, &SidebarView::refreshLocks);
}

SidebarView::~SidebarView() = default;

QDialog* SidebarView::newFolderDialog() const { return newFolderDialog_; }
QDialog* SidebarView::deleteConfirmation() const { return deleteConfirmation_; }
sidebar::TrashView* SidebarView::trashView() const { return trash_; }

QSize SidebarView::sizeHint() const { return {px(400), px(600)}; }

void SidebarView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The lists as stored now (another window or process may have changed them).
    store_.loadCards();
    // If loading replaced the lists, the queued rebuild is done now, so the first picture already
    // shows them; with nothing pending this does nothing.
    flushRebuild();
}

void SidebarView::scheduleRebuild() {
    if (rebuildPending_) return;
    rebuildPending_ = true;
    QMetaObject::invokeMethod(this, &SidebarView::flushRebuild, Qt::QueuedConnection);
}

void SidebarView::flushRebuild() {
    // A direct rebuild may have lowered the flag since the call was queued; the work is then done
    // already.
    if (!rebuildPending_) return;
    rebuild();
}

void SidebarView::rebuild() {
    // Lowered before the work, so that a change signalled while rebuilding queues another run
    // instead of being lost.
    rebuildPending_ = false;
    model_->rebuild();
    // A reset closed every folder: open again the ones the user left open.
    if (!model_->searchMode()) {
        // An id whose folder is not in the tree is passed over but kept, so the folder opens again
        // if it returns.
        for (const QString& id : std::as_const(expandedFolders_)) {
            const QModelIndex index = model_->indexOfFolder(id);
            if (index.isValid() && !list_->isExpanded(index)) list_->setExpanded(index, true);
        }
    }
    // Has to come after the model's rebuild, as a reset clears the list's selection.
    syncSelection(false);
    updateTitle();
    refreshLocks();
}

// With `reveal` the closed folders above the card are opened and the list scrolls to it, as wanted
// for a new selection. Refreshes pass false and leave closed folders closed.
void SidebarView::syncSelection(bool reveal) {
    syncing_ = true;
    const std::optional<SidebarSelection>& s = store_.selection();
    QModelIndex target;
    if (s && s->isCard()) target = model_->indexOfCard(s->id);
    if (target.isValid()) {
        if (reveal) {
            // Opening a parent also fires the expanded signal, which records it, so it stays open
            // after later rebuilds.
            for (QModelIndex up = target.parent(); up.isValid(); up = up.parent()) list_->setExpanded(up, true);
        }
        if (list_->selectionModel()->selectedIndexes() != QModelIndexList{target})
            list_->selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
        if (reveal) list_->scrollTo(target);
    } else {
        // Reached for a folder, for no selection and for a card the model finds no row for. Just
        // the highlight goes; the store keeps its selection.
        list_->selectionModel()->clearSelection();
    }
    // Lowered outright, not put back to its earlier value: this also ends the span that
    // cardRowsAboutToChange opened.
    syncing_ = false;
}

void SidebarView::updateTitle() {
    // The selected card's row, found by its id.
    const std::optional<SidebarSelection>& s = store_.selection();
    // The full card list is not needed: columnTitle gets one card or an empty list, and with the
    // empty list it falls back to the product name.
    const std::optional<CardSummary> card = s && s->isCard() ? model_->cardWithID(s->id) : std::nullopt;
    setWindowTitle(sidebar::columnTitle(s, card ? QList<CardSummary>{*card} : QList<CardSummary>{}));
}

// One load runs at a time. A request during it just raises locksAgain_, so five changes in that
// time cost one more read, not five, and an older answer cannot overwrite a newer one.
void SidebarView::refreshLocks() {
    if (loadingLocks_) {
        locksAgain_ = true;
        return;
    }
    loadLocks();
}

QCoro::Task<void> SidebarView::loadLocks() {
    loadingLocks_ = true;
    // The view may be destroyed while the read is awaited. The guard lives in the coroutine's own
    // frame, so it can be asked before a member is touched again.
    QPointer<SidebarView> self(this);
    do {
        // Lowered before the read starts: a request that arrives during it is then seen by the
        // loop condition.
        locksAgain_ = false;
        auto reading = store_.loadCardLocks();
        QHash<QString, ModelID> locks = co_await std::move(reading);
        if (!self) co_return;
        model_->setLocks(std::move(locks));
    } while (locksAgain_);
    loadingLocks_ = false;
}

// Cards do nothing here, as the selection change has already taken them to the store. Trash reacts
// to the click itself, so it opens again although its row was clicked before.
void SidebarView::onClicked(const QModelIndex& index) {
    switch (model_->kindAt(index)) {
        case SidebarModel::RowKind::folder:
            if (auto folder = model_->folderAt(index)) store_.setSelection(SidebarSelection::folder(folder->id));
            break;
        case SidebarModel::RowKind::trash: openTrash(); break;
        default: break;
    }
}

void SidebarView::onContextMenu(const QPoint& at) {
    const QModelIndex index = list_->indexAt(at);
    QMenu* menu = nullptr;
    if (auto card = model_->cardAt(index)) {
        menu = cardMenu(*card, this);
    } else if (auto folder = model_->folderAt(index)) {
        menu = folderMenu(*folder, this);
    }
    if (!menu) return;
    // popup() returns at once, so the menu cannot be freed here and deletes itself when closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(list_->viewport()->mapToGlobal(at));
}

QMenu* SidebarView::cardMenu(const CardSummary& card, QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("cardMenu"));
    // Handlers capture the id by value: they run after this method has returned, when `card` may
    // no longer exist.
    const QString cardID = card.id;
    const auto lockIt = model_->locks().constFind(cardID);
    const std::optional<ModelID> lock = lockIt == model_->locks().cend() ? std::nullopt : std::optional(*lockIt);

    QMenu* lockMenu = menu->addMenu(menuText(sidebar::lockMenuTitle(lock)));
    lockMenu->setObjectName(QStringLiteral("lockMenu"));
    // The credentials the store loaded in the background: the menu never waits for the keyring.
    const QList<ModelOption> options =
        sidebar::availableLockOptions(store_.knownCreds(), sidebar::storedCustomEndpointModel());
    if (options.isEmpty()) {
        lockMenu->addAction(QStringLiteral("No providers configured"))->setEnabled(false);
    }
    for (const ModelOption& option : options) {
        const QString qualified = option.qualified;
        connect(lockMenu->addAction(menuText(option.display)), &QAction::triggered, this, [this, cardID, qualified] {
            if (std::optional<ModelID> model = ModelID::fromQualified(qualified)) store_.setCardModel(cardID, *model);
        });
    }
    if (lock) {
        QAction* unlock = menu->addAction(icon(Symbol::lockOpen), QStringLiteral("Unlock model"));
        connect(unlock, &QAction::triggered, this, [this, cardID] { store_.clearCardModel(cardID); });
    }
    menu->addSeparator();
    connect(menu->addAction(icon(Symbol::globe), QStringLiteral("Export as HTML…")), &QAction::triggered, this,
            [this, cardID] { exportCard(cardID); });
    menu->addSeparator();
    QMenu* move = menu->addMenu(QStringLiteral("Move to…"));
    move->setObjectName(QStringLiteral("moveMenu"));
    // The root folder is reached through this entry under its fixed id "root", which is why the
    // loop below passes over root records.
    connect(move->addAction(QStringLiteral("All Cards")), &QAction::triggered, this,
            [this, cardID] { store_.moveCard(cardID, QStringLiteral("root")); });
    move->addSeparator();
    for (const FolderRecord& folder : store_.folders()) {
        if (folder.isRoot) continue;
        const QString folderID = folder.id;
        connect(move->addAction(menuText(sidebar::oneLine(folder.name))), &QAction::triggered, this,
                [this, cardID, folderID] { store_.moveCard(cardID, folderID); });
    }
    menu->addSeparator();
    const CardSummary copy = card;
    connect(menu->addAction(icon(Symbol::trash), QStringLiteral("Delete Card")), &QAction::triggered, this,
            [this, copy] { confirmDeleteCard(copy); });
    return menu;
}

QMenu* SidebarView::folderMenu(const FolderRecord& folder, QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("folderMenu"));
    // The actions and the delete confirmation can outlive the caller's folder, so they work on
    // their own copy.
    const FolderRecord copy = folder;
    connect(menu->addAction(icon(Symbol::globe), QStringLiteral("Export as HTML…")), &QAction::triggered, this,
            [this, copy] { exportFolder(copy, false); });
    connect(menu->addAction(icon(Symbol::chevronLeftForwardslashChevronRight), QStringLiteral("Export for Claude Code…")),
            &QAction::triggered, this, [this, copy] { exportFolder(copy, true); });
    menu->addSeparator();
    connect(menu->addAction(icon(Symbol::trash), QStringLiteral("Delete Folder")), &QAction::triggered, this,
            [this, copy] { confirmDeleteFolder(copy); });
    return menu;
}

void SidebarView::rebuildSortMenu() {
    // clear() also deletes the actions of the last opening, with their connections, so they do not
    // pile up.
    sortMenu_->clear();
    for (CardSortOrder order : allCardSortOrders()) {
        QAction* action = sortMenu_->addAction(rawValue(order));
        action->setCheckable(true);
        action->setChecked(order == store_.sortOrder());
        // Every choice re-sorts, also of the order already chosen.
        connect(action, &QAction::triggered, this, [this, order] { store_.setSortOrder(order); });
    }
}

void SidebarView::showNewFolderDialog() {
    // A second request, by button or shortcut, leaves the open dialog as it is. The dialog is
    // deleted on closing, so newFolderDialog_ has to turn null with it or this check would refuse
    // every later request.
    if (newFolderDialog_) return;
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("newFolderDialog"));
    dialog->setWindowTitle(QStringLiteral("New Folder"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    auto* column = new QVBoxLayout(dialog);
    auto* title = new QLabel(QStringLiteral("New Folder"), dialog);
    title->setFont(styleFont(TextStyle::headline));
    column->addWidget(title);
    auto* name = new QLineEdit(dialog);
    name->setObjectName(QStringLiteral("newFolderName"));
    name->setPlaceholderText(QStringLiteral("Folder name"));
    name->setMinimumWidth(px(240));
    column->addWidget(name);
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* create = buttons->addButton(QStringLiteral("Create"), QDialogButtonBox::AcceptRole);
    create->setObjectName(QStringLiteral("createFolderButton"));
    create->setDefault(true);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("cancelFolderButton"));
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // The name is read on acceptance, while the field still exists as a child of the dialog.
    // Spaces around "Work" are dropped; a name of blanks closes the dialog and creates nothing.
    connect(dialog, &QDialog::accepted, this, [this, name] {
        // Always a top-level folder, whatever is selected.
        if (std::optional<QString> folder = sidebar::folderNameToCreate(name->text())) store_.newFolder(*folder, std::nullopt);
    });
    newFolderDialog_ = dialog;
    dialog->open();
    name->setFocus();
}

void SidebarView::confirmDeleteCard(const CardSummary& card) {
    // Card and folder questions share one pointer, so a new one closes the last. Closing deletes
    // nothing, as deletion hangs on a click of the Delete button.
    if (deleteConfirmation_) deleteConfirmation_->close();
    auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Delete Card"), sidebar::deleteCardMessage(card.title),
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("deleteCardConfirm"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* del = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    del->setObjectName(QStringLiteral("confirmDelete"));
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole)->setObjectName(QStringLiteral("cancelDelete"));
    box->setDefaultButton(qobject_cast<QPushButton*>(box->buttons().last()));
    const QString id = card.id;
    connect(del, &QPushButton::clicked, this, [this, id] { store_.deleteCard(id); });
    deleteConfirmation_ = box;
    box->open();
}

void SidebarView::confirmDeleteFolder(const FolderRecord& folder) {
    if (deleteConfirmation_) deleteConfirmation_->close();
    const auto& tree = model_->tree();
    // The tree already holds the folder's cards as a list, so its size is the answer. A folder the
    // tree does not know is counted through the store's cards instead. Both ways count cards filed
    // directly in the folder, not those of subfolders.
    const int at = tree.folderByID.value(folder.id, -1);
    qsizetype count = 0;
    if (at >= 0) {
        count = tree.folders[at].cards.size();
    } else {
        const OrderedCards cards = store_.cards();
        for (qsizetype i = 0; i < cards.size(); ++i) count += cards.slots().folderID(cards.slotAt(i)) == folder.id ? 1 : 0;
    }
    auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Delete Folder"),
                                sidebar::deleteFolderMessage(folder.name, count), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("deleteFolderConfirm"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* del = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    del->setObjectName(QStringLiteral("confirmDelete"));
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole)->setObjectName(QStringLiteral("cancelDelete"));
    box->setDefaultButton(qobject_cast<QPushButton*>(box->buttons().last()));
    const FolderRecord copy = folder;
    connect(del, &QPushButton::clicked, this, [this, copy] { store_.deleteFolder(copy); });
    deleteConfirmation_ = box;
    box->open();
}

void SidebarView::openTrash() {
    // Both lists fresh before the sheet shows them.
    store_.loadTrashedCards();
    store_.loadBlockTrash();
    if (trash_) trash_->close();
    auto* sheet = new sidebar::TrashView(store_, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    trash_ = sheet;
    sheet->open();
}

void SidebarView::exportCard(const QString& cardID) {
    // An unreadable card is not exported; nothing is written.
    const std::optional<CardRecord> card = store_.cardForExport(cardID);
    if (!card) return;
    // The card was read before the panel opened, so the file holds it as it was then, whatever
    // changes while the user picks a path.
    const QString path = sidebar::savePanel()(
        this, {exporttexts::cardPanelMessage(), exporttexts::cardSuggestedFileName(*card), true});
    if (path.isEmpty()) return;
    store_.exports().exportCardAsHTML(*card, path);
}

void SidebarView::exportFolder(const FolderRecord& folder, bool forCodingAgent) {
    qsizetype count = 0;
    const OrderedCards cards = store_.cards();
    for (qsizetype i = 0; i < cards.size(); ++i) {
        // The root folder stands for the whole notebook, so each card counts; for another folder
        // just those filed directly in it do. With 10 cards, 3 of them in the folder, root gives
        // 10 and the folder 3.
        count += (folder.isRoot || cards.slots().folderID(cards.slotAt(i)) == folder.id) ? 1 : 0;
    }
    const QString message = forCodingAgent ? exporttexts::agentBundlePanelMessage(count)
                                           : exporttexts::folderHTMLPanelMessage(count);
    const QString path = sidebar::savePanel()(this, {message, exporttexts::folderSuggestedName(folder), false});
    if (path.isEmpty()) return;
    if (forCodingAgent) {
        store_.exports().exportFolderForClaudeCode(folder, path);
    } else {
        store_.exports().exportFolderAsHTML(folder, path);
    }
}

}  // namespace qn::ui
