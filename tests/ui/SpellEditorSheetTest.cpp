#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QTest>
#include <QTextDocument>
#include <functional>

#include "app/RunnerReplay.h"
#include "app/runner/AgentRunner.h"
#include "spells/Spell.h"
#include "spells/SpellTierStore.h"
#include "support/Restore.h"
#include "ui/UiFixture.h"
#include "ui/ViewSlots.h"
#include "ui/dialog/DialogPaneView.h"
#include "ui/dialog/ModelSelectorBadge.h"
#include "ui/sidebar/SidebarModel.h"
#include "ui/sidebar/SidebarView.h"
#include "ui/spells/SpellEditorSheet.h"
#include "ui/spells/SpellTierText.h"

namespace qn::test {
namespace {

QByteArray readBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// ---- the text rules, without widgets ----

TEST(SpellTierTextTest, EditorTextRoundTripsEveryFileByteForByte) {
    const QList<QByteArray> files = {
        "name = \"a\"\nmodel = \"m\"\n",
        "name = \"a\"\r\nsystem_prompt = \"\"\"\r\nline\r\n\"\"\"\r\n",  // CRLF stays CRLF
        "name = \"no final break\"",
        "# tabs\tand\u00a0no-break spaces\nx = \"\u00a0\"\n",
        "emoji = \"🧙‍♂️\"\n\n\n",
        "",
    };
    for (const QByteArray& bytes : files) {
        const QString text = QString::fromUtf8(bytes);
        QTextDocument doc;
        doc.setPlainText(text);
        EXPECT_EQ(ui::fileTextFromEditor(doc.toRawText(), text.contains("\r\n")).toUtf8(), bytes) << bytes.constData();
    }
}

class TierTextLoadTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString tierPath(const SpellTier& tier) const { return tiers_.filePath(tier); }
    QTemporaryDir dir_;
    SpellTierStore tiers_{dir_.path()};
};

TEST_F(TierTextLoadTest, AMissingFileGivesTheSeedAndAFileThatCannotBeShownGivesAnError) {
    const SpellTier card = SpellTier::card("C1");
    const QString seed = tiers_.seedTOML(card, Spell::defaultModel);

    ui::TierTextLoad missing = ui::loadTierText(tiers_, card);
    EXPECT_EQ(missing.text, seed);
    EXPECT_TRUE(missing.seeded);
    EXPECT_FALSE(missing.error);
    EXPECT_EQ(missing.path, tierPath(card));
    EXPECT_FALSE(QFileInfo::exists(tierPath(card))) << "nothing is written";

    writeBytes(tierPath(card), "name = \"x\"\r\n");
    ui::TierTextLoad crlf = ui::loadTierText(tiers_, card);
    EXPECT_EQ(crlf.text, "name = \"x\"\r\n");
    EXPECT_TRUE(crlf.crlf);
    EXPECT_FALSE(crlf.error);

    struct Case {
        const char* what;
        std::function<void(const QString& path)> make;
        const char* reason;
    };
    const QList<Case> cases = {
        {"not UTF-8", [](const QString& p) { writeBytes(p, "name = \"\xff\xfe\"\n"); }, "it is not UTF-8 text"},
        {"a folder", [](const QString& p) { QDir().mkpath(p); }, "it is a folder"},
        {"a symbolic link",
         [this](const QString& p) {
             writeBytes(dir_.filePath("target.toml"), "name = \"elsewhere\"\n");
             QFile::link(dir_.filePath("target.toml"), p);
         },
         "it is a symbolic link"},
        {"a dangling link", [this](const QString& p) { QFile::link(dir_.filePath("gone.toml"), p); },
         "it is a symbolic link"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const SpellTier tier = SpellTier::folder(QStringLiteral("F%1").arg(++n));
        c.make(tierPath(tier));
        const ui::TierTextLoad load = ui::loadTierText(tiers_, tier);
        EXPECT_EQ(load.text, tiers_.seedTOML(tier, Spell::defaultModel)) << c.what;
        ASSERT_TRUE(load.error) << c.what;
        EXPECT_EQ(*load.error, QStringLiteral("could not read %1: %2").arg(tierPath(tier), c.reason)) << c.what;
    }

    if (geteuid() != 0) {  // root reads anything
        const SpellTier locked = SpellTier::folder("locked");
        writeBytes(tierPath(locked), "name = \"x\"\n");
        QFile::setPermissions(tierPath(locked), QFileDevice::WriteOwner);
        const ui::TierTextLoad load = ui::loadTierText(tiers_, locked);
        ASSERT_TRUE(load.error);
        EXPECT_TRUE(load.error->startsWith("could not read " + tierPath(locked) + ": "));
    }

    const ui::TierTextLoad refused = ui::loadTierText(tiers_, SpellTier::card("../x"));
    ASSERT_TRUE(refused.error);
    EXPECT_TRUE(refused.error->contains("cannot name a file")) << refused.error->toStdString();
    EXPECT_TRUE(refused.path.isEmpty());
}

// ---- the sheet ----

class SpellEditorSheetTest : public UiFixture {
protected:
    ui::SpellEditorSheet* openSheet(AppStore& store, const SpellTier& tier, const QString& label = "Card: Trip") {
        auto* sheet = own(new ui::SpellEditorSheet(store, tier, label));
        EXPECT_TRUE(settles(sheet, [&] { showAndExpose(sheet); }));
        return sheet;
    }
    // Runs `start` and waits for the reload or save it begins to report. `reported` gets the
    // status line as it stood at that moment: a short clear timer may empty it right after,
    // so a busy machine must not be asked to poll it in time.
    static bool settles(ui::SpellEditorSheet* sheet, const std::function<void()>& start, QString* reported = nullptr) {
        int finished = 0;
        QString status;
        const auto watch = QObject::connect(sheet, &ui::SpellEditorSheet::operationFinished, sheet, [&] {
            ++finished;
            status = sheet->statusMessage();
        });
        start();
        const bool done = waitUntil([&] { return finished > 0 && !sheet->isBusy(); }, 10000);
        QObject::disconnect(watch);
        if (reported) *reported = status;
        return done;
    }
    static bool clickAndSettle(ui::SpellEditorSheet* sheet, const char* button, QString* reported = nullptr) {
        return settles(
            sheet, [&] { QTest::mouseClick(childNamed<QPushButton>(sheet, button), Qt::LeftButton); }, reported);
    }
    static void setText(ui::SpellEditorSheet* sheet, const QString& text) { sheet->editor()->setPlainText(text); }
};

TEST_F(SpellEditorSheetTest, ACardWithoutTierFileShowsTheSeedAndSavingItWritesExactlyThat) {
    AppStore& store = startQuiet({card("Trip")});
    const SpellTier tier = SpellTier::card("C-1");
    const QString path = store.spellTierStore().filePath(tier);
    ui::SpellEditorSheet* sheet = openSheet(store, tier);

    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_GE(sheet->minimumWidth(), 520);
    EXPECT_GE(sheet->minimumHeight(), 480);
    EXPECT_GE(sheet->editor()->minimumHeight(), 300);
    EXPECT_TRUE(showsLabel(sheet, "Spell Editor — Card: Trip"));
    EXPECT_EQ(childNamed<QLabel>(sheet, "tierPath")->toolTip(), path) << "the full path, also before the file exists";
    const QString seed = store.spellTierStore().seedTOML(tier, Spell::defaultModel);
    EXPECT_EQ(sheet->editor()->toPlainText(), seed);
    EXPECT_TRUE(sheet->editor()->toPlainText().startsWith("name = \"card-C-1\""));
    EXPECT_EQ(sheet->statusMessage(), "Reloaded");
    EXPECT_FALSE(sheet->statusIsError());
    EXPECT_FALSE(QFileInfo::exists(path)) << "opening never creates the file";

    ASSERT_TRUE(clickAndSettle(sheet, "saveButton"));
    EXPECT_EQ(sheet->statusMessage(), "Saved");
    EXPECT_EQ(readBytes(path), seed.toUtf8()) << "no final line break added";
}

TEST_F(SpellEditorSheetTest, SavingAnOpenedFileUnchangedWritesTheSameBytes) {
    AppStore& store = startQuiet({card("Trip")});
    const QList<QByteArray> files = {
        "name = \"crlf\"\r\nsystem_prompt = \"\"\"\r\nBe brief.\r\n\"\"\"\r\n",
        "name = \"nbsp\u00a0\"\n# tab\there\nmodel = \"m\"",
        "",  // an empty file is valid TOML
    };
    int n = 0;
    for (const QByteArray& bytes : files) {
        const SpellTier tier = SpellTier::folder(QStringLiteral("F%1").arg(++n));
        const QString path = store.spellTierStore().filePath(tier);
        writeBytes(path, bytes);
        ui::SpellEditorSheet* sheet = openSheet(store, tier);
        ASSERT_TRUE(clickAndSettle(sheet, "saveButton"));
        EXPECT_EQ(sheet->statusMessage(), "Saved");
        EXPECT_EQ(readBytes(path), bytes);
    }
}

TEST_F(SpellEditorSheetTest, InvalidTomlShowsTheParserErrorAndKeepsFileAndText) {
    ui::timings().statusClearMs = 30;
    AppStore& store = startQuiet({card("Trip")});
    const SpellTier tier = SpellTier::root();
    const QString path = store.spellTierStore().filePath(tier);
    writeBytes(path, "name = \"root\"\n");
    ui::SpellEditorSheet* sheet = openSheet(store, tier, "Root");

    for (const QString& bad : {QStringLiteral("name = "), QStringLiteral("a = 1\na = 2\n")}) {
        setText(sheet, bad);
        ASSERT_TRUE(clickAndSettle(sheet, "saveButton"));
        EXPECT_TRUE(sheet->statusIsError()) << bad.toStdString();
        EXPECT_TRUE(sheet->statusMessage().startsWith("Error: ")) << sheet->statusMessage().toStdString();
        EXPECT_GT(sheet->statusMessage().size(), 8);
        EXPECT_EQ(sheet->editor()->toPlainText(), bad);
        EXPECT_EQ(readBytes(path), "name = \"root\"\n");
    }
    QTest::qWait(120);  // well past the status timers
    EXPECT_TRUE(sheet->statusMessage().startsWith("Error: ")) << "an error is never cleared by a timer";

    // An empty editor is valid TOML: it empties the file.
    setText(sheet, QString());
    QString reported;
    ASSERT_TRUE(clickAndSettle(sheet, "saveButton", &reported));
    EXPECT_EQ(reported, "Saved");
    EXPECT_EQ(QFileInfo(path).size(), 0);
    EXPECT_TRUE(waitUntil([&] { return sheet->statusMessage().isEmpty(); }, 2000)) << "a success is cleared";
}

TEST_F(SpellEditorSheetTest, StatusTimersAreNeverCancelledAndDieWithTheSheet) {
    ui::timings().statusClearMs = 150;
    AppStore& store = startQuiet({card("Trip")});
    ui::SpellEditorSheet* sheet = openSheet(store, SpellTier::root(), "Root");
    // "Reloaded"'s timer is running; a Save now shows "Saved", which that first timer
    // clears before the Save's own would.
    QString reported;
    ASSERT_TRUE(clickAndSettle(sheet, "saveButton", &reported));
    EXPECT_EQ(reported, "Saved");
    // A success followed by an error: the error stays.
    setText(sheet, "broken =");
    ASSERT_TRUE(clickAndSettle(sheet, "saveButton"));
    QTest::qWait(400);
    EXPECT_TRUE(sheet->statusIsError());

    // A sheet closed with timers pending: they go with it.
    auto* doomed = new ui::SpellEditorSheet(store, SpellTier::root(), "Root");
    doomed->setAttribute(Qt::WA_DeleteOnClose);
    ASSERT_TRUE(settles(doomed, [&] { showAndExpose(doomed); }));
    QPointer<ui::SpellEditorSheet> watch(doomed);
    QTest::keyClick(doomed, Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return watch.isNull(); }, 2000)) << "Escape closes the sheet";
    QTest::qWait(300);
}

