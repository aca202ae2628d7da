#include "SidebarShots.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTreeView>

#include "app/store/AppStore.h"
#include "ui/sidebar/SidebarModel.h"
#include "ui/sidebar/SidebarView.h"
#include "ui/sidebar/TrashView.h"

namespace {

using namespace qn;

void pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

std::optional<QString> folderNamed(AppStore& store, const QString& name) {
    for (const FolderRecord& f : store.folders()) {
        if (f.name == name) return f.id;
    }
    return std::nullopt;
}

// Folders are created on the store's writer line: wait until the list holds the new one.
QString ensureFolder(AppStore& store, const QString& name, const std::optional<QString>& parent) {
    if (!folderNamed(store, name)) store.newFolder(name, parent);
    QElapsedTimer t;
    t.start();
    while (!folderNamed(store, name) && t.elapsed() < 10000) pump(20);
    return folderNamed(store, name).value_or(QString());
}

}  // namespace

void shootSidebar(AppStore& store, QWidget* window, const std::function<void(const QString&)>& shoot,
                  const std::function<void(const QString&, QWidget*)>& shootWidget) {
    auto* sidebar = window->findChild<ui::SidebarView*>();
    if (!sidebar) return;

    // Nested folders: "Projects" holding "Lisbon trip", with a few cards, a favourite and a
    // card locked to a model.
    const QString projects = ensureFolder(store, QStringLiteral("Projects"), std::nullopt);
    const QString trip = ensureFolder(store, QStringLiteral("Lisbon trip"), projects);
    if (projects.isEmpty() || trip.isEmpty()) return;
    const QList<CardSummary> cards = store.stableCards().toList();
    for (qsizetype i = 0; i < cards.size() && i < 3; ++i) store.moveCard(cards[i].id, i == 0 ? trip : projects);
    if (cards.size() > 1) {
        store.toggleFavorite(cards[1].id);
        store.setCardModel(cards[1].id, *ModelID::fromQualified(QStringLiteral("anthropic/claude-sonnet-4-6")));
    }
    if (cards.size() > 3) store.toggleFavorite(cards[3].id);
    pump(200);
    sidebar->flushRebuild();
    QTreeView* list = sidebar->list();
    list->expand(sidebar->model()->indexOfFolder(projects));
    list->expand(sidebar->model()->indexOfFolder(trip));
    if (cards.size() > 1) store.setSelection(SidebarSelection::card(cards[1].id));
    list->scrollToTop();
    pump(200);
    shoot(QStringLiteral("sidebar"));

    sidebar->searchField()->setText(QStringLiteral("card"));
    pump(200);
    sidebar->flushRebuild();
    while (sidebar->model()->searchPending() || !sidebar->model()->resultCount()) pump(20);
    shoot(QStringLiteral("sidebar-search"));
    sidebar->searchField()->clear();
    pump(100);

    // The trash: a block from one card, two whole cards.
    const QList<CardSummary> now = store.stableCards().toList();
    for (const CardSummary& c : now) {
        const AppStore::CardBlocks content = store.loadBlocks(c.id);
        if (!content.blocks.isEmpty()) {
            store.deleteBlock(content.blocks.first().id, c.id);
            break;
        }
    }
    for (qsizetype i = now.size() - 1, trashed = 0; i >= 0 && trashed < 2; --i, ++trashed) store.deleteCard(now[i].id);
    pump(100);
    sidebar->openTrash();
    pump(300);
    ui::sidebar::TrashView* trash = sidebar->trashView();
    if (!trash) return;
    shootWidget(QStringLiteral("trash-cards"), trash);
    trash->setTab(ui::sidebar::TrashView::Tab::blocks);
    shootWidget(QStringLiteral("trash-blocks"), trash);
    trash->close();
    pump(100);
}
