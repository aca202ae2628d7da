#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QPointer>

#include "app/editor/CardWorkingCopy.h"
#include "core/UserWrites.h"
#include "platform/QuitFlush.h"
#include "store/ConnectionPool.h"
#include "support/NotebookLock.h"
#include "support/ReplayServer.h"
#include "support/Restore.h"
#include "ui/ContentView.h"
#include "ui/MainWindow.h"
#include "ui/UiFixture.h"
#include "ui/ViewSlots.h"
#include "ui/dialog/PromptTextEdit.h"
#include "ui/editor/CardEditorView.h"
#include "ui/editor/QNTextView.h"
#include "ui/sidebar/SidebarView.h"

namespace qn::test {
namespace {

class MainWindowTest : public UiFixture {
protected:
    ui::MainWindow* makeWindow(AppStore& store, UpdateChecker& updater, const ui::ViewSlots& views) {
        auto* w = own(new ui::MainWindow(store, updater, views));
        showAndExpose(w);
        return w;
    }

    // Slots with an onboarding dialog that records how often it was made.
    ui::ViewSlots withOnboarding() {
        ui::ViewSlots v = recordingSlots();
        v.onboarding = [this](AppStore&, QWidget* parent) {
            ++onboardingsMade_;
            auto* d = new QDialog(parent);
            d->setObjectName("onboarding");
            return d;
        };
        return v;
    }

    int onboardingsMade_ = 0;
};

TEST_F(MainWindowTest, OpensAt1100By720WithTheFileMenuCommands) {
    AppStore& store = startQuiet({card("A")});
    ui::ViewSlots views = recordingSlots();
    views.settings = [](AppStore&) { return new QWidget; };
    auto* w = makeWindow(store, *updater_, views);
    EXPECT_EQ(w->size(), QSize(1100, 720));

    struct Command {
        QAction* action;
        const char* text;
        QKeySequence keys;
    };
    const std::vector<Command> commands{
        {w->newCardAction(), "New Card", QKeySequence("Ctrl+N")},
        {w->settingsAction(), "Settings\u2026", QKeySequence("Ctrl+,")},
        {w->reloadServersAction(), "Reload MCP Servers", QKeySequence("Ctrl+Alt+M")},
        {w->quitAction(), "Quit", QKeySequence("Ctrl+Q")},
    };
    for (const Command& c : commands) {
        ASSERT_NE(c.action, nullptr) << c.text;
        EXPECT_EQ(c.action->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(c.action->shortcut(), c.keys) << c.text;
        EXPECT_TRUE(c.action->isVisible()) << c.text;
    }
    ASSERT_EQ(w->menuBar()->actions().size(), 1);
    EXPECT_EQ(w->menuBar()->actions().first()->text(), "&File");
}

TEST_F(MainWindowTest, NewCardAddsACardAtOnce) {
    AppStore& store = startQuiet({card("A")});
    auto* w = makeWindow(store, *updater_, recordingSlots());
    const qsizetype before = store.cards().size();
    QTest::keyClick(w, Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(store.cards().size(), before + 1);
}

// Ctrl+N from a text block of the open card and from the prompt box, then a title typed at
// once: the keys go to the window as a keyboard's do (to whatever holds the focus when each
// arrives). The new card takes the focus in its title, "Untitled" selected: the keys name
// it, and the block and the prompt keep what they had.
TEST_F(MainWindowTest, ATitleTypedRightAfterCtrlNNamesTheNewCard) {
    CardRecord open = card("Open");
    open.bodyJSON = bodyJSON({Block{QStringLiteral("t1"), BlockType::Text, BlockData::text(QStringLiteral("kept as is")),
                                    std::nullopt, std::nullopt}});
    AppStore& store = startQuiet({open});
    store.setHasCompletedOnboarding(true);
    ui::ViewSlots views = ui::ViewSlots::standard();
    views.onboarding = {};
    auto* w = makeWindow(store, *updater_, views);
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));

    // Where the focus was, and what it holds (the block as stored: its editor goes with the
    // card it shows).
    struct From {
        const char* name;
        std::function<QWidget*()> field;
        std::function<QString()> held;
    };
    const From froms[] = {
        {"a text block", [&] { return static_cast<QWidget*>(w->findChild<ui::QNTextView*>()); },
         [&] {
             const QList<Block> blocks = store.loadBlocks(open.id).blocks;
             return blocks.isEmpty() ? QString() : blocks.first().data.textValue();
         }},
        {"the prompt box", [&] { return static_cast<QWidget*>(w->findChild<ui::PromptTextEdit*>()); },
         [&] {
             auto* prompt = w->findChild<ui::PromptTextEdit*>();
             return prompt ? prompt->toPlainText() : QStringLiteral("<none>");
         }},
    };
    for (const From& from : froms) {
        SCOPED_TRACE(from.name);
        store.setSelection(SidebarSelection::card(open.id));
        QWidget* field = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (field = from.field()) != nullptr && field->isVisible(); }));
        field->setFocus();
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == field; }));
        const QString before = from.held();

        const qsizetype cards = store.cards().size();
        QTest::keyClick(w->windowHandle(), Qt::Key_N, Qt::ControlModifier);
        const QString typed = QStringLiteral("groceries");
        for (const QChar ch : typed) QTest::keyClick(w->windowHandle(), ch.toLatin1());
        ASSERT_EQ(store.cards().size(), cards + 1);
        ASSERT_TRUE(store.selection() && store.selection()->id != open.id);
        const QString made = store.selection()->id;
        auto* editor = w->findChild<ui::CardEditorView*>();
        ASSERT_TRUE(editor && editor->cardID() == made);
        EXPECT_EQ(editor->titleField()->text(), typed);
        EXPECT_TRUE(waitUntil([&] {
            const auto listed = store.listedCard(made);
            return listed && listed->title == typed;
        })) << "the new card is stored with the typed title";
        EXPECT_EQ(from.held(), before) << "nothing went where the focus was";
    }
    // The editor goes before the window (a window deleted while the editor it shows holds
    // the focus crashes in Qt's reparenting of the editor's toolbar items).
    store.setSelection(std::nullopt);
}

