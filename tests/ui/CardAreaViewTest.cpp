/*
 * Drives the card area over a real store and checks what it shows as the selection and the toast
 * message change. Input goes in through setSelection() and setToastMessage(); results are read
 * back from the widget tree, from the store's agent runner and from editorsBuilt_, which gains an
 * entry for each editor built. The toast tests set the shared ui::timings() before the message
 * they apply to, because a countdown takes its length when it starts. ToastCountdown is also
 * tested alone, without an area or a store.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <cstdlib>
#include <QSignalSpy>
#include <QTest>

#include "ui/CardAreaView.h"
#include "ui/FolderPlaceholderView.h"
#include "ui/PersistentVSplit.h"
#include "ui/ToastCountdown.h"
#include "ui/ToastView.h"
#include "ui/UnavailableView.h"
#include "ui/UiFixture.h"

namespace qn::test {
namespace {

class CardAreaViewTest : public UiFixture {
protected:
    // A selection or toast set before this call tests the first showing; one set after it tests a
    // live change. The fixed size gives the geometry checks a known area.
    ui::CardAreaView* makeArea(AppStore& store, const ui::ViewSlots& views) {
        auto* area = own(new ui::CardAreaView(store, views));
        area->resize(800, 700);
        showAndExpose(area);
        return area;
    }
    // A placeholder that was never built and one that is built but hidden both count as not shown.
    static bool placeholderShown(const ui::CardAreaView* area) {
        const auto* nothing = area->findChild<ui::UnavailableView*>();
        return nothing && nothing->isVisible();
    }
};

TEST_F(CardAreaViewTest, NothingSelectedShowsThePlaceholderAndActivatesNoRunner) {
    AppStore& store = startQuiet({card("A")});
    store.setSelection(std::nullopt);
    // Taken, like the spy below, after the selection is cleared and before the area exists, so any
    // runner change seen later comes from building or showing the area.
    AgentRunner* before = store.agentRunner();
    QSignalSpy runnerChanges(&store, &AppStore::agentRunnerChanged);
    auto* area = makeArea(store, recordingSlots());
    EXPECT_TRUE(placeholderShown(area));
    EXPECT_TRUE(showsLabel(area, "No Card Selected"));
    EXPECT_TRUE(showsLabel(area, "Select a folder to use the AI dialog, or pick a card to start editing."));
    EXPECT_FALSE(area->split()->isVisible()) << "no dialog pane without a selection";
    EXPECT_EQ(runnerChanges.count(), 0);
    EXPECT_EQ(store.agentRunner(), before);
    EXPECT_TRUE(editorsBuilt_.isEmpty());
}

TEST_F(CardAreaViewTest, EachCardSelectionActivatesItsRunnerAndBuildsAFreshEditor) {
    const CardRecord a = card("A"), b = card("B");
    AppStore& store = startQuiet({a, b});
    store.setSelection(SidebarSelection::card(a.id));
    auto* area = makeArea(store, recordingSlots());
    EXPECT_EQ(store.agentRunner()->currentCardID(), a.id) << "activated when first shown";
    // A QPointer turns null when its widget is destroyed. The check after the next selection runs
    // with no wait in between, so the old editor has to be gone by the time setSelection()
    // returns.
    QPointer<QWidget> firstEditor = area->topPane();

    store.setSelection(SidebarSelection::card(b.id));
    EXPECT_EQ(store.agentRunner()->currentCardID(), b.id);
    EXPECT_TRUE(firstEditor.isNull()) << "the old editor and its state are discarded";

    store.setSelection(SidebarSelection::card(a.id));
    EXPECT_EQ(store.agentRunner()->currentCardID(), a.id);
    // The list records builds, not distinct cards: going back to A adds a third entry instead of
    // reusing the first editor.
    EXPECT_EQ(editorsBuilt_, QStringList({a.id, b.id, a.id}));
    EXPECT_TRUE(area->split()->isVisible());
    EXPECT_EQ(qobject_cast<QLabel*>(area->topPane())->text(), "editor " + a.id);
    EXPECT_TRUE(showsLabel(area, "dialog pane"));

    // Cleared and chosen again: the card's branch is built anew and activates again.
    store.setSelection(std::nullopt);
    EXPECT_TRUE(placeholderShown(area));
    EXPECT_EQ(store.agentRunner()->currentCardID(), a.id) << "clearing keeps the runner";
    store.setSelection(SidebarSelection::card(a.id));
    // Three builds came before the clearing, so this is the fourth, although the runner was still
    // on this very card.
    EXPECT_EQ(editorsBuilt_.size(), 4);
}

TEST_F(CardAreaViewTest, AFolderShowsItsNameAsStoredAndGetsItsRunner) {
    const CardRecord a = card("A");
    {
        // The inner scope closes this connection before the store starts, so the folder is already
        // in the notebook when the store reads it.
        AppDatabase db(dbPath());
        db.insertFolder(folder("f1", "  Projects  "));
    }
    AppStore& store = startQuiet({a});
    store.setSelection(SidebarSelection::card(a.id));
    auto* area = makeArea(store, recordingSlots());

    store.setSelection(SidebarSelection::folder("f1"));
    auto* placeholder = qobject_cast<ui::FolderPlaceholderView*>(area->topPane());
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->name(), "  Projects  ") << "untrimmed";
    EXPECT_EQ(store.agentRunner()->contextFolderID(), "f1");
    EXPECT_TRUE(showsLabel(area, QStringLiteral("Folder context \u2014 no card open")));

    // A folder the list does not hold (just deleted): "Folder", runner still activated.
    store.setSelection(SidebarSelection::folder("gone"));
    // Asked for again because the selection change may have replaced the earlier view.
    placeholder = qobject_cast<ui::FolderPlaceholderView*>(area->topPane());
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->name(), "Folder");
    EXPECT_EQ(store.agentRunner()->contextFolderID(), "gone");

    // Back to the card: its branch is built again and activates the card's runner.
    store.setSelection(SidebarSelection::card(a.id));
    EXPECT_EQ(store.agentRunner()->currentCardID(), a.id);
    // One build for the first showing and one for the return; the two folder selections in between
    // add none.
    EXPECT_EQ(editorsBuilt_.size(), 2);
}

TEST_F(CardAreaViewTest, EmptySlotsLeaveEmptyPanes) {
    const CardRecord a = card("A");
    AppStore& store = startQuiet({a});
    store.setSelection(SidebarSelection::card(a.id));
    // With no slot functions set, the area still has to put a named widget in each pane, so
    // topPane() and bottom() can be used without a null check.
    auto* area = makeArea(store, ui::ViewSlots{});
    EXPECT_EQ(area->topPane()->objectName(), "cardEditorSlot");
    EXPECT_EQ(area->split()->bottom()->objectName(), "dialogPaneSlot");
    EXPECT_EQ(area->split()->bottom()->height(), 260) << "first launch: the default height";
}

TEST_F(CardAreaViewTest, AToastIsReplacedInPlaceAndClearedWhenItsTimeIsUp) {
    ui::timings().toastMs = 60000;  // no expiry while the replacement is checked
    ui::timings().animationMs = 20;
    AppStore& store = startQuiet({card("A")});
    auto* area = makeArea(store, recordingSlots());
    // The same pointer serves all three messages below: the area has one toast widget, present
    // before any message is set.
    ui::ToastView* toast = area->toast();

    store.setToastMessage(QStringLiteral("Saved <b>1</b> card"));
    EXPECT_TRUE(toast->isPresented());
    EXPECT_EQ(toast->text(), "Saved <b>1</b> card") << "shown as plain text";
    ASSERT_TRUE(waitUntil([&] { return toast->geometry().top() >= 0; }, 2000)) << "slides in from the top";
    // QRect::center() halves left plus right, and right is left + width - 1. A rectangle spanning
    // an 800 px area has its centre at 399 while width() / 2 is 400, hence the tolerance of 1.
    EXPECT_NEAR(toast->geometry().center().x(), area->width() / 2, 1) << "centred";

    int hides = 0;
    // Installed once the toast is in, so only Hide events caused by the replacement are counted.
    toast->installEventFilter(new test::EventCounter(QEvent::Hide, &hides, toast));
    store.setToastMessage(QStringLiteral("Second"));
    EXPECT_TRUE(toast->isPresented());
    EXPECT_EQ(toast->text(), "Second");
    // More than twice the 20 ms animation, so an exit begun by the new message would have ended
    // and hidden the toast by now.
    QTest::qWait(50);
    EXPECT_EQ(hides, 0) << "no exit and entrance in between";

    // Its time up, the area clears the store's toast and the toast leaves.
    ui::timings().toastMs = 100;
    // The shorter time counts only because this text is new: "Second" is still running on its
    // 60000 ms.
    store.setToastMessage(QStringLiteral("Third"));
    ASSERT_TRUE(waitUntil([&] { return !store.toastMessage().has_value(); }, 3000));
    // Presented ends as soon as the message is cleared, while the widget stays visible until its
    // exit animation is over, so visibility is waited for separately.
    EXPECT_FALSE(toast->isPresented());
    ASSERT_TRUE(waitUntil([&] { return !toast->isVisible(); }, 3000)) << "leaves after its exit";
}

// A message wider than the card area wraps inside it: both ends and the middle are read.
TEST_F(CardAreaViewTest, ALongToastWrapsInsideTheAreaAndShowsAllOfItsText) {
    ui::timings().toastMs = 60000;
    ui::timings().animationMs = 20;
    AppStore& store = startQuiet({card("A")});
    auto* area = makeArea(store, recordingSlots());
    area->resize(420, 500);
    ui::ToastView* toast = area->toast();
    auto* label = childNamed<QLabel>(toast, "toastText");

    const QString text = QStringLiteral(
        "Import failed: Quarterly figures 2026.pdf is larger than the import takes: it unpacks to more than the "
        "64 MB an import reads, so nothing was imported.");
    store.setToastMessage(text);
    ASSERT_TRUE(waitUntil([&] { return toast->geometry().top() >= 0; }, 2000));
    const QRect shown = toast->geometry();
    EXPECT_GE(shown.left(), 0);
    // QRect::right() is the last pixel inside the rectangle, so the limit is 419 in an area 420
    // wide.
    EXPECT_LE(shown.right(), area->width() - 1);
    EXPECT_NEAR(shown.center().x(), area->width() / 2, 1) << "centred";
    EXPECT_GT(label->height(), 2 * label->fontMetrics().height()) << "on several lines";
    // heightForWidth() gives the height the wrapped text needs at the label's present width; a
    // lower label would cut off its last line.
    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "no line cut off";
    EXPECT_LE(label->fontMetrics().boundingRect(label->rect(), Qt::TextWordWrap | Qt::AlignCenter, text).width(),
              label->width());

    // A short one is as wide as its text, and a wider area takes a long one back onto fewer lines.
    store.setToastMessage(QStringLiteral("Saved"));
    // Read without a wait: the toast takes its new size within setToastMessage().
    EXPECT_LT(toast->width(), area->width() / 2);
    EXPECT_LT(label->height(), 2 * label->fontMetrics().height());
    store.setToastMessage(text);
    // Measured while the area is 420 wide, to compare with the same text's height at 760.
    const int narrowHeight = toast->height();
    area->resize(760, 500);  // within the offscreen screen
    EXPECT_TRUE(waitUntil([&] { return std::abs(toast->geometry().center().x() - area->width() / 2) <= 1; }, 3000))
        << toast->geometry().center().x() << " in " << area->width();
    EXPECT_LT(toast->height(), narrowHeight);
}

// A file name without spaces wider than the area cannot wrap: its middle gives way to
// "…", so its start and its extension are read and every line fits the label.
TEST_F(CardAreaViewTest, ALongNameWithoutSpacesInAToastKeepsItsStartAndItsEnd) {
    ui::timings().toastMs = 60000;
    ui::timings().animationMs = 20;
    AppStore& store = startQuiet({card("A")});
    auto* area = makeArea(store, recordingSlots());
    area->resize(420, 500);
    ui::ToastView* toast = area->toast();
    auto* label = childNamed<QLabel>(toast, "toastText");

    // 18 + 120 + 10 = 148 characters with no space to break at.
    const QString name = QStringLiteral("Quarterly_figures_") + QString(120, QLatin1Char('x')) + QStringLiteral("_final.pdf");
    const QString text = QStringLiteral("Couldn't import ") + name + QStringLiteral(": the file is empty.");
    store.setToastMessage(text);
    ASSERT_TRUE(waitUntil([&] { return toast->geometry().top() >= 0; }, 2000));
    EXPECT_EQ(toast->text(), text) << "the message itself is kept whole";
    // The label holds the shortened form and the toast the full message, so the two texts differ
    // here.
    const QString shown = label->text();
    EXPECT_TRUE(shown.startsWith("Couldn't import Quarterly_fig")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("\u2026"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains("final.pdf: the file is empty.")) << shown.toStdString();
    EXPECT_LE(toast->geometry().right(), area->width() - 1);
    EXPECT_GE(toast->geometry().left(), 0);
    // Wrapping helps only between words, so each piece between spaces must fit on a line by
    // itself, the shortened name included.
    for (const QString& word : shown.split(' ')) {
        EXPECT_LE(label->fontMetrics().horizontalAdvance(word), label->width()) << word.toStdString();
    }
    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "no line cut off";
}

TEST(ToastCountdown, EachDistinctTextGetsItsOwnFullTime) {
    ui::timings().toastMs = 60000;
    ui::ToastCountdown countdown;
    int expired = 0;
    QObject::connect(&countdown, &ui::ToastCountdown::expired, [&] { ++expired; });
    countdown.show(QStringLiteral("A"));
    ASSERT_TRUE(countdown.isRunning());
    QTest::qWait(120);
    // About 120 ms have passed, leaving roughly 59880. B's fresh 60000 must beat that by more than
    // 60, which leaves some 60 ms of slack for a slow machine.
    const int leftForA = countdown.remainingMs();
    countdown.show(QStringLiteral("A"));  // the same text again: no restart
    EXPECT_LE(countdown.remainingMs(), leftForA);
    countdown.show(QStringLiteral("B"));  // a new text: a full time of its own
    EXPECT_GT(countdown.remainingMs(), leftForA + 60);
    countdown.show(std::nullopt);  // cleared by someone else: cancelled, clears nothing
    EXPECT_FALSE(countdown.isRunning());

    ui::timings().toastMs = 30;
    countdown.show(QStringLiteral("C"));
    // Exactly one expiry also shows that replacing A and cancelling B emitted nothing.
    ASSERT_TRUE(waitUntil([&] { return expired == 1; }, 3000));
    // Expiry itself drops the text, before show(std::nullopt) is called.
    EXPECT_FALSE(countdown.text().has_value());
    countdown.show(std::nullopt);
    countdown.show(QStringLiteral("C"));  // the same text after it went: a fresh toast
    EXPECT_TRUE(countdown.isRunning());
    // The timings are one shared object, so the defaults are put back for whatever runs next in
    // this process.
    ui::timings() = ui::Timings{};
}

TEST_F(CardAreaViewTest, AToastSetBeforeTheAreaAppearsGetsAFreshCountdown) {
    ui::timings().toastMs = 200;
    AppStore& store = startQuiet({card("A")});
    store.setToastMessage(QStringLiteral("Imported 3 files"));
    // The message was set before the area existed, so no change signal can announce it: the area
    // has to read the store's current toast itself and start the countdown.
    auto* area = makeArea(store, recordingSlots());
    EXPECT_TRUE(area->toast()->isPresented());
    EXPECT_TRUE(waitUntil([&] { return !store.toastMessage().has_value(); }, 2000));
}

}  // namespace
}  // namespace qn::test
