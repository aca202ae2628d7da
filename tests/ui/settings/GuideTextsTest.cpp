// Every guide card the notebook seeds, read against the program: each sentence a table
// names (a settings tab, a key, a menu, a control, what a pill or the reasoning shows)
// is checked on the real views, every settings tab and key any card names is one the
// program has, and sentences that were false of this build, or speak of another desktop,
// are gone.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <functional>

#include "app/catalog/CatalogEntry.h"
#include "app/runner/AgentRunner.h"
#include "app/runner/DialogMessage.h"
#include "app/store/GuideTexts.h"
#include "support/ReplayServer.h"
#include "app/RunnerReplay.h"
#include "ui/MainWindow.h"
#include "ui/capture/AudioCaptureButton.h"
#include "ui/capture/AudioCapturePanel.h"
#include "ui/catalog/MCPServersSettingsTab.h"
#include "ui/dialog/DialogMessageRow.h"
#include "ui/dialog/DialogPaneView.h"
#include "ui/dialog/ModelSelectorBadge.h"
#include "ui/editor/CardEditorView.h"
#include "ui/editor/QNTextView.h"
#include "ui/settings/SettingsTestSupport.h"
#include "ui/settings/SettingsView.h"
#include "ui/sidebar/SidebarView.h"

namespace qn::test {
namespace {

using namespace qn::ui;

// Every card any guide step creates or moves a card on to, by title.
QList<guide::Card> seededCards() {
    QList<guide::Card> out;
    for (int version = 1; version <= 17; ++version) out += guide::cardsOfVersion(version);
    out.append(guide::testPromptsCard());
    for (const guide::RevisedCard& r : guide::revisedCards()) out.append({r.title, r.folderID, r.current});
    return out;
}

// The body a card of `title` holds now (the first version's welcome card, in another
// folder, went by the same title).
QString bodyOf(const QString& title) {
    const QList<guide::Card> cards = seededCards();
    for (auto c = cards.crbegin(); c != cards.crend(); ++c) {
        if (c->title == title) return c->body;
    }
    ADD_FAILURE() << "no guide card " << title.toStdString();
    return {};
}

QStringList buttonTexts(QWidget* root) {
    QStringList out;
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>()) out << b->text();
    return out;
}

// Every action of a menu and of its submenus, by text.
QStringList menuTexts(QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions()) {
        out << a->text();
        if (a->menu()) out += menuTexts(a->menu());
    }
    return out;
}

class GuideTextsTest : public SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        services_.loadCreds = [] { return Creds{}; };
        services_.loadS3Config = [] { return std::optional<S3Config>(); };
    }

    // The settings window as the program makes it, with its "Servers" tab.
    SettingsView* settingsWindow(AppStore& store) {
        SettingsView::Options options{services_, {}};
        options.servers = [](AppStore& s, QWidget* parent) -> QWidget* { return new MCPServersSettingsTab(s, parent); };
        return own(new SettingsView(store, options));
    }
    static QWidget* tab(SettingsView* settings, const QString& title) {
        for (int i = 0; i < settings->tabs()->count(); ++i) {
            if (settings->tabs()->tabText(i) == title) return settings->tabs()->widget(i);
        }
        return nullptr;
    }
};

