/*
 * Drives the sidebar column and its trash window against a real store and database file, checking
 * what the user would see. A test usually seeds folders and cards, starts the store, builds the
 * view, then acts through clicks, typed text, menus or direct store calls. Changes travel from the
 * store to the model and on to the tree list, while clicks and menu actions travel back to the
 * store. Much of that arrives late, through queued rebuilds, background searches and worker
 * writes, so a settle or a wait stands between such an action and its check. Visible rows are
 * compared as indented text, which pins order, nesting and open folders in one list.
 */
#include <gtest/gtest.h>

#include <optional>

#include <QAction>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include "support/SaveCard.h"
#include "spells/SpellTier.h"
#include "ui/UiFixture.h"
#include "ui/sidebar/SavePanel.h"
#include "ui/sidebar/SidebarModel.h"
#include "ui/sidebar/SidebarRowDelegate.h"
#include "ui/sidebar/SidebarView.h"
#include "ui/sidebar/TrashView.h"
#include "support/StoreDatabase.h"

namespace qn::test {
namespace {

using ui::SidebarView;
using ui::sidebar::SidebarModel;
using ui::sidebar::TrashView;
using Kind = SidebarModel::RowKind;

class SidebarViewTest : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        // savePanel() gives access to one replaceable function shared by the whole process. The
        // lambda captures this fixture, so it must not outlive the test; TearDown puts the real
        // dialog back for that reason.
        ui::sidebar::savePanel() = [this](QWidget*, const ui::sidebar::SavePanelRequest& request) {
            panelRequests_.append(request);
            return panelAnswer_;
        };
    }
    void TearDown() override {
        // Restored before the base class tears down, while the fixture the lambda points to still
        // exists.
        ui::sidebar::savePanel() = ui::sidebar::runFileDialog;
        UiFixture::TearDown();
    }

    // Returns a view that is shown, laid out and settled, so callers can ask for row rectangles
    // and click them straight away. The fixed size keeps the geometry the same from test to test
    // and is wider than the 240 pixel minimum.
    SidebarView* makeSidebar(AppStore& store) {
        auto* view = own(new SidebarView(store));
        view->resize(360, 640);
        showAndExpose(view);
        settle(view);
        return view;
    }
    // Lets queued rebuilds, the background search and the lock read finish.
    static void settle(SidebarView* view) {
        // Queued signals are delivered first, so that a rebuild they ask for is already pending
        // when flushRebuild() runs.
        QCoreApplication::processEvents();
        view->flushRebuild();
        EXPECT_TRUE(waitUntil([&] {
            const SidebarModel* model = view->model();
            // A search is finished only when its count is known too. The count is tested for
            // presence, not for size: a search that ends with 0 results must settle as well, or
            // the wait would time out.
            return !view->loadingLocks() && !model->searchPending() && (!model->searchMode() || model->resultCount());
        }));
        // One more turn of the event loop delivers what the finished work queued in its last step.
        QCoreApplication::processEvents();
    }

    // The rows as "kind:text", depth-first through the open folders.
    static QStringList rows(SidebarView* view) {
        QStringList out;
        SidebarModel* model = view->model();
        // A std::function, because the lambda calls itself by name to go down into subfolders.
        std::function<void(const QModelIndex&, int)> walk = [&](const QModelIndex& parent, int depth) {
            for (int r = 0; r < model->rowCount(parent); ++r) {
                const QModelIndex index = model->index(r, 0, parent);
                // Indexed by the number of the row kind, so the order here must match the order of
                // RowKind. A kind added or moved there needs the same change here.
                static const char* names[] = {"header", "folder", "card", "gap", "trash"};
                const Kind kind = model->kindAt(index);
                // Gap rows are left out of the text but still count in rowCount(), which is why
                // some checks on raw row numbers add 3: header, gap and trash.
                if (kind == Kind::gap) continue;
                // Two spaces for each level: a card inside a top-level folder reads "  card:…",
                // one inside a subfolder "    card:…".
                out.append(QString(depth * 2, QLatin1Char(' ')) + QLatin1String(names[int(kind)]) + QLatin1Char(':') +
                           index.data().toString());
                // The children of a closed folder are not listed, so a test has to expand a folder
                // before it can expect the rows inside.
                if (kind == Kind::folder && view->list()->isExpanded(index)) walk(index, depth + 1);
            }
        };
        walk({}, 0);
        return out;
    }

    // Compares the whole text and returns the first match. Where two items share a text, as with
    // two folders of the same name, tests pick the action by its position instead.
    static QAction* actionNamed(QMenu* menu, const QString& text) {
        for (QAction* a : menu->actions()) {
            if (a->text() == text) return a;
        }
        ADD_FAILURE() << "no menu item " << text.toStdString();
        return nullptr;
    }
    static QStringList menuTexts(QMenu* menu) {
        QStringList out;
        // Separators become "-", so an expected list checks the grouping of the items as well as
        // their order.
        for (QAction* a : menu->actions()) out.append(a->isSeparator() ? QStringLiteral("-") : a->text());
        return out;
    }
    // Searches the store's live cards, so a card in the trash is reported as missing. The summary
    // is a copy and does not follow later changes; fetch it again after each one.
    CardSummary summaryOf(AppStore& store, const QString& id) {
        for (const CardSummary& c : store.cards()) {
            if (c.id == id) return c;
        }
        ADD_FAILURE() << "no card " << id.toStdString();
        return {};
    }
    // Writes through a database handle of its own, past the store. Tests call it before
    // startQuiet(), so the folders are there when the store first reads.
    void insertFolders(const QList<FolderRecord>& folders) {
        AppDatabase db(dbPath());
        for (const FolderRecord& f : folders) db.insertFolder(f);
    }
    // The parent is set by id without a check that it exists, so two folders can name each other
    // as parent whichever is inserted first.
    static FolderRecord subfolder(const QString& id, const QString& name, const QString& parent) {
        FolderRecord f = folder(id, name);
        f.parentID = parent;
        return f;
    }

    // One entry for each time the panel was asked, oldest first.
    QList<ui::sidebar::SavePanelRequest> panelRequests_;
    // The path the panel returns. An empty string stands for a cancelled panel.
    QString panelAnswer_;
};

TEST_F(SidebarViewTest, ShowsFoldersThenLooseCardsThenTrash) {
    // Work is inserted before Home but listed after it, so the expected order cannot come from
    // insertion. Plans lies inside Work and stays out of sight until Work is opened.
    insertFolders({folder("w", "Work"), folder("h", "Home"), subfolder("p", "Plans", "w")});
    AppStore& store = startQuiet({card("Loose", "root", 0, 10), card("In work", "w", 0, 5)});
    auto* view = makeSidebar(store);
    EXPECT_EQ(rows(view), QStringList({"header:Folders", "folder:Home", "folder:Work", "card:Loose", "trash:Trash"}));

    view->list()->expand(view->model()->indexOfFolder("w"));
    EXPECT_EQ(rows(view), QStringList({"header:Folders", "folder:Home", "folder:Work", "  folder:Plans",
                                       "  card:In work", "card:Loose", "trash:Trash"}))
        << "subfolders first, then the folder's cards";
    EXPECT_EQ(view->minimumWidth(), 240);
    EXPECT_EQ(view->sizeHint().width(), 400);
}

