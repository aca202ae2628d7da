// A paste long enough to go into a card's text a piece per turn of the event loop acts as
// one edit: whatever the user does while it goes in (another paste, keys, clicks, undo,
// leaving the card, quitting) ends as it ends with a short paste, which lands at once.
// Each case runs with both, the short one as the control.

#include <QApplication>
#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QMenu>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <QTextBlock>
#include <QWindow>
#include <functional>
#include <memory>
#include <string>

#include "app/editor/PasteTriage.h"
#include "platform/QuitFlush.h"
#include "support/WidgetTestSupport.h"
#include "ui/AppInput.h"
#include "ui/editor/EditorFixture.h"

namespace qn::test {
namespace {

// Numbered log lines, about `size` characters, each ended by `lineEnd`.
QString numberedLines(qsizetype size, const QString& lineEnd = QStringLiteral("\n")) {
    QString text;
    for (int i = 0; text.size() < size; ++i) text += QStringLiteral("line %1 of the pasted text").arg(i) + lineEnd;
    return text;
}

// What the paste of each case is: one that lands at once, one that goes in in pieces.
struct Paste {
    const char* name;
    QString text;
};
QList<Paste> shortAndLong(const QString& lineEnd = QStringLiteral("\n")) {
    return {{"short paste (at once)", numberedLines(100000, lineEnd)},
            {"long paste (in pieces)", numberedLines(3 * ui::QNTextView::kLoadPieceChars + 5000, lineEnd)}};
}

// The view's viewportEvent (protected, virtual) reached from outside the class.
struct ViewportEvents : ui::QNTextView {
    static bool send(ui::QNTextView* view, QEvent* event) {
        bool (ui::QNTextView::*member)(QEvent*) = &ViewportEvents::viewportEvent;
        return (view->*member)(event);
    }
};

class LongPasteTest : public EditorFixture {
protected:
    // A card holding `before`, its editor shown with the application's input filter (the
    // paste guard takes the paste keys first, as in the program), the caret at `caret`
    // (the end when negative), `paste` on the clipboard.
    ui::QNTextView* open(const QString& before, const QString& paste, int caret = -1) {
        editor_.reset();
        startWith({textBlock("a", before)});
        editor_.reset(new ui::CardEditorView(*store_, cardID_, ui::EditorPlugins{}));
        editor_->resize(700, 600);
        if (!showAndExpose(editor_.get())) return nullptr;
        editor_->activateWindow();
        if (!waitUntil([&] { return !editor_->rows().isEmpty() && textViewOf(editor_->rows()[0]); }, 30000))
            return nullptr;
        ui::QNTextView* view = textViewOf(editor_->rows()[0]);
        view->setFocus();
        QTextCursor c = view->textCursor();
        c.setPosition(caret < 0 ? static_cast<int>(before.size()) : caret);
        view->setTextCursor(c);
        QApplication::clipboard()->setText(paste);
        return view;
    }
    static bool settled(ui::QNTextView* view) {
        return waitUntil([&] { return !view->holdsInput() && !view->isPasting(); }, 120000);
    }
    // Waits until the notebook holds `text` in the card's block.
    bool storedAs(const QString& text) {
        return waitUntil([&] { return stored().size() == 1 && stored()[0].data.textValue() == text; }, 30000);
    }
    std::string storedNow() {
        const QString s = stored().isEmpty() ? QString() : stored()[0].data.textValue();
        return std::to_string(s.size()) + " characters: " + s.left(30).toStdString() + " ... " + s.right(30).toStdString();
    }
    static void ctrl(QWidget* w, Qt::Key key, Qt::KeyboardModifiers more = {}) {
        QTest::keyClick(w, key, Qt::ControlModifier | more);
    }
    // Where position `at` of the document shows in the view's viewport.
    static QPoint pointOf(ui::QNTextView* view, int at) {
        QTextCursor c(view->document());
        c.setPosition(at);
        const QRect caret = view->cursorRect(c);
        return QPoint(caret.left(), caret.center().y());
    }

