/*
 * Runs the settings window and its tabs as real widgets: a test fills creds_, services_ or
 * QSettings, builds a tab, shows it, clicks children found by object name, and then checks both
 * the visible state and the value written to QSettings. Results that arrive later are awaited
 * through a signal spy or a condition before labels are read, so the spies are set up before the
 * action that triggers them. A change to creds_ reaches an open tab when the store loads the
 * credentials again, which is why those loads are awaited. The .moc include at the end is needed
 * because a Q_OBJECT class is declared in this source file.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QRadioButton>
#include <QSettings>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTabWidget>

#include "app/store/AppNotifier.h"
#include "ui/settings/SettingsTestSupport.h"
#include "ui/dialog/ModelSelectorBadge.h"
#include "ui/DesktopApp.h"
#include "ui/settings/ModelSettingsTab.h"
#include "ui/settings/PrivacySettingsTab.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/SettingsWidgets.h"
#include "ui/settings/StorageSettingsTab.h"
#include "ui/settings/TranscriptionSettingsTab.h"
#include "speech/SpeechTranscriber.h"
#include "support/Restore.h"

namespace qn::test {
namespace {

using namespace qn::ui;

// Records the "file" URLs the desktop is asked to open.
class FileURLRecorder : public QObject {
    Q_OBJECT
public:
    // Kept in call order with repeats, so comparing it with a one-element list also proves that
    // the opener ran just once.
    QList<QUrl> urls;
public Q_SLOTS:
    // QDesktopServices looks this up by the name "open" through the meta-object, so it has to stay
    // an invokable slot taking one QUrl. Renaming it means changing the string given to
    // setUrlHandler too.
    void open(const QUrl& url) { urls << url; }
};

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class SettingsWindow : public SettingsFixture {};

TEST_F(SettingsWindow, TabsInOrderWithTheirTagsAndAPlaceForTheServersTab) {
    // The loaders are replaced before a view is built from services_, so the tabs start from empty
    // credentials and no S3 configuration, whatever the keyring holds.
    services_.loadCreds = [] { return Creds{}; };
    services_.loadS3Config = [] { return std::optional<S3Config>(); };
    AppStore& store = startQuiet({card("A")});
    const QStringList titles{"API Keys", "Model", "Transcription", "Storage", "Backup", "Privacy"};
    const QStringList tags{"api", "model", "transcription", "storage", "backup", "privacy"};

    // The second option, the factory for the servers tab, is left empty here. The view then has
    // six tabs, and looking up the tag "servers" gives -1 instead of an index.
    auto* plain = own(new SettingsView(store, SettingsView::Options{services_, {}}));
    ASSERT_TRUE(showAndExpose(plain));
    EXPECT_EQ(plain->size(), QSize(520, 520));
    ASSERT_EQ(plain->tabs()->count(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(plain->tabs()->tabText(i), titles[i]);
        EXPECT_EQ(plain->tabTag(i), tags[i]);
        EXPECT_FALSE(plain->tabs()->tabIcon(i).isNull());
    }
    EXPECT_EQ(plain->tabs()->currentIndex(), 0);
    EXPECT_EQ(plain->tabIndex(QStringLiteral("servers")), -1);

    SettingsView::Options withServers{services_, {}};
    // A plain label stands in for the servers tab. It takes the parent it is given, so Qt's
    // ownership frees it with the view.
    withServers.servers = [](AppStore&, QWidget* parent) { return new QLabel(QStringLiteral("servers"), parent); };
    auto* full = own(new SettingsView(store, withServers));
    // The extra tab goes to the end, at index 6, so the indexes 0 to 5 checked above mean the same
    // with and without it.
    ASSERT_EQ(full->tabs()->count(), 7);
    EXPECT_EQ(full->tabs()->tabText(6), QStringLiteral("Servers"));
    EXPECT_EQ(full->tabTag(6), QStringLiteral("servers"));
    // Every tab keeps the window's size.
    for (int i = 0; i < 7; ++i) {
        // The size is read after each switch because the pages differ in content, and a page
        // asking for more room could otherwise stretch the window.
        full->tabs()->setCurrentIndex(i);
        EXPECT_EQ(full->size(), QSize(520, 520));
    }
}

TEST_F(SettingsWindow, OpensAnewEachTimeAndClosingAsksForOneServerReload) {
    services_.loadCreds = [] { return Creds{}; };
    services_.loadS3Config = [] { return std::optional<S3Config>(); };
    DesktopApp::Options o;
    o.store = options();
    o.views = ViewSlots{};
    // A lambda cannot capture a member by name, so a local copy is captured by value. The factory
    // then carries its own services and can be called for every opening without reaching back into
    // the fixture.
    ui::SettingsServices services = services_;
    o.views.settings = [services](AppStore& store) -> QWidget* {
        return new SettingsView(store, SettingsView::Options{services, {}});
    };
    DesktopApp app(o);
    settle();  // notifications of earlier tests
    // The notifier is one instance shared by the whole process. The spy is attached after settle()
    // so that reloads still queued from earlier tests are not counted.
    QSignalSpy reloads(&AppNotifier::instance(), &AppNotifier::mcpReloadNeeded);

    ASSERT_TRUE(app.openSettings());
    // A QPointer turns null when its object is destroyed. The wait for null after close()
    // therefore proves that the window is deleted and not merely hidden.
    QPointer<QWidget> first = app.settingsWindow();
    ASSERT_TRUE(first);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(first));
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Settings"));
    // A second opening raises the open window.
    ASSERT_TRUE(app.openSettings());
    EXPECT_EQ(app.settingsWindow(), first.data());
    // Its size is the content's, and it keeps it.
    EXPECT_EQ(first->minimumSize(), first->maximumSize());

    first->close();
    ASSERT_TRUE(waitUntil([&] { return first.isNull(); }));
    ASSERT_TRUE(waitUntil([&] { return reloads.size() >= 1; }));
    // The wait above ends at the first reload. Running the event loop a little longer lets a
    // second one arrive, without which the check for exactly one could pass too early.
    settle();
    EXPECT_EQ(reloads.size(), 1);

    ASSERT_TRUE(app.openSettings());
    EXPECT_NE(app.settingsWindow(), nullptr);
    auto* view = app.settingsWindow()->findChild<SettingsView*>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->tabs()->currentIndex(), 0);
    app.settingsWindow()->close();
}

TEST_F(SettingsWindow, StandardSlotFillsTheSettingsWindow) {
    // Checks that the slot holds something callable, without calling it.
    EXPECT_TRUE(static_cast<bool>(ViewSlots::standard().settings));
}

// ---- Model ----

TEST_F(SettingsWindow, AModelPickChangesTheRootTierAndThePanesBadge) {
    // Set before the store settles its credentials, so the picker built further down has an OpenAI
    // section to list.
    creds_.openaiAPIKey = QStringLiteral("sk-test");
    const CardRecord a = card("A");
    AppStore& store = startQuiet({a});
    awaitTask(store.settleCredentials());
    // The root tier names a model whose provider has no key here.
    const QString rootModel = QStringLiteral("anthropic/claude-haiku-4-5-20251001");
    store.setDefaultModel(*ModelID::fromQualified(rootModel));
    store.activateRunner(a.id);
    // The card's runner is activated first, because the badge is handed whatever agentRunner()
    // returns at that moment.
    auto* badge = own(new ModelSelectorBadge(store));
    badge->setRunner(store.agentRunner());

    auto* tab = own(new ModelSettingsTab(store));
    ASSERT_TRUE(showAndExpose(tab));
    QComboBox* picker = tab->picker();
    QStringList items;
    // The section title is an item like the others: index 0 is "OpenAI", 1 to 3 are its models,
    // and 4 is the root model that fits no section.
    for (int i = 0; i < picker->count(); ++i) items << picker->itemText(i);
    // Without an Anthropic key it is offered after the sections, as itself.
    EXPECT_EQ(items, (QStringList{"OpenAI", "GPT-5", "GPT-4o", "GPT-4o mini", rootModel}));
    EXPECT_EQ(picker->currentText(), rootModel);
    // The group title cannot be picked.
    auto* model = qobject_cast<QStandardItemModel*>(picker->model());
    ASSERT_NE(model, nullptr);
    EXPECT_FALSE(model->item(0)->isEnabled());

    const QString before = badge->shortName();
    const int revision = store.modelRevision();
    // Looked up by item data, which holds the qualified name, and not by the visible text "GPT-5".
    const int gpt5 = picker->findData(QStringLiteral("openai/gpt-5"));
    picker->setCurrentIndex(gpt5);
    // QComboBox emits activated() for a user's choice but not for setCurrentIndex(), so the test
    // emits it by hand. The index is set first so that a handler reading the current item already
    // sees the new one.
    Q_EMIT picker->activated(gpt5);
    EXPECT_EQ(store.resolveModel(std::nullopt, std::nullopt).qualified(), QStringLiteral("openai/gpt-5"));
    EXPECT_GT(store.modelRevision(), revision);
    // Resolving for the card gives the new model as well, so the pick reaches a card that already
    // exists.
    EXPECT_EQ(store.resolveModel(a.id, std::nullopt).qualified(), QStringLiteral("openai/gpt-5"));
    // The badge may refresh later than the store, so its text is awaited, while the store's own
    // answers above are checked at once.
    EXPECT_TRUE(waitUntil([&] { return badge->shortName() != before; })) << before.toStdString();
    EXPECT_EQ(picker->currentData().toString(), QStringLiteral("openai/gpt-5"));

    // A custom endpoint configured elsewhere shows once the keys are loaded again.
    QSettings().setValue(QStringLiteral("custom_endpoint_model"), QStringLiteral("qwen2.5:14b"));
    creds_.customBaseURL = QStringLiteral("http://192.168.1.50:11434/v1");
    awaitTask(store.loadCredsInBackground());
    // The label joins the model name from the setting with the host of the base URL; the scheme,
    // port 11434 and the path /v1 are left out. Its position is not fixed here, just that it is
    // found.
    EXPECT_GE(picker->findText(QStringLiteral("Custom \u2014 qwen2.5:14b @ 192.168.1.50")), 0);
    // A root model that the table lacks is offered as itself.
    store.setDefaultModel(*ModelID::fromQualified(QStringLiteral("openrouter/openai/gpt-4o-mini")));
    // Read with no wait in between, so the picker has to rebuild its list and selection within the
    // setDefaultModel() call.
    EXPECT_EQ(picker->itemText(picker->count() - 1), QStringLiteral("openrouter/openai/gpt-4o-mini"));
    EXPECT_EQ(picker->currentIndex(), picker->count() - 1);
}

// ---- Transcription ----

TEST_F(SettingsWindow, TranscriptionChoiceIsWrittenOnlyWhenPicked) {
    // The search for Whisper models is pointed at an empty folder before the tab is built, so
    // models installed on the machine cannot change the outcome.
    QTemporaryDir models;
    const test::ScopedEnv modelsDir("QN_MODELS_DIR", QFile::encodeName(models.path()));
    AppStore& store = startQuiet({card("A")});
    auto* tab = own(new TranscriptionSettingsTab(store));
    // Attached before the tab is shown, since showing it starts the search and an early result
    // would otherwise be missed.
    QSignalSpy searched(tab, &TranscriptionSettingsTab::whisperStatusShown);
    ASSERT_TRUE(showAndExpose(tab));
    auto* system = childNamed<QRadioButton>(tab, QStringLiteral("backend-apple"));
    EXPECT_TRUE(system->isChecked());
    EXPECT_EQ(system->text(), QStringLiteral("System speech (on-device)"));
    // The system choice appears checked although the key is absent: showing the default must not
    // write it.
    EXPECT_FALSE(QSettings().contains(QStringLiteral("transcription_backend")));
    // isVisible() is true just when the ancestors are shown too, so these checks depend on the tab
    // having been exposed above.
    EXPECT_FALSE(childNamed<QWidget>(tab, QStringLiteral("deepgramSection"))->isVisible());
    // Before anything is transcribed: no Whisper model, said with where one goes, and the
    // engine a Transcribe runs (the recogniser when it serves the locale, never silently
    // another).
    ASSERT_TRUE(waitUntil([&] { return !searched.isEmpty(); }));
    searched.clear();
    EXPECT_TRUE(childNamed<QWidget>(tab, QStringLiteral("whisperSection"))->isVisible());
    EXPECT_TRUE(childNamed<QLabel>(tab, QStringLiteral("whisperDetail"))->text().contains(models.path()));
    // The expected line depends on the machine's locale, so the test asks the recogniser the same
    // question. With no Whisper model in the folder, one of these two texts has to appear.
    EXPECT_EQ(childNamed<SymbolLabel>(tab, QStringLiteral("engineLine"))->text(),
              SpeechTranscriber::isAvailable(QLocale::system())
                  ? QStringLiteral("Transcribe runs the system speech recogniser (English, on-device).")
                  : QStringLiteral("Nothing can transcribe on this computer: no Whisper model is installed, and the "
                                   "system speech recogniser serves English only."));

    toggle(childNamed<QRadioButton>(tab, QStringLiteral("backend-deepgram")));
    // Read straight after the click: the choice is stored at once, with no separate save step.
    EXPECT_EQ(QSettings().value(QStringLiteral("transcription_backend")).toString(), QStringLiteral("deepgram"));
    EXPECT_TRUE(childNamed<QWidget>(tab, QStringLiteral("deepgramSection"))->isVisible());
    auto* status = childNamed<SymbolLabel>(tab, QStringLiteral("deepgramStatus"));
    EXPECT_EQ(status->text(), QStringLiteral("Deepgram API key not set"));
    // A key of spaces saved elsewhere counts once the store has loaded it.
    creds_.deepgramAPIKey = QStringLiteral("   ");
    awaitTask(store.loadCredsInBackground());
    // The label fetched earlier is read again, so the tab has to update it in place when the load
    // ends.
    EXPECT_EQ(status->text(), QStringLiteral("Deepgram API key configured"));

    toggle(childNamed<QRadioButton>(tab, QStringLiteral("backend-whisper")));
    EXPECT_FALSE(childNamed<QWidget>(tab, QStringLiteral("deepgramSection"))->isVisible());
    EXPECT_TRUE(childNamed<QWidget>(tab, QStringLiteral("whisperSection"))->isVisible());
    EXPECT_EQ(childNamed<SymbolLabel>(tab, QStringLiteral("whisperStatus"))->text(),
              QStringLiteral("No Whisper model found"));
    EXPECT_TRUE(childNamed<QLabel>(tab, QStringLiteral("whisperDetail"))->text().contains(models.path()));

    // A model put where it is searched for is found at the next showing.
    QDir(models.path()).mkpath(QStringLiteral("openai_whisper-small"));
    tab->hide();
    // Emptied between hiding and showing, so the wait below cannot be met by a result that was
    // already recorded.
    searched.clear();
    tab->show();
    ASSERT_TRUE(waitUntil([&] { return !searched.isEmpty(); }));
    EXPECT_TRUE(childNamed<QLabel>(tab, QStringLiteral("whisperDetail"))->text().contains(QStringLiteral("openai_whisper-small")));
    // An empty folder with a model's name is enough to change the status. The new wording is left
    // open; it just must no longer say that nothing was found.
    EXPECT_NE(childNamed<SymbolLabel>(tab, QStringLiteral("whisperStatus"))->text(), QStringLiteral("No Whisper model found"));

    // A stored value other than the three selects nothing and shows no section.
    QSettings().setValue(QStringLiteral("transcription_backend"), QStringLiteral("Whisper"));
    tab->hide();
    // Showing the tab again makes it read the setting anew, and the buttons are checked without
    // waiting, so this happens during show().
    tab->show();
    for (const char* v : {"apple", "whisper", "deepgram"}) {
        EXPECT_FALSE(childNamed<QRadioButton>(tab, QStringLiteral("backend-") + QLatin1String(v))->isChecked()) << v;
    }
    EXPECT_FALSE(childNamed<QWidget>(tab, QStringLiteral("whisperSection"))->isVisible());
}

// ---- Storage and privacy ----

TEST_F(SettingsWindow, StorageShowsAndOpensTheDataDirectory) {
    AppStore& store = startQuiet({card("A")});
    // Starts from true, so that the reset further down has something to change.
    store.setHasCompletedOnboarding(true);
    // The program's own opener, with the desktop's "file" handler standing in.
    services_.openURL = SettingsServices::standard().openURL;
    FileURLRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
    auto* tab = own(new StorageSettingsTab(services_));
    // Made narrower than the path needs before it is shown, which forces the label to shorten its
    // text.
    tab->resize(260, 200);
    QSignalSpy shown(tab, &StorageSettingsTab::pathShown);
    ASSERT_TRUE(showAndExpose(tab));
    ASSERT_TRUE(waitUntil([&] { return !shown.isEmpty(); }));
    MiddleElidedLabel* path = tab->pathLabel();
    // The label keeps the whole path in fullText() and what it displays in shownText(); 0x2026 is
    // the ellipsis put in the middle.
    EXPECT_EQ(path->fullText(), dataDir_);
    // Too long for its place: shortened in the middle, both ends kept.
    EXPECT_NE(path->shownText(), dataDir_);
    EXPECT_TRUE(path->shownText().contains(QChar(0x2026)));
    EXPECT_TRUE(path->shownText().endsWith(QStringLiteral("data")));

    QSignalSpy opened(tab, &StorageSettingsTab::folderOpened);
    QTest::mouseClick(childNamed<QPushButton>(tab, QStringLiteral("showInFileManager")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }));
    // The handler is registered for the whole process, so it is removed before the recorder, a
    // local object, goes out of scope.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    EXPECT_EQ(recorder.urls, QList<QUrl>{QUrl::fromLocalFile(dataDir_)});

    // "Reset Onboarding" only writes the flag: this run keeps its state, the next start
    // shows the onboarding.
    QTest::mouseClick(childNamed<QPushButton>(tab, QStringLiteral("resetOnboarding")), Qt::LeftButton);
    // Compared as a QVariant and not through toBool(): a missing key would also convert to false,
    // while this passes just when false was really written.
    EXPECT_EQ(QSettings().value(QStringLiteral("onboarding_complete")), QVariant(false));
    EXPECT_TRUE(store.hasCompletedOnboarding());
    widgets_.clear();
    // Starting again stands for the next launch. The new store reads the flag from the settings
    // and reports false, although the running one still said true above.
    EXPECT_FALSE(start().hasCompletedOnboarding());
}

TEST_F(SettingsWindow, PrivacySwitchWritesAtOnceAndListsWhatIsMasked) {
    // The tab takes neither a store nor services; it works through the stored setting alone.
    auto* tab = own(new PrivacySettingsTab);
    ASSERT_TRUE(showAndExpose(tab));
    auto* box = childNamed<QCheckBox>(tab, QStringLiteral("sanitizeToggle"));
    EXPECT_FALSE(box->isChecked());
    // Redaction applies whatever provider the card's model uses: the tab names them all.
    EXPECT_EQ(box->text(), "Redact sensitive data before sending to the model provider");
    EXPECT_EQ(PrivacySettingsTab::providersLine(), "Applies to every model provider: Claude, GPT, Grok, Gemini, Ollama, "
                                                   "Qwen, OpenRouter, LiteLLM and your custom endpoint.");
    bool named = false;
    // endsWith() allows other text in front of the provider line in the same label.
    for (const QLabel* label : tab->findChildren<QLabel*>()) named = named || label->text().endsWith(PrivacySettingsTab::providersLine());
    EXPECT_TRUE(named);
    EXPECT_FALSE(childNamed<QWidget>(tab, QStringLiteral("redactedSection"))->isVisible());
    toggle(box);
    EXPECT_EQ(QSettings().value(QStringLiteral("sanitize_before_send")), QVariant(true));
    auto* section = childNamed<QWidget>(tab, QStringLiteral("redactedSection"));
    EXPECT_TRUE(section->isVisible());
    QStringList rows;
    for (SymbolLabel* row : section->findChildren<SymbolLabel*>()) rows << row->text();
    // findChildren() returns direct children in the order they were added, so this comparison
    // fixes the order of the rows as well as their text.
    EXPECT_EQ(rows, (QStringList{"Email addresses \u2192 [EMAIL]", "Phone numbers \u2192 [PHONE]", "SSNs \u2192 [SSN]",
                                 "Credit card numbers \u2192 [CARD]",
                                 "API keys (Anthropic, xAI, Google) \u2192 [KEY]"}));
    toggle(box);
    EXPECT_EQ(QSettings().value(QStringLiteral("sanitize_before_send")), QVariant(false));
    // The section pointer from before is still valid: switching off hides the section instead of
    // deleting it.
    EXPECT_FALSE(section->isVisible());
}

}  // namespace
}  // namespace qn::test

#include "SettingsViewTest.moc"