TEST_F(SidebarViewTest, WithoutLooseCardsTheirSectionIsAbsent) {
    AppStore& store = startQuiet({card("Filed", "gone")});
    // "gone" is no live folder: its card is listed with the loose cards instead of vanishing.
    auto* view = makeSidebar(store);
    EXPECT_EQ(rows(view), QStringList({"header:Folders", "card:Filed", "trash:Trash"}));
    // Deleting the one card empties the loose section, which must take its rows with it.
    store.deleteCard(store.cards().first().id);
    settle(view);
    EXPECT_EQ(rows(view), QStringList({"header:Folders", "trash:Trash"})) << "the Folders header stays, alone";
}

TEST_F(SidebarViewTest, SearchShowsCountedHitsWithExcerpts) {
    CardRecord lisbon = card("Lisbon", "root", 0, 20);
    lisbon.bodyText = QStringLiteral("Trams and tiles in Lisbon\nsecond line\nthird line");
    CardRecord porto = card("Porto", "root", 0, 10);
    porto.bodyText = QStringLiteral("River trip");
    AppStore& store = startQuiet({lisbon, porto, card("Tiles", "root", 0, 5)});
    auto* view = makeSidebar(store);

    QTest::keyClicks(view->searchField(), QStringLiteral("  "));
    settle(view);
    // The store keeps the typed text exactly as it is; it is the list that treats blank text as no
    // search and goes on showing the tree.
    EXPECT_EQ(store.searchQuery(), "  ");
    EXPECT_EQ(rows(view).first(), "header:Folders") << "spaces are no search";

    // Spaces around the word and the case of its letters do not matter: " trams " finds "Trams" in
    // the body of the first card.
    view->searchField()->setText(QStringLiteral(" trams "));
    settle(view);
    EXPECT_EQ(rows(view), QStringList({"header:1 result", "card:Lisbon", "trash:Trash"}));
    const QModelIndex hit = view->model()->index(1, 0);
    EXPECT_EQ(hit.data(SidebarModel::ExcerptRole).toString(), lisbon.bodyText) << "the start of the text";

    // Matches one card by its body and another by its title, so both fields are searched. Lisbon
    // (20) was updated later than Tiles (5) and comes first.
    view->searchField()->setText(QStringLiteral("tiles"));
    settle(view);
    EXPECT_EQ(rows(view), QStringList({"header:2 results", "card:Lisbon", "card:Tiles", "trash:Trash"}));
    EXPECT_EQ(view->model()->index(2, 0).data(SidebarModel::ExcerptRole).toString(), QString())
        << "a hit without text shows its title only";
    // Row 2 has no excerpt and gives the height of a plain row; row 1 has one and must be taller.
    // The default style option is enough here because the two heights are only compared with each
    // other.
    const int plain = view->list()->itemDelegate()->sizeHint({}, view->model()->index(2, 0)).height();
    EXPECT_GT(view->list()->itemDelegate()->sizeHint({}, view->model()->index(1, 0)).height(), plain);

    // Punctuation alone does count as a search, unlike spaces. It must end in an empty result with
    // its header, and the list must still paint.
    view->searchField()->setText(QStringLiteral("?!*\"()"));
    settle(view);
    EXPECT_EQ(rows(view), QStringList({"header:0 results", "trash:Trash"}));
    EXPECT_FALSE(isBlank(picture(view)));

    view->searchField()->clear();
    settle(view);
    EXPECT_EQ(rows(view).first(), "header:Folders");
}

// A search shows its first page when read, before the hits are counted; the header then
// counts every hit. More pages come as the list asks for them, in the search's order.
// Clearing it brings back the tree as the user left it.
TEST_F(SidebarViewTest, SearchPagesComeAsTheListScrollsAndClearingKeepsTheTree) {
    insertFolders({folder("w", "Work")});
    // Two full pages and a short one of 7, so the test covers both a full page followed by more
    // and the last page, which is not full.
    const int total = SidebarModel::kSearchPage * 2 + 7;
    QList<CardRecord> cards{card("Filed", "w", 0, 1)};
    // The fourth argument grows with i, so the card with the highest number is the newest and
    // should lead the results. The zeros pad each number to three digits.
    for (int i = 0; i < total; ++i) cards.append(card(QStringLiteral("Walrus %1").arg(i, 3, 10, QLatin1Char('0')), "root", 0, 10 + i));
    AppStore& store = startQuiet(cards);
    auto* view = makeSidebar(store);
    view->list()->expand(view->model()->indexOfFolder("w"));
    // Taken with Work open, so comparing with it at the end covers the open folder as well as the
    // rows.
    const QStringList tree = rows(view);
    SidebarModel* model = view->model();
    // The hits each arrival brought: the search's reset, then each page the list asked for.
    QList<int> arrivals;
    std::optional<QString> headerWithFirstRows;
    QObject::connect(model, &QAbstractItemModel::modelReset, view, [&] {
        // Going back to the tree resets the model too; that reset brings no hits and is not
        // recorded.
        if (!model->searchMode()) return;
        // Three rows are not hits: the header, the gap and the trash. Assigning a fresh list makes
        // each search start its record anew.
        arrivals = {model->rowCount() - 3};
        // Read inside the signal, because by the time settle() returns the count has arrived and
        // the header is filled in.
        headerWithFirstRows = model->index(0, 0).data().toString();
    });
    QObject::connect(model, &QAbstractItemModel::rowsInserted, view, [&](const QModelIndex&, int first, int last) {
        // Ignored until a search reset has been seen. Both ends of the range belong to it, hence
        // the + 1: rows 5 to 11 are 7 rows.
        if (!arrivals.isEmpty()) arrivals.append(last - first + 1);
    });

    view->searchField()->setText(QStringLiteral("walrus"));
    settle(view);
    EXPECT_EQ(model->index(0, 0).data().toString(), QStringLiteral("%1 results").arg(total));
    // value(0) yields 0 when nothing was recorded, so a missing reset fails the comparison instead
    // of reading past the end.
    EXPECT_EQ(arrivals.value(0), SidebarModel::kSearchPage) << "the first page shows alone, not every hit";
    // An empty optional does not equal an empty string, so this also proves that a reset came
    // while the search was on.
    EXPECT_EQ(headerWithFirstRows, QString()) << "the rows do not wait for the count";
    // The number is written without padding here, so it matches the title only while total - 1 has
    // at least three digits, that is while kSearchPage is 47 or more.
    EXPECT_EQ(model->index(1, 0).data().toString(), QStringLiteral("Walrus %1").arg(total - 1)) << "newest first";

    // The scroll is repeated inside the wait: each page that arrives moves the bottom further
    // down, and one scroll would stop at the end of the first page.
    ASSERT_TRUE(test::waitUntil([&] {
        view->list()->scrollToBottom();
        return model->rowCount() == total + 3;
    })) << model->rowCount();
    EXPECT_FALSE(model->canReadMoreHits());
    EXPECT_EQ(arrivals, (QList<int>{SidebarModel::kSearchPage, SidebarModel::kSearchPage, 7})) << "page by page";
    for (int i = 0; i < total; ++i) {
        // Row 0 is the header, so hit i is in row 1 + i. Checking each title shows that no hit is
        // lost, doubled or out of order where two pages meet.
        EXPECT_EQ(model->index(1 + i, 0).data().toString(), QStringLiteral("Walrus %1").arg(total - 1 - i, 3, 10, QLatin1Char('0')));
    }

    view->searchField()->clear();
    settle(view);
    EXPECT_EQ(rows(view), tree) << "the folder is still open";
}

