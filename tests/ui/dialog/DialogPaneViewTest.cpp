#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QTextBlock>
#include <QTextLayout>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <atomic>
#include <memory>

#include "support/NotebookLock.h"
#include "support/SaveCard.h"
#include "support/Restore.h"
#include "app/RunnerReplay.h"
#include "blocks/Ulid.h"
#include "store/AppDatabase.h"
#include "app/runner/AgentRunner.h"
#include "spells/SpellTierStore.h"
#include "ui/TerminalPalette.h"
#include "ui/AppInput.h"
#include "ui/dialog/DialogPaneView.h"
#include "ui/dialog/PromptTextEdit.h"
#include "ui/dialog/ModelSelectorBadge.h"
#include "ui/ElidedLabel.h"
#include "ui/dialog/SpellBreadcrumb.h"
#include "ui/Popover.h"
#include "ui/dialog/StreamingProgressCaption.h"
#include "ui/dialog/StreamingTextView.h"
#include "ui/dialog/DialogMessageRow.h"
#include "ui/UiFixture.h"

namespace qn::test {
namespace {

const QString kKey = QStringLiteral("sk-ant-TESTKEY-0123456789abcdef");

class DialogPaneViewTest : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        qputenv("ANTHROPIC_BASE_URL", server_.baseUrl().toString().toUtf8());
        creds_.anthropicAPIKey = kKey;
    }
    void TearDown() override {
        qunsetenv("ANTHROPIC_BASE_URL");
        UiFixture::TearDown();
    }

    // A store over cards `cards` with the runner of the first one active, and a pane.
    ui::DialogPaneView* paneFor(const QList<CardRecord>& cards, const QList<FolderRecord>& folders = {}) {
        {
            AppDatabase db(dbPath());
            for (const FolderRecord& f : folders) db.insertFolder(f);
        }
        AppStore& store = startQuiet(cards);
        awaitTask(store.loadCredsInBackground());
        if (!cards.isEmpty()) store.activateRunner(cards.first().id);
        auto* pane = own(new ui::DialogPaneView(store));
        pane->resize(700, 360);
        showAndExpose(pane);
        return pane;
    }
    QPlainTextEdit* input(ui::DialogPaneView* pane) { return childNamed<QPlainTextEdit>(pane, "promptInput"); }
    void type(ui::DialogPaneView* pane, const QString& text) {
        input(pane)->setFocus();
        QTest::keyClicks(input(pane), text);
    }
    void key(ui::DialogPaneView* pane, Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(input(pane), k, mods);
    }
    // Rows added to a shown pane are shown when control returns to the event loop.
    static void settle() { QCoreApplication::processEvents(); }
    static QList<ui::DialogMessageRow*> lines(ui::DialogPaneView* pane) {
        settle();
        QList<ui::DialogMessageRow*> out;
        for (auto* l : pane->findChildren<ui::DialogMessageRow*>())
            if (!l->property("dying").toBool()) out << l;
        return out;
    }
    static bool waitFor(const std::function<bool()>& done, int ms = 10000) { return QTest::qWaitFor(done, ms); }
    // Every tier button lies wholly inside the breadcrumb's strip.
    static bool breadcrumbWhole(ui::DialogPaneView* pane) {
        settle();
        auto* strip = childNamed<QWidget>(pane, "breadcrumbScroll");
        const QList<QAbstractButton*> buttons = pane->findChildren<QAbstractButton*>("tierButton");
        if (buttons.isEmpty()) return false;
        for (QAbstractButton* b : buttons) {
            if (!strip->rect().contains(QRect(b->mapTo(strip, QPoint(0, 0)), b->size()))) return false;
        }
        return true;
    }
    static QStringList slashRows(ui::DialogPaneView* pane) {
        settle();
        QStringList out;
        for (auto* b : pane->findChildren<QAbstractButton*>("slashRow"))
            if (b->isVisibleTo(pane)) out << b->property("command").toString();
        return out;
    }

    ReplayServer server_;
};

TEST_F(DialogPaneViewTest, APromptStreamsItsReplyWithCursorPillsAndTag) {
    const CardRecord a = card("Trip");
    ui::DialogPaneView* pane = paneFor({a});
    EXPECT_TRUE(showsLabel(pane, "✦ orvex office — ready"));

    const QString reply = QStringLiteral(
        "Done. <qn:card_create><title>Packing list</title></qn:card_create> Anything else?");
    server_.enqueue(ReplayResponse::eventStream(anthropicReply(reply), 40, 30));
    type(pane, "  plan the trip  ");
    key(pane, Qt::Key_Return);

    AgentRunner* runner = pane->runner();
    ASSERT_TRUE(runner);
    EXPECT_EQ(input(pane)->toPlainText(), "");
    EXPECT_EQ(pane->store().promptHistory(), QStringList({"plan the trip"}));
    ASSERT_TRUE(waitFor([&] { return runner->isStreaming(); }));
    auto* send = childNamed<QToolButton>(pane, "sendButton");
    EXPECT_TRUE(send->isEnabled()) << "stop stays available with an empty field";
    EXPECT_TRUE(send->property("streaming").toBool());
    EXPECT_FALSE(childNamed<QWidget>(pane, "welcome")->isVisible());

    ASSERT_TRUE(waitFor([&] { return !runner->isStreaming(); }));
    ASSERT_TRUE(waitFor([&] { return lines(pane).size() == 2; }));
    const QList<ui::DialogMessageRow*> shown = lines(pane);
    ASSERT_TRUE(waitFor([&] { return showsLabel(shown[1], "— Claude"); }));
    EXPECT_TRUE(showsLabel(shown[0], "plan the trip"));
    EXPECT_TRUE(showsLabel(shown[1], "Done. "));
    EXPECT_TRUE(showsLabel(shown[1], "✓ card.create — Packing list"));
    EXPECT_TRUE(showsLabel(shown[1], " Anything else?"));
    EXPECT_TRUE(showsLabel(shown[1], "— Claude"));
    EXPECT_FALSE(pane->findChild<ui::StreamingProgressCaption*>());
    EXPECT_FALSE(send->property("streaming").toBool());
    EXPECT_FALSE(send->isEnabled()) << "nothing to send";
}