    // Opens the text's context menu with a right click (the paste guard shows it) and
    // chooses its entry `name`; the menu opens without putting the rest of a paste in.
    static void choose(ui::QNTextView* view, const char* name) {
        const bool pasting = view->isPasting();
        const int in = view->document()->characterCount();
        const QPoint at(4, 4);
        QContextMenuEvent click(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(view->viewport(), &click);
        QMenu* menu = nullptr;
        for (QMenu* m : view->findChildren<QMenu*>()) {
            if (m->isVisible()) menu = m;
        }
        ASSERT_NE(menu, nullptr);
        if (pasting) {
            EXPECT_EQ(view->document()->characterCount(), in) << "the menu put the paste in at once";
        }
        auto* action = childNamed<QAction>(menu, QString::fromLatin1(name));
        ASSERT_NE(action, nullptr);
        ASSERT_TRUE(action->isEnabled()) << name;
        action->trigger();
        menu->close();
        if (pasting) {
            EXPECT_EQ(view->document()->characterCount(), in) << name << " put the paste in at once";
        }
    }
    static void inputMethod(QWidget* view, const QString& preedit, const QString& commit = QString()) {
        QInputMethodEvent e(preedit, {});
        if (!commit.isEmpty()) e.setCommitString(commit);
        QCoreApplication::sendEvent(view, &e);
    }

    void TearDown() override {
        editor_.reset();
        EditorFixture::TearDown();
    }

    ui::AppInput input_;
    std::unique_ptr<ui::CardEditorView> editor_;
};

// A second paste asked for while the first goes in (the paste guard takes the key) lands
// after it, where the caret was when it was asked for, and the first is not forced in at
// once meanwhile; keys between them keep their places.
TEST_F(LongPasteTest, ASecondPasteWhileTheFirstGoesInLandsAfterIt) {
    struct Case {
        const char* name;
        std::function<void(QWidget*)> keys;  // after the first Ctrl+V
        std::function<QString(const QString&)> after;  // what follows "hello " for paste P
    };
    const Case cases[] = {
        {"Ctrl+V", [](QWidget* w) { ctrl(w, Qt::Key_V); }, [](const QString& p) { return p + p; }},
        {"a b Ctrl+V c d",
         [](QWidget* w) {
             QTest::keyClicks(w, QStringLiteral("ab"));
             ctrl(w, Qt::Key_V);
             QTest::keyClicks(w, QStringLiteral("cd"));
         },
         [](const QString& p) { return p + "ab" + p + "cd"; }},
    };
    for (const Paste& paste : shortAndLong()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(paste.name) + ", " + c.name);
            ui::QNTextView* view = open(QStringLiteral("hello "), paste.text);
            ASSERT_NE(view, nullptr);
            ctrl(view, Qt::Key_V);
            const int inBefore = view->document()->characterCount();
            c.keys(view);
            if (view->isPasting()) {
                EXPECT_EQ(view->document()->characterCount(), inBefore) << "the first paste is not forced in at once";
            }
            ASSERT_TRUE(settled(view));
            const QString expected = "hello " + c.after(paste.text);
            EXPECT_TRUE(view->text() == expected) << view->text().size() << " characters, " << expected.size()
                                                  << " expected";
            EXPECT_TRUE(view->document()->toPlainText() == expected);
            EXPECT_TRUE(storedAs(expected)) << storedNow();
        }
    }
}

// The text's context menu opened while a paste goes in opens at once; the command chosen
// from it, and input method text being composed, wait behind the paste in their order
// with the keys and act as on a paste that landed at once.
TEST_F(LongPasteTest, MenuCommandsAndComposedTextWhileAPasteGoesInActAsIfItHadLandedAtOnce) {
    struct Case {
        const char* name;
        std::function<void(ui::QNTextView*)> act;  // after Ctrl+V
        std::function<QString(const QString&)> expected;  // the text for paste P
    };
    const Case cases[] = {
        {"a b, Select All, Q",
         [](ui::QNTextView* v) {
             QTest::keyClicks(v, QStringLiteral("ab"));
             choose(v, "select-all");
             QTest::keyClicks(v, QStringLiteral("Q"));
         },
         [](const QString&) { return QStringLiteral("Q"); }},
        {"a b, Undo, c",
         [](ui::QNTextView* v) {
             QTest::keyClicks(v, QStringLiteral("ab"));
             choose(v, "edit-undo");
             QTest::keyClicks(v, QStringLiteral("c"));
         },
         [](const QString& p) { return "hello " + p + "c"; }},
        {"a b Shift+Left, Delete, c",
         [](ui::QNTextView* v) {
             QTest::keyClicks(v, QStringLiteral("ab"));
             QTest::keyClick(v, Qt::Key_Left, Qt::ShiftModifier);
             choose(v, "edit-delete");
             QTest::keyClicks(v, QStringLiteral("c"));
         },
         [](const QString& p) { return "hello " + p + "ac"; }},
        {"Select All, Cut, Paste, z",
         [](ui::QNTextView* v) {
             choose(v, "select-all");
             choose(v, "edit-cut");
             choose(v, "edit-paste");
             QTest::keyClicks(v, QStringLiteral("z"));
         },
         [](const QString& p) { return "hello " + p + "z"; }},
        {"a, composing x y, committing e, b",
         [](ui::QNTextView* v) {
             QTest::keyClicks(v, QStringLiteral("a"));
             const bool pasting = v->isPasting();
             const int in = v->document()->characterCount();
             inputMethod(v, QStringLiteral("x"));
             inputMethod(v, QStringLiteral("xy"));
             if (pasting) {
                 EXPECT_EQ(v->document()->characterCount(), in) << "the composition put the paste in at once";
             }
             inputMethod(v, QString(), QStringLiteral("\u00e9"));
             QTest::keyClicks(v, QStringLiteral("b"));
         },
         [](const QString& p) { return "hello " + p + "a\u00e9b"; }},
    };
    for (const Paste& paste : shortAndLong()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(paste.name) + ", " + c.name);
            ui::QNTextView* view = open(QStringLiteral("hello "), paste.text);
            ASSERT_NE(view, nullptr);
            ctrl(view, Qt::Key_V);
            c.act(view);
            ASSERT_TRUE(settled(view));
            const QString expected = c.expected(paste.text);
            EXPECT_TRUE(waitUntil([&] { return view->text() == expected; }, 30000))
                << view->text().size() << " characters: " << view->text().right(20).toStdString();
            EXPECT_TRUE(storedAs(expected)) << storedNow();
        }
    }
}

