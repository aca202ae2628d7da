#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "app/editor/CardWorkingCopy.h"
#include "app/runner/AgentRunner.h"
#include "blocks/Block.h"
#include "store/AppDatabase.h"
#include "support/ClipboardOwner.h"
#include "support/McpServeProcess.h"
#include "support/WidgetTestSupport.h"
#include "ui/AppInput.h"
#include "ui/DesktopApp.h"
#include "ui/MainWindow.h"
#include "ui/PasteGuard.h"
#include "ui/Timings.h"
#include "ui/UiFixture.h"
#include "ui/XSelectionText.h"
#include "ui/dialog/DialogPaneView.h"
#include "ui/dialog/PromptTextEdit.h"
#include "ui/editor/CardEditorView.h"
#include "ui/editor/QNTextView.h"
#include "ui/sheets/URLIngestSheetView.h"
#include "ui/sidebar/SidebarView.h"

// Pastes from another X client (tests/support/x-client.cpp) into the real main window on
// a real X server, and a window manager's close in the middle of a drag-scroll. The entry
// runs under its own Xvfb with QT_QPA_PLATFORM=xcb; QN_X_CLIENT names the client.

namespace qn::test {
namespace {

using Owner = ClipboardOwner;

// The text the owner serves for --bytes N: log lines, cut to N bytes.
QString servedLines(int bytes) {
    QString text;
    for (int i = 0; text.size() < bytes; ++i) {
        text += QStringLiteral("2026-12-13T10:%1:%2Z INFO worker %3 finished step %4\n")
                    .arg((i / 60) % 60, 2, 10, QLatin1Char('0'))
                    .arg(i % 60, 2, 10, QLatin1Char('0'))
                    .arg(i % 7)
                    .arg(i);
    }
    return text.left(bytes);
}

bool holds(QClipboard::Mode mode) {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(mode);
    return data && !data->formats().isEmpty();
}

QString textOf(QWidget* field) {
    if (auto* line = qobject_cast<QLineEdit*>(field)) return line->text();
    if (auto* edit = qobject_cast<QTextEdit*>(field)) return edit->toPlainText();
    return qobject_cast<QPlainTextEdit*>(field)->toPlainText();
}

// The sockets this process holds open (its X connections among them).
int socketsOpen() {
    int n = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code unreadable;
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), unreadable);
        if (!unreadable && target.native().starts_with("socket:")) ++n;
    }
    return n;
}

ui::PasteGuard& pasteGuard() { return ui::AppInput::current()->pastes(); }

// Waits for the paste on its way (another program's text is read on a worker) to land,
// and for a long one to be all in the text (it goes in a piece per turn of the event loop,
// the keys typed meanwhile waiting for it).
bool pasteLanded() {
    return waitUntil(
        [] {
            if (pasteGuard().isPasting()) return false;
            const QWidgetList widgets = QApplication::allWidgets();
            return std::none_of(widgets.begin(), widgets.end(), [](QWidget* w) {
                auto* view = qobject_cast<ui::QNTextView*>(w);
                return view && view->isPasting();
            });
        },
        60000);
}

// Where a middle-click lands: a text edit's viewport, a line field itself.
QWidget* viewportOf(QWidget* field) {
    auto* area = qobject_cast<QAbstractScrollArea*>(field);
    return area ? area->viewport() : field;
}

enum class Gesture { ctrlV, shiftInsert, middleClick };

void perform(Gesture gesture, QWidget* field) {
    field->activateWindow();
    field->setFocus();
    switch (gesture) {
    case Gesture::ctrlV: QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier); break;
    case Gesture::shiftInsert: QTest::keyClick(field, Qt::Key_Insert, Qt::ShiftModifier); break;
    case Gesture::middleClick: {
        QWidget* target = viewportOf(field);
        QTest::mouseClick(target, Qt::MiddleButton, {}, QPoint(target->width() / 2, target->height() / 2));
        break;
    }
    }
    QCoreApplication::processEvents();
}

// Chooses "Paste" in the context menu of `field`, which offers it without asking the
// clipboard's owner anything.
void pasteFromMenu(QWidget* field) {
    QMenu* menu = openContextMenu(field);
    ASSERT_TRUE(menu);
    QAction* paste = menuAction(menu, QStringLiteral("&Paste"));
    ASSERT_TRUE(paste && paste->isEnabled()) << "offered without reading the owner's text";
    menu->setActiveAction(paste);
    QTest::keyClick(menu, Qt::Key_Return);
}

// One line of text, sent by its owner in 10-byte pieces, each answer 300 ms late.
const QString kSlowLine = QStringLiteral("a line handed over slowly, ten bytes at a time: ") + QString(60, QLatin1Char('z'));
QStringList slowOwner(const QString& text = kSlowLine) {
    return {QStringLiteral("--text"), text, QStringLiteral("--chunk"), QStringLiteral("10"),
            QStringLiteral("--answer-after-ms"), QStringLiteral("300")};
}

// The owners of the tables below: how one is started, and whether its text comes.
struct OwnerCase {
    const char* name;
    QStringList args;
    bool answers;
};
const OwnerCase kSlowOwner{"slow owner", slowOwner(), true};
const OwnerCase kSilentOwner{"silent owner", {"--text", "never handed over", "--answer-after-ms", "60000"}, false};
const OwnerCase kSilentOnFormats{"owner silent on its formats", {"--text", "never listed", "--silent-targets"}, false};

// Starts a paste into `field` with `gesture` while a timer on the window's thread counts
// its ticks, and checks that the paste was read aside (the event loop turned while it was
// on its way) and what it came to: the slow owner's line after what the field held, or
// nothing and the toast saying the owner did not answer.
void expectReadAside(AppStore& store, QWidget* field, const OwnerCase& owner, const std::function<void()>& gesture) {
    const QString before = textOf(field);
    int ticksWhilePasting = 0;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] { ticksWhilePasting += pasteGuard().isPasting() ? 1 : 0; });
    tick.start();
    gesture();
    EXPECT_TRUE(pasteGuard().isPasting()) << "the paste is on its way";
    ASSERT_TRUE(pasteLanded());
    tick.stop();
    EXPECT_GT(ticksWhilePasting, 0) << "the window's event loop turned while the paste was read";
    if (owner.answers) {
        EXPECT_EQ(textOf(field), before + kSlowLine);
        EXPECT_EQ(store.toastMessage(), std::nullopt);
    } else {
        EXPECT_EQ(textOf(field), before);
        EXPECT_EQ(store.toastMessage(), std::optional(ui::PasteGuard::unansweredText()));
    }
}

class PasteOwnerTest : public UiFixture {
protected:
    // Ctrl+V at the end of the card text, once another program holds the clipboard.
    void pasteAtTheEndOfTheCardText() {
        ASSERT_TRUE(waitUntil([&] { return holds(QClipboard::Clipboard); }, 5000));
        cardText_->setFocus();
        cardText_->moveCursor(QTextCursor::End);
        perform(Gesture::ctrlV, cardText_);
    }
    // Once `owner` serves the clipboard: the card text's window active, the focus there and
    // its caret at the end; `before` is its text then.
    void caretAtTheEndOnceServed(const Owner& owner, QString& before) {
        ASSERT_TRUE(owner.started());
        ASSERT_TRUE(waitUntil([&] { return holds(QClipboard::Clipboard); }, 5000));
        cardText_->activateWindow();
        cardText_->setFocus();
        cardText_->moveCursor(QTextCursor::End);
        before = cardText_->text();
    }
    void SetUp() override {
        UiFixture::SetUp();
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "runs on a real X server";
        ASSERT_FALSE(qEnvironmentVariable("QN_X_CLIENT").isEmpty());
        card_ = card(QStringLiteral("Pasted"));
        QStringList lines;
        for (int i = 0; i < 120; ++i) lines.append(QStringLiteral("line %1 of the typed text").arg(i));
        typed_ = lines.join(QLatin1Char('\n'));
        card_.bodyJSON = bodyJSON(
            {Block{QStringLiteral("t1"), BlockType::Text, BlockData::text(typed_), std::nullopt, std::nullopt}});
        prepareQuiet({card_});
        ui::DesktopApp::Options o;
        o.store = options();
        o.store.watchesOtherWriters = watchesOtherWriters_;
        app_ = std::make_unique<ui::DesktopApp>(std::move(o));
        app_->store().setHasCompletedOnboarding(true);
        app_->store().setSelection(SidebarSelection::card(card_.id));
        window_ = app_->showMainWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
        ASSERT_TRUE(waitUntil([&] { return window_->findChild<ui::QNTextView*>() != nullptr; }));
        cardText_ = window_->findChild<ui::QNTextView*>();
        composer_ = window_->findChild<ui::PromptTextEdit*>();
        ASSERT_TRUE(composer_);
    }
    void TearDown() override {
        app_.reset();
        UiFixture::TearDown();
    }

    // The text block as the notebook holds it.
    QString storedText() {
        AppDatabase db(dbPath());
        const std::optional<CardRecord> stored = db.fetchCard(card_.id);
        if (!stored) return QStringLiteral("<no card>");
        const QList<Block> list = blocks(stored->bodyJSON);
        return list.isEmpty() ? QStringLiteral("<no block>") : list.first().data.textValue();
    }

    // Whether the program looks for other programs' writes to the notebook (as it does).
    bool watchesOtherWriters_ = false;
    CardRecord card_;
    QString typed_;
    std::unique_ptr<ui::DesktopApp> app_;
    QPointer<ui::MainWindow> window_;
    ui::QNTextView* cardText_ = nullptr;
    ui::PromptTextEdit* composer_ = nullptr;
};

// Large texts and the selection reader, on an X server of their own (a ctest entry of
// their own: a large paste takes a while under the sanitizers).
class LargePasteTest : public PasteOwnerTest {};

// Whatever is done while a long paste goes into the card's text piece by piece, on an X
// server of its own (a ctest entry of its own).
class LongPasteGoesInTest : public PasteOwnerTest {};

// Another program (the program itself in its MCP server mode) changing the card while a
// paste into it is read.
class CardGoneMidPasteTest : public PasteOwnerTest {
protected:
    CardGoneMidPasteTest() { watchesOtherWriters_ = true; }
};

