#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <QTextEdit>
#include <functional>
#include <memory>

#include "blocks/Block.h"
#include "ui/DesktopApp.h"
#include "ui/MainWindow.h"
#include "ui/UiFixture.h"
#include "ui/dialog/PromptTextEdit.h"
#include "ui/editor/CardEditorView.h"
#include "ui/editor/QNTextView.h"
#include "ui/sidebar/SidebarView.h"
#include "support/WidgetTestSupport.h"

// Pastes into the text fields of the real main window on a real X server (the entry runs
// under its own Xvfb with QT_QPA_PLATFORM=xcb), where the clipboard and the selection
// belong to whichever X client owns them, or to nobody.

namespace qn::test {
namespace {

bool holds(QClipboard::Mode mode) {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(mode);
    return data && !data->formats().isEmpty();
}

// Lets go of the clipboard and the selection: no X client owns either afterwards.
void emptyClipboard() {
    QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
    QGuiApplication::clipboard()->clear(QClipboard::Selection);
    ASSERT_TRUE(waitUntil([] { return !holds(QClipboard::Clipboard) && !holds(QClipboard::Selection); }, 5000));
}

void fillClipboard(QClipboard::Mode mode, const QString& text) {
    QGuiApplication::clipboard()->setText(text, mode);
    ASSERT_TRUE(waitUntil([&] { return QGuiApplication::clipboard()->text(mode) == text; }, 5000));
}

QString textOf(QWidget* field) {
    if (auto* line = qobject_cast<QLineEdit*>(field)) return line->text();
    if (auto* edit = qobject_cast<QTextEdit*>(field)) return edit->toPlainText();
    return qobject_cast<QPlainTextEdit*>(field)->toPlainText();
}

// Where a middle-click lands: a text edit's viewport, a line field itself.
QWidget* clickTarget(QWidget* field) {
    if (auto* edit = qobject_cast<QTextEdit*>(field)) return edit->viewport();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) return plain->viewport();
    return field;
}

enum class Gesture { ctrlV, shiftInsert, middleClick };

void perform(Gesture gesture, QWidget* field) {
    field->activateWindow();
    field->setFocus();
    switch (gesture) {
    case Gesture::ctrlV: QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier); break;
    case Gesture::shiftInsert: QTest::keyClick(field, Qt::Key_Insert, Qt::ShiftModifier); break;
    case Gesture::middleClick: {
        QWidget* target = clickTarget(field);
        QTest::mouseClick(target, Qt::MiddleButton, {}, QPoint(target->width() / 2, target->height() / 2));
        break;
    }
    }
    QCoreApplication::processEvents();
}

class PasteGuardTest : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "runs on a real X server";
        CardRecord c = card(QStringLiteral("Pasted"));
        c.bodyJSON = bodyJSON({Block{QStringLiteral("t1"), BlockType::Text, BlockData::text(QStringLiteral("typed")),
                                     std::nullopt, std::nullopt}});
        prepareQuiet({c});
        ui::DesktopApp::Options o;
        o.store = options();
        app_ = std::make_unique<ui::DesktopApp>(std::move(o));
        app_->store().setHasCompletedOnboarding(true);
        app_->store().setSelection(SidebarSelection::card(c.id));
        window_ = app_->showMainWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
        ASSERT_TRUE(waitUntil([&] { return window_->findChild<ui::QNTextView*>() != nullptr; }));
        cardText_ = window_->findChild<ui::QNTextView*>();
        composer_ = window_->findChild<ui::PromptTextEdit*>();
        title_ = window_->findChild<ui::CardEditorView*>()->titleField();
        search_ = window_->findChild<ui::SidebarView*>()->searchField();
        ASSERT_TRUE(composer_ && title_ && search_);
    }
    void TearDown() override {
        app_.reset();
        UiFixture::TearDown();
    }

    std::unique_ptr<ui::DesktopApp> app_;
    ui::MainWindow* window_ = nullptr;
    ui::QNTextView* cardText_ = nullptr;
    ui::PromptTextEdit* composer_ = nullptr;
    QLineEdit* title_ = nullptr;
    QLineEdit* search_ = nullptr;
};

TEST_F(PasteGuardTest, NothingToPasteDoesNothingInEveryTextField) {
    const std::pair<const char*, QWidget*> fields[] = {
        {"card text", cardText_}, {"composer", composer_}, {"title", title_}, {"search", search_}};
    const std::pair<const char*, Gesture> gestures[] = {
        {"Ctrl+V", Gesture::ctrlV}, {"Shift+Insert", Gesture::shiftInsert}, {"middle-click", Gesture::middleClick}};
    for (const auto& [fieldName, field] : fields) {
        for (const auto& [gestureName, gesture] : gestures) {
            SCOPED_TRACE(std::string(gestureName) + " in the " + fieldName);
            emptyClipboard();
            const QString before = textOf(field);
            perform(gesture, field);
            EXPECT_EQ(textOf(field), before);
        }
    }
    EXPECT_EQ(cardText_->text(), QStringLiteral("typed")) << "the card's text is still there to type into";
}