// A word in many cards: the rows read stop at the page shown, however long the list
// waits; each scroll near the end of what is shown reads one more page, and only then.
TEST_F(SidebarViewTest, ACommonWordReadsNoMoreRowsThanShownUntilAScrollAsks) {
    // Ten pages, while the test asks for three at most, so the reading stops for want of a scroll
    // and not for want of hits.
    const int total = SidebarModel::kSearchPage * 10;
    QList<CardRecord> cards;
    for (int i = 0; i < total; ++i) cards.append(card(QStringLiteral("River %1").arg(i, 4, 10, QLatin1Char('0')), "root", 0, i));
    AppStore& store = startQuiet(cards);
    auto* view = makeSidebar(store);
    SidebarModel* model = view->model();
    QTreeView* list = view->list();
    // Lets the list lay out and paint what arrived, and any page it asked for land.
    const auto rest = [&] {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        EXPECT_TRUE(waitUntil([&] { return !model->readingMoreHits(); }));
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        EXPECT_FALSE(model->readingMoreHits());
    };

    view->searchField()->setText(QStringLiteral("river"));
    settle(view);
    rest();
    EXPECT_EQ(model->index(0, 0).data().toString(), QStringLiteral("%1 results").arg(total)) << "counted apart";
    EXPECT_EQ(model->hitsRead(), SidebarModel::kSearchPage) << "nobody scrolled";
    // repaint() paints at once, without waiting for the event loop, so a page requested by
    // painting would show up in the rest that follows.
    list->viewport()->repaint();
    rest();
    EXPECT_EQ(model->hitsRead(), SidebarModel::kSearchPage) << "painting reads no more rows";

    // A small scroll far from the end asks for nothing.
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->pageStep());
    rest();
    EXPECT_EQ(model->hitsRead(), SidebarModel::kSearchPage);

    // To the end of what is shown: one more page, and the list rests again.
    list->scrollToBottom();
    // Waits for exactly two pages; the check after the rest then shows that the list did not run
    // on to a third by itself.
    ASSERT_TRUE(waitUntil([&] { return model->hitsRead() == 2 * SidebarModel::kSearchPage; })) << model->hitsRead();
    rest();
    EXPECT_EQ(model->hitsRead(), 2 * SidebarModel::kSearchPage);

    // The keyboard's End goes there too.
    list->setFocus();
    list->setCurrentIndex(model->index(1, 0));
    QTest::keyClick(list, Qt::Key_End);
    ASSERT_TRUE(waitUntil([&] { return model->hitsRead() == 3 * SidebarModel::kSearchPage; })) << model->hitsRead();
    rest();
    EXPECT_EQ(model->hitsRead(), 3 * SidebarModel::kSearchPage);
    // Three pages of hits and the three other rows: header, gap and trash.
    EXPECT_EQ(model->rowCount(), 3 * SidebarModel::kSearchPage + 3);
}

TEST_F(SidebarViewTest, RowsAndStoreSelectionFollowEachOther) {
    insertFolders({folder("w", "Work")});
    const CardRecord a = card("A", "root"), b = card("B", "w");
    AppStore& store = startQuiet({a, b});
    // Cleared so that the selection checked below can only come from the click.
    store.setSelection(std::nullopt);
    auto* view = makeSidebar(store);
    QTreeView* list = view->list();

    const QModelIndex rowA = view->model()->indexOfCard(a.id);
    // An item view takes its mouse input in the viewport, and visualRect() is in viewport
    // coordinates, so the click goes there and not to the list itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(rowA).center());
    ASSERT_TRUE(store.selection());
    EXPECT_EQ(*store.selection(), SidebarSelection::card(a.id));
    EXPECT_EQ(view->windowTitle(), "A — Orvex Razi");

    // A card selected elsewhere is revealed inside its folder.
    store.setSelection(SidebarSelection::card(b.id));
    // No settle() since the selection was set: the list follows the store within the same call.
    const QModelIndex rowB = view->model()->indexOfCard(b.id);
    EXPECT_TRUE(list->isExpanded(rowB.parent()));
    EXPECT_EQ(list->selectionModel()->selectedIndexes(), QModelIndexList{rowB});

    // A folder selects itself; the list highlights no row then.
    const QModelIndex work = view->model()->indexOfFolder("w");
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(work).center());
    EXPECT_EQ(*store.selection(), SidebarSelection::folder("w"));
    // A selected folder is marked through a role of the model. The list's own selection stays
    // empty, so code looking for the selected folder has to ask the store or this role.
    EXPECT_TRUE(work.data(SidebarModel::FolderSelectedRole).toBool());
    EXPECT_TRUE(list->selectionModel()->selectedIndexes().isEmpty());
    EXPECT_EQ(view->windowTitle(), "Orvex Razi");
    EXPECT_TRUE(list->isExpanded(work)) << "clicking the name neither opens nor closes the folder";
}

TEST_F(SidebarViewTest, OpenFoldersStayOpenAcrossRebuilds) {
    insertFolders({folder("w", "Work"), subfolder("p", "Plans", "w"), folder("h", "Home")});
    AppStore& store = startQuiet({card("A", "p"), card("B", "h")});
    // Home is left closed on purpose: it shows that a rebuild restores the state each folder had,
    // not that it opens them all.
    auto* view = makeSidebar(store);
    view->list()->expand(view->model()->indexOfFolder("w"));
    view->list()->expand(view->model()->indexOfFolder("p"));

    store.newFolder(QStringLiteral("Archive"), std::nullopt);  // the rows move: a reset
    store.newCard();
    ASSERT_TRUE(waitUntil([&] { return !store.cardSaves().hasPending(); }));  // the folder, written on a worker
    settle(view);
    // The rows are looked up again by folder id, because a reset makes every earlier model index
    // invalid.
    EXPECT_TRUE(view->list()->isExpanded(view->model()->indexOfFolder("w")));
    EXPECT_TRUE(view->list()->isExpanded(view->model()->indexOfFolder("p")));
    EXPECT_FALSE(view->list()->isExpanded(view->model()->indexOfFolder("h")));
}