// The owner lists its formats, then quits when asked for the text itself: each paste gets
// nothing (after Qt's wait for an answer) and the program goes on.
TEST_F(PasteOwnerTest, AnOwnerThatLeavesMidPastePastesNothing) {
    const std::pair<const char*, QWidget*> fields[] = {{"card text", cardText_}, {"composer", composer_}};
    const std::pair<const char*, Gesture> gestures[] = {
        {"Ctrl+V", Gesture::ctrlV}, {"Shift+Insert", Gesture::shiftInsert}, {"middle-click", Gesture::middleClick}};
    for (const auto& [fieldName, field] : fields) {
        for (const auto& [gestureName, gesture] : gestures) {
            SCOPED_TRACE(std::string(gestureName) + " in the " + fieldName);
            const QClipboard::Mode mode =
                gesture == Gesture::middleClick ? QClipboard::Selection : QClipboard::Clipboard;
            Owner owner(mode == QClipboard::Selection ? "primary" : "clipboard",
                        {QStringLiteral("--text"), QStringLiteral("never sent"), QStringLiteral("--leave-on-request")});
            ASSERT_TRUE(owner.started());
            ASSERT_TRUE(waitUntil([&] { return holds(mode); }, 5000));
            const QString before = textOf(field);
            perform(gesture, field);
            ASSERT_TRUE(pasteLanded());
            EXPECT_FALSE(owner.running()) << "it was asked for the text";
            EXPECT_EQ(textOf(field), before);
        }
    }
    // Still a working editor.
    cardText_->setFocus();
    cardText_->moveCursor(QTextCursor::End);
    QTest::keyClicks(cardText_, QStringLiteral("!"));
    EXPECT_EQ(cardText_->text(), typed_ + QStringLiteral("!"));
}

// A megabyte of log lines, sent in pieces (INCR) as clipboard tools do: the owner is asked
// for the text once, and the card holds all of it, in the editor and in the notebook.
TEST_F(PasteOwnerTest, AMegabytePasteIsReadOnceAndStoredWhole) {
    const int bytes = 1000000;
    Owner owner("clipboard", {QStringLiteral("--bytes"), QString::number(bytes)});
    ASSERT_TRUE(owner.started());
    ASSERT_NO_FATAL_FAILURE(pasteAtTheEndOfTheCardText());
    ASSERT_TRUE(pasteLanded());
    EXPECT_EQ(owner.dataRequests(), 1);
    const QString text = cardText_->text();
    ASSERT_EQ(text.size(), typed_.size() + bytes);
    EXPECT_TRUE(text.startsWith(typed_));
    EXPECT_TRUE(text.mid(typed_.size()) == servedLines(bytes)) << "the pasted text is the served text";
    // The large-paste triage was offered for it; the text stays as pasted.
    ASSERT_TRUE(waitUntil([&] { return window_->findChild<QWidget*>(QStringLiteral("largePasteDialog")); }, 10000));
    EXPECT_TRUE(waitUntil([&] { return storedText() == text; }, 20000)) << "the notebook holds the whole paste";
}

// Twenty megabytes sent 4000 bytes at a time, as a common clipboard tool sends a large
// text: Qt 6.4's own read of the five thousand pieces took minutes or gave up (nothing
// pasted, nothing said). Ctrl+V in the prompt box puts it in whole, asked for once. The
// text is read off the window's thread: the window goes on meanwhile (a timer of its
// event loop fires while the prompt box is still empty and the toast says a paste is on
// its way), and the toast goes once the text is in.
TEST_F(LargePasteTest, TwentyMegabytesSentInSmallPiecesArePastedWholeWhileTheWindowGoesOn) {
    ui::timings().pastingNoticeMs = 0;
    const int bytes = 20 * 1000 * 1000;
    Owner owner("clipboard", {QStringLiteral("--bytes"), QString::number(bytes), QStringLiteral("--chunk"),
                              QStringLiteral("4000")});
    ASSERT_TRUE(owner.started());
    ASSERT_TRUE(waitUntil([&] { return holds(QClipboard::Clipboard); }, 5000));
    int ticksDuringRead = 0;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (composer_->document()->isEmpty() && app_->store().toastMessage() == ui::PasteGuard::pastingText())
            ++ticksDuringRead;
    });
    tick.start();
    perform(Gesture::ctrlV, composer_);
    // (Two minutes on 8 cores running 16 sanitized tests at once: the bound only ends a hang.)
    ASSERT_TRUE(waitUntil([&] { return !composer_->document()->isEmpty(); }, 300000)) << "the paste came";
    tick.stop();
    EXPECT_GT(ticksDuringRead, 0) << "the event loop turned while the text was read";
    EXPECT_EQ(owner.dataRequests(), 1);
    EXPECT_EQ(app_->store().toastMessage(), std::nullopt);
    const QString text = composer_->toPlainText();
    ASSERT_EQ(text.size(), bytes);
    EXPECT_TRUE(text == servedLines(bytes)) << "the pasted text is the served text";
}

// Leaving the card while a large paste into it is read: the read stops (its X connection
// closed), nothing is pasted into the card or stored, and nothing is said.
TEST_F(LargePasteTest, LeavingTheCardWhileAPasteIsReadPastesNothing) {
    const int socketsBefore = socketsOpen();
    Owner owner("clipboard", {QStringLiteral("--bytes"), QString::number(20 * 1000 * 1000), QStringLiteral("--chunk"),
                              QStringLiteral("4000")});
    ASSERT_TRUE(owner.started());
    ASSERT_NO_FATAL_FAILURE(pasteAtTheEndOfTheCardText());
    ASSERT_TRUE(waitUntil([&] { return owner.dataRequests() == 1; }, 10000)) << "the text is being read";
    ASSERT_EQ(cardText_->text(), typed_) << "not in yet";
    app_->store().setSelection(std::nullopt);
    EXPECT_TRUE(pasteLanded()) << "given up";
    EXPECT_TRUE(waitUntil([&] { return socketsOpen() == socketsBefore; }, 10000)) << "the reader's connection closed";
    QCoreApplication::processEvents();
    EXPECT_EQ(app_->store().toastMessage(), std::nullopt);
    EXPECT_EQ(storedText(), typed_);
    app_->store().setSelection(SidebarSelection::card(card_.id));
    ASSERT_TRUE(waitUntil([&] { return window_->findChild<ui::QNTextView*>() != nullptr; }));
    EXPECT_EQ(window_->findChild<ui::QNTextView*>()->text(), typed_);
}

