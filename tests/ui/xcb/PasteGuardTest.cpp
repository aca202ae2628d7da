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
#include "ui/AppInput.h"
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

// Whether a paste on its way (another program's text, read aside) is in, or given up.
bool pasteLanded() {
    return waitUntil([] { return !ui::AppInput::current()->pastes().isPasting(); }, 30000);
}

// The action of `menu` named `name` (the object names Qt gives a text edit's), or null.
QAction* actionNamed(const QMenu* menu, const QString& name) {
    for (QAction* action : menu->actions()) {
        if (action->objectName() == name) return action;
    }
    return nullptr;
}

// A text edit's context menu opened while something was copied, its "Paste" chosen after
// the clipboard's owner went away: nothing is pasted (Qt 6.4's text edits crashed pasting
// an owner that went).
TEST_F(PasteGuardTest, ContextMenuPasteOfAClipboardEmptiedSinceItOpened) {
    const std::pair<const char*, QWidget*> fields[] = {{"card text", cardText_}, {"composer", composer_}};
    for (const auto& [fieldName, field] : fields) {
        SCOPED_TRACE(fieldName);
        fillClipboard(QClipboard::Clipboard, QStringLiteral("gone soon"));
        field->activateWindow();
        field->setFocus();
        QPointer<QMenu> menu = openContextMenu(field);
        ASSERT_TRUE(menu);
        QAction* paste = actionNamed(menu, QStringLiteral("edit-paste"));
        ASSERT_TRUE(paste && paste->isEnabled());
        const QString before = textOf(field);
        emptyClipboard();
        menu->setActiveAction(paste);
        QTest::keyClick(menu, Qt::Key_Return);
        ASSERT_TRUE(pasteLanded());
        EXPECT_EQ(textOf(field), before);
        if (menu) menu->close();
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
    QAction* paste = menuAction(menu, QStringLiteral("&Paste"));
    ASSERT_TRUE(paste && paste->isEnabled());
    menu->setActiveAction(paste);
    QTest::keyClick(menu, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(title_->text(), QStringLiteral("Pasted"));
}

// What a text edit's menu shows, action for action: the text, whether enabled and the
// icon (shownIn), and the object name Qt gives each.
QStringList shownWithNames(const QMenu* menu) {
    QStringList shown = shownIn(menu);
    for (qsizetype i = 0; i < shown.size(); ++i) shown[i] += QLatin1Char(' ') + menu->actions()[i]->objectName();
    return shown;
}

// A text edit's context menu (a right-click) is Qt's standard one, action for action, in
// every state of the field: the same texts, shortcuts, icons, object names and enabled
// states (with something of our own copied, which Qt's menu asks no other program about),
// in the card text (followed by its row's entries), the prompt box and a read-only text
// with a link under the pointer; with nothing copied its "Paste" stays offered (Qt's asks
// the clipboard's owner, here nobody, what it holds), and pastes nothing.
TEST_F(PasteGuardTest, ATextEditsContextMenuIsQtsStandardOne) {
    QTextEdit links;
    links.setHtml(QStringLiteral("<p><a href=\"https://example.invalid/a\">a link</a> and words</p>"));
    links.setTextInteractionFlags(Qt::TextBrowserInteraction);
    links.resize(300, 100);
    links.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&links));
    QTextCursor onLink(links.document());
    onLink.setPosition(2);
    const QPoint linkAt = links.cursorRect(onLink).center();
    ASSERT_FALSE(links.anchorAt(linkAt).isEmpty());

    const auto select = [](QWidget* field, int from, int to) {
        QTextCursor cursor = qobject_cast<QTextEdit*>(field) ? qobject_cast<QTextEdit*>(field)->textCursor()
                                                              : qobject_cast<QPlainTextEdit*>(field)->textCursor();
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        if (auto* edit = qobject_cast<QTextEdit*>(field)) edit->setTextCursor(cursor);
        else qobject_cast<QPlainTextEdit*>(field)->setTextCursor(cursor);
    };
    const auto setReadOnly = [](QWidget* field, bool readOnly) {
        if (auto* edit = qobject_cast<QTextEdit*>(field)) edit->setReadOnly(readOnly);
        else qobject_cast<QPlainTextEdit*>(field)->setReadOnly(readOnly);
    };
    struct State {
        const char* name;
        std::function<void(QWidget*)> change;
    };
    const State states[] = {
        {"as it is", [](QWidget*) {}},
        {"a word selected", [&](QWidget* field) { select(field, 1, 3); }},
        {"typed into", [](QWidget* field) { QTest::keyClicks(field, QStringLiteral("xy")); }},
        {"typed, then undone", [](QWidget* field) {
             if (auto* edit = qobject_cast<QTextEdit*>(field)) edit->undo();
             else qobject_cast<QPlainTextEdit*>(field)->undo();
         }},
        {"empty", [](QWidget* field) {
             if (auto* edit = qobject_cast<QTextEdit*>(field)) edit->clear();
             else qobject_cast<QPlainTextEdit*>(field)->clear();
         }},
        {"read-only, selected", [&](QWidget* field) {
             QTest::keyClicks(field, QStringLiteral("words"));
             setReadOnly(field, true);
             select(field, 0, 2);
         }},
    };
    fillClipboard(QClipboard::Clipboard, QStringLiteral("copied"));
    composer_->setPlainText(QStringLiteral("typed"));
    const std::pair<const char*, QWidget*> fields[] = {{"card text", cardText_}, {"composer", composer_}};
    for (const auto& [fieldName, field] : fields) {
        field->activateWindow();
        field->setFocus();
        for (const State& state : states) {
            SCOPED_TRACE(std::string(state.name) + " in the " + fieldName);
            state.change(field);
            std::unique_ptr<QMenu> qts;
            if (auto* edit = qobject_cast<QTextEdit*>(field)) qts.reset(edit->createStandardContextMenu(QPoint(4, 4)));
            else qts.reset(qobject_cast<QPlainTextEdit*>(field)->createStandardContextMenu(QPoint(4, 4)));
            QPointer<QMenu> ours = openContextMenu(field);
            ASSERT_TRUE(ours);
            const QStringList standard = shownWithNames(qts.get());
            const QStringList shown = shownWithNames(ours);
            EXPECT_EQ(shown.mid(0, standard.size()), standard);
            // The card text's row adds its own entries after a separator.
            QStringList added;
            for (const QAction* action : ours->actions().mid(standard.size())) added.append(action->text());
            EXPECT_EQ(added, field == cardText_ ? QStringList({QString(), QStringLiteral("Delete Block")}) : QStringList());
            ours->close();
            ASSERT_TRUE(waitUntil([&] { return ours.isNull(); })) << "deleted once closed";
        }
        setReadOnly(field, false);
    }
    {
        SCOPED_TRACE("a link under the pointer");
        const std::unique_ptr<QMenu> qts(links.createStandardContextMenu(linkAt));
        QPointer<QMenu> ours = openContextMenu(&links, linkAt);
        ASSERT_TRUE(ours);
        EXPECT_EQ(shownWithNames(ours), shownWithNames(qts.get()));
        ASSERT_TRUE(actionNamed(ours, QStringLiteral("link-copy")) &&
                    actionNamed(ours, QStringLiteral("link-copy"))->isEnabled());
        ours->close();
    }
    emptyClipboard();
    for (const auto& [fieldName, field] : fields) {
        SCOPED_TRACE(std::string("nothing copied, the ") + fieldName);
        field->activateWindow();
        field->setFocus();
        const QString before = textOf(field);
        QPointer<QMenu> menu = openContextMenu(field);
        ASSERT_TRUE(menu);
        QAction* paste = actionNamed(menu, QStringLiteral("edit-paste"));
        ASSERT_TRUE(paste && paste->isEnabled()) << "offered without asking the clipboard";
        menu->setActiveAction(paste);
        QTest::keyClick(menu, Qt::Key_Return);
        ASSERT_TRUE(pasteLanded());
        EXPECT_EQ(textOf(field), before);
    }
}

}  // namespace
}  // namespace qn::test