// The guide's two sidebar keys, pressed while the focus is elsewhere in the window.
TEST_F(MainWindowTest, CtrlFSearchesAndCtrlShiftNAsksForANewFolder) {
    const CardRecord a = card("A");
    AppStore& store = startQuiet({a});
    store.setSelection(SidebarSelection::card(a.id));
    ui::ViewSlots views = recordingSlots();
    views.sidebar = [](AppStore& s, QWidget* parent) { return new ui::SidebarView(s, parent); };
    auto* w = makeWindow(store, *updater_, views);
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    auto* sidebar = childNamed<ui::SidebarView>(w, "sidebarView");
    QLineEdit* search = sidebar->searchField();
    search->setText("trip");
    auto* elsewhere = childNamed<QWidget>(w, "editor");
    elsewhere->setFocusPolicy(Qt::StrongFocus);
    elsewhere->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return elsewhere->hasFocus(); }, 2000));

    QTest::keyClick(elsewhere, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return search->hasFocus(); }, 2000));
    EXPECT_EQ(search->selectedText(), "trip");

    ASSERT_EQ(sidebar->newFolderDialog(), nullptr);
    QTest::keyClick(search, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    QDialog* dialog = sidebar->newFolderDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "New Folder");
    dialog->reject();
    EXPECT_EQ(store.cards().size(), 1) << "Ctrl+Shift+N is not Ctrl+N";
}

TEST_F(MainWindowTest, ReloadMcpServersReturnsAtOnce) {
    AppStore& store = startQuiet({card("A")});
    auto* w = makeWindow(store, *updater_, recordingSlots());
    QElapsedTimer t;
    t.start();
    w->reloadServersAction()->trigger();
    w->reloadServersAction()->trigger();  // a second press starts a second reload
    EXPECT_LT(t.elapsed(), 1000);
}

TEST_F(MainWindowTest, AnEmptySettingsSlotHidesItsCommand) {
    AppStore& store = startQuiet({card("A")});
    auto* w = makeWindow(store, *updater_, ui::ViewSlots{});
    EXPECT_FALSE(w->settingsAction()->isVisible());
}