TEST_F(DialogPaneViewTest, ReturnSubmitsShiftReturnBreaksTheLineAndBlankInputStays) {
    ui::DialogPaneView* pane = paneFor({card("A")});
    type(pane, "   ");
    key(pane, Qt::Key_Return);
    EXPECT_EQ(input(pane)->toPlainText(), "   ") << "a blank submit does nothing";
    EXPECT_TRUE(pane->store().promptHistory().isEmpty());
    input(pane)->clear();
    type(pane, "one");
    key(pane, Qt::Key_Return, Qt::ShiftModifier);
    type(pane, "two");
    EXPECT_EQ(input(pane)->toPlainText(), "one\ntwo");
    key(pane, Qt::Key_Tab);
    EXPECT_EQ(input(pane)->toPlainText(), "one\ntwo") << "Tab never types a tab";
}

TEST_F(DialogPaneViewTest, UpAndDownWalkTheSharedHistory) {
    ui::DialogPaneView* pane = paneFor({card("A")});
    pane->store().setPromptHistory({"newest", "older"});
    type(pane, "draft");
    key(pane, Qt::Key_Up);
    EXPECT_EQ(input(pane)->toPlainText(), "newest");
    key(pane, Qt::Key_Up);
    key(pane, Qt::Key_Up);
    EXPECT_EQ(input(pane)->toPlainText(), "older");
    EXPECT_EQ(pane->historyIndex(), 1);
    key(pane, Qt::Key_Down);
    key(pane, Qt::Key_Down);
    EXPECT_EQ(input(pane)->toPlainText(), "draft");
    EXPECT_EQ(pane->historyIndex(), -1);

    // Multi-line unsent text keeps Up for the caret.
    input(pane)->setPlainText("a\nb");
    key(pane, Qt::Key_Up);
    EXPECT_EQ(input(pane)->toPlainText(), "a\nb");
    EXPECT_EQ(pane->historyIndex(), -1);
}

// Log lines of about `bytes` characters, their line ends `gap` (none: one word, without
// spaces either).
QString logText(qsizetype bytes, const QString& gap) {
    QString text;
    for (int i = 0; text.size() < bytes; ++i)
        text += QStringLiteral("2026-12-13T10:%1:00Z INFO worker %2 finished step %3").arg(i % 60).arg(i % 7).arg(i) +
                gap;
    if (gap.isEmpty()) text.remove(QLatin1Char(' '));
    return text.left(bytes);
}

// A paste through the application's paste path: "ask " (or "ask" right against it), Ctrl+V,
// "xy" and Return. The text lands whole with the keys behind it in their order, and the
// prompt goes whole. A word longer than the field wraps at word boundaries (1 MB of one
// word: Qt takes minutes for it in that mode) makes it wrap anywhere, from the paste until
// the field's text is set whole; the text around where it lands counts into the word.
TEST_F(DialogPaneViewTest, ALargePasteIntoThePromptGoesInWithTheKeysBehindItAndIsSentWhole) {
    ui::AppInput appInput;
    ui::DialogPaneView* pane = paneFor({card("A")});
    auto* field = qobject_cast<ui::PromptTextEdit*>(input(pane));
    ASSERT_TRUE(field);
    constexpr qsizetype word = ui::PromptTextEdit::longestWord;
    const struct {
        const char* name;
        QString before;
        QString paste;
        bool anywhere;
    } cases[] = {
        {"1 MB, one word", "ask ", logText(1 << 20, QString()), true},
        {"1 MB, one line of words", "ask ", logText(1 << 20, " "), false},
        {"1 MB, many lines", "ask ", logText(1 << 20, "\n"), false},
        {"a word as long as allowed", "ask ", QString(word, QLatin1Char('z')), false},
        {"a word made too long by the text before it", "ask", QString(word - 2, QLatin1Char('z')), true},
        {"a word made too long by the keys after it", "ask ", QString(word - 1, QLatin1Char('z')), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(pane->setInputText(QString()));
        ASSERT_FALSE(field->wrapsAnywhere());
        QGuiApplication::clipboard()->setText(c.paste);
        type(pane, c.before);
        key(pane, Qt::Key_V, Qt::ControlModifier);
        type(pane, "xy");
        const QString whole = c.before + c.paste + "xy";
        ASSERT_EQ(field->toPlainText(), whole);
        EXPECT_EQ(field->wrapsAnywhere(), c.anywhere);
        if (c.paste.size() > word && !c.paste.contains(QLatin1Char('\n'))) {
            const QTextLayout* first = field->document()->firstBlock().layout();
            EXPECT_GT(first ? first->lineCount() : 0, 1) << "laid out, wrapped";
        }
        key(pane, Qt::Key_Return);
        EXPECT_EQ(field->toPlainText(), QString());
        EXPECT_FALSE(field->wrapsAnywhere()) << "the field emptied wraps at word boundaries again";
        ASSERT_FALSE(pane->store().promptHistory().isEmpty());
        EXPECT_TRUE(pane->store().promptHistory().first() == whole) << "sent whole";
        // Its row shows all of it: a long one in a view as high as a few lines, laid out as
        // far as it shows, selected and copied whole; a short one in a label.
        ui::DialogMessageRow* row = nullptr;
        ASSERT_TRUE(waitFor([&] {
            for (ui::DialogMessageRow* l : lines(pane))
                if (l->message().role == DialogMessage::Role::user && l->message().content == whole) row = l;
            return row != nullptr;
        }));
        QWidget* shown = row->findChild<QWidget*>(QStringLiteral("promptText"));
        ASSERT_TRUE(shown);
        if (whole.size() > ui::DialogMessageRow::kLongMessageChars) {
            auto* text = qobject_cast<QPlainTextEdit*>(shown);
            ASSERT_TRUE(text);
            EXPECT_LE(text->height(), text->fontMetrics().lineSpacing() * (ui::DialogMessageRow::kLongMessageLines + 2));
            // (The view lays out its first and its last screen.)
            const QTextDocument* doc = text->document();
            const QTextLayout* middle = doc->findBlockByNumber(doc->blockCount() / 2).layout();
            EXPECT_EQ(middle ? middle->lineCount() : 0, 0) << "the text far below was laid out";
            text->selectAll();
            text->copy();
            EXPECT_TRUE(QGuiApplication::clipboard()->text() == whole) << "copied whole";
            QTextCursor inside(text->document());
            inside.setPosition(1);
            inside.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
            inside.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor);
            text->setTextCursor(inside);
            text->copy();
            EXPECT_TRUE(QGuiApplication::clipboard()->text() == whole.mid(1, whole.size() - 2))
                << "a selection copies the message's own text";
        } else {
            auto* label = qobject_cast<QLabel*>(shown);
            ASSERT_TRUE(label);
            EXPECT_EQ(label->text(), whole);
        }
    }
    QGuiApplication::clipboard()->clear();
}