// The tabs a card sends the user to ("Settings → <tab>") are tabs of the settings
// window, and each holds what the card says is there.
TEST_F(GuideTextsTest, EverySettingsTabACardNamesIsThereAndHoldsWhatItSays) {
    AppStore& store = startQuiet({card("A")});
    SettingsView* settings = settingsWindow(store);
    QStringList tabs;
    for (int i = 0; i < settings->tabs()->count(); ++i) tabs << settings->tabs()->tabText(i);

    const QRegularExpression named(QString::fromUtf8("Settings → ([A-Z][A-Za-z]*(?: [A-Z][A-Za-z]*)*)"));
    for (const guide::Card& c : seededCards()) {
        for (const QRegularExpressionMatch& m : named.globalMatch(c.body)) {
            EXPECT_TRUE(tabs.contains(m.captured(1))) << c.title.toStdString() << ": " << m.captured(0).toStdString();
        }
    }

    struct Claim {
        const char* card;
        const char* sentence;  // as the card says it
        const char* tab;
        std::function<bool(QWidget*)> holds;
    };
    const auto hasChild = [](const char* name) {
        return [name](QWidget* t) { return t->findChild<QWidget*>(QString::fromUtf8(name)) != nullptr; };
    };
    const auto labelled = [](const char* text) {
        return [text](QWidget* t) {
            for (QLabel* l : t->findChildren<QLabel*>()) {
                if (l->text().contains(QString::fromUtf8(text))) return true;
            }
            return false;
        };
    };
    const Claim claims[] = {
        {"Welcome to Orvex Razi", "Paste your keys in **Settings → API Keys**", "API Keys", hasChild("apiKeysContent")},
        {"Welcome to Orvex Razi", "pick the **default model** in **Settings → Model**", "Model",
         hasChild("defaultModelPicker")},
        {"Welcome to Orvex Razi", "**Settings → Transcription** says where the file goes", "Transcription",
         hasChild("whisperDetail")},
        {"Welcome to Orvex Razi", "Install servers from the catalog in **Settings → Servers**", "Servers",
         [](QWidget*) { return !CatalogEntry::all().isEmpty(); }},
        {"Welcome to Orvex Razi", "Turn on **Redact sensitive data** in **Settings → Privacy**", "Privacy",
         [](QWidget* t) {
             auto* toggle = t->findChild<QAbstractButton*>(QStringLiteral("sanitizeToggle"));
             return toggle && toggle->text().startsWith(QStringLiteral("Redact sensitive data"));
         }},
        {"Destination Research", "Web search needs an xAI key in **Settings → API Keys**", "API Keys",
         labelled("xAI / Grok API key")},
        {"The AI Dialog", "search the web and X (with an xAI key)", "API Keys", labelled("xAI / Grok API key")},
        {"The AI Dialog", "and YouTube (with a YouTube Data API key)", "API Keys", labelled("YouTube Data API key")},
    };
    for (const Claim& claim : claims) {
        SCOPED_TRACE(claim.sentence);
        EXPECT_TRUE(bodyOf(claim.card).contains(QString::fromUtf8(claim.sentence)));
        QWidget* t = tab(settings, QString::fromUtf8(claim.tab));
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(claim.holds(t));
    }

    // The catalog servers the welcome card lists.
    QStringList servers;
    for (const CatalogEntry& e : CatalogEntry::all()) servers << e.name;
    for (const char* name : {"Filesystem", "GitHub", "Slack", "PostgreSQL", "Brave Search", "Google Workspace",
                             "Open-Meteo"}) {
        EXPECT_TRUE(servers.contains(QString::fromUtf8(name))) << name;
    }
}