TEST_F(MainWindowTest, DismissingOnboardingInAnyWayMarksItDone) {
    AppStore& store = startQuiet({card("A")});
    store.setHasCompletedOnboarding(false);
    auto* w = makeWindow(store, *updater_, withOnboarding());
    ASSERT_TRUE(waitUntil([&] { return w->onboarding() != nullptr; }, 2000));
    EXPECT_EQ(w->onboarding()->windowModality(), Qt::WindowModal);
    w->onboarding()->reject();  // closed without finishing the flow
    EXPECT_TRUE(store.hasCompletedOnboarding());
    EXPECT_TRUE(QSettings().value("onboarding_complete").toBool());
    QTest::qWait(0);
    EXPECT_EQ(onboardingsMade_, 1);

    // Done already: a new window shows no onboarding.
    auto* second = makeWindow(store, *updater_, withOnboarding());
    QTest::qWait(10);
    EXPECT_EQ(second->onboarding(), nullptr);
    EXPECT_EQ(onboardingsMade_, 1);
}

TEST_F(MainWindowTest, FinishingTheFlowClosesTheDialog) {
    AppStore& store = startQuiet({card("A")});
    store.setHasCompletedOnboarding(false);
    auto* w = makeWindow(store, *updater_, withOnboarding());
    ASSERT_TRUE(waitUntil([&] { return w->onboarding() != nullptr; }, 2000));
    QPointer<QDialog> dialog = w->onboarding();
    store.setHasCompletedOnboarding(true);  // what the flow does when it finishes
    EXPECT_TRUE(waitUntil([&] { return dialog.isNull() || !dialog->isVisible(); }, 2000));
}

TEST_F(MainWindowTest, OneUpdateCheckPerShownWindowCancelledWithIt) {
    ReplayServer server;
    int requests = 0;
    server.setHandler([&](const RecordedRequest&) {
        ++requests;
        ReplayResponse r;
        r.chunks = {ReplayChunk{"{\"pro\":"}};
        return r.holdOpen();  // the answer never ends
    });
    UpdateChecker::Options o;
    o.baseURL = server.baseUrl().toString();
    UpdateChecker updater(o);
    AppStore& store = startQuiet({card("A")});
    auto* w = makeWindow(store, updater, recordingSlots());
    ASSERT_TRUE(waitUntil([&] { return requests == 1; }, 5000));
    const CancelToken token = w->updateCheckToken();
    w->hide();
    w->show();
    QTest::qWait(50);
    EXPECT_EQ(requests, 1) << "showing again without closing starts no second check";
    w->close();
    EXPECT_TRUE(token.isCancelled());
}

TEST_F(MainWindowTest, ClosingTheWindowLetsViewsStoreTheirEditsFirst) {
    AppStore& store = startQuiet({card("A")});
    auto* w = makeWindow(store, *updater_, recordingSlots());
    QObject editor;
    int flushed = 0;
    QuitFlush::add(&editor, [&] { ++flushed; });
    w->close();
    EXPECT_EQ(flushed, 1);
}

// Another program holds the notebook's write lock past every wait: quitting waits its
// bounded time, then says the edit is not saved and why; "Keep Window Open" keeps it,
// "Quit Anyway" closes. Once the lock goes the edit lands and closing asks nothing.
TEST_F(MainWindowTest, QuittingWithAnEditThatCannotBeWrittenSaysSoAndOffersToKeepTheWindowOpen) {
    const test::Restore pool(sql::ConnectionPool::defaultOptions());
    const test::Restore saves(CardSaveQueue::options());
    const test::Restore quitWait(QuitFlush::waitMs());
    sql::ConnectionPool::defaultOptions().writerBusyTimeoutMs = 100;
    CardSaveQueue::options() = CardSaveQueue::Options{50, 50};
    QuitFlush::waitMs() = 300;
    CardRecord c = card("A");
    c.bodyJSON = bodyJSON({Block{"t", BlockType::Text, BlockData::text("hello"), std::nullopt, std::nullopt}});
    AppStore& store = startQuiet({c});
    auto* w = makeWindow(store, *updater_, recordingSlots());
    auto copy = std::make_unique<CardWorkingCopy>(store, c.id);

    // Answers the alert with `button` once it shows, noting its text.
    QString asked;
    const auto answerWith = [&](const char* button) {
        auto* poll = new QTimer(w);
        QObject::connect(poll, &QTimer::timeout, [&asked, poll, button] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || box->objectName() != "unsavedEditsAlert") return;
            asked = box->informativeText();
            poll->deleteLater();
            box->findChild<QPushButton*>(button)->click();
        });
        poll->start(10);
    };

    NotebookLock lock(dbPath());
    ASSERT_TRUE(lock.acquire());
    copy->setBlockText("t", "hello world");
    copy->flush();
    ASSERT_TRUE(waitUntil([&] { return copy->saveFailure().has_value(); }, 15000));

    answerWith("keepWindowOpenButton");
    w->quitAction()->trigger();
    EXPECT_TRUE(asked.contains("database is locked")) << asked.toStdString();
    EXPECT_TRUE(w->isVisible());

    asked.clear();
    answerWith("quitAnywayButton");
    w->close();
    ASSERT_TRUE(waitUntil([&] { return !w->isVisible(); }, 15000));
    EXPECT_FALSE(asked.isEmpty());

    ASSERT_TRUE(lock.release());
    ASSERT_TRUE(waitUntil([&] { return !copy->pendingEdit(); }, 15000));
    EXPECT_EQ(store.loadBlocks(c.id).blocks[0].data.textValue(), "hello world");
    w->show();
    asked.clear();
    w->close();
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_FALSE(w->isVisible());

    copy.reset();
}