// The wrapping a long word asks for stays while the text it was pasted into is edited
// (an undone paste comes back with Redo, as fast), and follows the text when it is set
// whole: a prompt of the history, the field emptied.
TEST_F(DialogPaneViewTest, ThePromptWrapsAnywhereFromALongWordsPasteUntilItsTextIsSet) {
    ui::AppInput appInput;
    ui::DialogPaneView* pane = paneFor({card("A")});
    auto* field = qobject_cast<ui::PromptTextEdit*>(input(pane));
    ASSERT_TRUE(field);
    const QString long_ = logText(64 * 1024, QString());
    QGuiApplication::clipboard()->setText(long_);
    type(pane, "ask ");
    key(pane, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(field->wrapsAnywhere());
    key(pane, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(field->toPlainText(), "ask ");
    EXPECT_TRUE(field->wrapsAnywhere()) << "undone, the paste may come back";
    field->redo();
    EXPECT_EQ(field->toPlainText(), "ask " + long_);
    pane->store().setPromptHistory({"short", "ask " + long_});
    field->setPrompt(QString());
    EXPECT_FALSE(field->wrapsAnywhere());
    key(pane, Qt::Key_Up);
    EXPECT_EQ(field->toPlainText(), "short");
    EXPECT_FALSE(field->wrapsAnywhere());
    key(pane, Qt::Key_Up);
    EXPECT_EQ(field->toPlainText(), "ask " + long_);
    EXPECT_TRUE(field->wrapsAnywhere());
    key(pane, Qt::Key_Down);
    EXPECT_EQ(field->toPlainText(), "short");
    EXPECT_FALSE(field->wrapsAnywhere());
    EXPECT_FALSE(field->document()->isUndoAvailable()) << "a text set whole starts the history anew";
    QGuiApplication::clipboard()->clear();
}

TEST_F(DialogPaneViewTest, SlashListCompletesSelectsAndClears) {
    ui::DialogPaneView* pane = paneFor({card("A")});
    pane->store().setPromptHistory({"earlier"});
    type(pane, "/");
    EXPECT_EQ(slashRows(pane).size(), 7);
    key(pane, Qt::Key_Tab);
    EXPECT_EQ(input(pane)->toPlainText(), "/claude ");
    EXPECT_TRUE(slashRows(pane).isEmpty());

    input(pane)->clear();
    type(pane, "/GP");
    EXPECT_EQ(slashRows(pane), QStringList({"gpt"}));
    input(pane)->clear();
    type(pane, "/g");
    key(pane, Qt::Key_Down);
    key(pane, Qt::Key_Down);
    key(pane, Qt::Key_Down);
    EXPECT_EQ(pane->slashSelection(), 2) << "kept within the three rows";
    key(pane, Qt::Key_Up);
    EXPECT_EQ(pane->slashSelection(), 1);
    key(pane, Qt::Key_Tab);
    EXPECT_EQ(input(pane)->toPlainText(), "/gpt ");
    EXPECT_EQ(pane->slashSelection(), 0);

    input(pane)->clear();
    type(pane, "/gpt4");
    EXPECT_TRUE(slashRows(pane).isEmpty());
    key(pane, Qt::Key_Up);
    EXPECT_EQ(input(pane)->toPlainText(), "earlier") << "no list: Up walks the history";
    input(pane)->setPlainText("/gpt4");
    key(pane, Qt::Key_Escape);
    EXPECT_EQ(input(pane)->toPlainText(), "") << "Escape clears even without matches";
    input(pane)->setPlainText("/cl x");
    key(pane, Qt::Key_Escape);
    EXPECT_EQ(input(pane)->toPlainText(), "/cl x");
}

TEST_F(DialogPaneViewTest, ModelRowSubmitsAtOnce) {
    ui::DialogPaneView* pane = paneFor({card("A")});
    type(pane, "/mo");
    ASSERT_EQ(slashRows(pane), QStringList({"model"}));
    auto* row = pane->findChild<QAbstractButton*>("slashRow");
    QTest::mouseClick(row, Qt::LeftButton);
    EXPECT_EQ(input(pane)->toPlainText(), "");
    EXPECT_EQ(pane->store().promptHistory(), QStringList({"/model"}));
    // The runner answers "/model" itself, in the error row.
    ASSERT_TRUE(waitFor([&] { return pane->runner()->errorMessage().has_value(); }));
    settle();
    auto* errorRow = childNamed<QWidget>(pane, "errorRow");
    EXPECT_TRUE(errorRow->isVisible());
    EXPECT_EQ(childNamed<QLabel>(pane, "errorText")->text(), *pane->runner()->errorMessage());
    EXPECT_TRUE(pane->runner()->errorMessage()->contains(pane->runner()->effectiveModelID().qualified()));
    // An answer, not an error: in the reply's colours, without the red cross.
    auto* text = childNamed<QLabel>(pane, "errorText");
    auto* mark = childNamed<QLabel>(pane, "errorMark");
    EXPECT_EQ(text->palette().color(QPalette::WindowText), ui::term::dimText());
    EXPECT_NE(mark->text(), QString::fromUtf8("✗"));
    EXPECT_NE(mark->palette().color(QPalette::WindowText), ui::term::red());
}

TEST_F(DialogPaneViewTest, StopCancelsAndTheQueueBannerClears) {
    ui::DialogPaneView* pane = paneFor({card("A")});
    server_.enqueue(ReplayResponse::eventStream(anthropicReply("a long answer"), 0, 0).holdOpen());
    type(pane, "first");
    key(pane, Qt::Key_Return);
    AgentRunner* runner = pane->runner();
    ASSERT_TRUE(waitFor([&] { return runner->isStreaming(); }));
    type(pane, "second");
    key(pane, Qt::Key_Return);
    type(pane, "third");
    key(pane, Qt::Key_Return);
    auto* banner = childNamed<QWidget>(pane, "queueBanner");
    ASSERT_TRUE(waitFor([&] { return banner->isVisible(); }));
    EXPECT_TRUE(showsLabel(pane, "2 messages queued — will send when current turn finishes"));
    QTest::mouseClick(childNamed<QAbstractButton>(pane, "clearQueue"), Qt::LeftButton);
    EXPECT_FALSE(banner->isVisible());
    EXPECT_TRUE(runner->isStreaming()) << "the running reply goes on";

    type(pane, "not sent");
    QTest::mouseClick(childNamed<QToolButton>(pane, "sendButton"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !runner->isStreaming(); }));
    EXPECT_EQ(input(pane)->toPlainText(), "not sent") << "stop does not submit the field";
}

TEST_F(DialogPaneViewTest, FollowsTheStoreWhenItSwitchesRunners) {
    const CardRecord a = card("First"), b = card("Second");
    ui::DialogPaneView* pane = paneFor({a, b});
    AgentRunner* first = pane->runner();
    server_.enqueue(ReplayResponse::eventStream(anthropicReply("slow reply for the first card"), 8, 15));
    type(pane, "hello");
    key(pane, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return first->isStreaming(); }));
    pane->store().activateRunner(b.id);
    EXPECT_NE(pane->runner(), first);
    EXPECT_TRUE(waitFor([&] { return lines(pane).isEmpty(); })) << "the new runner has no messages";
    EXPECT_TRUE(childNamed<QWidget>(pane, "welcome")->isVisible());
    settle();
    EXPECT_TRUE(showsLabel(pane, "second"));
    ASSERT_TRUE(waitFor([&] { return !first->isStreaming(); })) << "the old runner streams on";
    EXPECT_TRUE(lines(pane).isEmpty());
    EXPECT_EQ(first->messages().size(), 2);
}