TEST_F(SidebarViewTest, EditsRedrawRowsWithoutResettingTheList) {
    insertFolders({folder("w", "Work")});
    const CardRecord a = card("Draft", "w");
    AppStore& store = startQuiet({a, card("Other")});
    auto* view = makeSidebar(store);
    view->list()->expand(view->model()->indexOfFolder("w"));
    // Created after the view has settled and the folder is open, so the resets of the first build
    // are not counted.
    QSignalSpy resets(view->model(), &QAbstractItemModel::modelReset);

    // What the editor's save does, twice a second while the user types.
    saveCardNow(store, a.id, QStringLiteral("Draft, edited"), store.loadBlocks(a.id).blocks);
    store.toggleFavorite(a.id);
    settle(view);
    EXPECT_EQ(resets.count(), 0) << "same rows: no reset, folders stay open";
    const QModelIndex row = view->model()->indexOfCard(a.id);
    EXPECT_EQ(row.data().toString(), "Draft, edited");
    EXPECT_TRUE(row.data(SidebarModel::FavoriteRole).toBool());
    EXPECT_TRUE(view->list()->isExpanded(view->model()->indexOfFolder("w")));
}

TEST_F(SidebarViewTest, CardChangesMoveAddAndDropTheirRowsWithoutAReset) {
    insertFolders({folder("w", "Work"), folder("h", "Home")});
    const CardRecord a = card("A", "w"), b = card("B", "w"), c = card("C");
    AppStore& store = startQuiet({a, b, c});
    auto* view = makeSidebar(store);
    view->list()->expand(view->model()->indexOfFolder("w"));
    view->list()->expand(view->model()->indexOfFolder("h"));
    QSignalSpy resets(view->model(), &QAbstractItemModel::modelReset);
    // Watched separately from the resets: a row removed in one place and inserted in another would
    // leave this count at 0, and the list would drop its selection.
    QSignalSpy moves(view->model(), &QAbstractItemModel::rowsMoved);
    store.setSelection(SidebarSelection::card(b.id));

    store.moveCard(b.id, QStringLiteral("h"));
    settle(view);
    EXPECT_EQ(moves.count(), 1) << "the row moves to the other folder";
    EXPECT_EQ(rows(view), QStringList({"header:Folders", "folder:Home", "  card:B", "folder:Work", "  card:A", "card:C",
                                       "trash:Trash"}));
    EXPECT_EQ(view->list()->selectionModel()->selectedIndexes(), QModelIndexList{view->model()->indexOfCard(b.id)})
        << "the moved row stays selected";

    store.moveCard(c.id, QStringLiteral("w"));  // the last loose card: its section goes
    settle(view);
    EXPECT_EQ(rows(view), QStringList({"header:Folders", "folder:Home", "  card:B", "folder:Work", "  card:A", "  card:C",
                                       "trash:Trash"}))
        << "a card moved keeps its place in the display order";

    // Three different changes are made before one settle(), so the model has to apply an added, a
    // removed and a renamed row together and still avoid a reset.
    store.newCard();  // outside any folder: the section comes back, the new card on top
    store.deleteCard(a.id);
    saveCardNow(store, c.id, QStringLiteral("C, renamed"), store.loadBlocks(c.id).blocks);
    settle(view);
    EXPECT_EQ(rows(view), QStringList({"header:Folders", "folder:Home", "  card:B", "folder:Work", "  card:C, renamed",
                                       "card:Untitled", "trash:Trash"}));
    // newCard() also selects the card it makes, so the title has moved on from the card selected
    // earlier.
    EXPECT_EQ(view->windowTitle(), "Untitled — Orvex Razi");
    EXPECT_EQ(resets.count(), 0) << "no change of one card rebuilds the list";
    EXPECT_TRUE(view->list()->isExpanded(view->model()->indexOfFolder("w")));
}

// Cards that enter together go on top in the store's display order, the later inserted
// first when they were created in the same millisecond (as the guide's cards are).
TEST_F(SidebarViewTest, CardsEnteringTogetherTakeTheStoresOrder) {
    AppStore& store = startQuiet({card("Old", "root", 0, 0)});
    auto* view = makeSidebar(store);
    QSignalSpy resets(view->model(), &QAbstractItemModel::modelReset);
    // These go through the store's database but past its list, which learns of them at
    // loadCards(). The third number decides the order: Newest has 70, First and Second share 50,
    // so the later inserted Second goes above First. By the fourth number First (60) would have
    // led.
    test::storeDb(store)->insertCard(card("First", "root", 50, 60));
    test::storeDb(store)->insertCard(card("Second", "root", 50, 40));
    test::storeDb(store)->insertCard(card("Newest", "root", 70, 10));
    store.loadCards();
    settle(view);
    EXPECT_EQ(resets.count(), 0) << "the rows enter one by one, not through a rebuild";
    EXPECT_EQ(rows(view),
              QStringList({"header:Folders", "card:Newest", "card:Second", "card:First", "card:Old", "trash:Trash"}));
    QStringList displayed;
    for (const CardSummary& c : store.stableCards()) displayed.append(QStringLiteral("card:") + c.title);
    // mid(1, 4) drops the header and takes the four card rows, leaving out the trash.
    EXPECT_EQ(displayed, rows(view).mid(1, 4));
}