TEST_F(PasteGuardTest, WhatIsCopiedStillPastes) {
    emptyClipboard();
    fillClipboard(QClipboard::Clipboard, QStringLiteral(" copied"));
    cardText_->moveCursor(QTextCursor::End);
    perform(Gesture::ctrlV, cardText_);
    EXPECT_EQ(cardText_->text(), QStringLiteral("typed copied"));
    title_->end(false);
    perform(Gesture::shiftInsert, title_);
    EXPECT_EQ(title_->text(), QStringLiteral("Pasted copied"));

    fillClipboard(QClipboard::Selection, QStringLiteral("selected words"));
    perform(Gesture::middleClick, composer_);
    EXPECT_EQ(composer_->toPlainText(), QStringLiteral("selected words"));
    perform(Gesture::middleClick, search_);
    EXPECT_EQ(search_->text(), QStringLiteral("selected words"));
}

// A text edit's context menu opened while something was copied, its "Paste" chosen after
// the clipboard's owner went away. (A line field's "Paste" asks for the clipboard's text,
// which is safe.)
TEST_F(PasteGuardTest, ContextMenuPasteOfAClipboardEmptiedSinceItOpened) {
    const std::pair<const char*, QWidget*> fields[] = {{"card text", cardText_}, {"composer", composer_}};
    for (const auto& [fieldName, field] : fields) {
        SCOPED_TRACE(fieldName);
        fillClipboard(QClipboard::Clipboard, QStringLiteral("gone soon"));
        std::unique_ptr<QMenu> menu;
        if (auto* edit = qobject_cast<QTextEdit*>(field)) menu.reset(edit->createStandardContextMenu());
        else menu.reset(qobject_cast<QPlainTextEdit*>(field)->createStandardContextMenu());
        QAction* paste = menu->findChild<QAction*>(QStringLiteral("edit-paste"));
        ASSERT_TRUE(paste);
        ASSERT_TRUE(paste->isEnabled()) << "offered while something was copied";
        const QString before = textOf(field);
        menu->popup(field->mapToGlobal(QPoint(4, 4)));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu.get()));
        emptyClipboard();
        menu->setActiveAction(paste);
        QTest::keyClick(menu.get(), Qt::Key_Return);
        QCoreApplication::processEvents();
        EXPECT_EQ(textOf(field), before);
        EXPECT_FALSE(paste->isEnabled());
        menu->close();
    }
}

// What a menu shows: each action's text (a separator: "--"), whether it is enabled, and
// its icon.
QStringList shownIn(const QMenu* menu) {
    QStringList shown;
    for (const QAction* action : menu->actions()) {
        if (action->isSeparator()) shown.append(QStringLiteral("--"));
        else shown.append(action->text() + (action->isEnabled() ? " on " : " off ") + action->icon().name());
    }
    return shown;
}

// A line field's context menu (a right-click) is Qt's standard one, action for action,
// in every state of the field: the same texts, shortcuts, icons and enabled states (with
// something of our own copied, which Qt's menu reads without asking another program);
// with nothing copied its "Paste" stays offered, and pastes nothing.
TEST_F(PasteGuardTest, ALineFieldsContextMenuIsQtsStandardOne) {
    const std::pair<const char*, std::function<void()>> states[] = {
        {"as it is", [&] {}},
        {"a word selected", [&] { title_->setSelection(1, 3); }},
        {"all selected", [&] { title_->selectAll(); }},
        {"typed into", [&] {
             title_->end(false);
             QTest::keyClicks(title_, QStringLiteral("xy"));
         }},
        {"typed, then undone", [&] { title_->undo(); }},
        {"empty", [&] { title_->clear(); }},
        {"a password, selected", [&] {
             title_->setText(QStringLiteral("secret"));
             title_->setEchoMode(QLineEdit::Password);
             title_->selectAll();
         }},
        {"read-only, selected", [&] {
             title_->setEchoMode(QLineEdit::Normal);
             title_->setReadOnly(true);
             title_->selectAll();
         }},
    };
    fillClipboard(QClipboard::Clipboard, QStringLiteral("copied"));
    title_->activateWindow();
    title_->setFocus();
    for (const auto& [name, change] : states) {
        SCOPED_TRACE(name);
        change();
        const std::unique_ptr<QMenu> qts(title_->createStandardContextMenu());
        QPointer<QMenu> ours = openContextMenu(title_);
        ASSERT_TRUE(ours);
        EXPECT_EQ(shownIn(ours), shownIn(qts.get()));
        EXPECT_EQ(ours->objectName(), qts->objectName());
        ours->close();
        ASSERT_TRUE(waitUntil([&] { return ours.isNull(); })) << "deleted once closed";
    }
    title_->setReadOnly(false);
    emptyClipboard();
    title_->setText(QStringLiteral("Pasted"));
    QPointer<QMenu> menu = openContextMenu(title_);
    ASSERT_TRUE(menu);
    QAction* paste = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->text().startsWith(QStringLiteral("&Paste"))) paste = action;
    }
    ASSERT_TRUE(paste && paste->isEnabled());
    menu->setActiveAction(paste);
    QTest::keyClick(menu, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(title_->text(), QStringLiteral("Pasted"));
}

}  // namespace
}  // namespace qn::test