// Ctrl+V inside the card's text, then keys typed before the paste is in: the paste lands
// where Ctrl+V was pressed and the keys come after it, as typed; the caret stays after
// them (a key typed once the paste is in follows them).
TEST_F(LargePasteTest, KeysTypedWhileAPasteIsReadComeAfterIt) {
    const int bytes = 300000;
    Owner owner("clipboard", {QStringLiteral("--bytes"), QString::number(bytes), QStringLiteral("--chunk"),
                              QStringLiteral("4000")});
    ASSERT_TRUE(owner.started());
    ASSERT_TRUE(waitUntil([&] { return holds(QClipboard::Clipboard); }, 5000));
    const int at = static_cast<int>(typed_.indexOf(QLatin1Char('\n')));
    cardText_->activateWindow();
    cardText_->setFocus();
    QTextCursor caret = cardText_->textCursor();
    caret.setPosition(at);
    cardText_->setTextCursor(caret);
    // No turn of the event loop between the keys: they are all typed before the paste can land.
    QTest::keyClick(cardText_, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClicks(cardText_, QStringLiteral("XY"));
    ASSERT_EQ(cardText_->text(), typed_.left(at) + QStringLiteral("XY") + typed_.mid(at)) << "the paste is not in yet";
    ASSERT_TRUE(pasteLanded());
    QTest::keyClicks(cardText_, QStringLiteral("Z"));
    const QString expected = typed_.left(at) + servedLines(bytes) + QStringLiteral("XYZ") + typed_.mid(at);
    const QString got = cardText_->text();
    qsizetype differs = 0;
    while (differs < got.size() && differs < expected.size() && got[differs] == expected[differs]) ++differs;
    EXPECT_TRUE(got == expected) << got.size() << " characters, the first one unlike the expected text at "
                                 << differs << " (the paste starts at " << at << ")";
}

// Keys that edit or move typed into the card's text while a paste into it is read act on
// the text with the paste in, as they do when the paste lands at once: "hello", Ctrl+V,
// BackSpace BackSpace a b takes the paste's last two characters, not the "lo" before it.
// Letters typed before such a key go in at once; those after it wait with it.
TEST_F(LargePasteTest, EditingKeysTypedWhileAPasteIsReadActOnTheTextWithThePasteIn) {
    const struct {
        const char* name;
        std::function<void()> keys;  // typed after Ctrl+V, before the paste can land
        QString expected;            // what follows "hello"
    } cases[] = {
        {"BackSpace BackSpace a b",
         [&] {
             QTest::keyClick(cardText_, Qt::Key_Backspace);
             QTest::keyClick(cardText_, Qt::Key_Backspace);
             QTest::keyClicks(cardText_, QStringLiteral("ab"));
         },
         kSlowLine.chopped(2) + QStringLiteral("ab")},
        {"Left w",
         [&] {
             QTest::keyClick(cardText_, Qt::Key_Left);
             QTest::keyClicks(cardText_, QStringLiteral("w"));
         },
         kSlowLine.chopped(1) + QStringLiteral("w") + kSlowLine.right(1)},
        {"x BackSpace y",
         [&] {
             QTest::keyClicks(cardText_, QStringLiteral("x"));
             QTest::keyClick(cardText_, Qt::Key_Backspace);
             QTest::keyClicks(cardText_, QStringLiteral("y"));
         },
         kSlowLine + QStringLiteral("y")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Owner owner("clipboard", slowOwner());
        QString before;
        ASSERT_NO_FATAL_FAILURE(caretAtTheEndOnceServed(owner, before));
        QTest::keyClicks(cardText_, QStringLiteral("hello"));
        // No turn of the event loop between the keys: all are typed before the paste can land.
        QTest::keyClick(cardText_, Qt::Key_V, Qt::ControlModifier);
        c.keys();
        ASSERT_TRUE(pasteGuard().isPasting()) << "the paste is on its way";
        ASSERT_TRUE(pasteLanded());
        const QString expected = before + QStringLiteral("hello") + c.expected;
        EXPECT_EQ(cardText_->text(), expected);
        EXPECT_TRUE(waitUntil([&] { return storedText() == expected; }, 10000)) << "stored as shown";
    }
}

// "hello", Ctrl+V, "ab" and Ctrl+Z typed into the card's text in one burst, while another
// program's paste is read: once it is in, the text and every step of the undo history,
// back and forth, are those of the same keys with a paste that lands at once (the
// program's own clipboard holding the same text): Ctrl+Z took back the paste with the
// letters typed after it, not the paste alone. When nothing comes (the owner hands
// nothing over, or nobody owns the clipboard) the letters typed meanwhile are one step of
// their own: Ctrl+Z takes them back, and the next one the letters typed before the paste.
TEST_F(LargePasteTest, UndoTypedWhileAPasteIsReadActsAsIfThePasteHadLandedAtOnce) {
    // The keys, then the text after them and after each of a few Ctrl+Z and then of a few
    // Ctrl+Shift+Z, each as what follows the text the card held before them.
    const auto keysAndHistory = [&](bool read) -> QStringList {
        cardText_->activateWindow();
        cardText_->setFocus();
        cardText_->moveCursor(QTextCursor::End);
        cardText_->document()->clearUndoRedoStacks();
        const QString before = cardText_->text();
        // No turn of the event loop between the keys: all are typed before the paste can land.
        QTest::keyClicks(cardText_, QStringLiteral("hello"));
        QTest::keyClick(cardText_, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClicks(cardText_, QStringLiteral("ab"));
        QTest::keyClick(cardText_, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(pasteGuard().isPasting(), read) << "the keys were typed while the paste was read";
        EXPECT_TRUE(pasteLanded());
        const auto after = [&] {
            const QString text = cardText_->text();
            return text.startsWith(before) ? text.mid(before.size())
                                           : QStringLiteral("<the text before changed>");
        };
        QStringList states{after()};
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(cardText_, Qt::Key_Z, Qt::ControlModifier);
            states << QStringLiteral("undo: ") + after();
        }
        for (int i = 0; i < 4; ++i) {
            QTest::keyClick(cardText_, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
            states << QStringLiteral("redo: ") + after();
        }
        return states;
    };
    QGuiApplication::clipboard()->setText(kSlowLine);
    const QStringList withThePaste = keysAndHistory(false);
    ASSERT_EQ(withThePaste.first(), QStringLiteral("hello")) << "the paste landed at once";
    const QStringList withNothing{QStringLiteral("hello"),          QStringLiteral("undo: "),
                                  QStringLiteral("undo: "),         QStringLiteral("undo: "),
                                  QStringLiteral("redo: hello"),    QStringLiteral("redo: helloab"),
                                  QStringLiteral("redo: helloab"),  QStringLiteral("redo: helloab")};
    QGuiApplication::clipboard()->clear();
    {
        SCOPED_TRACE("nobody owns the clipboard");
        EXPECT_EQ(keysAndHistory(true).join(QStringLiteral(" | ")).toStdString(),
                  withNothing.join(QStringLiteral(" | ")).toStdString());
    }
    const struct {
        const char* name;
        QStringList args;
        const QStringList& expected;
    } owners[] = {
        {"slow owner", slowOwner(), withThePaste},
        {"silent owner", kSilentOwner.args, withNothing},
        {"owner that leaves when asked", {"--text", "never sent", "--leave-on-request"}, withNothing},
    };
    for (const auto& o : owners) {
        SCOPED_TRACE(o.name);
        Owner owner("clipboard", o.args);
        ASSERT_TRUE(owner.started());
        ASSERT_TRUE(waitUntil([&] { return holds(QClipboard::Clipboard); }, 5000));
        EXPECT_EQ(keysAndHistory(true).join(QStringLiteral(" | ")).toStdString(),
                  o.expected.join(QStringLiteral(" | ")).toStdString());
    }
}

// "hello ", Ctrl+V of another program's text, then in one burst "ab", Ctrl+V, "cd": the
// second paste (read once the first is in) lands after the first and the letters, where
// the caret was when it was asked for, not where the first one had reached as it went in
// piece by piece. A second Ctrl+V once the first goes in waits for it without putting its
// rest in at once. 100 KB, which goes in at once, is the control.
TEST_F(LongPasteGoesInTest, ASecondPasteWhileALongPasteGoesInLandsAfterIt) {
    for (const int bytes : {100000, 300000}) {
        SCOPED_TRACE(bytes);
        const QString p = servedLines(bytes);
        Owner owner("clipboard", {QStringLiteral("--bytes"), QString::number(bytes)});
        QString before;
        ASSERT_NO_FATAL_FAILURE(caretAtTheEndOnceServed(owner, before));
        // No turn of the event loop between the keys: all are typed before the first paste lands.
        QTest::keyClicks(cardText_, QStringLiteral("hello "));
        QTest::keyClick(cardText_, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClicks(cardText_, QStringLiteral("ab"));
        QTest::keyClick(cardText_, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClicks(cardText_, QStringLiteral("cd"));
        ASSERT_TRUE(pasteLanded());
        QString expected = before + "hello " + p + "ab" + p + "cd";
        EXPECT_TRUE(cardText_->text() == expected) << "the first paste's start in the second: "
                                                    << cardText_->text().indexOf(p, before.size() + 7);
        // A second paste asked for as the first goes in.
        cardText_->moveCursor(QTextCursor::End);
        QTest::keyClick(cardText_, Qt::Key_V, Qt::ControlModifier);
        ASSERT_TRUE(waitUntil([&] { return !pasteGuard().isPasting(); }, 60000));
        if (cardText_->isPasting()) {
            const int in = cardText_->document()->characterCount();
            QTest::keyClick(cardText_, Qt::Key_V, Qt::ControlModifier);
            EXPECT_EQ(cardText_->document()->characterCount(), in) << "the first one is not put in at once";
            expected += p;
        }
        ASSERT_TRUE(pasteLanded());
        expected += p;
        EXPECT_TRUE(cardText_->text() == expected) << cardText_->text().size() << " characters, " << expected.size()
                                                   << " expected";
        EXPECT_TRUE(waitUntil([&] { return storedText() == expected; }, 30000)) << "stored as shown";
        if (QWidget* question = window_->findChild<QWidget*>(QStringLiteral("largePasteDialog"))) question->close();
    }
}

// Ctrl+V of another program's text, "ab", BackSpace, then a click at the start of the
// card's text and "Q" (while the text is read, or once it is read and goes in): each key
// acts where the caret was when it was typed, the click where it pointed ("Q" first, "a"
// after the paste). 100 KB, in at once, is the control.
TEST_F(LongPasteGoesInTest, AClickWhileALongPasteGoesInActsWhereItPointed) {
    for (const bool whileRead : {false, true}) {
        for (const int bytes : {100000, 300000}) {
            SCOPED_TRACE(std::to_string(bytes) + (whileRead ? " bytes, clicked while read" : " bytes, clicked once read"));
            const QString p = servedLines(bytes);
            Owner owner("clipboard", {QStringLiteral("--bytes"), QString::number(bytes)});
            QString before;
            ASSERT_NO_FATAL_FAILURE(caretAtTheEndOnceServed(owner, before));
            // While read: no turn of the event loop between Ctrl+V and the click.
            QTest::keyClick(cardText_, Qt::Key_V, Qt::ControlModifier);
            QTest::keyClicks(cardText_, QStringLiteral("ab"));
            QTest::keyClick(cardText_, Qt::Key_Backspace);
            if (!whileRead) {
                ASSERT_TRUE(waitUntil([&] { return !pasteGuard().isPasting(); }, 60000)) << "read";
            }
            EXPECT_EQ(pasteGuard().isPasting(), whileRead);
            QTextCursor start(cardText_->document());
            const QRect caret = cardText_->cursorRect(start);
            QTest::mouseClick(cardText_->viewport(), Qt::LeftButton, {}, QPoint(caret.left(), caret.center().y()));
            QTest::keyClicks(cardText_, QStringLiteral("Q"));
            ASSERT_TRUE(pasteLanded());
            const QString expected = "Q" + before + p + "a";
            EXPECT_TRUE(cardText_->text() == expected) << cardText_->text().left(20).toStdString() << " ... "
                                                       << cardText_->text().right(20).toStdString();
            EXPECT_TRUE(waitUntil([&] { return storedText() == expected; }, 30000)) << "stored as shown";
            if (QWidget* question = window_->findChild<QWidget*>(QStringLiteral("largePasteDialog"))) question->close();
        }
    }
}

// About 30,000 words pasted from a slow owner (its pieces trickle in) while another
// program moves the card to the trash: the card turns read-only while the text is read,
// and once the text came nothing of it is shown on the card or stored in the notebook;
// the toast says why.
TEST_F(CardGoneMidPasteTest, APasteReadWhileTheCardGoesToTheTrashIsNeitherShownNorStored) {
    McpServeProcess other(QStringLiteral(QN_ORVEX_NOTE_BIN), dataDir_);
    ASSERT_TRUE(other.start());
    Owner owner("clipboard", {QStringLiteral("--bytes"), QString::number(200000), QStringLiteral("--chunk"),
                              QStringLiteral("4000"), QStringLiteral("--trickle-until-input")});
    ASSERT_TRUE(owner.started());
    ASSERT_NO_FATAL_FAILURE(pasteAtTheEndOfTheCardText());
    ASSERT_TRUE(waitUntil([&] { return owner.dataRequests() == 1; }, 10000)) << "the text is being read";

    other.call(QStringLiteral("card.delete"), {{"card_id", card_.id}});
    auto* editor = window_->findChild<ui::CardEditorView*>();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(waitUntil([&] { return editor->workingCopy().isReadOnly(); }, 20000)) << "the editor saw the trash";
    ASSERT_TRUE(pasteGuard().isPasting()) << "still being read";
    owner.goOn();
    ASSERT_TRUE(pasteLanded());

    ASSERT_EQ(window_->findChild<ui::CardEditorView*>(), editor) << "the card is still shown";
    EXPECT_TRUE(cardText_->text() == typed_) << cardText_->text().size() << " characters shown";
    EXPECT_TRUE(cardText_->document()->toPlainText() == typed_);
    EXPECT_EQ(app_->store().toastMessage().value_or(QString()).toStdString(),
              CardWorkingCopy::refusedPasteText(false).toStdString());
    EXPECT_FALSE(app_->store().cardSaves().hasPending());
    other.stop();
    EXPECT_TRUE(storedText() == typed_) << storedText().size() << " characters stored";
    AppDatabase db(dbPath());
    const std::optional<CardRecord> stored = db.fetchCard(card_.id);
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(stored->deletedAt.has_value());
}

// The reader of another program's selection, case by case: a text sent whole or in
// pieces of any size comes whole; one over the bound, or from an owner that goes without
// answering, gives nothing and says why.
TEST_F(LargePasteTest, TheSelectionReaderTakesWholeTextsAndSaysWhyItTookNone) {
    using Status = ui::XSelectionText::Status;
    const QByteArray display = ui::XSelectionText::applicationDisplay();
    ASSERT_FALSE(display.isEmpty());
    struct Case {
        const char* name;
        QStringList ownerArgs;
        qsizetype maxBytes;
        Status status;
        int servedBytes;  // the text expected (served lines of that size), when ok
    };
    const QString mb2 = QString::number(2000000);
    const Case cases[] = {
        {"a short text, whole", {"--text", "short and sweet"}, ui::XSelectionText::kMaxBytes, Status::ok, -1},
        {"2 MB in 64 KiB pieces", {"--bytes", mb2}, ui::XSelectionText::kMaxBytes, Status::ok, 2000000},
        {"2 MB in 1000-byte pieces", {"--bytes", mb2, "--chunk", "1000"}, ui::XSelectionText::kMaxBytes, Status::ok,
         2000000},
        {"2 MB over a bound of 1 MB", {"--bytes", mb2, "--chunk", "4000"}, 1000000, Status::tooLarge, 0},
        {"an owner that leaves when asked", {"--text", "never sent", "--leave-on-request"},
         ui::XSelectionText::kMaxBytes, Status::unanswered, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Owner owner("clipboard", c.ownerArgs);
        ASSERT_TRUE(owner.started());
        const ui::XSelectionText read = ui::XSelectionText::read(display, false, 2000, c.maxBytes);
        EXPECT_EQ(read.status, c.status);
        if (c.status != Status::ok) {
            EXPECT_TRUE(read.text.isEmpty());
        } else if (c.servedBytes < 0) {
            EXPECT_EQ(read.text, QStringLiteral("short and sweet"));
        } else {
            EXPECT_TRUE(read.text == servedLines(c.servedBytes)) << read.text.size() << " characters";
        }
    }
    {
        // Cancelled from another thread while it waits for an owner that answers late: it
        // ends (not after the wait), given up, its connection closed.
        SCOPED_TRACE("a read cancelled while it waits");
        Owner owner("clipboard", {QStringLiteral("--text"), QStringLiteral("too late"),
                                  QStringLiteral("--answer-after-ms"), QStringLiteral("120000")});
        ASSERT_TRUE(owner.started());
        const int socketsBefore = socketsOpen();
        CancelToken cancel;
        ui::XSelectionText read;
        std::thread reader(
            [&] { read = ui::XSelectionText::read(display, false, 120000, ui::XSelectionText::kMaxBytes, cancel); });
        EXPECT_TRUE(waitUntil([&] { return socketsOpen() > socketsBefore; })) << "the reader connected";
        cancel.cancel();
        reader.join();
        EXPECT_EQ(read.status, Status::cancelled);
        EXPECT_TRUE(read.text.isEmpty());
        EXPECT_EQ(socketsOpen(), socketsBefore) << "its connection closed";
    }
    // Nobody owns the selection: no text, and no wait.
    QGuiApplication::clipboard()->clear(QClipboard::Selection);
    EXPECT_EQ(ui::XSelectionText::read(display, true).status, Status::noText);
    // No display named: no server, whatever DISPLAY says.
    EXPECT_EQ(ui::XSelectionText::read(QByteArray(), false).status, Status::noServer);
}

// An owner that lists its formats at once but hands the text over only after the wait for
// it (a busy or stuck program; five seconds): nothing is pasted, and the user is told why.
TEST_F(PasteOwnerTest, APasteFromAnOwnerSlowerThanTheReadSaysSo) {
    const std::pair<const char*, QWidget*> fields[] = {{"card text", cardText_}, {"composer", composer_}};
    for (const auto& [fieldName, field] : fields) {
        SCOPED_TRACE(fieldName);
        app_->store().setToastMessage(std::nullopt);
        Owner owner("clipboard", {QStringLiteral("--text"), QStringLiteral("too late"), QStringLiteral("--answer-after-ms"),
                                  QStringLiteral("60000")});
        ASSERT_TRUE(owner.started());
        ASSERT_TRUE(waitUntil([&] { return holds(QClipboard::Clipboard); }, 5000));
        const QString before = textOf(field);
        perform(Gesture::ctrlV, field);
        ASSERT_TRUE(pasteLanded());
        EXPECT_EQ(textOf(field), before);
        EXPECT_EQ(app_->store().toastMessage(), std::optional(ui::PasteGuard::unansweredText()));
    }
}

// An owner that never answers when asked what it offers (its list of formats): the paste
// into the card text or the prompt box goes aside at once, the window's event loop
// turning while it waits (Qt's own look at the formats held the window still for 5 s,
// then dropped the paste unsaid); nothing is pasted, and the user is told why.
TEST_F(PasteOwnerTest, AnOwnerThatNeverSaysWhatItOffersHoldsNothingUp) {
    ui::timings().pastingNoticeMs = 0;
    const std::pair<const char*, QWidget*> fields[] = {{"card text", cardText_}, {"composer", composer_}};
    const std::pair<const char*, Gesture> gestures[] = {{"Ctrl+V", Gesture::ctrlV}, {"middle-click", Gesture::middleClick}};
    for (const auto& [fieldName, field] : fields) {
        for (const auto& [gestureName, gesture] : gestures) {
            SCOPED_TRACE(std::string(gestureName) + " in the " + fieldName);
            app_->store().setToastMessage(std::nullopt);
            Owner owner(gesture == Gesture::middleClick ? "primary" : "clipboard", kSilentOnFormats.args);
            ASSERT_TRUE(owner.started());
            expectReadAside(app_->store(), field, kSilentOnFormats, [&] { perform(gesture, field); });
        }
    }
}

// Markdown that another program offers first is what the card text and the prompt box
// paste (rendered), read aside with the text.
// An owner may list any number of formats: a million of them hold the paste up no longer
// than a few do (their names are asked of the X server for the first ones only, all at
// once), and its text comes whole.
TEST_F(PasteOwnerTest, AnOwnerListingAMillionFormatsIsReadAsOneListingAFew) {
    Owner owner("clipboard", {QStringLiteral("--text"), QStringLiteral("pasted words"), QStringLiteral("--more-targets"),
                              QStringLiteral("1000000")});
    ASSERT_TRUE(owner.started());
    // Qt is not asked what the owner offers here: Qt's own clipboard would name every one.
    cardText_->setFocus();
    cardText_->moveCursor(QTextCursor::End);
    perform(Gesture::ctrlV, cardText_);
    ASSERT_TRUE(pasteLanded());
    EXPECT_EQ(cardText_->text(), typed_ + QStringLiteral("pasted words"));
}

TEST_F(PasteOwnerTest, MarkdownOfferedFirstIsPastedFromTheReadAside) {
    const std::pair<const char*, QWidget*> fields[] = {{"card text", cardText_}, {"composer", composer_}};
    for (const auto& [fieldName, field] : fields) {
        SCOPED_TRACE(fieldName);
        Owner owner("clipboard", {QStringLiteral("--text"), QStringLiteral("the plain words"), QStringLiteral("--markdown"),
                                  QStringLiteral("**bold** words")});
        ASSERT_TRUE(owner.started());
        const QString before = textOf(field);
        field->activateWindow();
        field->setFocus();
        if (field == cardText_) cardText_->moveCursor(QTextCursor::End);
        else composer_->moveCursor(QTextCursor::End);
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        ASSERT_TRUE(pasteLanded());
        EXPECT_EQ(textOf(field), before + QStringLiteral("bold words"));
    }
}

// Without a window manager, nothing gives the focus back when a dialog closes: the large
// paste's question dismissed with Escape left no window active, and Quit's shortcut then
// reached nothing. The main window is active again, and Ctrl+Q quits.
TEST_F(PasteOwnerTest, CtrlQQuitsAfterTheLargePasteQuestionIsDismissed) {
    Owner owner("clipboard", {QStringLiteral("--bytes"), QString::number(200000)});
    ASSERT_TRUE(owner.started());
    ASSERT_NO_FATAL_FAILURE(pasteAtTheEndOfTheCardText());
    QPointer<QWidget> question;
    ASSERT_TRUE(waitUntil([&] { return (question = window_->findChild<QWidget*>(QStringLiteral("largePasteDialog"))); },
                          10000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(question));
    question->activateWindow();
    QTest::keyClick(question, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return question.isNull() || !question->isVisible(); }, 5000));
    EXPECT_TRUE(waitUntil([&] { return QApplication::activeWindow() == window_.data(); }, 5000))
        << "the main window is active again";
    // Quit's own work (flushing, closing) is not this test's: only that it was asked for.
    QAction* quit = window_->quitAction();
    QObject::disconnect(quit, &QAction::triggered, nullptr, nullptr);
    QSignalSpy quits(quit, &QAction::triggered);
    QTest::keyClick(cardText_, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(waitUntil([&] { return quits.count() == 1; }, 3000));
}

// The card's text selected, pressed again inside the selection at the text's upper edge
// and pulled just past it: the text view scrolls on a timer, and its next tick, with the
// pointer far away, starts a drag of the text (Qt runs it in an event loop of its own,
// inside the timer's mouse handling). The window manager's close button then: the window
// goes once the drag is over, never under it.
TEST_F(PasteOwnerTest, ClosingTheWindowDuringADragScroll) {
    QWidget* viewport = viewportOf(cardText_);
    cardText_->setFocus();
    cardText_->selectAll();
    QTextCursor inText(cardText_->document());
    inText.setPosition(3);
    const QPoint press(cardText_->cursorRect(inText).center().x(), 2);
    ASSERT_NE(cardText_->cursorForPosition(press).position(), 0) << "pressed on the first line's text";
    QCursor::setPos(viewport->mapToGlobal(QPoint(press.x() + 300, press.y() + 300)));
    QTest::mousePress(viewport, Qt::LeftButton, {}, press);
    // Just past the edge, closer than a drag's start distance: the scroll timer starts.
    const QPointF past(press.x(), -2);
    QMouseEvent move(QEvent::MouseMove, past, viewport->mapToGlobal(past), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &move);

    bool closeSent = false;
    bool goneDuringDrag = false;
    QElapsedTimer sinceClose;
    QWindow keys;  // where the user's Escape goes, which the drag takes
    QTimer tick;
    tick.setInterval(20);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (!closeSent) {
            if (!window_ || window_->findChildren<QDrag*>().isEmpty()) return;  // no drag yet
            closeSent = true;
            QProcess close;
            close.start(qEnvironmentVariable("QN_X_CLIENT"),
                        {QStringLiteral("close"), QString::number(window_->winId())});
            close.waitForFinished(10000);
            sinceClose.start();
            return;
        }
        if (QThread::currentThread()->loopLevel() == 0) return;  // the drag is over
        // Still inside the drag's loop, under the text view's timer.
        if (window_.isNull()) goneDuringDrag = true;
        if (sinceClose.elapsed() > 2000) QTest::keyClick(&keys, Qt::Key_Escape);
    });
    tick.start();
    EXPECT_TRUE(waitUntil([&] { return closeSent; }, 10000)) << "the scroll timer started a drag";
    EXPECT_TRUE(waitUntil([&] { return window_.isNull(); }, 10000)) << "the window closed and went";
    tick.stop();
    EXPECT_FALSE(goneDuringDrag) << "the window was deleted under the text view that runs the drag";
}


// Pastes into the line fields of every window (and the prompt box), on an X server of
// their own: the owners that do not answer make each paste wait out the reader's 5 s.
class LinePasteTest : public PasteOwnerTest {
protected:
    // A field of each kind that takes a paste, shown: the card's title, the sidebar's
    // search, the prompt box, a sheet's field (the link to take in), a settings field.
    std::vector<std::pair<const char*, QPointer<QWidget>>> fields() {
        auto* sheet = new ui::URLIngestSheetView(app_->store(), window_);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->show();
        EXPECT_TRUE(app_->openSettings());
        return {{"card title", window_->findChild<ui::CardEditorView*>()->titleField()},
                {"sidebar search", window_->findChild<ui::SidebarView*>()->searchField()},
                {"prompt box", composer_},
                {"sheet field", editableLineIn(sheet)},
                {"settings field", editableLineIn(app_->settingsWindow())}};
    }

    static QLineEdit* editableLineIn(QWidget* window) {
        for (QLineEdit* line : window->findChildren<QLineEdit*>()) {
            if (line->isVisible() && line->isEnabled() && !line->isReadOnly()) return line;
        }
        return nullptr;
    }

    // Puts the caret at the end of `field` and gives it the keys.
    static void focusAtEnd(QWidget* field) {
        field->window()->activateWindow();
        field->setFocus();
        if (auto* line = qobject_cast<QLineEdit*>(field)) line->end(false);
        else qobject_cast<QPlainTextEdit*>(field)->moveCursor(QTextCursor::End);
    }
};

// A slow owner (a line in small pieces, late) and a silent one (it lists its formats,
// then never hands the text over), pasting with Ctrl+V into each kind of field: the
// window's event loop turns while the paste is read (a timer on the window's thread
// ticks while it is on its way; Qt's own read of a line field's paste held the window
// still for seconds and gave up on the pieces), the slow owner's text comes whole, the
// silent one's paste says so.
TEST_F(LinePasteTest, PastesIntoEveryFieldAreReadAsideAndComeWholeOrSaySo) {
    ui::timings().pastingNoticeMs = 0;
    for (const auto& [fieldName, field] : fields()) {
        ASSERT_TRUE(field) << fieldName;
        for (const OwnerCase* o : {&kSlowOwner, &kSilentOwner}) {
            SCOPED_TRACE(std::string(o->name) + " into the " + fieldName);
            app_->store().setToastMessage(std::nullopt);
            Owner owner("clipboard", o->args);
            ASSERT_TRUE(owner.started());
            focusAtEnd(field);
            expectReadAside(app_->store(), field, *o, [&] { QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier); });
        }
    }
}

// Keys typed into a line field while its paste is read (a key deleting one of them
// among them) are typed once it is in: after it, in their order, none lost. A
// middle-click pastes the selection the same way, where it clicked.
TEST_F(LinePasteTest, KeysTypedIntoALineFieldWhileItsPasteIsReadComeAfterIt) {
    QLineEdit* title = window_->findChild<ui::CardEditorView*>()->titleField();
    {
        SCOPED_TRACE("Ctrl+V");
        Owner owner("clipboard", slowOwner());
        ASSERT_TRUE(owner.started());
        focusAtEnd(title);
        const QString before = title->text();
        QTest::keyClick(title, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClicks(title, QStringLiteral("XY"));
        QTest::keyClick(title, Qt::Key_Backspace);
        QTest::keyClicks(title, QStringLiteral("Z"));
        ASSERT_TRUE(pasteGuard().isPasting()) << "the paste is on its way";
        EXPECT_EQ(title->text(), before) << "the keys wait for it";
        ASSERT_TRUE(pasteLanded());
        EXPECT_EQ(title->text(), before + kSlowLine + QStringLiteral("XZ"));
        EXPECT_EQ(title->cursorPosition(), title->text().size());
    }
    {
        SCOPED_TRACE("middle-click");
        const QString words = QStringLiteral("selected words ");
        Owner owner("primary", slowOwner(words));
        ASSERT_TRUE(owner.started());
        // Typed, so that the card's title is "AB" too: the save of the title above may land
        // meanwhile, and the field then shows the card's title.
        title->selectAll();
        QTest::keyClicks(title, QStringLiteral("AB"));
        ASSERT_EQ(title->text(), QStringLiteral("AB"));
        title->window()->activateWindow();
        title->setFocus();
        // At the start of the field, left of "A".
        title->repaint();  // scrolled back to the start of its shorter text
        QTest::mouseClick(title, Qt::MiddleButton, {}, QPoint(1, title->height() / 2));
        ASSERT_TRUE(pasteGuard().isPasting());
        QTest::keyClicks(title, QStringLiteral("!"));
        ASSERT_TRUE(pasteLanded());
        EXPECT_EQ(title->text(), words + QStringLiteral("!AB"));
    }
    {
        SCOPED_TRACE("a Tab among them");
        // The title's Tab goes on to the button that adds a text block: the Space typed
        // after the Tab presses it, and stays out of the title.
        focusAtEnd(title);
        QTest::keyClick(title, Qt::Key_Tab);
        auto* next = qobject_cast<QAbstractButton*>(title->window()->focusWidget());
        ASSERT_NE(next, nullptr);
        int pressed = 0;
        const QMetaObject::Connection counting =
            QObject::connect(next, &QAbstractButton::clicked, [&] { ++pressed; });
        const auto disconnect = qScopeGuard([&] { QObject::disconnect(counting); });
        Owner owner("clipboard", slowOwner());
        ASSERT_TRUE(owner.started());
        focusAtEnd(title);
        const QString before = title->text();
        QTest::keyClick(title, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClicks(title, QStringLiteral("X"));
        QTest::keyClick(title, Qt::Key_Tab);
        QTest::keyClick(title, Qt::Key_Space);  // the focus is still the title's until they are played
        ASSERT_TRUE(pasteLanded());
        EXPECT_EQ(title->text(), before + kSlowLine + QStringLiteral("X"));
        EXPECT_EQ(pressed, 1);
    }
}

// The line field changed while its paste was read, or the user went to another field:
// the paste does not land somewhere else than where it was asked for, and says why.
TEST_F(LinePasteTest, APasteIntoALineFieldThatChangedMeanwhileSaysWhy) {
    QLineEdit* title = window_->findChild<ui::CardEditorView*>()->titleField();
    QLineEdit* search = window_->findChild<ui::SidebarView*>()->searchField();
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"its text replaced", [&] { title->setText(QStringLiteral("Renamed elsewhere")); }},
        {"the focus moved on", [&] { search->setFocus(); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        app_->store().setToastMessage(std::nullopt);
        Owner owner("clipboard", slowOwner());
        ASSERT_TRUE(owner.started());
        focusAtEnd(title);
        QTest::keyClick(title, Qt::Key_V, Qt::ControlModifier);
        ASSERT_TRUE(pasteGuard().isPasting());
        change();
        const QString changed = title->text();
        ASSERT_TRUE(pasteLanded());
        EXPECT_EQ(title->text(), changed);
        EXPECT_FALSE(search->text().contains(kSlowLine));
        EXPECT_EQ(app_->store().toastMessage(), std::optional(ui::PasteGuard::fieldChangedText()));
    }
}

// A line field hidden while its paste is read (another card clicked, a settings tab
// switched): the paste is dropped and the toast says so, and the keys typed into the field
// meanwhile are typed into it, in their order: the title of the card they were typed in
// stores them, the other card's title stays as it was.
TEST_F(LinePasteTest, KeysTypedIntoALineFieldHiddenWhileItsPasteIsReadAreKept) {
    const auto typeAroundAPaste = [](QLineEdit* field) {
        focusAtEnd(field);
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClicks(field, QStringLiteral("XY"));
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, QStringLiteral("Z"));
    };
    {
        SCOPED_TRACE("another card clicked");
        QSignalSpy created(&app_->store(), &AppStore::cardCreated);
        app_->store().newCard();
        ASSERT_TRUE(waitUntil([&] { return created.count() == 1; }, 10000));
        const QString other = created.first().first().toString();
        app_->store().setSelection(SidebarSelection::card(card_.id));
        auto* editor = window_->findChild<ui::CardEditorView*>();
        ASSERT_TRUE(waitUntil([&] {
            editor = window_->findChild<ui::CardEditorView*>();
            return editor && editor->titleField()->text() == card_.title;
        }));
        app_->store().setToastMessage(std::nullopt);
        Owner owner("clipboard", slowOwner());
        ASSERT_TRUE(owner.started());
        typeAroundAPaste(editor->titleField());
        ASSERT_TRUE(pasteGuard().isPasting()) << "the paste is on its way";
        app_->store().setSelection(SidebarSelection::card(other));
        EXPECT_FALSE(pasteGuard().isPasting()) << "dropped";
        EXPECT_EQ(app_->store().toastMessage(), std::optional(ui::PasteGuard::fieldChangedText()));
        const auto storedTitle = [&](const QString& id) {
            const std::optional<CardRecord> stored = AppDatabase(dbPath()).fetchCard(id);
            return stored ? stored->title : QStringLiteral("<no card>");
        };
        const QString otherTitle = storedTitle(other);
        EXPECT_TRUE(
            waitUntil([&] { return storedTitle(card_.id) == card_.title + QStringLiteral("XZ"); }, 10000))
            << storedTitle(card_.id).toStdString();
        EXPECT_EQ(storedTitle(other), otherTitle);
        auto* shown = window_->findChild<ui::CardEditorView*>();
        ASSERT_TRUE(shown);
        EXPECT_FALSE(shown->titleField()->text().contains(QStringLiteral("XZ")));
    }
    {
        SCOPED_TRACE("a settings tab switched");
        ASSERT_TRUE(app_->openSettings());
        auto* baseURL = app_->settingsWindow()->findChild<QLineEdit*>(QStringLiteral("customBaseURL"));
        ASSERT_TRUE(baseURL);
        ASSERT_TRUE(waitUntil([&] { return baseURL->isVisible() && baseURL->isEnabled(); }, 10000));
        auto* tabs = app_->settingsWindow()->findChild<QTabWidget*>();
        ASSERT_TRUE(tabs);
        app_->store().setToastMessage(std::nullopt);
        Owner owner("clipboard", slowOwner());
        ASSERT_TRUE(owner.started());
        const QString before = baseURL->text();
        typeAroundAPaste(baseURL);
        ASSERT_TRUE(pasteGuard().isPasting()) << "the paste is on its way";
        tabs->setCurrentIndex(tabs->currentIndex() + 1);
        EXPECT_FALSE(pasteGuard().isPasting()) << "dropped";
        EXPECT_EQ(baseURL->text(), before + QStringLiteral("XZ"));
        EXPECT_EQ(app_->store().toastMessage(), std::optional(ui::PasteGuard::fieldChangedText()));
    }
}

// Ctrl+Z after another program's text was pasted into a line field takes back the paste
// alone, as after Qt's own paste: what was typed before it stays. Each way of pasting
// (Ctrl+V, Shift+Insert, the context menu's "Paste"), in the title (its text selected and
// typed over, as a new card's is) and the search.
TEST_F(LinePasteTest, UndoAfterAPasteIntoALineFieldTakesBackThePasteAlone) {
    const std::pair<const char*, std::function<void(QLineEdit*)>> gestures[] = {
        {"Ctrl+V", [](QLineEdit* field) { QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier); }},
        {"Shift+Insert", [](QLineEdit* field) { QTest::keyClick(field, Qt::Key_Insert, Qt::ShiftModifier); }},
        {"the menu's Paste", [](QLineEdit* field) { pasteFromMenu(field); }},
    };
    const std::pair<const char*, QLineEdit*> fields[] = {
        {"card title", window_->findChild<ui::CardEditorView*>()->titleField()},
        {"sidebar search", window_->findChild<ui::SidebarView*>()->searchField()},
    };
    Owner owner("clipboard", {QStringLiteral("--text"), QStringLiteral("XYZ")});
    ASSERT_TRUE(owner.started());
    for (const auto& [fieldName, field] : fields) {
        for (const auto& [gestureName, gesture] : gestures) {
            SCOPED_TRACE(std::string(gestureName) + " into the " + fieldName);
            focusAtEnd(field);
            field->selectAll();
            QTest::keyClicks(field, QStringLiteral("abc"));
            ASSERT_EQ(field->text(), QStringLiteral("abc"));
            gesture(field);
            ASSERT_TRUE(pasteLanded());
            ASSERT_EQ(field->text(), QStringLiteral("abcXYZ"));
            QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
            EXPECT_EQ(field->text(), QStringLiteral("abc"));
            QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
            EXPECT_EQ(field->text(), QStringLiteral("abcXYZ")) << "redone";
        }
    }
}

// A paste of several lines into the card's title (its line breaks become spaces there) is
// one undo step, from the program's own clipboard and from another program's: Ctrl+Z
// takes it back, the typing before it stays undoable, and Ctrl+Shift+Z brings both back.
TEST_F(LinePasteTest, APasteOfSeveralLinesIntoTheTitleIsOneUndoStep) {
    const QString lines = QStringLiteral("first line\nsecond\r\nthird");
    const QString asOneLine = QStringLiteral("first line second  third");
    QLineEdit* title = window_->findChild<ui::CardEditorView*>()->titleField();
    const std::pair<const char*, std::function<std::unique_ptr<Owner>()>> sources[] = {
        {"the program's own clipboard",
         [&] {
             QGuiApplication::clipboard()->setText(lines);
             return std::unique_ptr<Owner>();
         }},
        {"another program's clipboard",
         [&] {
             return std::make_unique<Owner>("clipboard", QStringList{QStringLiteral("--text"), lines});
         }},
    };
    for (const auto& [name, own] : sources) {
        SCOPED_TRACE(name);
        const std::unique_ptr<Owner> owner = own();
        ASSERT_TRUE(!owner || owner->started());
        ASSERT_TRUE(waitUntil([&] { return holds(QClipboard::Clipboard); }, 5000));
        focusAtEnd(title);
        const QString before = title->text();
        QTest::keyClicks(title, QStringLiteral(" abc"));
        QTest::keyClick(title, Qt::Key_V, Qt::ControlModifier);
        ASSERT_TRUE(pasteLanded());
        EXPECT_EQ(title->text().toStdString(), (before + QStringLiteral(" abc") + asOneLine).toStdString());
        QTest::keyClick(title, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(title->text().toStdString(), (before + QStringLiteral(" abc")).toStdString())
            << "the paste taken back";
        QTest::keyClick(title, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(title->text().toStdString(), before.toStdString()) << "the typing before it taken back";
        QTest::keyClick(title, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QTest::keyClick(title, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(title->text().toStdString(), (before + QStringLiteral(" abc") + asOneLine).toStdString())
            << "both redone";
        QGuiApplication::clipboard()->clear();
    }
}

// A paste of several lines into the title, then keys typed right behind it (while the
// paste is read, when another program owns the clipboard): the caret and the text are
// those of a paste of one line with spaces for the line breaks, also where the paste
// begins with the letters after the caret or with those it replaces (the pasted part was
// found by comparing the title before and after from both ends, and the keys went into
// the old title: "Re: weeklyReXport"). Ctrl+Z then takes back the keys, then the paste.
// From the program's own clipboard, another program answering at once, and a slow one.
TEST_F(LinePasteTest, KeysTypedAfterAPasteOfSeveralLinesIntoTheTitleFollowIt) {
    const struct {
        const char* name;
        QString title;
        int from;  // the selection (or the caret) the paste replaces
        int to;
        QString pasted;
        QString typed;  // "\b": Backspace
        QString afterPaste;
        QString afterKeys;
    } cases[] = {
        {"at the start", "Report", 0, 0, "Re:\nweekly", "X", "Re: weeklyReport", "Re: weeklyXReport"},
        {"Backspace after it", "Report", 0, 0, "Re:\nweekly", "\b", "Re: weeklyReport", "Re: weeklReport"},
        {"over the whole title", "Meeting notes", 0, 13, "Meeting\nnotes", " 2026", "Meeting notes",
         "Meeting notes 2026"},
        {"in the middle", "Report", 2, 2, "po\r\nRe", "X", "Repo  Report", "Repo  ReXport"},
    };
    const struct {
        const char* name;
        std::function<std::unique_ptr<Owner>(const QString&)> own;
    } sources[] = {
        {"the program's own clipboard",
         [](const QString& text) {
             QGuiApplication::clipboard()->setText(text);
             return std::unique_ptr<Owner>();
         }},
        {"another program at once",
         [](const QString& text) {
             return std::make_unique<Owner>("clipboard", QStringList{"--text", text});
         }},
        {"another program slowly",
         [](const QString& text) { return std::make_unique<Owner>("clipboard", slowOwner(text)); }},
    };
    QLineEdit* title = window_->findChild<ui::CardEditorView*>()->titleField();
    for (const auto& source : sources) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(source.name) + ", " + c.name);
            const std::unique_ptr<Owner> owner = source.own(c.pasted);
            ASSERT_TRUE(!owner || owner->started());
            ASSERT_TRUE(waitUntil([&] { return holds(QClipboard::Clipboard); }, 5000));
            // Typed, so that the card's title is the same (a save landing meanwhile shows it).
            focusAtEnd(title);
            title->selectAll();
            QTest::keyClicks(title, c.title);
            ASSERT_EQ(title->text(), c.title);
            title->setSelection(c.from, c.to - c.from);
            QTest::keyClick(title, Qt::Key_V, Qt::ControlModifier);
            for (const QChar key : c.typed) {
                if (key == QLatin1Char('\b'))
                    QTest::keyClick(title, Qt::Key_Backspace);
                else
                    QTest::keyClicks(title, QString(key));
            }
            ASSERT_TRUE(pasteLanded());
            EXPECT_EQ(title->text().toStdString(), c.afterKeys.toStdString());
            const int pastedEnd = c.from + static_cast<int>(c.pasted.size());
            const int typedEnd =
                pastedEnd + (c.typed == QStringLiteral("\b") ? -1 : static_cast<int>(c.typed.size()));
            EXPECT_EQ(title->cursorPosition(), typedEnd);
            QTest::keyClick(title, Qt::Key_Z, Qt::ControlModifier);
            EXPECT_EQ(title->text().toStdString(), c.afterPaste.toStdString()) << "the keys taken back";
            QTest::keyClick(title, Qt::Key_Z, Qt::ControlModifier);
            EXPECT_EQ(title->text().toStdString(), c.title.toStdString()) << "the paste taken back whole";
            if (!owner) QGuiApplication::clipboard()->clear();
        }
    }
}

// A text edit other than the card text made read-only or disabled while its paste was read
// (the prompt box while a turn runs): nothing lands in it, and the user is told.
TEST_F(LinePasteTest, APasteIntoATextEditThatStoppedTakingItMeanwhileSaysWhy) {
    const std::pair<const char*, std::function<void(bool)>> changes[] = {
        {"made read-only", [&](bool on) { composer_->setReadOnly(on); }},
        {"disabled", [&](bool on) { composer_->setEnabled(!on); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        app_->store().setToastMessage(std::nullopt);
        Owner owner("clipboard", slowOwner());
        ASSERT_TRUE(owner.started());
        focusAtEnd(composer_);
        const QString before = composer_->toPlainText();
        QTest::keyClick(composer_, Qt::Key_V, Qt::ControlModifier);
        ASSERT_TRUE(pasteGuard().isPasting());
        change(true);
        const auto restore = qScopeGuard([&, &change = change] { change(false); });
        ASSERT_TRUE(pasteLanded());
        EXPECT_EQ(composer_->toPlainText(), before);
        EXPECT_EQ(app_->store().toastMessage(), std::optional(ui::PasteGuard::fieldChangedText()));
    }
}

// A line field's context menu opens without asking the clipboard's owner for its text on
// the window's thread (Qt's own menu reads the whole text to enable its "Paste", which a
// silent owner holds for Qt's 5 s, the window still, and then finds nothing to paste):
// its "Paste" is offered, and the owner is asked for the text once, by the reader that
// "Paste" starts. That "Paste" reads another program's text
// aside, as Ctrl+V does: the window's event loop turns meanwhile, the slow owner's text
// comes whole, the silent one's paste says so.
TEST_F(LinePasteTest, ALineFieldsContextMenuOpensAtOnceAndItsPasteIsReadAside) {
    ui::timings().pastingNoticeMs = 0;
    QLineEdit* search = window_->findChild<ui::SidebarView*>()->searchField();
    for (const OwnerCase* o : {&kSlowOwner, &kSilentOwner}) {
        SCOPED_TRACE(o->name);
        app_->store().setToastMessage(std::nullopt);
        search->clear();
        Owner owner("clipboard", o->args);
        ASSERT_TRUE(owner.started());
        focusAtEnd(search);
        expectReadAside(app_->store(), search, *o, [&] { pasteFromMenu(search); });
        if (o->answers) {
            // (The owner reports a request when it answers it: the silent one never does.)
            ASSERT_TRUE(waitUntil([&] { return owner.dataRequests() >= 1; }, 10000));
            EXPECT_EQ(owner.dataRequests(), 1) << "the text was asked for once, by the reader";
        }
    }
}

// A second paste asked for while one is read (Ctrl+V into the card text, a middle-click into
// the sidebar search, the card text's menu "Paste"): it is not done and the toast says so,
// and the first one lands whole.
TEST_F(LinePasteTest, APasteAskedForWhileAnotherIsReadIsNotDoneAndSaysSo) {
    QLineEdit* search = window_->findChild<ui::SidebarView*>()->searchField();
    Owner clipboard("clipboard", slowOwner());
    Owner selection("primary", {QStringLiteral("--text"), QStringLiteral("selected words")});
    ASSERT_TRUE(clipboard.started() && selection.started());
    ASSERT_TRUE(
        waitUntil([&] { return holds(QClipboard::Clipboard) && holds(QClipboard::Selection); }, 5000));
    focusAtEnd(composer_);
    const QString prompt = composer_->toPlainText();
    QTest::keyClick(composer_, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(pasteGuard().isPasting());
    const std::pair<const char*, std::function<void()>> seconds[] = {
        {"Ctrl+V into the card text", [&] { perform(Gesture::ctrlV, cardText_); }},
        {"a middle-click into the search", [&] { perform(Gesture::middleClick, search); }},
        {"the card text's menu", [&] { pasteFromMenu(cardText_); }},
    };
    const QString text = cardText_->text(), searched = search->text();
    for (const auto& [name, second] : seconds) {
        SCOPED_TRACE(name);
        app_->store().setToastMessage(std::nullopt);
        second();
        ASSERT_TRUE(pasteGuard().isPasting()) << "the first paste is still read";
        EXPECT_EQ(app_->store().toastMessage(), std::optional(ui::PasteGuard::busyText()));
    }
    ASSERT_TRUE(pasteLanded());
    EXPECT_EQ(composer_->toPlainText(), prompt + kSlowLine);
    EXPECT_EQ(cardText_->text(), text);
    EXPECT_EQ(search->text(), searched);
}

// The context menus of the text edits (the card text, the prompt box) and the pastes of
// read-only fields, with owners that are slow or do not answer, on an X server of their
// own (each silent owner's paste waits out the reader's 5 s).
class TextMenuPasteTest : public PasteOwnerTest {};

// A text edit's context menu opens without asking the clipboard's owner anything on the
// window's thread (Qt's own menu asks for the list of formats and the text to enable its
// "Paste": an owner that never answers held the window still for Qt's 5 s, and "Paste"
// was then off): its "Paste" is offered, and the owner is asked what it offers once, by
// the reader that "Paste" starts. That "Paste" reads aside, as Ctrl+V does: the window's
// event loop turns meanwhile, the slow owner's text comes whole, the silent ones' pastes
// say so.
TEST_F(TextMenuPasteTest, ATextEditsContextMenuOpensWithoutAskingTheOwnerAndItsPasteIsReadAside) {
    ui::timings().pastingNoticeMs = 0;
    const std::pair<const char*, QWidget*> fields[] = {{"card text", cardText_}, {"prompt box", composer_}};
    for (const auto& [fieldName, field] : fields) {
        for (const OwnerCase* o : {&kSlowOwner, &kSilentOwner, &kSilentOnFormats}) {
            SCOPED_TRACE(std::string(o->name) + " into the " + fieldName);
            app_->store().setToastMessage(std::nullopt);
            Owner owner("clipboard", o->args);
            ASSERT_TRUE(owner.started());
            field->activateWindow();
            field->setFocus();
            if (field == cardText_) cardText_->moveCursor(QTextCursor::End);
            else composer_->moveCursor(QTextCursor::End);
            expectReadAside(app_->store(), field, *o, [&] {
                QMenu* menu = openContextMenu(field);
                ASSERT_TRUE(menu);
                QAction* paste = menu->findChild<QAction*>(QStringLiteral("edit-paste"));
                ASSERT_TRUE(paste && paste->isEnabled()) << "offered without asking the owner";
                menu->setActiveAction(paste);
                QTest::keyClick(menu, Qt::Key_Return);
            });
            owner.stop();
            EXPECT_EQ(owner.requests().count(QStringLiteral("TARGETS")), 1) << "asked what it offers once, by the reader";
        }
    }
}

// A read-only field (the card text, the prompt box, the card's title) takes no paste:
// Ctrl+V, Shift+Insert and a middle-click there ask the clipboard's (or the selection's)
// owner nothing (they asked it what it offers, on the window's thread, where an owner
// that never answers held the window still for 5 s), and paste nothing.
TEST_F(TextMenuPasteTest, AReadOnlyFieldsPasteAsksTheOwnerNothing) {
    QLineEdit* title = window_->findChild<ui::CardEditorView*>()->titleField();
    const std::pair<const char*, QWidget*> fields[] = {
        {"card text", cardText_}, {"prompt box", composer_}, {"title", title}};
    const std::pair<const char*, Gesture> gestures[] = {
        {"Ctrl+V", Gesture::ctrlV}, {"Shift+Insert", Gesture::shiftInsert}, {"middle-click", Gesture::middleClick}};
    for (const auto& [fieldName, field] : fields) {
        if (auto* edit = qobject_cast<QTextEdit*>(field)) edit->setReadOnly(true);
        else if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) plain->setReadOnly(true);
        else qobject_cast<QLineEdit*>(field)->setReadOnly(true);
        for (const auto& [gestureName, gesture] : gestures) {
            SCOPED_TRACE(std::string(gestureName) + " in the read-only " + fieldName);
            Owner owner(gesture == Gesture::middleClick ? "primary" : "clipboard",
                        {QStringLiteral("--text"), QStringLiteral("not for a read-only field")});
            ASSERT_TRUE(owner.started());
            const QString before = textOf(field);
            perform(gesture, field);
            EXPECT_FALSE(pasteGuard().isPasting());
            EXPECT_EQ(textOf(field), before);
            owner.stop();
            EXPECT_EQ(owner.requests().join(QLatin1Char(' ')).toStdString(), "") << "the owner was asked nothing";
        }
    }
}

// The prompt box, one field for every card, with keys typed into it while its paste is
// read and the card shown changing meanwhile, on an X server of its own.
class PromptPasteTest : public PasteOwnerTest {
protected:
    // The prompts `runner` was given, oldest first.
    static QStringList promptsOf(const AgentRunner* runner) {
        QStringList prompts;
        for (const DialogMessage& m : runner->messages()) {
            if (m.role == DialogMessage::Role::user) prompts.append(m.content);
        }
        return prompts + runner->pendingMessages();
    }
    // Shows `card_` and types `before` into an empty prompt box, pastes the clipboard (held
    // by a slow owner) and types `after`: all before the paste can land.
    void typeAroundAPaste(const QString& before, const QString& after) {
        app_->store().setSelection(SidebarSelection::card(card_.id));
        ASSERT_TRUE(waitUntil([&] { return holds(QClipboard::Clipboard); }, 5000));
        composer_->clear();
        composer_->window()->activateWindow();
        composer_->setFocus();
        QTest::keyClicks(composer_, before);
        QTest::keyClick(composer_, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClicks(composer_, after);
    }
    // The slow line, sent a byte at a time until the owner is told to go on.
    static QStringList tricklingOwner() {
        return {QStringLiteral("--text"), kSlowLine, QStringLiteral("--chunk"), QStringLiteral("10"),
                QStringLiteral("--trickle-until-input")};
    }
    // Every runner there is.
    QList<AgentRunner*> runners() {
        QList<AgentRunner*> all = app_->store().runnerPool().values();
        if (!all.contains(app_->store().agentRunner())) all.append(app_->store().agentRunner());
        return all;
    }
};

// A prompt typed on a card around a paste still being read, sent (Return, or the send
// button) before another card is shown (one clicked, or a new one made with Ctrl+N): the
// paste goes in, and the prompt goes whole to the agent of the card it was typed on,
// never to the one shown; the toast says where it went.
TEST_F(PromptPasteTest, APromptSentWhileItsPasteIsReadGoesWholeToTheCardItWasTypedOn) {
    QSignalSpy created(&app_->store(), &AppStore::cardCreated);
    app_->store().newCard();
    ASSERT_TRUE(waitUntil([&] { return created.count() == 1; }, 10000));
    const QString other = created.first().first().toString();
    auto* send = window_->findChild<QToolButton*>(QStringLiteral("sendButton"));
    ASSERT_TRUE(send);
    const auto returnKey = [&] { QTest::keyClick(composer_, Qt::Key_Return); };
    const auto clickOther = [&] { app_->store().setSelection(SidebarSelection::card(other)); };
    const struct {
        const char* name;
        std::function<void()> send;
        std::function<void()> leave;
    } cases[] = {
        {"Return, another card clicked", returnKey, clickOther},
        {"the send button, another card clicked", [&] { QTest::mouseClick(send, Qt::LeftButton); },
         clickOther},
        {"Return, Ctrl+N", returnKey, [&] { QTest::keyClick(composer_, Qt::Key_N, Qt::ControlModifier); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app_->store().setSelection(SidebarSelection::card(card_.id));
        const QPointer<AgentRunner> mine = app_->store().agentRunner();
        ASSERT_EQ(mine->currentCardID(), std::optional(card_.id));
        ASSERT_TRUE(waitUntil([&] { return !mine->isStreaming(); }, 10000));
        const QStringList sentBefore = promptsOf(mine);
        Owner owner("clipboard", tricklingOwner());
        ASSERT_TRUE(owner.started());
        ASSERT_NO_FATAL_FAILURE(typeAroundAPaste(QStringLiteral("ask "), QStringLiteral("x")));
        c.send();
        ASSERT_TRUE(pasteGuard().isPasting()) << "the paste is on its way";
        EXPECT_EQ(promptsOf(mine), sentBefore) << "the prompt waits for its paste";
        c.leave();
        ASSERT_TRUE(waitUntil([&] { return app_->store().agentRunner() != mine; }, 10000))
            << "another card shown";
        ASSERT_TRUE(pasteGuard().isPasting()) << "before the paste is in";
        AgentRunner* shown = app_->store().agentRunner();
        owner.goOn();
        ASSERT_TRUE(pasteLanded());
        const QString whole = QStringLiteral("ask ") + kSlowLine + QStringLiteral("x");
        EXPECT_TRUE(
            waitUntil([&] { return mine && promptsOf(mine) == sentBefore + QStringList{whole}; }, 10000))
            << "sent on the card it was typed on";
        EXPECT_EQ(promptsOf(shown), QStringList()) << "nothing sent on the card shown";
        EXPECT_EQ(composer_->toPlainText(), QString());
        EXPECT_EQ(app_->store().toastMessage(),
                  std::optional(ui::DialogPaneView::sentElsewhereText(card_.title)));
    }
}

// A prompt sent around a paste that does not go in (the owner silent, the owner gone
// mid-paste, the card deleted meanwhile): no agent is given the prompt without its paste,
// the text typed stays in the prompt box, and the toast says the prompt was not sent.
TEST_F(PromptPasteTest, APromptWhosePasteIsDroppedIsNotSent) {
    const struct {
        const char* name;
        QStringList owner;
        std::function<void()> meanwhile;
    } cases[] = {
        {"silent owner", kSilentOwner.args, [] {}},
        {"owner gone mid-paste",
         {QStringLiteral("--text"), QStringLiteral("never sent"), QStringLiteral("--leave-on-request")},
         [] {}},
        // (Last: the card goes.)
        {"card deleted", slowOwner(), [&] { app_->store().deleteCard(card_.id); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Owner owner("clipboard", c.owner);
        ASSERT_TRUE(owner.started());
        ASSERT_NO_FATAL_FAILURE(typeAroundAPaste(QStringLiteral("ask3 "), QStringLiteral("y")));
        const QPointer<AgentRunner> mine = app_->store().agentRunner();
        QTest::keyClick(composer_, Qt::Key_Return);
        ASSERT_TRUE(pasteGuard().isPasting()) << "the paste is on its way";
        c.meanwhile();
        ASSERT_TRUE(pasteLanded());
        EXPECT_EQ(composer_->toPlainText(), QStringLiteral("ask3 y")) << "kept";
        EXPECT_EQ(app_->store().toastMessage(), std::optional(ui::DialogPaneView::notSentPasteDroppedText()));
        // A prompt sent now comes after any sent before it.
        ASSERT_TRUE(mine);
        mine->send(QStringLiteral("later"));
        ASSERT_TRUE(
            waitUntil([&] { return mine && promptsOf(mine).contains(QStringLiteral("later")); }, 10000));
        for (const AgentRunner* runner : runners()) {
            for (const QString& prompt : promptsOf(runner))
                EXPECT_FALSE(prompt.startsWith(QStringLiteral("ask3"))) << prompt.toStdString();
        }
    }
}

// A prompt sent around a paste on one card, another card shown, and the first card
// deleted before the paste is in: the paste lands in the prompt box, but the prompt goes
// to no agent; it stays in the box and the toast says it was not sent.
TEST_F(PromptPasteTest, APromptWhoseCardWasDeletedMeanwhileIsNotSent) {
    QSignalSpy created(&app_->store(), &AppStore::cardCreated);
    app_->store().newCard();
    ASSERT_TRUE(waitUntil([&] { return created.count() == 1; }, 10000));
    const QString other = created.first().first().toString();
    Owner owner("clipboard", tricklingOwner());
    ASSERT_TRUE(owner.started());
    ASSERT_NO_FATAL_FAILURE(typeAroundAPaste(QStringLiteral("ask "), QStringLiteral("x")));
    const QPointer<AgentRunner> mine = app_->store().agentRunner();
    QTest::keyClick(composer_, Qt::Key_Return);
    app_->store().setSelection(SidebarSelection::card(other));
    app_->store().deleteCard(card_.id);
    ASSERT_TRUE(waitUntil([&] { return !app_->store().listedCard(card_.id); }, 10000)) << "the card went";
    ASSERT_TRUE(pasteGuard().isPasting()) << "before the paste is in";
    owner.goOn();
    ASSERT_TRUE(pasteLanded());
    const QString whole = QStringLiteral("ask ") + kSlowLine + QStringLiteral("x");
    EXPECT_EQ(composer_->toPlainText(), whole) << "kept";
    EXPECT_EQ(app_->store().toastMessage(), std::optional(ui::DialogPaneView::notSentGoneText()));
    ASSERT_TRUE(mine);
    mine->send(QStringLiteral("later"));
    ASSERT_TRUE(waitUntil([&] { return mine && promptsOf(mine).contains(QStringLiteral("later")); }, 10000));
    for (const AgentRunner* runner : runners()) EXPECT_FALSE(promptsOf(runner).contains(whole));
}

// Another program's 1 MB on one line, as one word (no space in it) and as words: "ask ",
// Ctrl+V, "xy" and Return typed while it is read. The paste goes in with the keys behind it
// in their order and the prompt goes whole, in a few seconds: the one word, which Qt takes
// minutes to lay out wrapping at word boundaries, is wrapped anywhere.
TEST_F(PromptPasteTest, AMegabyteOnOneLinePastedIntoThePromptIsSentWholeWithTheKeysBehindIt) {
    const struct {
        const char* name;
        const char* owner;
        bool oneWord;
    } cases[] = {{"one word", "--word-bytes", true}, {"one line of words", "--line-bytes", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Owner owner("clipboard", {QLatin1String(c.owner), QStringLiteral("1048576")});
        ASSERT_TRUE(owner.started());
        const QPointer<AgentRunner> mine = app_->store().agentRunner();
        ASSERT_TRUE(waitUntil([&] { return !mine->isStreaming(); }, 10000));
        const QStringList sentBefore = promptsOf(mine);
        ASSERT_NO_FATAL_FAILURE(typeAroundAPaste(QStringLiteral("ask "), QStringLiteral("xy")));
        QTest::keyClick(composer_, Qt::Key_Return);
        ASSERT_TRUE(pasteLanded());
        ASSERT_TRUE(waitUntil([&] { return mine && promptsOf(mine).size() == sentBefore.size() + 1; }, 60000));
        const QString sent = promptsOf(mine).last();
        EXPECT_EQ(sent.size(), 4 + (1 << 20) + 2);
        EXPECT_TRUE(sent.startsWith(QStringLiteral("ask 2026-12-13T10:00:00Z"))) << sent.left(40).toStdString();
        EXPECT_TRUE(sent.endsWith(QStringLiteral("xy")));
        EXPECT_EQ(sent.count(QLatin1Char(' ')) == 1, c.oneWord) << "one word after \"ask \"";
        EXPECT_EQ(composer_->toPlainText(), QString());
        EXPECT_FALSE(composer_->wrapsAnywhere()) << "emptied";
    }
}

// A paste into the card text still being read; in the prompt box "ask ", Ctrl+V (refused:
// another paste is read), "x" and Return typed in one burst, before the refusal's toast
// could be read: nothing is sent (the prompt went without its paste), the text stays and
// the toast says why. A Return once the toast could be read sends it; a paste that goes in
// since lets the Return right behind it send.
TEST_F(PromptPasteTest, AReturnRightBehindARefusedPasteSendsNothing) {
    Owner owner("clipboard", tricklingOwner());
    ASSERT_TRUE(owner.started());
    ASSERT_NO_FATAL_FAILURE(pasteAtTheEndOfTheCardText());
    ASSERT_TRUE(pasteGuard().isPasting()) << "the card text's paste is on its way";
    const QPointer<AgentRunner> mine = app_->store().agentRunner();
    const QStringList sentBefore = promptsOf(mine);
    composer_->clear();
    composer_->window()->activateWindow();
    composer_->setFocus();
    QTest::keyClicks(composer_, QStringLiteral("ask "));
    QTest::keyClick(composer_, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClicks(composer_, QStringLiteral("x"));
    QTest::keyClick(composer_, Qt::Key_Return);
    EXPECT_EQ(composer_->toPlainText(), QStringLiteral("ask x")) << "kept";
    EXPECT_EQ(app_->store().toastMessage(), std::optional(ui::DialogPaneView::notSentPasteRefusedText()));
    EXPECT_EQ(promptsOf(mine), sentBefore) << "nothing sent";
    {
        SCOPED_TRACE("Return once the toast could be read");
        ui::timings().refusedPasteMs = 0;
        QTest::keyClick(composer_, Qt::Key_Return);
        EXPECT_TRUE(waitUntil(
            [&] { return mine && promptsOf(mine) == sentBefore + QStringList{QStringLiteral("ask x")}; },
            10000));
        EXPECT_EQ(composer_->toPlainText(), QString());
        ui::timings().refusedPasteMs = ui::Timings{}.refusedPasteMs;
    }
    {
        SCOPED_TRACE("a paste that went in since");
        QTest::keyClicks(composer_, QStringLiteral("b "));
        QTest::keyClick(composer_, Qt::Key_V, Qt::ControlModifier);
        ASSERT_EQ(app_->store().toastMessage(), std::optional(ui::PasteGuard::busyText())) << "refused";
        owner.goOn();
        ASSERT_TRUE(pasteLanded());
        QGuiApplication::clipboard()->setText(QStringLiteral("more"));
        QTest::keyClick(composer_, Qt::Key_V, Qt::ControlModifier);
        ASSERT_EQ(composer_->toPlainText(), QStringLiteral("b more"));
        QTest::keyClick(composer_, Qt::Key_Return);
        EXPECT_TRUE(
            waitUntil([&] { return mine && promptsOf(mine).contains(QStringLiteral("b more")); }, 10000));
        QGuiApplication::clipboard()->clear();
    }
    EXPECT_TRUE(cardText_->text().endsWith(kSlowLine)) << "the card text's paste went in";
}

// The window on one X server (-display), DISPLAY naming another, each with a clipboard
// of its own (tests/ui/xcb/on-other-display.sh; QN_APP_DISPLAY names the window's): a
// paste reads the clipboard of the window's display.
class OtherDisplayTest : public PasteOwnerTest {};

TEST_F(OtherDisplayTest, APasteReadsTheClipboardOfTheWindowsDisplay) {
    const QString windows = qEnvironmentVariable("QN_APP_DISPLAY");
    ASSERT_FALSE(windows.isEmpty());
    ASSERT_NE(windows, qEnvironmentVariable("DISPLAY")) << "two X servers";
    EXPECT_EQ(ui::XSelectionText::applicationDisplay(), windows.toLocal8Bit());
    QLineEdit* title = window_->findChild<ui::CardEditorView*>()->titleField();
    const std::pair<const char*, QWidget*> fields[] = {{"card text", cardText_}, {"title", title}};
    for (const auto& [fieldName, field] : fields) {
        SCOPED_TRACE(fieldName);
        Owner environments("clipboard", {QStringLiteral("--text"), QStringLiteral("from DISPLAY")},
                           qEnvironmentVariable("DISPLAY"));
        Owner ours("clipboard", {QStringLiteral("--text"), QStringLiteral("from the window's display")}, windows);
        ASSERT_TRUE(environments.started() && ours.started());
        ASSERT_TRUE(waitUntil([&] { return holds(QClipboard::Clipboard); }, 5000));
        const QString before = textOf(field);
        field->activateWindow();
        field->setFocus();
        if (auto* line = qobject_cast<QLineEdit*>(field)) line->end(false);
        else cardText_->moveCursor(QTextCursor::End);
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        ASSERT_TRUE(pasteLanded());
        EXPECT_EQ(textOf(field), before + QStringLiteral("from the window's display"));
    }
}
}  // namespace
}  // namespace qn::test