// The rows read their cards from the store's list; a whole re-read replaces that list and
// the rows are rebuilt later. Until then every row still names the card it named.
TEST_F(SidebarViewTest, RowsShownBeforeARebuildStillNameTheirCards) {
    const CardRecord a = card("A"), b = card("B"), c = card("C");
    AppStore& store = startQuiet({a, b, c});
    auto* view = makeSidebar(store);
    // Pairs each id with its title. A row that looked into the new list at its old position would
    // give another card's id or title, and the pair would change. Top-level rows are enough, as no
    // card here is in a folder.
    const auto shown = [&] {
        QStringList out;
        SidebarModel* model = view->model();
        for (int r = 0; r < model->rowCount(); ++r) {
            const QModelIndex index = model->index(r, 0);
            if (model->kindAt(index) == Kind::card)
                out.append(index.data(SidebarModel::CardIDRole).toString() + u'=' + index.data().toString());
        }
        return out;
    };
    const QStringList before = shown();
    ASSERT_EQ(before.size(), 3);
    // No read still under way from the start: the reload below is the one that replaces the list.
    waitForCardList(store);
    {
        AppDatabase other(dbPath());
        other.softDeleteCard(b.id, QDateTime::currentDateTimeUtc());
        other.insertCard(card("D"));
        other.insertCard(card("E"));
    }
    QSignalSpy replaced(&store, &AppStore::cardListReplaced);
    store.reloadAllCards();  // read on a worker: the list is replaced once it arrives
    const bool wasReplaced = replaced.wait(10000);
    // Without the signal, the changes must have reached the list another way, and a size of 4
    // proves that they did.
    ASSERT_TRUE(wasReplaced || store.cards().size() == 4);
    ASSERT_EQ(store.cards().size(), 4);
    // A replaced list leaves the rows as they were until their rebuild; a reload that folded
    // into a read already under way arrives as changes, which the rows take at once.
    if (wasReplaced) {
        EXPECT_EQ(shown(), before) << "the rows wait for their rebuild";
    }
    settle(view);
    // D and E go on top with the later inserted first, B is gone, and A and C keep their order.
    EXPECT_EQ(rows(view), QStringList({"header:Folders", "card:E", "card:D", "card:A", "card:C", "trash:Trash"}));
}

TEST_F(SidebarViewTest, CardChangesDuringASearchShowInTheTreeAfterIt) {
    insertFolders({folder("w", "Work")});
    const CardRecord a = card("Lisbon trip"), b = card("Porto");
    AppStore& store = startQuiet({a, b});
    auto* view = makeSidebar(store);
    view->list()->expand(view->model()->indexOfFolder("w"));
    view->searchField()->setText(QStringLiteral("Lisbon"));
    settle(view);
    ASSERT_TRUE(view->model()->searchMode());

    // Porto is not among the hits, so its move changes nothing on screen until the search is
    // cleared. The other card's new title still contains the word, so it stays a hit.
    store.moveCard(b.id, QStringLiteral("w"));
    saveCardNow(store, a.id, QStringLiteral("Lisbon, two days"), store.loadBlocks(a.id).blocks);
    settle(view);
    EXPECT_EQ(rows(view), QStringList({"header:1 result", "card:Lisbon, two days", "trash:Trash"}))
        << "the search ran again";

    view->searchField()->clear();
    settle(view);
    EXPECT_EQ(rows(view), QStringList({"header:Folders", "folder:Work", "  card:Porto", "card:Lisbon, two days",
                                       "trash:Trash"}));
}

TEST_F(SidebarViewTest, ShowingTheColumnReadsWritesOfOtherProcesses) {
    AppStore& store = startQuiet({card("Mine")});
    // Built by hand instead of with makeSidebar(), because the outside write has to fall between
    // creating the view and showing it.
    auto* view = own(new SidebarView(store));
    AppDatabase(dbPath()).insertCard(card("From another process"));
    showAndExpose(view);
    settle(view);
    EXPECT_TRUE(rows(view).contains("card:From another process"));
}

TEST_F(SidebarViewTest, NewFolderIsTrimmedAndAlwaysTopLevel) {
    insertFolders({folder("w", "Work")});
    AppStore& store = startQuiet({card("A")});
    // With a folder selected, a new folder could easily be filed inside it; the test makes sure
    // that it is not.
    store.setSelection(SidebarSelection::folder("w"));
    auto* view = makeSidebar(store);
    const qsizetype before = store.folders().size();

    // The first name is only spaces and a tab, the second has spaces around it. Two clicks on
    // Create must therefore add one folder, named "Trips".
    for (const QString& typed : {QStringLiteral(" \t "), QStringLiteral("  Trips  ")}) {
        view->showNewFolderDialog();
        QDialog* dialog = view->newFolderDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), "New Folder");
        auto* name = childNamed<QLineEdit>(dialog, "newFolderName");
        EXPECT_EQ(name->placeholderText(), "Folder name");
        name->setText(typed);
        childNamed<QPushButton>(dialog, "createFolderButton")->click();
    }
    ASSERT_TRUE(waitUntil([&] { return !store.cardSaves().hasPending(); }));  // written on a worker
    ASSERT_EQ(store.folders().size(), before + 1) << "a blank name creates nothing";
    bool found = false;
    for (const FolderRecord& f : store.folders()) {
        if (f.name == "Trips") {
            found = true;
            EXPECT_FALSE(f.parentID.has_value()) << "top level even while a folder is selected";
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(SidebarViewTest, DeleteCardAsksThenTrashesAndClearsTheSelection) {
    const CardRecord untitled = card("");
    AppStore& store = startQuiet({untitled, card("Other")});
    store.setSelection(SidebarSelection::card(untitled.id));
    auto* view = makeSidebar(store);
    // The window title uses the stored, empty title, while the question below puts "Untitled" in
    // its place.
    EXPECT_EQ(view->windowTitle(), " — Orvex Razi");

    QMenu* menu = own(view->cardMenu(summaryOf(store, untitled.id), nullptr));
    // Triggering the item opens the question and returns without waiting for an answer, so the
    // test can read the box and press its buttons.
    actionNamed(menu, "Delete Card")->trigger();
    auto* box = qobject_cast<QMessageBox*>(view->deleteConfirmation());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "Delete Card");
    EXPECT_EQ(box->text(), "Move \"Untitled\" to Trash?");
    childNamed<QPushButton>(box, "cancelDelete")->click();
    EXPECT_EQ(store.cards().size(), 2) << "Cancel does nothing";

    // Asks again by calling the step behind the menu item directly, after the first question was
    // cancelled.
    view->confirmDeleteCard(summaryOf(store, untitled.id));
    childNamed<QPushButton>(view->deleteConfirmation(), "confirmDelete")->click();
    settle(view);
    EXPECT_EQ(store.cards().size(), 1);
    EXPECT_FALSE(store.selection().has_value());
    EXPECT_EQ(view->windowTitle(), "Orvex Razi");
    // Read from the database file through a handle of its own, since the store's live list no
    // longer holds the card.
    std::optional<CardRecord> stored = AppDatabase(dbPath()).fetchCard(untitled.id);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->deletedAt.has_value()) << "in the trash, not gone";
}