TEST_F(DialogPaneViewTest, BreadcrumbFollowsRenamesAndTierFiles) {
    CardRecord a = card("Trip Plans", "w");
    ui::DialogPaneView* pane = paneFor({a}, {folder("w", "Work")});
    settle();
    EXPECT_TRUE(showsLabel(pane, "spell:"));
    EXPECT_TRUE(showsLabel(pane, "root"));
    EXPECT_TRUE(showsLabel(pane, "work"));
    EXPECT_TRUE(showsLabel(pane, "trip plans"));
    const auto cardHasDot = [&] {
        const QList<QAbstractButton*> buttons = pane->findChildren<QAbstractButton*>("tierButton");
        return buttons.size() == 3 && buttons.last()->findChild<QWidget*>("tierDot") != nullptr;
    };
    EXPECT_FALSE(cardHasDot());

    // A tier file written elsewhere shows its dot.
    const SpellTierStore& tiers = pane->store().spellTierStore();
    QDir().mkpath(tiers.dir());
    {
        QFile f(tiers.filePath(SpellTier::card(a.id)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    EXPECT_TRUE(waitFor(cardHasDot));

    // Clicking the card button asks for the card tier's editor with its title.
    QList<QAbstractButton*> buttons = pane->findChildren<QAbstractButton*>("tierButton");
    ASSERT_EQ(buttons.size(), 3);
    QTest::mouseClick(buttons.last(), Qt::LeftButton);
    EXPECT_EQ(pane->editingTier(), SpellTier::card(a.id));
    EXPECT_EQ(pane->editingTierLabel(), "Card: Trip Plans");
    pane->closeTierEditor();
    EXPECT_FALSE(pane->editingTier());
}

TEST_F(DialogPaneViewTest, BadgeShowsTheProviderAndAPickPinsTheCardModel) {
    const CardRecord a = card("A");
    ui::DialogPaneView* pane = paneFor({a});
    auto* badge = pane->findChild<ui::ModelSelectorBadge*>();
    ASSERT_TRUE(badge);
    EXPECT_EQ(badge->shortName(), pane->runner()->effectiveModelID().providerShortName());
    badge->openPicker();
    ASSERT_TRUE(badge->picker());
    EXPECT_TRUE(showsLabel(badge->picker(), "Switch model for this card"));
    QAbstractButton* sonnet = nullptr;
    for (auto* b : badge->picker()->findChildren<QAbstractButton*>("modelOption"))
        if (b->property("qualified").toString() == "anthropic/claude-sonnet-4-6") sonnet = b;
    ASSERT_TRUE(sonnet);
    QTest::mouseClick(sonnet, Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return !badge->picker(); }));
    EXPECT_EQ(pane->runner()->effectiveModelID().qualified(), "anthropic/claude-sonnet-4-6");
    EXPECT_EQ(pane->store().spellTierStore().readSpell(SpellTier::card(a.id))->model, "anthropic/claude-sonnet-4-6");
}

// A first start with only a keyless custom endpoint set up: the badge shows the custom
// model the root spell is given once the keys have loaded, not the seeded default.
TEST_F(DialogPaneViewTest, OnAFirstStartTheBadgeShowsTheCustomModelTheRootSpellHolds) {
    creds_ = Creds{};
    creds_.customBaseURL = QStringLiteral("http://127.0.0.1:9/v1");
    QSettings().setValue("custom_endpoint_model", "local-model");
    AppStore::Options o = options();
    o.loadCredsAtStart = false;
    store_ = std::make_unique<AppStore>(std::move(o));
    waitForCardList(*store_);
    auto* pane = own(new ui::DialogPaneView(*store_));
    pane->resize(700, 360);
    showAndExpose(pane);
    auto* badge = pane->findChild<ui::ModelSelectorBadge*>();
    ASSERT_TRUE(badge);
    EXPECT_EQ(badge->shortName().toStdString(), "Claude") << "the seeded default, before the keys are known";

    awaitTask(store_->settleCredentials());
    ASSERT_EQ(store_->spellTierStore().readSpell(SpellTier::root())->model, "custom/local-model");
    EXPECT_EQ(badge->shortName().toStdString(), "Custom");
}

// The custom endpoint's entry shows whole (the picker widens for it); one longer than the
// widest picker is shortened in the middle, its row's tooltip naming it whole, and no row
// runs past the picker's edge.
TEST_F(DialogPaneViewTest, ThePickerShowsALongEntryWholeOrShortenedInTheMiddle) {
    creds_.customBaseURL = QStringLiteral("http://127.0.0.1:8080/v1");
    ui::DialogPaneView* pane = paneFor({card("A")});
    auto* badge = pane->findChild<ui::ModelSelectorBadge*>();
    ASSERT_TRUE(badge);
    for (const QString& model : {QStringLiteral("local-model"), QStringLiteral("local-model-") + QString(80, 'q')}) {
        SCOPED_TRACE(model.toStdString());
        QSettings().setValue("custom_endpoint_model", model);  // read at each opening
        badge->openPicker();
        ASSERT_TRUE(badge->picker());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(badge->picker()));
        QAbstractButton* custom = nullptr;
        for (auto* b : badge->picker()->findChildren<QAbstractButton*>("modelOption"))
            if (b->property("qualified").toString() == "custom/" + model) custom = b;
        ASSERT_TRUE(custom);
        const auto* name = custom->findChild<ui::ElidedLabel*>("modelOptionName");
        ASSERT_TRUE(name);
        const QString whole = QString::fromUtf8("Custom — ") + model + " @ 127.0.0.1";
        EXPECT_EQ(name->fullText(), whole);
        EXPECT_EQ(custom->toolTip(), whole);
        if (model.size() < 20) {
            EXPECT_EQ(name->shownText(), whole);
        } else {
            EXPECT_TRUE(name->shownText().startsWith(QString::fromUtf8("Custom — local-model")))
                << name->shownText().toStdString();
            EXPECT_TRUE(name->shownText().contains(QString::fromUtf8("…")));
            EXPECT_TRUE(name->shownText().endsWith("127.0.0.1")) << name->shownText().toStdString();
        }
        const QWidget* content = badge->picker()->findChild<QWidget*>("modelPickerContent");
        ASSERT_TRUE(content);
        for (auto* b : badge->picker()->findChildren<QAbstractButton*>("modelOption")) {
            for (const QLabel* l : b->findChildren<QLabel*>()) {
                EXPECT_LE(l->mapTo(content, QPoint(l->width(), 0)).x(), content->width()) << l->text().toStdString();
            }
        }
        badge->picker()->close();
        ASSERT_TRUE(waitFor([&] { return !badge->picker(); }));
    }
}