TEST_F(SpellEditorSheetTest, AFileThatCannotBeReadShowsARedErrorAboveTheSeed) {
    AppStore& store = startQuiet({card("Trip")});
    const SpellTier tier = SpellTier::folder("F1");
    const QString path = store.spellTierStore().filePath(tier);
    writeBytes(path, "name = \"\xc3\x28\"\n");  // not UTF-8
    ui::SpellEditorSheet* sheet = openSheet(store, tier, "Folder: Projects");
    EXPECT_TRUE(sheet->statusIsError());
    EXPECT_EQ(sheet->statusMessage(), "Error: could not read " + path + ": it is not UTF-8 text");
    EXPECT_EQ(sheet->editor()->toPlainText(), store.spellTierStore().seedTOML(tier, Spell::defaultModel));
    EXPECT_EQ(readBytes(path), "name = \"\xc3\x28\"\n") << "untouched until the user saves";
    ASSERT_TRUE(clickAndSettle(sheet, "saveButton"));
    EXPECT_EQ(readBytes(path), store.spellTierStore().seedTOML(tier, Spell::defaultModel).toUtf8());

    // Reload discards edits.
    setText(sheet, "edited = true\n");
    ASSERT_TRUE(clickAndSettle(sheet, "reloadButton"));
    EXPECT_EQ(sheet->statusMessage(), "Reloaded");
    EXPECT_EQ(sheet->editor()->toPlainText(), store.spellTierStore().seedTOML(tier, Spell::defaultModel));

    // A tier id the store refuses: the error shows, and a save is refused too.
    ui::SpellEditorSheet* refused = openSheet(store, SpellTier::card("../x"));
    EXPECT_TRUE(refused->statusIsError());
    EXPECT_TRUE(refused->statusMessage().contains("cannot name a file"));
    ASSERT_TRUE(clickAndSettle(refused, "saveButton"));
    EXPECT_TRUE(refused->statusIsError());
    EXPECT_FALSE(QFileInfo::exists(store.spellTierStore().dir() + "/../x.toml"));
}

