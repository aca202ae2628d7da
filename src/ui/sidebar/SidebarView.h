#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <optional>

#include "store/CardSummary.h"
#include "store/FolderRecord.h"

class QLayout;
class QLineEdit;
class QMenu;
class QToolBar;
class QToolButton;
class QTreeView;
class QDialog;

namespace qn {
class AppStore;
}

namespace qn::ui::sidebar {
class SidebarModel;
class TrashView;
}

namespace qn::ui {

// The left column of the main window: the search field, the list of folders and cards
// (sidebar::SidebarModel) with the "Trash" entry, and a toolbar for new cards, new
// folders and the sort order. Owns the "New Folder" dialog, the delete confirmations and
// the trash sheet; every change goes through an AppStore operation. Ctrl+F (search) and
// Ctrl+Shift+N (new folder) work anywhere in its window.
class SidebarView : public QWidget {
    Q_OBJECT
public:
    explicit SidebarView(AppStore& store, QWidget* parent = nullptr);
    ~SidebarView() override;

    QSize sizeHint() const override;

    sidebar::SidebarModel* model() const { return model_; }
    QTreeView* list() const { return list_; }
    QLineEdit* searchField() const { return search_; }

    // The context menus of a card row and a folder row (the caller owns the menu).
    QMenu* cardMenu(const CardSummary& card, QWidget* parent);
    QMenu* folderMenu(const FolderRecord& folder, QWidget* parent);

    // What the toolbar and the rows start (public for tests and screenshots).
    void showNewFolderDialog();
    void confirmDeleteCard(const CardSummary& card);
    void confirmDeleteFolder(const FolderRecord& folder);
    void openTrash();
    void exportCard(const QString& cardID);
    void exportFolder(const FolderRecord& folder, bool forCodingAgent);

    // The dialogs while open.
    QDialog* newFolderDialog() const;
    QDialog* deleteConfirmation() const;
    sidebar::TrashView* trashView() const;

    // Runs a rebuild that signals scheduled (tests; the event loop does it otherwise).
    void flushRebuild();
    // True while a load of the model locks is running.
    bool loadingLocks() const { return loadingLocks_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QToolBar* buildToolbar();
    QLayout* buildSearchRow();
    QTreeView* buildList();
    void addWindowShortcuts();
    void connectListSignals();
    void connectStoreSignals();
    void scheduleRebuild();
    // A search's next page when the list is scrolled near the end of the hits shown.
    void readMoreHitsWhenNearTheEnd();
    void rebuild();
    void syncSelection(bool reveal);
    void updateTitle();
    void refreshLocks();
    QCoro::Task<void> loadLocks();
    void onClicked(const QModelIndex& index);
    void onContextMenu(const QPoint& at);
    void rebuildSortMenu();

    AppStore& store_;
    QLineEdit* search_;
    QTreeView* list_;
    sidebar::SidebarModel* model_;
    QToolButton* sortButton_;
    QMenu* sortMenu_;
    QSet<QString> expandedFolders_;
    bool rebuildPending_ = false;
    bool syncing_ = false;
    bool moreHitsCheckQueued_ = false;
    bool loadingLocks_ = false;
    bool locksAgain_ = false;
    QPointer<QDialog> newFolderDialog_;
    QPointer<QDialog> deleteConfirmation_;
    QPointer<sidebar::TrashView> trash_;
};

}  // namespace qn::ui
