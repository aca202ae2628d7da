/*
 * Checks the widget that fills the main window: its title, the split of sidebar and card area, the
 * update banner and the spell list popover. Title changes come from the store's selection and its
 * reloaded card list. Banners come from an UpdateChecker that asks a local ReplayServer, so a test
 * calls offering(), builds the content and then runs awaitCheck() before it looks for a banner.
 * Tests that need no update pass the fixture's updater_.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QPushButton>
#include <QSplitter>
#include <QTest>
#include <QToolButton>

#include "support/ReplayServer.h"
#include "ui/CardAreaView.h"
#include "ui/ContentView.h"
#include "ui/Popover.h"
#include "ui/UiFixture.h"
#include "ui/UpdateBannerView.h"

namespace qn::test {
namespace {

class ContentViewTest : public UiFixture {
protected:
    ui::ContentView* makeContent(AppStore& store, UpdateChecker& updater, const ui::ViewSlots& views) {
        auto* content = own(new ui::ContentView(store, updater, views));
        content->resize(1100, 720);
        showAndExpose(content);
        return content;
    }

    // An update checker whose endpoint offers `version`.
    std::unique_ptr<UpdateChecker> offering(const QString& version, const QString& notes = QString()) {
        // Kept in the fixture because the request comes only later, in awaitCheck(). A second call
        // replaces the server, and a checker from the first call then loses its endpoint.
        server_ = std::make_unique<ReplayServer>();
        // Both values go into the JSON unescaped, so they must hold no quotes, backslashes or line
        // breaks.
        const QByteArray body = QStringLiteral(R"({"pro":{"version":"%1","download_url":"https://example.org/dl","release_notes":"%2"}})")
                                    .arg(version, notes)
                                    .toUtf8();
        // The body is captured by copy, since the handler runs after this function has returned.
        server_->setHandler([body](const RecordedRequest&) { return ReplayResponse::withStatus(200, body); });
        UpdateChecker::Options o;
        o.baseURL = server_->baseUrl().toString();
        // Lower than the 0.4.0 the tests offer, so that version counts as an update.
        o.installedVersion = QStringLiteral("0.3.9");
        return std::make_unique<UpdateChecker>(o);
    }

    // Null until offering() is called.
    std::unique_ptr<ReplayServer> server_;
};

TEST_F(ContentViewTest, TheTitleFollowsTheSelectedCardThroughRenames) {
    // The spaces and the line break around the name must not reach the window title.
    const CardRecord a = card("  Groceries\n");
    AppStore& store = startQuiet({a});
    auto* content = makeContent(store, *updater_, recordingSlots());
    store.setSelection(std::nullopt);
    EXPECT_EQ(content->windowTitle(), "Orvex Razi");
    store.setSelection(SidebarSelection::card(a.id));
    EXPECT_EQ(content->windowTitle(), QStringLiteral("Groceries \u2014 Orvex Razi"));

    // Renamed in the database: the title follows once the card list is reloaded.
    {
        AppDatabase db(dbPath());
        CardRecord renamed = a;
        renamed.title = "Shopping";
        db.updateCard(renamed);
    }
    // Writing to the database alone changes nothing on screen: the title comes from the card list
    // the store has already loaded.
    EXPECT_EQ(content->windowTitle(), QStringLiteral("Groceries \u2014 Orvex Razi"));
    store.loadCards();
    waitForCardList(store);  // another connection wrote: read whole on a worker
    EXPECT_EQ(content->windowTitle(), QStringLiteral("Shopping \u2014 Orvex Razi"));
}

TEST_F(ContentViewTest, TheSidebarSitsBesideTheCardArea) {
    AppStore& store = startQuiet({card("A")});
    auto* content = makeContent(store, *updater_, recordingSlots());
    ASSERT_EQ(content->splitter()->count(), 2);
    EXPECT_EQ(content->splitter()->widget(0)->objectName(), "sidebar");
    EXPECT_EQ(content->splitter()->widget(1), content->cardArea());

    auto* bare = makeContent(store, *updater_, ui::ViewSlots{});
    EXPECT_EQ(bare->splitter()->count(), 1) << "no sidebar slot, no empty column";
    EXPECT_FALSE(bare->spellsAction()->isVisible()) << "no spell list, no Spells button";
}

TEST_F(ContentViewTest, AnOfferedUpdatePushesTheSplitDownUntilDismissed) {
    AppStore& store = startQuiet({card("A")});
    auto updater = offering("0.4.0", "Faster start");
    auto* content = makeContent(store, *updater, recordingSlots());
    EXPECT_EQ(content->banner(), nullptr);
    // The splitter need not start at 0, so the later checks compare with this offset: the banner
    // adds 36 and its dismissal takes them away.
    const int fullTop = content->splitter()->y();

    awaitCheck(*updater);
    ui::UpdateBannerView* banner = content->banner();
    ASSERT_NE(banner, nullptr);
    // Lets pending layout events run, so the geometry read below includes the banner.
    QTest::qWait(0);
    EXPECT_TRUE(showsLabel(banner, "Orvex Razi 0.4.0 is available"));
    EXPECT_TRUE(showsLabel(banner, "Faster start"));
    EXPECT_EQ(banner->height(), 36);
    EXPECT_EQ(banner->geometry().top(), 0);
    EXPECT_EQ(content->splitter()->y(), fullTop + 36);

    QTest::mouseClick(banner->closeButton(), Qt::LeftButton);
    QTest::qWait(0);
    EXPECT_EQ(content->banner(), nullptr);
    EXPECT_FALSE(updater->availableUpdate().has_value());
    // The key carries the version number, so the dismissal is stored for 0.4.0 alone.
    EXPECT_TRUE(QSettings().value("update_dismissed_0.4.0").toBool());
    ASSERT_TRUE(waitUntil([&] { return content->splitter()->y() == fullTop; }, 2000));
}

TEST_F(ContentViewTest, EmptyReleaseNotesShowNeitherDotNorNotes) {
    AppStore& store = startQuiet({card("A")});
    auto updater = offering("0.4.0");
    auto* content = makeContent(store, *updater, recordingSlots());
    awaitCheck(*updater);
    ASSERT_NE(content->banner(), nullptr);
    EXPECT_FALSE(showsLabel(content->banner(), QStringLiteral("\u00b7")));
    // With empty notes the label is not built at all, rather than built and hidden.
    EXPECT_EQ(content->banner()->findChild<QLabel*>("updateNotes"), nullptr);
}

TEST_F(ContentViewTest, TheSpellsButtonOpensTheSpellListInAPopover) {
    AppStore& store = startQuiet({card("A")});
    auto* content = makeContent(store, *updater_, recordingSlots());
    EXPECT_TRUE(content->spellsAction()->isVisible());
    EXPECT_EQ(content->spellsAction()->toolTip(), "Manage spells");
    // Opens the list directly instead of clicking the toolbar button, whose visibility and tooltip
    // are checked above.
    content->showSpellList(content);
    ASSERT_TRUE(content->isSpellListShown());
    auto* popover = content->findChild<ui::Popover*>();
    ASSERT_NE(popover, nullptr);
    EXPECT_TRUE(popover->isVisible());
    // Searched for below the popover, which shows that the slot's widget was placed inside it.
    auto* list = popover->findChild<QLabel*>("spellList");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->size(), QSize(340, 420));
    QTest::keyClick(popover, Qt::Key_Escape);
    // Waited for, because the popover may finish closing only after the key press has been
    // handled.
    EXPECT_TRUE(waitUntil([&] { return !content->isSpellListShown(); }, 2000));
}

}  // namespace
}  // namespace qn::test