TEST_F(SpellEditorSheetTest, AMegabyteTierIsSavedWhole) {
    AppStore& store = startQuiet({card("Trip")});
    const SpellTier tier = SpellTier::folder("big");
    QByteArray big = "name = \"big\"\nsystem_prompt = \"\"\"\n";
    while (big.size() < 1024 * 1024) big += "A line of the long prompt, repeated to fill a megabyte.\n";
    big += "\"\"\"\n";
    const QString path = store.spellTierStore().filePath(tier);
    writeBytes(path, big);
    ui::SpellEditorSheet* sheet = openSheet(store, tier);
    ASSERT_TRUE(clickAndSettle(sheet, "saveButton"));
    EXPECT_EQ(sheet->statusMessage(), "Saved");
    EXPECT_EQ(readBytes(path), big);
}

// With only a custom endpoint set up, a card locked to its model has its tier saved from
// the sheet with the seed's model (Claude Haiku): the dialog pane's badge and the
// sidebar's lock show the model the next prompt goes to as soon as the save is reported.
TEST_F(SpellEditorSheetTest, ASavedTierIsShownAtOnceByTheBadgeAndTheSidebarsLock) {
    creds_ = Creds{};
    creds_.customBaseURL = QStringLiteral("http://127.0.0.1:9/v1");
    QSettings().setValue("custom_endpoint_model", "bars-model");
    const CardRecord trip = card("Trip");
    AppStore& store = startQuiet({trip});
    awaitTask(store.loadCredsInBackground());
    const SpellTier tier = SpellTier::card(trip.id);
    store.spellTierStore().writeModel(tier, "custom/bars-model");
    store.activateRunner(trip.id);
    auto* pane = own(new ui::DialogPaneView(store));
    pane->resize(700, 360);
    showAndExpose(pane);
    auto* sidebar = own(new ui::SidebarView(store));
    sidebar->resize(360, 640);
    showAndExpose(sidebar);
    auto* badge = pane->findChild<ui::ModelSelectorBadge*>();
    ASSERT_TRUE(badge);
    const auto lockShown = [&] {
        return sidebar->model()
            ->indexOfCard(trip.id)
            .data(ui::sidebar::SidebarModel::LockShortNameRole)
            .toString();
    };
    ASSERT_EQ(badge->shortName(), "Custom");
    ASSERT_TRUE(waitUntil([&] { return lockShown() == "Custom"; }));

    ui::SpellEditorSheet* sheet = openSheet(store, tier);
    setText(sheet, store.spellTierStore().seedTOML(tier, Spell::defaultModel) + "# planned trips\n");
    QString reported;
    ASSERT_TRUE(clickAndSettle(sheet, "saveButton", &reported));
    ASSERT_EQ(reported, "Saved");
    EXPECT_EQ(store.agentRunner()->effectiveModelID().qualified(), "anthropic/claude-haiku-4-5-20251001");
    EXPECT_EQ(badge->shortName(), "Claude");
    EXPECT_TRUE(waitUntil([&] { return lockShown() == "Claude"; })) << lockShown().toStdString();
}