// Clicks (and a double click) while a paste goes in act where they pointed in the text once
// it is in, in their order with the keys: the keys before a click go where the caret was
// when they were typed, those after it where the click put it. A click on the text after
// the paste points there still once the rest of the paste came in before it.
TEST_F(LongPasteTest, ClicksWhileAPasteGoesInActWhereTheyPointedOnceItIsIn) {
    const QString before = QStringLiteral("hello world");
    const int pasteAt = 6;  // before "world"
    struct Case {
        const char* name;
        std::function<int(ui::QNTextView*)> clickAt;  // the document's position clicked
        bool twice;                                    // a double click
        std::function<QString(const QString&)> expected;
    };
    const Case cases[] = {
        {"the start", [](ui::QNTextView*) { return 0; }, false,
         [](const QString& p) { return "Qhello " + p + "aworld"; }},
        {"the word after the paste",
         [](ui::QNTextView* v) { return v->document()->find(QStringLiteral("world")).selectionStart() + 2; }, false,
         [](const QString& p) { return "hello " + p + "awoQrld"; }},
        {"a double click on the first word", [](ui::QNTextView*) { return 2; }, true,
         [](const QString& p) { return "Q " + p + "aworld"; }},
    };
    for (const Paste& paste : shortAndLong()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(paste.name) + ", " + c.name);
            ui::QNTextView* view = open(before, paste.text, pasteAt);
            ASSERT_NE(view, nullptr);
            ctrl(view, Qt::Key_V);
            QTest::keyClicks(view, QStringLiteral("ab"));
            QTest::keyClick(view, Qt::Key_Backspace);
            const QPoint at = pointOf(view, c.clickAt(view));
            if (c.twice) QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
            else QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
            QTest::keyClicks(view, QStringLiteral("Q"));
            ASSERT_TRUE(settled(view));
            const QString expected = c.expected(paste.text);
            EXPECT_TRUE(view->text() == expected) << view->text().left(20).toStdString() << " ... "
                                                  << view->text().right(20).toStdString();
            EXPECT_TRUE(storedAs(expected)) << storedNow();
        }
    }
}