// A long card title in the spell path ends in "…" where the pane is too narrow (the folder
// keeps its name), the path stays inside the pane, and the button's tooltip names the tier;
// a wider pane shows it whole.
TEST_F(DialogPaneViewTest, ALongTitleInTheSpellPathIsShortenedToThePanesWidth) {
    const QString title = QStringLiteral("A very long card title about the summer trip to the mountains and back");
    const CardRecord a = card(title, "w");
    ui::DialogPaneView* pane = paneFor({a}, {folder("w", "Lisbon trip")});
    pane->resize(360, 360);
    settle();
    const QList<QAbstractButton*> buttons = pane->findChildren<QAbstractButton*>("tierButton");
    ASSERT_EQ(buttons.size(), 3);
    auto* label = buttons.last()->findChild<ui::ElidedLabel*>("tierLabel");
    ASSERT_TRUE(label);
    EXPECT_EQ(label->fullText(), title.toLower());
    EXPECT_TRUE(label->shownText().endsWith(QString::fromUtf8("…"))) << label->shownText().toStdString();
    EXPECT_TRUE(title.toLower().startsWith(label->shownText().chopped(1)));
    EXPECT_EQ(buttons.last()->toolTip(), "Card: " + title);
    const QWidget* scroll = pane->findChild<QWidget*>("breadcrumbScroll");
    for (QAbstractButton* b : buttons) {
        EXPECT_LE(b->mapTo(scroll, QPoint(b->width(), 0)).x(), scroll->width()) << b->accessibleName().toStdString();
    }
    EXPECT_TRUE(showsLabel(pane, "root"));
    EXPECT_TRUE(showsLabel(pane, "lisbon trip")) << "the folder gives way before the title";

    pane->resize(1200, 360);
    ASSERT_TRUE(waitFor([&] { return label->shownText() == title.toLower(); })) << label->shownText().toStdString();
}

TEST_F(DialogPaneViewTest, ALongConversationBuildsRowsOnlyNearWhatIsShown) {
    ui::DialogPaneView::rowBatch() = 20;
    const int total = 150;
    const CardRecord a = card("Long");
    {
        AppDatabase db(dbPath());
        db.insertCard(a);
        const ThreadRecord thread = db.fetchOrCreateThread(a.id);
        const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-3000);
        for (int i = 0; i < total; ++i) {
            TurnRecord t;
            t.id = ULID::generate();
            t.threadID = thread.id;
            t.role = i % 2 ? QStringLiteral("assistant") : QStringLiteral("user");
            t.body = QStringLiteral("message %1").arg(i);
            t.createdAt = start.addSecs(i);
            db.insertTurn(t);
        }
    }
    ui::DialogPaneView* pane = paneFor({card("Other")});
    pane->store().activateRunner(a.id);
    ASSERT_EQ(pane->runner()->messages().size(), total);
    const auto shownBodies = [&] {
        QStringList out;
        for (ui::DialogMessageRow* l : lines(pane)) out << l->message().content;
        return out;
    };
    EXPECT_EQ(lines(pane).size(), 20) << "rows for the newest messages only";
    EXPECT_TRUE(shownBodies().contains("message 149"));
    EXPECT_FALSE(shownBodies().contains("message 100"));
    EXPECT_EQ(pane->firstBuiltMessage(), total - 20);

    // Scrolling up builds older rows, a batch at a time, keeping the rows shown in place.
    auto* bar = childNamed<QScrollArea>(pane, "transcript")->verticalScrollBar();
    ASSERT_TRUE(waitFor([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }, 3000));
    bar->setValue(0);
    EXPECT_TRUE(waitFor([&] { return pane->firstBuiltMessage() == total - 40; }, 3000));
    EXPECT_TRUE(waitFor([&] { return bar->value() > 0; }, 3000));
    for (int i = 0; i < 50 && pane->firstBuiltMessage() > 0; ++i) {
        bar->setValue(0);
        settle();
    }
    EXPECT_EQ(pane->firstBuiltMessage(), 0);
    EXPECT_EQ(lines(pane).size(), total);
    EXPECT_TRUE(shownBodies().contains("message 0"));
    ui::DialogPaneView::rowBatch() = 40;
}