// The breadcrumb opens the program's sheet; what it saves is the next prompt's context.
TEST_F(SpellEditorSheetTest, TheBreadcrumbOpensTheSheetAndASavedTierShapesTheNextRequest) {
    ReplayServer server;
    const test::ScopedEnv anthropic("ANTHROPIC_BASE_URL", server.baseUrl().toString().toUtf8());
    creds_.anthropicAPIKey = QStringLiteral("sk-ant-TESTKEY-0123456789abcdef");
    // The program's slots install the tier editor; put back the one before afterwards.
    const test::Restore factory(ui::DialogPaneView::tierEditorFactory());
    (void)ui::ViewSlots::standard();
    const CardRecord trip = card("Trip");
    AppStore& store = startQuiet({trip});
    awaitTask(store.loadCredsInBackground());
    store.activateRunner(trip.id);
    auto* pane = own(new ui::DialogPaneView(store));
    pane->resize(700, 360);
    showAndExpose(pane);

    const QList<QAbstractButton*> buttons = pane->findChildren<QAbstractButton*>("tierButton");
    ASSERT_FALSE(buttons.isEmpty());
    QAbstractButton* cardButton = buttons.last();
    EXPECT_EQ(cardButton->accessibleName(), "trip");
    QTest::mouseClick(cardButton, Qt::LeftButton);
    ui::SpellEditorSheet* sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (sheet = pane->findChild<ui::SpellEditorSheet*>()) && sheet->isVisible(); }));
    ASSERT_TRUE(waitUntil([&] { return sheet->statusMessage() == "Reloaded"; }));
    EXPECT_EQ(sheet->windowTitle(), "Spell Editor — Card: Trip");
    EXPECT_EQ(sheet->tier(), SpellTier::card(trip.id));
    ASSERT_TRUE(pane->editingTier());

    sheet->editor()->setPlainText("name = \"trip\"\nsystem_prompt = \"Answer as a travel agent.\"\n");
    // Ctrl+S is a shortcut of the sheet's window. Whether the offscreen platform has made
    // that window active by now is its own affair, so the shortcut itself is fired.
    QShortcut* saveKey = nullptr;
    for (QShortcut* s : sheet->findChildren<QShortcut*>())
        if (s->key() == QKeySequence(QKeySequence::Save)) saveKey = s;
    ASSERT_NE(saveKey, nullptr);
    EXPECT_EQ(saveKey->context(), Qt::WindowShortcut);
    Q_EMIT saveKey->activated();
    ASSERT_TRUE(waitUntil([&] { return sheet->statusMessage() == "Saved"; }));
    QPointer<ui::SpellEditorSheet> watch(sheet);
    QTest::mouseClick(childNamed<QPushButton>(sheet, "doneButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return watch.isNull(); }));
    EXPECT_FALSE(pane->editingTier());

    server.enqueue(ReplayResponse::eventStream(anthropicReply("Sure.")));
    AgentRunner* runner = store.agentRunner();
    runner->send(QStringLiteral("plan it"));
    ASSERT_TRUE(server.waitForRequests(1));
    ASSERT_TRUE(waitUntil([&] { return !runner->isStreaming(); }));
    EXPECT_TRUE(QString::fromUtf8(server.requests().at(0).body).contains("Answer as a travel agent."));
}

}  // namespace
}  // namespace qn::test