// The alert about unwritten edits goes by itself once the last of them lands (the other
// program let the notebook go while it was up), and closing goes on as asked.
TEST_F(MainWindowTest, TheUnsavedEditsAlertClosesItselfWhenTheLastEditLands) {
    const test::Restore pool(sql::ConnectionPool::defaultOptions());
    const test::Restore saves(CardSaveQueue::options());
    const test::Restore quitWait(QuitFlush::waitMs());
    sql::ConnectionPool::defaultOptions().writerBusyTimeoutMs = 100;
    CardSaveQueue::options() = CardSaveQueue::Options{50, 50};
    QuitFlush::waitMs() = 300;
    CardRecord c = card("A");
    c.bodyJSON = bodyJSON({Block{"t", BlockType::Text, BlockData::text("hello"), std::nullopt, std::nullopt}});
    AppStore& store = startQuiet({c});
    auto* w = makeWindow(store, *updater_, recordingSlots());
    auto copy = std::make_unique<CardWorkingCopy>(store, c.id);

    NotebookLock lock(dbPath());
    ASSERT_TRUE(lock.acquire());
    copy->setBlockText("t", "hello world");
    copy->flush();
    ASSERT_TRUE(waitUntil([&] { return copy->saveFailure().has_value(); }, 15000));

    // While the alert is up, the other program lets go; nobody answers the alert (should
    // it stay up 10 s after that, it is answered "Keep Window Open", and the window stays).
    QPointer<QMessageBox> alert;
    QElapsedTimer sinceRelease;
    auto* poll = new QTimer(w);
    QObject::connect(poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->objectName() != "unsavedEditsAlert") return;
        if (!alert) {
            alert = box;
            EXPECT_TRUE(lock.release());
            sinceRelease.start();
        } else if (sinceRelease.elapsed() > 10000) {
            poll->stop();
            box->findChild<QPushButton*>("keepWindowOpenButton")->click();
        }
    });
    poll->start(10);
    w->close();
    ASSERT_TRUE(waitUntil([&] { return !w->isVisible() || !poll->isActive(); }, 30000));
    EXPECT_FALSE(w->isVisible()) << "the alert stayed up";
    poll->stop();
    EXPECT_TRUE(alert.isNull()) << "it closed itself";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_FALSE(store.cardSaves().hasPending());
    EXPECT_EQ(store.loadBlocks(c.id).blocks[0].data.textValue(), "hello world");

    copy.reset();
}