TEST_F(DialogPaneViewTest, ATenThousandLineReplyIsShownWhole) {
    ui::DialogPaneView* pane = paneFor({card("A")});
    QStringList reply;
    for (int i = 0; i < 10000; ++i) reply << QStringLiteral("line %1").arg(i);
    server_.enqueue(ReplayResponse::eventStream(anthropicReply(reply.join('\n')), 4096, 0));
    type(pane, "list everything");
    key(pane, Qt::Key_Return);
    AgentRunner* runner = pane->runner();
    ASSERT_TRUE(waitFor([&] { return runner->messages().size() == 2 && !runner->isStreaming(); }, 60000));
    ASSERT_TRUE(waitFor([&] { return lines(pane).size() == 2; }));
    QString shownText;
    for (QLabel* l : lines(pane).last()->findChildren<QLabel*>()) shownText += l->text();
    EXPECT_TRUE(shownText.contains("line 0"));
    EXPECT_TRUE(shownText.contains("line 9999"));
    auto* bar = childNamed<QScrollArea>(pane, "transcript")->verticalScrollBar();
    EXPECT_TRUE(waitFor([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }, 5000))
        << "the end of the reply is in view";
}

// Another program holds the notebook, and a card's edit waits for it on a worker too,
// holding this process's writer while it waits: the records' notice names the program,
// not the edit in between.
TEST_F(DialogPaneViewTest, TheRecordsNoticeNamesTheProgramAlsoWhileACardEditWaits) {
    const CardRecord a = card("A");
    ui::DialogPaneView* pane = paneFor({a});
    AgentRunner* runner = pane->runner();
    ASSERT_TRUE(runner);
    server_.enqueue(ReplayResponse::eventStream(anthropicReply("Noted."), 4096, 0));
    NotebookLock lock(dbPath());
    ASSERT_TRUE(lock.acquire());
    type(pane, "remember this");
    key(pane, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return runner->recordsNotice().has_value(); }));
    CardSaveQueue& saves = pane->store().cardSaves();
    CardSaveQueue::Request edit;
    edit.key = a.id;
    edit.cardID = a.id;
    edit.title = QStringLiteral("A, edited");
    edit.merge = [](QList<Block>&) {};
    saves.submit(std::move(edit));
    ASSERT_TRUE(saves.isCardPending(a.id));

    auto* notice = childNamed<QLabel>(pane, "recordsNotice");
    ASSERT_NE(notice, nullptr);
    ASSERT_TRUE(waitFor([&] { return notice->text().contains("the notebook is busy"); }, 30000))
        << notice->text().toStdString();
    EXPECT_TRUE(notice->text().contains("another program kept it locked")) << notice->text().toStdString();
    EXPECT_FALSE(notice->text().contains("a write under way")) << notice->text().toStdString();

    ASSERT_TRUE(lock.release());
    EXPECT_TRUE(waitFor([&] { return notice->isHidden() && !saves.isCardPending(a.id); }, 30000));
}

// Another program holds the notebook while a long reply comes: the row saying that the
// conversation's records wait comes into view under the reply, and goes once they land.
TEST_F(DialogPaneViewTest, TheRecordsWaitingForTheNotebookAreSaidInViewUntilTheyLand) {
    ui::DialogPaneView* pane = paneFor({card("A")});
    AgentRunner* runner = pane->runner();
    ASSERT_TRUE(runner);
    QStringList reply;
    for (int i = 0; i < 80; ++i) reply << QStringLiteral("line %1").arg(i);
    server_.enqueue(ReplayResponse::eventStream(anthropicReply(reply.join('\n')), 4096, 0));
    NotebookLock lock(dbPath());
    ASSERT_TRUE(lock.acquire());
    type(pane, "list everything");
    key(pane, Qt::Key_Return);
    auto* notice = childNamed<QLabel>(pane, "recordsNotice");
    ASSERT_NE(notice, nullptr);
    // Said from the first record that waits, not only once its whole wait failed.
    ASSERT_TRUE(waitFor([&] { return runner->recordsNotice().has_value(); }));
    settle();
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(), runner->recordsNotice().value_or(QString()));
    ASSERT_TRUE(waitFor([&] { return !runner->isStreaming() && notice->isVisible(); }, 30000));
    EXPECT_TRUE(notice->text().startsWith("Not stored yet: ")) << notice->text().toStdString();
    auto* transcript = childNamed<QScrollArea>(pane, "transcript");
    const auto inView = [&] {
        settle();
        const QRect shown(notice->mapTo(transcript->viewport(), QPoint(0, 0)), notice->size());
        return transcript->verticalScrollBar()->maximum() > 0 && transcript->viewport()->rect().contains(shown);
    };
    EXPECT_TRUE(waitFor(inView, 5000)) << "the notice is under the reply, in view";

    ASSERT_TRUE(lock.release());
    EXPECT_TRUE(waitFor([&] { return notice->isHidden(); }, 30000));
    AppDatabase db(dbPath());
    ASSERT_TRUE(runner->currentThreadID().has_value());
    EXPECT_EQ(db.fetchTurns(*runner->currentThreadID()).size(), 2) << "the prompt and the reply are stored";
}

// Each streamed piece is appended to the row's text as it came, also when the text
// repeats itself, and the streaming text view stays the same widget from the first
// piece to the last.
TEST_F(DialogPaneViewTest, AStreamedPieceIsAppendedAsItCame) {
    ui::DialogPaneView* pane = paneFor({card("A")});
    const QStringList pieces{"na", "na", "na", " ", "na\n", "na", "na", "na\n", "\n", "na"};
    server_.enqueue(ReplayResponse::eventStream(anthropicReplyInPieces(pieces), 48, 5));
    AgentRunner* runner = pane->runner();
    ASSERT_TRUE(runner);
    QStringList piecesSeen, shownAfterEach, heldAfterEach;
    QList<ui::StreamingTextView*> views;
    QObject::connect(runner, &AgentRunner::replyTextAppended, pane, [&](const QString& id, const QString& piece) {
        piecesSeen << piece;
        ui::DialogMessageRow* row = nullptr;
        for (auto* r : pane->findChildren<ui::DialogMessageRow*>())
            if (r->message().id == id) row = r;
        views << (row ? row->findChild<ui::StreamingTextView*>("streamingText") : nullptr);
        shownAfterEach << (views.last() ? views.last()->text() : QString());
        heldAfterEach << (row ? row->message().content : QString());
    });
    type(pane, "sing");
    key(pane, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return runner->isStreaming(); }));
    ASSERT_TRUE(waitFor([&] { return !runner->isStreaming(); }));

    ASSERT_EQ(piecesSeen, pieces);
    QString expected;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        expected += pieces[i];
        EXPECT_EQ(shownAfterEach[i], expected) << "after piece " << i;
        EXPECT_EQ(heldAfterEach[i], expected) << "after piece " << i;
        ASSERT_NE(views[i], nullptr);
        EXPECT_EQ(views[i], views.first()) << "the text view was built again at piece " << i;
    }
    EXPECT_EQ(runner->messages().last().content, expected);
    ASSERT_TRUE(waitFor([&] { return lines(pane).size() == 2; }));
    EXPECT_EQ(lines(pane).last()->message().content, expected);
    EXPECT_TRUE(showsLabel(lines(pane).last(), "nanana na\nnanana\n\nna"));
}