// Each key a card names ("- **Ctrl+N** — new card") does what the card says, in the
// window, the dialog's composer or a text block; no card names a key this table has no
// proof for.
TEST_F(GuideTextsTest, EveryKeyACardNamesDoesWhatTheCardSays) {
    ReplayServer server;
    qputenv("ANTHROPIC_BASE_URL", server.baseUrl().toString().toUtf8());
    const auto restore = qScopeGuard([] { qunsetenv("ANTHROPIC_BASE_URL"); });
    creds_.anthropicAPIKey = QStringLiteral("sk-ant-TESTKEY-0123456789abcdef");
    const CardRecord a = card("A");
    AppStore& store = startQuiet({a});
    awaitTask(store.loadCredsInBackground());
    store.activateRunner(a.id);

    ViewSlots views = recordingSlots();
    views.sidebar = [](AppStore& s, QWidget* parent) { return new SidebarView(s, parent); };
    views.dialogPane = [](AppStore& s, QWidget* parent) { return new DialogPaneView(s, parent); };
    views.settings = [](AppStore&) { return new QWidget; };
    auto* window = own(new MainWindow(store, *updater_, views));
    ASSERT_TRUE(showAndExpose(window));
    auto* pane = childNamed<DialogPaneView>(window, "dialogPane");
    ASSERT_NE(pane, nullptr);
    auto* input = childNamed<QPlainTextEdit>(pane, "promptInput");
    ASSERT_NE(input, nullptr);

    // A window command: an action of the window holds the key.
    const auto command = [window](const char* objectName) {
        return [window, objectName](const QKeySequence& keys) {
            for (QAction* action : window->findChildren<QAction*>(QString::fromUtf8(objectName))) {
                if (action->shortcut() == keys) return true;
            }
            return false;
        };
    };
    // The composer sends what it holds and forgets it.
    const auto sends = [&](Qt::KeyboardModifiers mods) {
        return [&, mods](const QKeySequence&) {
            server.enqueue(ReplayResponse::eventStream(anthropicReply(QStringLiteral("ok"))));
            input->setFocus();
            QTest::keyClicks(input, QStringLiteral("hello"));
            QTest::keyClick(input, Qt::Key_Return, mods);
            const bool sent = input->toPlainText().isEmpty() && store.promptHistory().value(0) == "hello";
            const bool answered = QTest::qWaitFor([&] { return !pane->runner()->isStreaming(); }, 10000);
            store.setPromptHistory({});
            return sent && answered;
        };
    };
    // A text block: the selected word, after the key and after undo and redo.
    const auto textBlock = [](const std::function<void(QNTextView&)>& keys) {
        QNTextView view;
        view.show();
        QTest::keyClicks(&view, QStringLiteral("word"));
        QTextCursor all = view.textCursor();
        all.select(QTextCursor::Document);
        view.setTextCursor(all);
        keys(view);
        return view.toPlainText();
    };
    const auto press = [](QNTextView& v, Qt::Key k, Qt::KeyboardModifiers mods) { QTest::keyClick(&v, k, mods); };

    struct Key {
        const char* shown;
        std::function<bool(const QKeySequence&)> does;
    };
    const QList<Key> keys = {
        {"Ctrl+N", command("newCardAction")},
        {"Ctrl+Shift+N", command("newFolderShortcut")},
        {"Ctrl+,", command("settingsAction")},
        {"Ctrl+F", command("searchShortcut")},
        {"Enter", sends(Qt::NoModifier)},
        {"Ctrl+Enter", sends(Qt::ControlModifier)},
        {"Shift+Enter",
         [&](const QKeySequence&) {
             input->setFocus();
             QTest::keyClicks(input, QStringLiteral("one"));
             QTest::keyClick(input, Qt::Key_Return, Qt::ShiftModifier);
             const bool newLine = input->toPlainText() == "one\n" && store.promptHistory().isEmpty();
             input->clear();
             return newLine;
         }},
        {"↑",
         [&](const QKeySequence&) {
             store.setPromptHistory({QStringLiteral("the previous prompt")});
             input->clear();
             input->setFocus();
             QTest::keyClick(input, Qt::Key_Up);
             const bool recalled = input->toPlainText() == "the previous prompt";
             input->clear();
             store.setPromptHistory({});
             return recalled;
         }},
        {"Ctrl+B",
         [&](const QKeySequence&) {
             return textBlock([&](QNTextView& v) { press(v, Qt::Key_B, Qt::ControlModifier); }) == "**word**";
         }},
        {"Ctrl+I",
         [&](const QKeySequence&) {
             return textBlock([&](QNTextView& v) { press(v, Qt::Key_I, Qt::ControlModifier); }) == "*word*";
         }},
        {"Ctrl+Z",
         [&](const QKeySequence&) {
             return textBlock([&](QNTextView& v) {
                        press(v, Qt::Key_B, Qt::ControlModifier);
                        press(v, Qt::Key_Z, Qt::ControlModifier);
                    }) == "word";
         }},
        {"Ctrl+Shift+Z",
         [&](const QKeySequence&) {
             return textBlock([&](QNTextView& v) {
                        press(v, Qt::Key_B, Qt::ControlModifier);
                        press(v, Qt::Key_Z, Qt::ControlModifier);
                        press(v, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
                    }) == "**word**";
         }},
    };

    // The keys the shortcuts card names, "- **<key>** — what it does" (also "**<key>** or
    // **<key>**"), and every key written with a modifier in any card.
    QStringList named;
    const QRegularExpression bold(QStringLiteral("\\*\\*([^*]+)\\*\\*"));
    for (const QString& line : bodyOf("Keyboard Shortcuts").split('\n')) {
        if (!line.startsWith(QStringLiteral("- **")) || !line.contains(QString::fromUtf8(" — "))) continue;
        const QString head = line.left(line.indexOf(QString::fromUtf8(" — ")));
        for (const QRegularExpressionMatch& m : bold.globalMatch(head)) {
            if (!named.contains(m.captured(1))) named << m.captured(1);
        }
    }
    const QRegularExpression withModifier(QStringLiteral("(?:Ctrl|Shift|Alt|Meta)\\+[^\\s*`]+"));
    for (const guide::Card& c : seededCards()) {
        for (const QRegularExpressionMatch& m : withModifier.globalMatch(c.body)) {
            if (!named.contains(m.captured(0))) named << m.captured(0);
        }
    }
    QStringList proven;
    for (const Key& k : keys) proven << QString::fromUtf8(k.shown);
    for (const QString& key : named) EXPECT_TRUE(proven.contains(key)) << "no proof for " << key.toStdString();
    EXPECT_TRUE(bodyOf("Keyboard Shortcuts").contains("**Enter** or **Ctrl+Enter** — send message"));

    for (const Key& k : keys) {
        SCOPED_TRACE(k.shown);
        EXPECT_TRUE(named.contains(QString::fromUtf8(k.shown))) << "the shortcuts card names it";
        EXPECT_TRUE(k.does(QKeySequence(QString::fromUtf8(k.shown)))) << k.shown;
    }
}

// What the cards say of the dialog pane, its pills and its reasoning, of a card's row and
// toolbar, and of the capture panel, read on the views themselves.
TEST_F(GuideTextsTest, WhatTheCardsSayOfTheViewsIsWhatTheViewsShow) {
    const CardRecord a = card("A");
    AppStore& store = startQuiet({a});
    store.activateRunner(a.id);
    const QString welcome = bodyOf("Welcome to Orvex Razi");
    const QString dialog = bodyOf("The AI Dialog");
    const QString files = bodyOf("Files & Audio");
    const QString shortcuts = bodyOf("Keyboard Shortcuts");

    // The model badge sits in the prompt line, before the send button; the header above
    // the transcript holds the spells, each a button that opens its editor.
    EXPECT_TRUE(dialog.contains("The **model badge** at the right of the prompt line, beside the send button"));
    EXPECT_TRUE(welcome.contains("from the model badge beside the prompt"));
    EXPECT_TRUE(dialog.contains("The pane's header shows the spells that apply to this card: click one to edit it."));
    auto* pane = own(new DialogPaneView(store));
    pane->resize(700, 360);
    ASSERT_TRUE(showAndExpose(pane));
    auto* badge = pane->findChild<ModelSelectorBadge*>();
    ASSERT_NE(badge, nullptr);
    QWidget* inputRow = childNamed<QWidget>(pane, "inputRow");
    auto* send = childNamed<QToolButton>(pane, "sendButton");
    auto* prompt = childNamed<QPlainTextEdit>(pane, "promptInput");
    EXPECT_EQ(badge->parentWidget(), inputRow);
    EXPECT_EQ(send->parentWidget(), inputRow);
    EXPECT_GT(badge->x(), prompt->x());
    EXPECT_LT(badge->x(), send->x());
    QWidget* header = childNamed<QWidget>(pane, "breadcrumb");
    EXPECT_FALSE(header->isAncestorOf(badge));
    EXPECT_FALSE(header->findChildren<QAbstractButton*>("tierButton").isEmpty());

    // A pill: a check mark and the call's name, for every call (none says whether it
    // worked); a reply without text shows none.
    EXPECT_TRUE(welcome.contains("a failed call shows a ✓ too"));
    EXPECT_TRUE(dialog.contains("or has no text, shows fewer pills than calls"));
    DialogMessage reply(QStringLiteral("r1"), DialogMessage::Role::assistant, QStringLiteral("Done."));
    reply.toolCalls = QList<ToolCallRequest>{ToolCallRequest(QStringLiteral("c1"), QStringLiteral("card.create"),
                                                             R"({"title":"Packing list"})")};
    auto* row = own(new DialogMessageRow(reply, false));
    const QList<QLabel*> pills = row->findChildren<QLabel*>(QStringLiteral("actionPill"));
    ASSERT_EQ(pills.size(), 1);
    EXPECT_EQ(pills[0]->text(), QString::fromUtf8("✓ card.create — Packing list"));
    DialogMessage silent = reply;
    silent.content.clear();
    auto* silentRow = own(new DialogMessageRow(silent, false));
    EXPECT_TRUE(silentRow->findChildren<QLabel*>(QStringLiteral("actionPill")).isEmpty());

    // Reasoning: whole, in a "Reasoning" box above the answer, with nothing to fold.
    EXPECT_TRUE(welcome.contains("show their reasoning in full, in a **Reasoning** box above the answer"));
    DialogMessage thought(QStringLiteral("r2"), DialogMessage::Role::assistant, QStringLiteral("The answer."));
    thought.reasoning = QStringLiteral("First this.\nThen that, at length.");
    auto* thoughtRow = own(new DialogMessageRow(thought, false));
    thoughtRow->resize(500, 300);
    ASSERT_TRUE(showAndExpose(thoughtRow));
    QWidget* box = childNamed<QWidget>(thoughtRow, "reasoningBlock");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(showsLabel(box, "Reasoning"));
    EXPECT_EQ(childNamed<QLabel>(box, "reasoningText")->text(), *thought.reasoning);
    EXPECT_TRUE(box->findChildren<QAbstractButton*>().isEmpty()) << "nothing folds";
    QWidget* prose = childNamed<QWidget>(thoughtRow, "prose");
    EXPECT_LT(box->mapTo(thoughtRow, QPoint(0, 0)).y(), prose->mapTo(thoughtRow, QPoint(0, 0)).y());

    // A card's row: its menu moves, exports, deletes and locks.
    EXPECT_TRUE(shortcuts.contains("**Right-click** a card and choose **Move to…**"));
    EXPECT_TRUE(shortcuts.contains("**Right-click** a card to export, delete or lock it to a model"));
    auto* sidebar = own(new SidebarView(store));
    QMenu* menu = sidebar->cardMenu(store.cards().toList().value(0), sidebar);
    const QStringList entries = menuTexts(menu);
    for (const char* entry : {"Move to…", "Export as HTML…", "Delete Card", "Lock model to…"}) {
        EXPECT_TRUE(entries.contains(QString::fromUtf8(entry))) << entry;
    }
    delete menu;

    // The editor: the title field, the toolbar's commands and the files they take.
    EXPECT_TRUE(shortcuts.contains("**Rename** a card in its title field, above the card's text"));
    EXPECT_TRUE(files.contains("**Import File** in the toolbar takes PDF, Word, RTF, OpenDocument text, HTML and "
                               "Markdown files"));
    EXPECT_TRUE(files.contains("**Add Photo** adds an image as a photo block"));
    auto* editor = own(new CardEditorView(store, a.id, EditorPlugins{}));
    EXPECT_NE(editor->findChild<QWidget*>(QStringLiteral("titleField")), nullptr);
    QStringList commands;
    for (QAction* action : editor->findChildren<QAction*>()) commands << action->text();
    EXPECT_TRUE(commands.contains("Import File"));
    EXPECT_TRUE(commands.contains("Add Photo"));
    const QString documents = CardEditorView::documentFilters().value(0);
    for (const char* pattern : {"*.pdf", "*.docx", "*.doc", "*.rtf", "*.odt", "*.html", "*.md", "*.txt", "*.csv"}) {
        EXPECT_TRUE(documents.contains(QString::fromUtf8(pattern))) << pattern;
    }

    // Recording: the toolbar's "Record" opens the capture panel with the sources, modes
    // and switches the cards name.
    EXPECT_TRUE(files.contains("**Record** in the toolbar opens the capture panel"));
    EXPECT_TRUE(files.contains("record the **Microphone** or **App / System Audio**"));
    EXPECT_TRUE(files.contains("In **Live** mode the text appears as you speak, and **Translate transcript**"));
    EXPECT_TRUE(files.contains("with **Transcribe** on"));
    auto* record = own(new AudioCaptureButton(store, a.id));
    EXPECT_EQ(record->recordButton()->text(), "Record");
    auto* panel = own(new AudioCapturePanel(store, a.id));
    const QStringList controls = buttonTexts(panel);
    for (const char* control : {"Microphone", "App / System Audio", "Transcribe", "Translate transcript"}) {
        EXPECT_TRUE(controls.contains(QString::fromUtf8(control))) << control;
    }
    EXPECT_TRUE(std::any_of(controls.cbegin(), controls.cend(), [](const QString& t) { return t.startsWith("Live"); }));
}

// Sentences that were false of this build, and words of another desktop, appear in no
// card the notebook seeds.
TEST_F(GuideTextsTest, NoCardSaysWhatThisBuildDoesNot) {
    const char* const gone[] = {
        "⌘", "Cmd+", "Keychain", "in Finder", "the Finder", "macOS",
        // The default model is on the Model tab, not beside the keys.
        "pick the **default model** there",
        // Reasoning is shown whole.
        "folded",
        // A pill proves neither that a call worked nor, by its absence, that none ran.
        "No pill, no action", "no pill, nothing happened", "really ran an action",
        // The badge is in the prompt line; the header holds the spells.
        "in the pane's header shows the model",
        // A spreadsheet opens as a log block.
        "spreadsheets import as text blocks",
        // Rows are renamed in the title field, moved from their menu.
        "Double-click", "**Drag**", "duplicate",
        // No speech model ships; there is no separate local model server to pick.
        "ships inside the application", "or a local model server",
        // Web search is a tool that needs an xAI key, not a model to lock a card to.
        "to a model with web search",
        // No card can be marked private in this build; the agent cannot read any page.
        "Private cards", "read pages", "Paste a link and ask the agent",
    };
    for (const guide::Card& c : seededCards()) {
        for (const char* phrase : gone) {
            EXPECT_FALSE(c.body.contains(QString::fromUtf8(phrase)))
                << c.title.toStdString() << " says \"" << phrase << "\"";
        }
    }
}

}  // namespace
}  // namespace qn::test