// A write the alert waits for that fails (a page whose fetch gives up): the alert says so,
// with the failure's words, and stays until the user chooses; Quit then closes. A write
// that fails within quitting's own wait is said the same way.
TEST_F(MainWindowTest, TheAlertSaysAWriteItWaitedForFailedAndStays) {
    const test::Restore quitWait(QuitFlush::waitMs());
    AppStore& store = startQuiet({card("A")});
    for (const bool failsInTheWait : {false, true}) {
        SCOPED_TRACE(failsInTheWait ? "it fails within quitting's wait" : "it fails while the alert is up");
        QuitFlush::waitMs() = failsInTheWait ? 30000 : 300;
        auto* w = makeWindow(store, *updater_, recordingSlots());
        std::optional<UserWrites::Entry> ingest = UserWrites::enter("the ingest of http://127.0.0.1:9/never");
        if (failsInTheWait) QTimer::singleShot(200, w, [&] { ingest->fail("Network error: Timeout was reached"); });
        QStringList said;
        bool quitPressed = false;
        auto* poll = new QTimer(w);
        QObject::connect(poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || box->objectName() != "unsavedEditsAlert") return;
            const QString text = box->text() + " | " + box->informativeText();
            if (said.isEmpty() || said.constLast() != text) said << text;
            if (ingest) {
                ingest->fail("Network error: Timeout was reached");
                ingest.reset();
                return;
            }
            if (!box->text().contains("couldn't be finished") || quitPressed) return;
            // It stays: pressed only once the alert has said it for a while.
            if (said.size() < 2 && !failsInTheWait) return;
            quitPressed = true;
            box->findChild<QAbstractButton*>("quitAnywayButton")->click();
        });
        poll->start(10);
        w->close();
        ASSERT_TRUE(waitUntil([&] { return !w->isVisible(); }, 30000)) << said.join("\n").toStdString();
        poll->stop();
        EXPECT_TRUE(quitPressed) << "the window went only once the user chose";
        ASSERT_FALSE(said.isEmpty());
        EXPECT_EQ(said.constLast(),
                  "The ingest of http://127.0.0.1:9/never couldn't be finished: Network error: Timeout was "
                  "reached. | Nothing else is waiting. Keep the window open to try again, or quit.");
        if (!failsInTheWait) {
            EXPECT_EQ(said.constFirst().section(" | ", 0, 0),
                      "The ingest of http://127.0.0.1:9/never isn't finished yet.");
        }
    }
}

// A write the user asked for still under way past quitting's wait (an export, a photo):
// the alert names it, and goes by itself once the write is over, and closing goes on.
TEST_F(MainWindowTest, TheAlertNamesAWriteStillUnderWayAndGoesWhenItEnds) {
    const test::Restore quitWait(QuitFlush::waitMs());
    QuitFlush::waitMs() = 300;
    AppStore& store = startQuiet({card("A")});
    auto* w = makeWindow(store, *updater_, recordingSlots());
    std::optional<UserWrites::Entry> exporting = UserWrites::enter("the export of Trip.html");

    QString question, explanation;
    auto* poll = new QTimer(w);
    QObject::connect(poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->objectName() != "unsavedEditsAlert") return;
        if (question.isEmpty()) {
            question = box->text();
            explanation = box->informativeText();
            exporting.reset();  // the page is written while the alert is up
        }
    });
    poll->start(10);
    w->close();
    ASSERT_TRUE(waitUntil([&] { return !w->isVisible(); }, 30000)) << "the alert went and the window closed";
    poll->stop();
    EXPECT_EQ(question, "The export of Trip.html isn't finished yet.");
    EXPECT_TRUE(explanation.startsWith("It is still under way.")) << explanation.toStdString();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(store.unwrittenWrites(), std::nullopt);
}

// Ctrl+Q quits from the application's other windows too: a window of its own (as the
// settings window is) and a sheet over the main window (as the trash is), which blocks the
// main window's own shortcut.
TEST_F(MainWindowTest, CtrlQQuitsFromTheSettingsWindowAndFromASheet) {
    AppStore& store = startQuiet({card("A")});
    auto* w = makeWindow(store, *updater_, recordingSlots());
    QSignalSpy quits(w->quitAction(), &QAction::triggered);

    auto* settings = own(new QWidget);
    settings->setObjectName("settingsWindow");
    auto* field = new QLineEdit(settings);
    ASSERT_TRUE(showAndExpose(settings));
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return quits.count() == 1; }, 3000)) << "from the settings window";
    settings->close();

    w->show();
    ASSERT_TRUE(showAndExpose(w));
    auto* sheet = new QDialog(w);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    auto* list = new QLineEdit(sheet);
    sheet->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return quits.count() == 2; }, 3000)) << "from a sheet over the main window";

    // Other keys of those windows are theirs.
    w->show();
    ASSERT_TRUE(showAndExpose(w));
    auto* other = own(new QLineEdit);
    ASSERT_TRUE(showAndExpose(other));
    other->setFocus();
    QTest::keyClick(other, Qt::Key_W, Qt::ControlModifier);
    QTest::keyClick(other, Qt::Key_Q);
    QCoreApplication::processEvents();
    EXPECT_EQ(quits.count(), 2);
    EXPECT_EQ(other->text(), "q");
}

}  // namespace
}  // namespace qn::test