TEST_F(DialogPaneViewTest, TheBreadcrumbFollowsACardRenamedOrMovedWhileShown) {
    CardRecord a = card("Trip Plans", "w");
    ui::DialogPaneView* pane = paneFor({a}, {folder("w", "Work"), folder("h", "Home")});
    settle();
    EXPECT_TRUE(showsLabel(pane, "trip plans"));
    EXPECT_TRUE(showsLabel(pane, "work"));
    ASSERT_TRUE(saveCardNow(pane->store(), a.id, QStringLiteral("Holiday"), [](QList<Block>&) {}));
    EXPECT_TRUE(waitFor([&] { return showsLabel(pane, "holiday"); }, 3000));
    EXPECT_FALSE(showsLabel(pane, "trip plans"));
    // Rebuilt while shown, the strip still holds its buttons whole.
    EXPECT_TRUE(waitFor([&] { return breadcrumbWhole(pane); }, 2000));
    pane->store().moveCard(a.id, QStringLiteral("h"));
    EXPECT_TRUE(waitFor([&] { return showsLabel(pane, "home"); }, 3000));
    EXPECT_FALSE(showsLabel(pane, "work"));
    EXPECT_TRUE(waitFor([&] { return breadcrumbWhole(pane); }, 2000));

    // A tier file that is not UTF-8 has no dot.
    const SpellTierStore& tiers = pane->store().spellTierStore();
    QDir().mkpath(tiers.dir());
    {
        QFile f(tiers.filePath(SpellTier::card(a.id)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("name = \"\xff\xfe\"\n");
    }
    pane->store().moveCard(a.id, QStringLiteral("w"));  // any rebuild
    EXPECT_TRUE(waitFor([&] { return showsLabel(pane, "work"); }, 3000));
    const QList<QAbstractButton*> buttons = pane->findChildren<QAbstractButton*>("tierButton");
    ASSERT_EQ(buttons.size(), 3);
    EXPECT_EQ(buttons.last()->findChild<QWidget*>("tierDot"), nullptr);
}

TEST_F(DialogPaneViewTest, AReplyInTheOpenAIWireFormatStreamsIntoThePane) {
    const test::ScopedEnv openai("OPENAI_BASE_URL", (server_.baseUrl().toString() + QStringLiteral("/v1")).toUtf8());
    creds_.openaiAPIKey = QStringLiteral("sk-openai-TESTKEY-0123456789");
    const CardRecord a = card("A");
    ui::DialogPaneView* pane = paneFor({a});
    pane->store().setCardModel(a.id, *ModelID::fromQualified("openai/gpt-4o"));
    server_.enqueue(ReplayResponse::eventStream(openAIReply("Plain answer from the other wire."), 16, 10));
    type(pane, "hi");
    key(pane, Qt::Key_Return);
    AgentRunner* runner = pane->runner();
    ASSERT_TRUE(waitFor([&] { return runner->isStreaming(); }));
    ASSERT_TRUE(waitFor([&] { return !runner->isStreaming(); }));
    ASSERT_TRUE(waitFor([&] { return lines(pane).size() == 2; }));
    EXPECT_TRUE(server_.requests().last().path.contains("chat/completions")) << server_.requests().last().path.toStdString();
    EXPECT_TRUE(waitFor([&] { return showsLabel(lines(pane).last(), "Plain answer from the other wire."); }));
    EXPECT_TRUE(showsLabel(lines(pane).last(), "— " + ModelID::fromQualified("openai/gpt-4o")->providerShortName()));
}

// A local model server takes no key: with only its address and model set, a prompt goes
// to it without an Authorization header and its answer shows in the pane.
TEST_F(DialogPaneViewTest, AKeylessCustomEndpointIsAskedAndAnswers) {
    creds_ = Creds();
    creds_.customBaseURL = server_.baseUrl().toString() + QStringLiteral("/v1");
    QSettings().setValue("custom_endpoint_model", "walk-model");
    const auto forget = qScopeGuard([] { QSettings().remove("custom_endpoint_model"); });
    const CardRecord a = card("A");
    ui::DialogPaneView* pane = paneFor({a});
    pane->store().setCardModel(a.id, *ModelID::fromQualified("custom/walk-model"));
    server_.enqueue(ReplayResponse::eventStream(openAIReply("Hello from the local model."), 16, 10));
    type(pane, "hi");
    key(pane, Qt::Key_Return);
    AgentRunner* runner = pane->runner();
    ASSERT_TRUE(runner);
    ASSERT_TRUE(waitFor([&] { return !runner->hasActiveRun() && lines(pane).size() == 2; }));

    ASSERT_EQ(server_.requests().size(), 1) << "the prompt was sent";
    const RecordedRequest& request = server_.requests().first();
    EXPECT_TRUE(request.path.endsWith("/v1/chat/completions")) << request.path.toStdString();
    for (const auto& [name, value] : request.headers) EXPECT_NE(name, "authorization") << value.toStdString();
    EXPECT_TRUE(request.body.contains("\"walk-model\""));
    EXPECT_TRUE(waitFor([&] { return showsLabel(lines(pane).last(), "Hello from the local model."); }));
}

TEST_F(DialogPaneViewTest, TheBorderCoversTheCornersAndTheSlashHintIsWhole) {
    ui::DialogPaneView* pane = paneFor({card("A")});
    pane->resize(700, 300);
    settle();
    // Nothing of the children shows outside the rounded corners.
    const QImage image = picture(pane);
    const QColor ground = QApplication::palette().color(QPalette::Window);
    for (const QPoint corner : {QPoint(0, 0), QPoint(image.width() - 1, 0), QPoint(0, image.height() - 1),
                                QPoint(image.width() - 1, image.height() - 1)}) {
        EXPECT_EQ(QColor(image.pixel(corner)), ground) << corner.x() << "," << corner.y();
    }
    // The slash list gets its full height, hint line included, while the transcript
    // gives way: when it opens, and when its rows change while it is shown.
    for (const char* typed : {"/", "g", "p"}) {
        SCOPED_TRACE(typed);
        type(pane, typed);
        settle();
        auto* list = childNamed<QWidget>(pane, "slashList");
        ASSERT_TRUE(list->isVisible());
        QLabel* hint = nullptr;
        for (QLabel* l : list->findChildren<QLabel*>())
            if (l->text().startsWith("↑/↓")) hint = l;
        ASSERT_TRUE(hint);
        EXPECT_TRUE(waitFor([&] {
            return hint->height() >= hint->sizeHint().height() && hint->geometry().bottom() <= list->rect().bottom();
        }, 2000)) << hint->geometry().bottom() << " below " << list->rect().bottom() << ", " << hint->height()
                  << " tall of " << hint->sizeHint().height();
    }
}

TEST_F(DialogPaneViewTest, TierFilesAreReadOffTheMainThreadAndStaleAnswersAreDropped) {
    const CardRecord a = card("Alpha"), b = card("Beta");
    // The first read of Alpha's card tier waits at a gate until Beta is shown.
    struct Gate {
        QSemaphore open;
        std::atomic<bool> held{false};
        std::atomic<bool> onMainThread{false};
        QThread* mainThread = QThread::currentThread();
    };
    const auto gate = std::make_shared<Gate>();
    ui::DialogPaneView::tierFileCheck() = [gate, alpha = a.id](const QString& path) {
        if (QThread::currentThread() == gate->mainThread) gate->onMainThread = true;
        if (path.contains(alpha) && !gate->held.exchange(true)) gate->open.tryAcquire(1, 5000);
        return ui::tierFileHasContent(path);
    };
    const auto restore = qScopeGuard([] { ui::DialogPaneView::tierFileCheck() = ui::tierFileHasContent; });
    ui::DialogPaneView* pane = paneFor({a, b});
    QSignalSpy reads(pane, &ui::DialogPaneView::tierDotsRead);
    const auto cardDot = [&] {
        const QList<QAbstractButton*> buttons = pane->findChildren<QAbstractButton*>("tierButton");
        return buttons.size() == 2 && buttons.last()->findChild<QWidget*>("tierDot") != nullptr;
    };
    // Alpha has a tier file, Beta none.
    const SpellTierStore& tiers = pane->store().spellTierStore();
    QDir().mkpath(tiers.dir());
    {
        QFile f(tiers.filePath(SpellTier::card(a.id)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("name = \"alpha\"\n");
    }
    ASSERT_TRUE(waitFor([&] { return gate->held.load(); }, 3000));
    EXPECT_TRUE(waitFor(cardDot, 3000)) << "a later read of Alpha's tiers answers while the first waits";

    pane->store().activateRunner(b.id);
    EXPECT_TRUE(waitFor([&] { return showsLabel(pane, "beta") && pane->tierReadsPending() == 1; }, 3000));
    EXPECT_FALSE(cardDot());
    gate->open.release();
    ASSERT_TRUE(waitFor([&] { return pane->tierReadsPending() == 0; }, 3000));
    EXPECT_TRUE(reads.contains(QVariantList{false})) << "the held answer came back and was dropped";
    EXPECT_FALSE(cardDot()) << "Alpha's answer never marks Beta";
    EXPECT_TRUE(showsLabel(pane, "beta"));
    EXPECT_FALSE(gate->onMainThread.load());
}

TEST_F(DialogPaneViewTest, TheStreamingCaptionTicksFromItsClock) {
    ui::timings().captionTickMs = 10;
    QDateTime now;
    ui::StreamingProgressCaption::clock() = [&] { return now; };
    const auto restore = qScopeGuard([] {
        ui::StreamingProgressCaption::clock() = [] { return QDateTime::currentDateTimeUtc(); };
    });
    ui::DialogPaneView* pane = paneFor({card("A")});
    // The reply's first text, then the stream stays open.
    QByteArray body = anthropicReply("a long answer");
    const qsizetype end = body.indexOf("event: content_block_stop");
    ASSERT_GT(end, 0);
    body.truncate(end);
    ASSERT_TRUE(body.contains("long answer"));
    server_.enqueue(ReplayResponse::eventStream(body, 0, 0).holdOpen());
    type(pane, "go");
    key(pane, Qt::Key_Return);
    AgentRunner* runner = pane->runner();
    ui::StreamingProgressCaption* caption = nullptr;
    ASSERT_TRUE(waitFor([&] {
        caption = pane->findChild<ui::StreamingProgressCaption*>();
        return caption && caption->isVisible() && runner->streamStartedAt();
    }));
    const QDateTime started = *runner->streamStartedAt();
    // Only the tick redraws: nothing else happens while the clock moves on.
    for (const auto& [afterMs, text] : std::initializer_list<std::pair<qint64, const char*>>{
             {7'400, "Streaming · 7s"}, {12'000, "Streaming · 12s"}, {65'900, "Streaming · 65s"}}) {
        now = started.addMSecs(afterMs);
        EXPECT_TRUE(waitFor([&] { return caption->text() == QString::fromUtf8(text); }, 2000))
            << caption->text().toStdString() << " for " << afterMs << " ms";
    }
    QTest::mouseClick(childNamed<QToolButton>(pane, "sendButton"), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return !runner->isStreaming(); }));
}

TEST_F(DialogPaneViewTest, TheSendButtonChangesItsLookOverTime) {
    ui::timings().focusRingMs = 200;
    ui::DialogPaneView* pane = paneFor({card("A")});
    auto* send = childNamed<QToolButton>(pane, "sendButton");
    const QImage idle = send->icon().pixmap(20).toImage();
    type(pane, "x");
    const QImage early = send->icon().pixmap(20).toImage();
    EXPECT_TRUE(send->isEnabled()) << "usable at once";
    EXPECT_TRUE(waitFor([&] { return send->icon().pixmap(20).toImage() != early; }, 2000)) << "the colour follows";
    QTest::qWait(300);
    const QImage ready = send->icon().pixmap(20).toImage();
    EXPECT_NE(ready, idle);
}

}  // namespace
}  // namespace qn::test