// A text dropped on the card's text while a paste goes in lands where it was dropped once
// the paste is in, and the keys typed after it follow it there (its data is taken as it
// is dropped: the drag is over then).
TEST_F(LongPasteTest, ADropWhileAPasteGoesInLandsWhereItWasDropped) {
    for (const Paste& paste : shortAndLong()) {
        SCOPED_TRACE(paste.name);
        ui::QNTextView* view = open(QStringLiteral("hello world"), paste.text, 6);
        ASSERT_NE(view, nullptr);
        ctrl(view, Qt::Key_V);
        QTest::keyClicks(view, QStringLiteral("a"));
        const int in = view->document()->characterCount();
        const bool inPieces = view->isPasting();
        {
            auto dragged = std::make_unique<QMimeData>();
            dragged->setText(QStringLiteral("DROP"));
            const QPoint at = pointOf(view, 0);
            QDropEvent drop(at, Qt::CopyAction, dragged.get(), Qt::LeftButton, Qt::NoModifier);
            // Handed to the view as its scroll area hands a drag's drop on its viewport to it
            // (the application delivers no drop with no drag going on).
            drop.setAccepted(false);
            ViewportEvents::send(view, &drop);
            EXPECT_TRUE(drop.isAccepted());
        }
        if (inPieces) {
            EXPECT_EQ(view->document()->characterCount(), in) << "the drop does not put the paste in at once";
        }
        QTest::keyClicks(view, QStringLiteral("b"));
        ASSERT_TRUE(settled(view));
        const QString expected = "DROPbhello " + paste.text + "aworld";
        EXPECT_TRUE(view->text() == expected) << view->text().left(20).toStdString();
        EXPECT_TRUE(storedAs(expected)) << storedNow();
    }
}

// Ctrl+V, Ctrl+Z (or Ctrl+V, "ab", Ctrl+Z), then undo and redo: the text after each step is the same whether
// the paste landed at once or went in in pieces (the paste is one undo step, undone and
// redone whole); the keys typed next into the window go into the text (no question left
// over the undone paste takes them).
TEST_F(LongPasteTest, UndoWhileAPasteGoesInActsAsIfItHadLandedAtOnce) {
    const auto history = [&](const QString& paste, const QString& typed) -> QStringList {
        ui::QNTextView* view = open(QStringLiteral("start\n"), paste);
        if (!view) return {};
        const auto state = [&] {
            QString t = view->text();
            t.replace(paste, QStringLiteral("<P>"));
            return t;
        };
        ctrl(view, Qt::Key_V);
        QTest::keyClicks(view, typed);
        ctrl(view, Qt::Key_Z);
        if (!settled(view)) return {};
        QStringList states{state()};
        for (int i = 0; i < 2; ++i) {
            ctrl(view, Qt::Key_Z);
            states << "undo: " + state();
        }
        for (int i = 0; i < 3; ++i) {
            ctrl(view, Qt::Key_Z, Qt::ShiftModifier);
            states << "redo: " + state();
        }
        ctrl(view, Qt::Key_Z);
        ctrl(view, Qt::Key_Z);
        states << "undo twice: " + state();
        for (const char key : std::string("next")) QTest::keyClick(editor_->windowHandle(), key);
        states << "typed into the window: " + state();
        EXPECT_TRUE(storedAs(view->text())) << storedNow();
        return states;
    };
    const QList<Paste> pastes = shortAndLong();
    for (const QString& typed : {QString(), QStringLiteral("ab")}) {
        SCOPED_TRACE(typed.isEmpty() ? "Ctrl+V Ctrl+Z" : "Ctrl+V a b Ctrl+Z");
        const QStringList atOnce = history(pastes[0].text, typed);
        ASSERT_FALSE(atOnce.isEmpty());
        EXPECT_EQ(atOnce.first(), typed.isEmpty() ? QStringLiteral("start\n") : QStringLiteral("start\n<P>"));
        EXPECT_EQ(history(pastes[1].text, typed).join(" | ").toStdString(), atOnce.join(" | ").toStdString());
    }
}