TEST_F(SidebarViewTest, DeleteFolderAsksAndItsContentsMoveToTheTopLevel) {
    insertFolders({folder("w", "Work"), subfolder("p", "Plans", "w")});
    // Deep lies in the subfolder and not in Work itself, which is why the question below speaks of
    // 2 cards and not 3.
    AppStore& store = startQuiet({card("One", "w"), card("Two", "w"), card("Deep", "p")});
    store.setSelection(SidebarSelection::folder("w"));
    auto* view = makeSidebar(store);
    const qsizetype folders = store.folders().size();

    QMenu* menu = own(view->folderMenu(*view->model()->folderAt(view->model()->indexOfFolder("w")), nullptr));
    EXPECT_EQ(menuTexts(menu), QStringList({"Export as HTML…", "Export for Claude Code…", "-", "Delete Folder"}));
    actionNamed(menu, "Delete Folder")->trigger();
    auto* box = qobject_cast<QMessageBox*>(view->deleteConfirmation());
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().contains("\"Work\"? It holds 2 cards.")) << box->text().toStdString();
    EXPECT_EQ(store.folders().size(), folders) << "nothing happens before the answer";

    childNamed<QPushButton>(box, "confirmDelete")->click();
    settle(view);
    EXPECT_FALSE(store.selection().has_value());
    // Plans moves up to the top level and still holds Deep. It is closed, so Deep is not listed,
    // and the card count below shows that it still exists.
    EXPECT_EQ(rows(view), QStringList({"header:Folders", "folder:Plans", "card:One", "card:Two", "trash:Trash"}))
        << "its cards and subfolder stay in sight";
    EXPECT_EQ(store.cards().size(), 3) << "no card changed";
}

TEST_F(SidebarViewTest, StarTogglesTheFavouriteWithoutTouchingTheUpdateTime) {
    const CardRecord a = card("A", "root", 0, 50);
    AppStore& store = startQuiet({a, card("B", "root", 0, 10)});
    store.setSelection(std::nullopt);
    auto* view = makeSidebar(store);
    // The star's place is worked out from the row's rectangle by the delegate, so the click
    // follows the drawing if the layout changes.
    const QRect row = view->list()->visualRect(view->model()->indexOfCard(a.id));
    QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {},
                      ui::sidebar::SidebarRowDelegate::starRect(row).center());
    settle(view);
    const CardSummary after = summaryOf(store, a.id);
    EXPECT_TRUE(after.isFavorite);
    EXPECT_EQ(after.updatedAt, a.updatedAt);
    EXPECT_FALSE(store.selection().has_value()) << "the star does not select the row";
    EXPECT_TRUE(view->model()->indexOfCard(a.id).data(SidebarModel::FavoriteRole).toBool());
}

TEST_F(SidebarViewTest, ChoosingTheCheckedOrderSortsAgain) {
    AppStore& store = startQuiet({card("B", "root", 0, 10), card("C", "root", 0, 30)});
    store.setSortOrder(CardSortOrder::titleAsc);
    auto* view = makeSidebar(store);
    store.newCard();  // new cards go on top until the list is sorted again
    // The lambda is called on the spot: it fetches the stored card, changes only the title and
    // hands the record to updateCard(). newCard() has selected the new card, which is how its id
    // is found. The store does not know of this write until the reload.
    AppDatabase(dbPath()).updateCard([&] {
        CardRecord c = *AppDatabase(dbPath()).fetchCard(store.selection()->id);
        c.title = QStringLiteral("A");
        return c;
    }());
    store.reloadAllCards();
    waitForCardList(store);  // read whole on a worker
    settle(view);
    EXPECT_EQ(rows(view), QStringList({"header:Folders", "card:A", "card:B", "card:C", "trash:Trash"}));
    store.setSortOrder(CardSortOrder::updatedDesc);
    waitForCardList(store);
    settle(view);
    // Row 0 is the header, so entry 1 is the first card.
    EXPECT_EQ(rows(view).at(1), "card:A") << "the newest update first";

    auto* sort = childNamed<QToolButton>(view, "sortButton");
    QMenu* menu = sort->menu();
    // Emitted by hand, because the menu is not opened here and whatever it prepares before showing
    // would otherwise be left undone.
    Q_EMIT menu->aboutToShow();
    EXPECT_EQ(menuTexts(menu), QStringList({"Updated (newest first)", "Created (newest first)", "Title (A–Z)",
                                            "Favorites first"}));
    EXPECT_TRUE(actionNamed(menu, "Updated (newest first)")->isChecked());
    EXPECT_FALSE(actionNamed(menu, "Title (A–Z)")->isChecked());
    actionNamed(menu, "Title (A–Z)")->trigger();
    settle(view);
    EXPECT_EQ(store.sortOrder(), CardSortOrder::titleAsc);
    // The setting holds the label shown in the menu, en dash included, not a number. Changing a
    // label also changes what is saved.
    EXPECT_EQ(QSettings().value("card_sort_order").toString(), "Title (A–Z)");
}

TEST_F(SidebarViewTest, LockMenuOffersKeyedModelsAndShowsTheLock) {
    const CardRecord a = card("A");
    AppStore& store = startQuiet({a});
    auto* view = makeSidebar(store);

    QMenu* menu = own(view->cardMenu(summaryOf(store, a.id), nullptr));
    QMenu* lock = menu->findChild<QMenu*>("lockMenu");
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(lock->title(), "Lock model to…");
    // With no key loaded, the submenu holds one disabled line instead of being empty.
    EXPECT_EQ(menuTexts(lock), QStringList({"No providers configured"}));
    EXPECT_FALSE(lock->actions().first()->isEnabled());
    EXPECT_EQ(menuTexts(menu), QStringList({"Lock model to…", "-", "Export as HTML…", "-", "Move to…", "-", "Delete Card"}))
        << "no Unlock item on an unlocked card";

    creds_.openaiAPIKey = QStringLiteral("sk-test");
    creds_.anthropicAPIKey = QStringLiteral("sk-ant");
    awaitTask(store.loadCredsInBackground());
    // The items are chosen when the menu is built, so a new menu is needed to see the keys that
    // have just been loaded.
    menu = own(view->cardMenu(summaryOf(store, a.id), nullptr));
    lock = menu->findChild<QMenu*>("lockMenu");
    EXPECT_EQ(menuTexts(lock), QStringList({"Claude Opus 4.7", "Claude Sonnet 4.6", "Claude Haiku 4.5", "GPT-5",
                                            "GPT-4o", "GPT-4o mini"}));
    actionNamed(lock, "Claude Sonnet 4.6")->trigger();
    settle(view);
    // The lock is kept in a file whose path is derived from the card's id, apart from the card's
    // database record.
    EXPECT_TRUE(QFile::exists(store.spellTierStore().filePath(SpellTier::card(a.id))));
    ASSERT_TRUE(store.cardLockedModel(a.id));
    EXPECT_EQ(store.cardLockedModel(a.id)->qualified(), "anthropic/claude-sonnet-4-6");
    const QModelIndex row = view->model()->indexOfCard(a.id);
    EXPECT_EQ(row.data(SidebarModel::LockShortNameRole).toString(), "Claude");
    EXPECT_EQ(row.data(SidebarModel::LockProviderRole).toString(), "anthropic");

    // Built anew once more: the title now names the lock, and the Unlock item exists only on a
    // locked card.
    menu = own(view->cardMenu(summaryOf(store, a.id), nullptr));
    EXPECT_EQ(menu->findChild<QMenu*>("lockMenu")->title(), "Locked to Claude — change…");
    actionNamed(menu, "Unlock model")->trigger();
    settle(view);
    EXPECT_FALSE(store.cardLockedModel(a.id));
    // An unlocked card returns an invalid variant for this role, not an empty string.
    EXPECT_FALSE(view->model()->indexOfCard(a.id).data(SidebarModel::LockShortNameRole).isValid());
}