// A paste of CR LF (or CR) lines is stored with LF line ends whatever its length, and one
// Ctrl+Z takes all of it back (a redo puts it back).
TEST_F(LongPasteTest, APasteOfCrLfLinesIsConvertedWholeAndUndoneInOneStep) {
    for (const QString& lineEnd : {QStringLiteral("\r\n"), QStringLiteral("\r")}) {
        for (const Paste& paste : shortAndLong(lineEnd)) {
            SCOPED_TRACE(std::string(paste.name) + (lineEnd.size() == 2 ? ", CR LF" : ", CR"));
            ui::QNTextView* view = open(QStringLiteral("hello "), paste.text);
            ASSERT_NE(view, nullptr);
            ctrl(view, Qt::Key_V);
            ASSERT_TRUE(settled(view));
            QString converted = paste.text;
            converted.replace(lineEnd, QStringLiteral("\n"));
            const QString expected = "hello " + converted;
            EXPECT_TRUE(view->text() == expected) << view->text().count(QLatin1Char('\r')) << " CR left";
            ASSERT_TRUE(storedAs(expected)) << storedNow();
            // The large-paste question is answered (kept as pasted) first.
            if (pastetriage::isLargePaste(paste.text)) {
                ASSERT_TRUE(waitUntil([&] { return editor_->pasteDialog() != nullptr; }, 30000));
                QTest::mouseClick(childNamed<QPushButton>(editor_->pasteDialog(), "keepOriginalButton"),
                                  Qt::LeftButton);
                ASSERT_TRUE(waitUntil([&] { return editor_->pasteDialog() == nullptr; }));
            }
            ctrl(view, Qt::Key_Z);
            EXPECT_EQ(view->text(), QStringLiteral("hello "));
            EXPECT_TRUE(storedAs(QStringLiteral("hello "))) << storedNow();
            ctrl(view, Qt::Key_Z, Qt::ShiftModifier);
            EXPECT_TRUE(view->text() == expected);
            EXPECT_TRUE(storedAs(expected)) << storedNow();
        }
    }
}