TEST_F(SidebarViewTest, MoveToListsEveryFolderFlat) {
    insertFolders({folder("w", "Work"), subfolder("p", "Plans", "w"), subfolder("p2", "Plans", "w")});
    const CardRecord a = card("A", "w");
    AppStore& store = startQuiet({a});
    auto* view = makeSidebar(store);
    QMenu* menu = own(view->cardMenu(summaryOf(store, a.id), nullptr));
    QMenu* move = menu->findChild<QMenu*>("moveMenu");
    ASSERT_NE(move, nullptr);
    EXPECT_EQ(menuTexts(move), QStringList({"All Cards", "-", "Plans", "Plans", "Work"}));
    // Entries 0 and 1 are "All Cards" and the separator, so 2 is the first of the two folders
    // named Plans. They look alike in the menu, yet each must lead to its own id.
    move->actions().at(2)->trigger();
    settle(view);
    EXPECT_EQ(summaryOf(store, a.id).folderID, "p");
    // The menu built before the first move still works after it. "All Cards" stands for the folder
    // id "root", and the store shows the change at once, without a settle().
    actionNamed(move, "All Cards")->trigger();
    EXPECT_EQ(summaryOf(store, a.id).folderID, "root");
}

// A "&" in a folder's name is shown, not taken as a shortcut marker.
TEST_F(SidebarViewTest, MoveToShowsAnAmpersandInAFolderName) {
    // The second name really contains two ampersands. Menu text treats "&" as a marker and "&&" as
    // one visible "&", so each ampersand in a name has to be doubled: "Q&&A" becomes "Q&&&&A" in
    // the item.
    insertFolders({folder("r", "\U0001F4DA Reading & Research"), folder("q", "Q&&A")});
    const CardRecord a = card("A");
    AppStore& store = startQuiet({a});
    auto* view = makeSidebar(store);
    QMenu* menu = own(view->cardMenu(summaryOf(store, a.id), nullptr));
    QMenu* move = menu->findChild<QMenu*>("moveMenu");
    ASSERT_NE(move, nullptr);
    QStringList shown;
    for (QAction* action : move->actions()) {
        if (!action->isSeparator()) shown << action->iconText();  // the text without shortcut marks
    }
    EXPECT_EQ(shown, QStringList({"All Cards", "Q&&A", "\U0001F4DA Reading & Research"}));
    // Entry 3, after "All Cards", the separator and "Q&&A".
    move->actions().at(3)->trigger();
    settle(view);
    EXPECT_EQ(summaryOf(store, a.id).folderID, "r");
}

TEST_F(SidebarViewTest, ExportsAskThroughTheSavePanelAndWriteTheFiles) {
    insertFolders({folder("w", "Work")});
    CardRecord a = card("", "w");
    AppStore& store = startQuiet({a});
    auto* view = makeSidebar(store);

    panelAnswer_.clear();
    view->exportCard(a.id);
    ASSERT_EQ(panelRequests_.size(), 1);
    EXPECT_EQ(panelRequests_[0].message, "Save card as HTML");
    EXPECT_EQ(panelRequests_[0].suggestedName, "Untitled.html");
    EXPECT_TRUE(panelRequests_[0].htmlOnly);
    // The class name is needed because settle(view) in this fixture hides the base class function
    // of the same name.
    AppStoreFixture::settle();
    EXPECT_FALSE(store.toastMessage().has_value()) << "cancelled: nothing happens";

    panelAnswer_ = dir_.filePath("card.html");
    view->exportCard(a.id);
    // The export goes on after exportCard() returns; the message is the sign that it has ended, so
    // the file is looked for after it.
    ASSERT_TRUE(waitUntil([&] { return store.toastMessage().has_value(); }));
    EXPECT_EQ(*store.toastMessage(), "Exported \"Untitled\" to card.html");
    EXPECT_TRUE(QFile::exists(panelAnswer_));

    // The old message has to go first, or the next wait would end at once and the files would be
    // checked too early.
    store.setToastMessage(std::nullopt);
    panelAnswer_ = dir_.filePath("bundle");
    // The flag picks the Claude Code bundle. Its answer names a folder to be created, so the
    // suggested name has no ending and the panel is not limited to HTML.
    view->exportFolder(*view->model()->folderAt(view->model()->indexOfFolder("w")), true);
    EXPECT_EQ(panelRequests_.last().message, "Choose where to save the Claude Code bundle (1 cards)");
    EXPECT_EQ(panelRequests_.last().suggestedName, "Work");
    EXPECT_FALSE(panelRequests_.last().htmlOnly);
    ASSERT_TRUE(waitUntil([&] { return store.toastMessage().has_value(); }));
    EXPECT_EQ(*store.toastMessage(), "Claude Code bundle ready: bundle");
    EXPECT_TRUE(QFile::exists(dir_.filePath("bundle/CLAUDE.md")));
}

TEST_F(SidebarViewTest, OddNamesAndLoopsStillDraw) {
    // Each folder has the other as its parent, so neither can be reached from the top level. The
    // tree must still show them, and building it must come to an end.
    insertFolders({subfolder("l1", "Loop\none", "l2"), subfolder("l2", "Loop two", "l1")});
    const QString longTitle(10000, QLatin1Char('x'));
    AppStore& store = startQuiet({card(longTitle, "l2"), card("Line\nbreak\r\ntitle")});
    auto* view = makeSidebar(store);
    view->list()->expandAll();
    settle(view);
    const QStringList shown = rows(view);
    EXPECT_TRUE(shown.contains("folder:Loop one"));
    // Each line break character becomes one space: "\n" gives one, "\r\n" gives two.
    EXPECT_TRUE(shown.contains("card:Line break  title"));
    // Four spaces are two levels: the card lies in Loop two, which is shown inside Loop one. The
    // loop is cut there, and the long title comes through whole.
    EXPECT_TRUE(shown.contains("    card:" + longTitle));
    EXPECT_FALSE(isBlank(picture(view)));
}

// ---- trash -------------------------------------------------------------------------------