// The card left, or the program ended, while a paste goes in and keys typed after it wait:
// the notebook holds the whole paste with the keys after it, as with a paste that landed at
// once, and the rest of a long one was not put into the view for it. With no key waiting,
// the paste is kept whole too.
TEST_F(LongPasteTest, LeavingTheCardOrEndingWhileAPasteGoesInKeepsItWithTheKeysTypedAfterIt) {
    const auto typed = [](const char* keys) { return [keys](QWidget* w) { QTest::keyClicks(w, QString::fromLatin1(keys)); }; };
    const struct {
        const char* name;
        std::function<void(QWidget*)> keys;
        std::function<QString(const QString&)> expected;  // for paste P after "hello "
        bool aside;  // typed into the whole text without laying it out
    } keys[] = {
        {"no keys", [](QWidget*) {}, [](const QString& p) { return "hello " + p; }, true},
        {"a b", typed("ab"), [](const QString& p) { return "hello " + p + "ab"; }, true},
        {"a b BackSpace c, a click on the start, Q",
         [](QWidget* w) {
             QTest::keyClicks(w, QStringLiteral("ab"));
             QTest::keyClick(w, Qt::Key_Backspace);
             QTest::keyClicks(w, QStringLiteral("c"));
             auto* view = static_cast<ui::QNTextView*>(w);
             QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, pointOf(view, 0));
             QTest::keyClicks(w, QStringLiteral("Q"));
         },
         [](const QString& p) { return "Qhello " + p + "ac"; }, true},
        {"a b Shift+Left Ctrl+B, Ctrl+I, Ctrl+K",
         [](QWidget* w) {
             QTest::keyClicks(w, QStringLiteral("ab"));
             QTest::keyClick(w, Qt::Key_Left, Qt::ShiftModifier);
             ctrl(w, Qt::Key_B);
             QTest::keyClick(w, Qt::Key_Right);
             ctrl(w, Qt::Key_I);
             QTest::keyClick(w, Qt::Key_Right);
             ctrl(w, Qt::Key_K);
         },
         [](const QString& p) { return "hello " + p + "a**b****[](url)"; }, true},
        {"a b Ctrl+Z c, Ctrl+Z Ctrl+Shift+Z",
         [](QWidget* w) {
             QTest::keyClicks(w, QStringLiteral("ab"));
             ctrl(w, Qt::Key_Z);
             QTest::keyClicks(w, QStringLiteral("c"));
             ctrl(w, Qt::Key_Z);
             ctrl(w, Qt::Key_Z, Qt::ShiftModifier);
         },
         [](const QString& p) { return "hello " + p + "c"; }, true},
        {"a, a drop on the start, b",
         [](QWidget* w) {
             QTest::keyClicks(w, QStringLiteral("a"));
             auto* view = static_cast<ui::QNTextView*>(w);
             QMimeData dragged;
             dragged.setText(QStringLiteral("DROP"));
             QDropEvent drop(pointOf(view, 0), Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
             drop.setAccepted(false);
             ViewportEvents::send(view, &drop);
             QTest::keyClicks(w, QStringLiteral("b"));
         },
         [](const QString& p) { return "DROPbhello " + p + "a"; }, true},
        // (An undo of the paste itself needs the view's own undo steps: the rest goes in.)
        {"a Ctrl+Z Ctrl+Z", [](QWidget* w) {
             QTest::keyClicks(w, QStringLiteral("a"));
             ctrl(w, Qt::Key_Z);
             ctrl(w, Qt::Key_Z);
         },
         [](const QString&) { return QStringLiteral("hello "); }, false},
    };
    enum class End { cardLeft, programEnd };
    for (const End end : {End::cardLeft, End::programEnd}) {
        for (const Paste& paste : shortAndLong()) {
            for (const auto& k : keys) {
                SCOPED_TRACE(std::string(end == End::cardLeft ? "card left, " : "program end, ") + paste.name + ", " +
                             k.name);
                ui::QNTextView* view = open(QStringLiteral("hello "), paste.text);
                ASSERT_NE(view, nullptr);
                ctrl(view, Qt::Key_V);
                k.keys(view);
                const bool inPieces = view->isPasting();
                EXPECT_EQ(inPieces, paste.text.size() > 2 * ui::QNTextView::kLoadPieceChars);
                if (end == End::cardLeft) {
                    editor_.reset();
                } else {
                    QuitFlush::flushAll();
                    if (inPieces && k.aside) {
                        EXPECT_LT(view->document()->characterCount(), paste.text.size()) << "not laid out at the end";
                    }
                }
                const QString expected = k.expected(paste.text);
                EXPECT_TRUE(storedAs(expected)) << storedNow();
                editor_.reset();
            }
        }
    }
}

// Keys typed right behind a paste of one long line (no line end to cut it at) are typed
// once it is in, with no other input coming after them.
TEST_F(LongPasteTest, KeysRightBehindALongOneLinePasteAreTypedOnceItIsIn) {
    for (const qsizetype size : {qsizetype(100000), qsizetype(200000)}) {
        SCOPED_TRACE(size);
        const QString line(size, QLatin1Char('x'));
        ui::QNTextView* view = open(QStringLiteral("hello "), line);
        ASSERT_NE(view, nullptr);
        ctrl(view, Qt::Key_V);
        QTest::keyClicks(view, QStringLiteral("ab"));
        QTest::keyClick(view, Qt::Key_Backspace);
        QTest::keyClicks(view, QStringLiteral("cd"));
        ASSERT_TRUE(settled(view));
        EXPECT_TRUE(view->text() == "hello " + line + "acd") << view->text().right(10).toStdString();
        EXPECT_TRUE(storedAs("hello " + line + "acd")) << storedNow();
    }
}

}  // namespace
}  // namespace qn::test