class TrashTest : public SidebarViewTest {
protected:
    // Uses EXPECT, as ASSERT cannot be used in a function that returns a value; the null check
    // keeps the wait from running without a window. Waiting for exposure makes the rows ready to
    // be clicked.
    TrashView* openTrash(SidebarView* view) {
        view->openTrash();
        TrashView* trash = view->trashView();
        EXPECT_NE(trash, nullptr);
        if (trash) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(trash));
        }
        return trash;
    }
    // The buttons belong to the row, and the delegate supplies their rectangles. The click goes
    // straight to the list's viewport, so a test can also use the tab that is not in front.
    static void click(TrashView* trash, TrashView::Tab tab, int row, bool restore) {
        QListView* list = trash->list(tab);
        const QRect r = list->visualRect(trash->rows(tab)->index(row));
        const QRect button = restore ? ui::sidebar::TrashRowDelegate::restoreRect(r)
                                     : ui::sidebar::TrashRowDelegate::purgeRect(r);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, button.center());
    }
    // One line for each entry, as "title | detail", read from the row data and not from the
    // painted list.
    static QStringList titles(TrashView* trash, TrashView::Tab tab) {
        QStringList out;
        for (const auto& r : trash->rows(tab)->rows()) out.append(r.title + " | " + r.detail);
        return out;
    }
};

TEST_F(TrashTest, EmptyTrashShowsBothEmptyStates) {
    AppStore& store = startQuiet({card("A")});
    auto* view = makeSidebar(store);
    TrashView* trash = openTrash(view);
    EXPECT_EQ(trash->tab(), TrashView::Tab::cards);
    EXPECT_TRUE(trash->showsEmptyState(TrashView::Tab::cards));
    EXPECT_TRUE(showsLabel(trash, "No Trashed Cards"));
    childNamed<QPushButton>(trash, "trashTabBlocks")->click();
    EXPECT_EQ(trash->tab(), TrashView::Tab::blocks);
    EXPECT_TRUE(showsLabel(trash, "No Trashed Blocks"));
    EXPECT_GE(trash->width(), 480);
    EXPECT_GE(trash->height(), 360);

    childNamed<QPushButton>(trash, "trashDone")->click();
    AppStoreFixture::settle();
    // The window was closed while on Blocks, so opening it on Cards shows that the last tab is not
    // remembered.
    EXPECT_EQ(openTrash(view)->tab(), TrashView::Tab::cards) << "always opens on Cards";
}

TEST_F(TrashTest, CardsAreRestoredOrPurgedAndTheirBlocksOutliveThem) {
    insertFolders({folder("w", "Work")});
    CardRecord a = card("", "w", 0, 10);
    a.bodyJSON = QStringLiteral(R"([{"id":"b1","type":"text","data":"one"},{"id":"b2","type":"text","data":"two"}])");
    const CardRecord b = card("Bee", "root", 0, 5);
    AppStore& store = startQuiet({a, b});
    auto* view = makeSidebar(store);
    // The block is deleted while its card is still live, so it gets a trash entry of its own,
    // apart from the one the card gets next.
    store.deleteBlock(QStringLiteral("b1"), a.id);
    store.deleteCard(a.id);
    store.deleteCard(b.id);
    TrashView* trash = openTrash(view);
    ASSERT_EQ(trash->rows(TrashView::Tab::cards)->rowCount(), 2);
    EXPECT_TRUE(titles(trash, TrashView::Tab::cards).contains("Untitled | Deleted now"));

    // Restore: back in its folder at once.
    const int untitledRow = trash->rows(TrashView::Tab::cards)->rows()[0].id == a.id ? 0 : 1;
    click(trash, TrashView::Tab::cards, untitledRow, true);
    settle(view);
    EXPECT_EQ(trash->rows(TrashView::Tab::cards)->rowCount(), 1);
    EXPECT_EQ(summaryOf(store, a.id).folderID, "w");
    EXPECT_TRUE(view->model()->indexOfCard(a.id).isValid());

    // The block of a live card names it.
    trash->setTab(TrashView::Tab::blocks);
    EXPECT_EQ(titles(trash, TrashView::Tab::blocks), QStringList({"Block from Untitled | Deleted now"}));

    // Delete Forever on the other card; then trash and purge the first one too.
    click(trash, TrashView::Tab::cards, 0, false);
    EXPECT_TRUE(trash->rows(TrashView::Tab::cards)->rows().isEmpty());
    EXPECT_FALSE(AppDatabase(dbPath()).fetchCard(b.id).has_value());
    store.deleteCard(a.id);
    // The card is deleted through the store while the trash window is open; this reload brings it
    // into the list as row 0 before the click.
    store.loadTrashedCards();
    click(trash, TrashView::Tab::cards, 0, false);
    EXPECT_FALSE(AppDatabase(dbPath()).fetchCard(a.id).has_value());
    // Purging the card leaves the entry of its block in place, but there is no longer a title to
    // show for it.
    EXPECT_EQ(titles(trash, TrashView::Tab::blocks), QStringList({"Block from Unknown Card | Deleted now"}));

    // Its block cannot go back: the entry stays, with a message, and can still be purged.
    click(trash, TrashView::Tab::blocks, 0, true);
    EXPECT_EQ(trash->rows(TrashView::Tab::blocks)->rowCount(), 1);
    EXPECT_TRUE(store.toastMessage().has_value());
    click(trash, TrashView::Tab::blocks, 0, false);
    EXPECT_EQ(trash->rows(TrashView::Tab::blocks)->rowCount(), 0);
    EXPECT_TRUE(trash->showsEmptyState(TrashView::Tab::blocks));
}

TEST_F(TrashTest, ABlockGoesBackIntoItsTrashedCard) {
    CardRecord a = card("Trip");
    a.bodyJSON = QStringLiteral(R"([{"id":"b1","type":"text","data":"one"},{"id":"b2","type":"text","data":"two"}])");
    AppStore& store = startQuiet({a, card("Other")});
    auto* view = makeSidebar(store);
    store.deleteBlock(QStringLiteral("b1"), a.id);
    store.deleteCard(a.id);
    TrashView* trash = openTrash(view);
    trash->setTab(TrashView::Tab::blocks);
    // The title is looked up among the live cards, so the label is the same as for a purged card,
    // although this card can still take its block back.
    EXPECT_EQ(titles(trash, TrashView::Tab::blocks), QStringList({"Block from Unknown Card | Deleted now"}))
        << "a card in the trash is not among the live cards";
    // This works because the trashed card still has its record in the database; after a purge
    // there is none to put the block into.
    click(trash, TrashView::Tab::blocks, 0, true);
    EXPECT_EQ(trash->rows(TrashView::Tab::blocks)->rowCount(), 0);
    const std::optional<CardRecord> stored = AppDatabase(dbPath()).fetchCard(a.id);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->deletedAt.has_value()) << "the card stays in the trash";
    // The block is written back into the stored body of the card, not merely taken off the trash
    // list.
    EXPECT_TRUE(stored->bodyJSON.contains("\"b1\""));
}

}  // namespace
}  // namespace qn::test
