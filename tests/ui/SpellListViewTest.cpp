#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QToolButton>

#include "agent/providers/AllowedModels.h"
#include "app/RunnerReplay.h"
#include "app/runner/AgentRunner.h"
#include "app/store/SpellStore.h"
#include "spells/SpellLoader.h"
#include "ui/ContentView.h"
#include "ui/Popover.h"
#include "ui/UiFixture.h"
#include "ui/spells/SpellEditorView.h"
#include "ui/spells/SpellFormRules.h"
#include "ui/spells/SpellListView.h"
#include "support/Restore.h"

namespace qn::test {
namespace {

// ---- the form's rules, without widgets ----

TEST(SpellFormRulesTest, ModelsAreQualifiedAndTheCurrentOneIsAlwaysAChoice) {
    const struct {
        const char* stored;
        const char* form;
    } qualify[] = {{"claude-haiku-4-5-20251001", "anthropic/claude-haiku-4-5-20251001"},
                   {"openai/gpt-4o", "openai/gpt-4o"},
                   {"", "anthropic/"},
                   {"openrouter/openai/gpt-4o-mini", "openrouter/openai/gpt-4o-mini"}};
    for (const auto& q : qualify) EXPECT_EQ(ui::formModel(q.stored), q.form) << q.stored;

    const QList<ui::ProviderModelOption> table = ui::buildAvailableModels(std::nullopt);
    ASSERT_EQ(table.size(), 10);
    EXPECT_EQ(table.at(2), (ui::ProviderModelOption{"Claude — Haiku 4.5", "anthropic/claude-haiku-4-5-20251001"}));
    EXPECT_EQ(table.last(), (ui::ProviderModelOption{"OpenRouter — Auto", "openrouter/openrouter/auto"}));
    EXPECT_EQ(ui::buildAvailableModels(QString()).size(), 10) << "an empty custom model adds no row";
    EXPECT_EQ(ui::buildAvailableModels(QStringLiteral(" llama ")).last(),
              (ui::ProviderModelOption{"Custom —  llama ", "custom/ llama "}))
        << "used untrimmed";

    const auto all = [](const QString&) { return true; };
    const auto onlyUnknown = [](const QString& id) { return id == "acme/unknown"; };
    const auto onlyGpt5 = [](const QString& id) { return id == "openai/gpt-5"; };
    // In the table: no extra row.
    EXPECT_EQ(ui::modelChoices(table, "openai/gpt-4o", all), table);
    // Not in the table: one extra row labelled with the raw id, at the end.
    QList<ui::ProviderModelOption> extra = ui::modelChoices(table, "anthropic/", all);
    EXPECT_EQ(extra.size(), 11);
    EXPECT_EQ(extra.last(), (ui::ProviderModelOption{"anthropic/", "anthropic/"}));
    // "allowed_models" holding only unknown ids: just the current model.
    EXPECT_EQ(ui::modelChoices(table, "openai/gpt-4o", onlyUnknown),
              (QList<ui::ProviderModelOption>{{"openai/gpt-4o", "openai/gpt-4o"}}));
    // Not allowed but current: still shown, after the allowed ones.
    EXPECT_EQ(ui::modelChoices(table, "openai/gpt-4o", onlyGpt5),
              (QList<ui::ProviderModelOption>{{"OpenAI — GPT-5", "openai/gpt-5"}, {"openai/gpt-4o", "openai/gpt-4o"}}));
}

TEST(SpellFormRulesTest, NamesNeedMoreThanSpacesAndTheSavedSpellKeepsWhatWasTyped) {
    const struct {
        QString name;
        bool usable;
    } names[] = {{"", false},           {"   ", false}, {"\t \t", false}, {QString::fromUtf8("\u00a0\u3000"), false},
                 {"  Trip helper ", true}, {"x", true}};
    for (const auto& n : names) EXPECT_EQ(ui::spellNameIsUsable(n.name), n.usable) << n.name.toStdString();

    Spell stored{"s1", "Old", "d", "claude-haiku-4-5-20251001", "p",
                 {"zeta.tool", "card.read", "card.append_text", "card.read"}};
    ui::SpellFormValues v = ui::formValues(stored);
    EXPECT_EQ(v.model, "anthropic/claude-haiku-4-5-20251001");
    v.name = "  Spaced  ";
    v.toolAllowlist.insert("card.list_recent");
    v.toolAllowlist.remove("card.append_text");
    const Spell saved = ui::spellFromForm(v);
    EXPECT_EQ(saved.name, "  Spaced  ");
    EXPECT_EQ(saved.toolAllowlist, QStringList({"card.list_recent", "card.read", "zeta.tool"}))
        << "sorted, once each, unknown stored names kept";
}

// ---- the list and the form ----

class SpellListViewTest : public UiFixture {
protected:
    AppStore& startWithSpells(const QList<Spell>& spells = {}) {
        AppStore& store = startQuiet({card("A")});
        QDir(store.spellStore()->folder()).removeRecursively();
        for (const Spell& s : spells) store.spellStore()->save(s);
        store.spellStore()->reload();
        return store;
    }
    ui::SpellListView* list(AppStore& store) {
        auto* view = own(new ui::SpellListView(store));
        view->resize(340, 420);
        showAndExpose(view);
        return view;
    }
    static QStringList rowNames(ui::SpellListView* view) {
        QCoreApplication::processEvents();
        QStringList out;
        for (QLabel* l : view->findChildren<QLabel*>("spellName"))
            if (l->isVisibleTo(view)) out << l->text();
        return out;
    }
    static ui::SpellEditorView* openNew(ui::SpellListView* view) {
        QTest::mouseClick(childNamed<QToolButton>(view, "newSpellButton"), Qt::LeftButton);
        EXPECT_TRUE(view->form());
        return view->form();
    }
    static QString filePath(AppStore& store, const QString& id) { return store.spellStore()->folder() + "/" + id + ".toml"; }
};

TEST_F(SpellListViewTest, EmptyThenANewSpellSavedUnchangedIsListed) {
    AppStore& store = startWithSpells();
    ui::SpellListView* view = list(store);
    EXPECT_TRUE(showsLabel(view, "No spells yet"));
    EXPECT_TRUE(showsLabel(view, "Spells"));

    ui::SpellEditorView* form = openNew(view);
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->isNew());
    EXPECT_EQ(form->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(showsLabel(form, "New Spell"));
    EXPECT_TRUE(form->idField()->isEnabled());
    EXPECT_TRUE(form->idField()->text().startsWith("spell-"));
    EXPECT_EQ(form->modelPicker()->currentText(), "Claude — Haiku 4.5");
    EXPECT_GE(form->promptEditor()->minimumHeight(), 100);
    EXPECT_LE(form->promptEditor()->maximumHeight(), 200);
    QStringList offered;
    for (QCheckBox* box : form->findChildren<QCheckBox*>()) offered << box->text();
    EXPECT_EQ(offered, QStringList({"card.list_recent", "card.read", "card.append_text"}));
    const QString id = form->idField()->text();

    QPointer<ui::SpellEditorView> watch(form);
    QTest::keyClick(form->nameField(), Qt::Key_Return);  // Return saves
    EXPECT_FALSE(view->form()) << "a successful save closes the form";
    EXPECT_TRUE(!watch || !watch->isVisible());
    EXPECT_EQ(rowNames(view), QStringList({"New Spell"}));
    EXPECT_FALSE(showsLabel(view, "No spells yet"));
    const std::optional<Spell> saved = SpellLoader::load(id, store.spellStore()->folder());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->model, "anthropic/claude-haiku-4-5-20251001");
    EXPECT_EQ(saved->systemPrompt, "You are a helpful assistant.");
    EXPECT_TRUE(saved->toolAllowlist.isEmpty());

    // The next new spell never repeats that id.
    ui::SpellEditorView* second = openNew(view);
    EXPECT_NE(second->idField()->text(), id);
    QTest::keyClick(second, Qt::Key_Escape);
    EXPECT_FALSE(view->form());
    EXPECT_EQ(rowNames(view), QStringList({"New Spell"})) << "cancel writes nothing";
}

TEST_F(SpellListViewTest, EditingKeepsTheIdAndUnknownToolsAndQualifiesTheModel) {
    AppStore& store = startWithSpells({Spell{"b", "Beta", "second", "claude-haiku-4-5-20251001", "Be brief.",
                                             {"zeta.tool", "card.read"}},
                                       Spell{"a", "Alpha", "", "acme/unknown", "", {}}});
    ui::SpellListView* view = list(store);
    EXPECT_EQ(rowNames(view), QStringList({"Alpha", "Beta"}));
    EXPECT_TRUE(showsLabel(view, "second"));

    QTest::mouseClick(childNamed<QToolButton>(view, "edit:b"), Qt::LeftButton);
    ui::SpellEditorView* form = view->form();
    ASSERT_TRUE(form);
    EXPECT_TRUE(showsLabel(form, "Edit Spell"));
    EXPECT_FALSE(form->idField()->isEnabled());
    EXPECT_EQ(form->modelPicker()->currentText(), "Claude — Haiku 4.5");
    EXPECT_TRUE(form->toolBox("card.read")->isChecked());
    form->toolBox("card.append_text")->setChecked(true);
    form->nameField()->setText("   ");
    EXPECT_FALSE(form->saveButton()->isEnabled()) << "a name of spaces cannot be saved";
    form->nameField()->setText("  Beta two ");
    form->descriptionField()->setText("changed");
    QTest::mouseClick(form->saveButton(), Qt::LeftButton);
    EXPECT_FALSE(view->form());
    const std::optional<Spell> saved = SpellLoader::load("b", store.spellStore()->folder());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->name, "  Beta two ");
    EXPECT_EQ(saved->model, "anthropic/claude-haiku-4-5-20251001");
    EXPECT_EQ(saved->toolAllowlist, QStringList({"card.append_text", "card.read", "zeta.tool"}));

    // A model outside the table shows as one extra choice, selected.
    QTest::mouseClick(childNamed<QToolButton>(view, "edit:a"), Qt::LeftButton);
    ASSERT_TRUE(view->form());
    EXPECT_EQ(view->form()->modelPicker()->currentText(), "acme/unknown");
    EXPECT_EQ(view->form()->modelPicker()->count(), 11);
    view->form()->reject();
    EXPECT_FALSE(view->form());

    // "allowed_models" holding only unknown ids: only the current model is offered.
    setAllowedModels({"nobody/nothing"});
    QTest::mouseClick(childNamed<QToolButton>(view, "edit:" + store.spellStore()->spells().first().id), Qt::LeftButton);
    ASSERT_TRUE(view->form());
    EXPECT_EQ(view->form()->modelPicker()->count(), 1);
    view->form()->reject();
}

TEST_F(SpellListViewTest, AFailedSaveKeepsTheFormOpenWithTheErrorAndEverythingTyped) {
    AppStore& store = startWithSpells({Spell{"taken", "Taken", "", "openai/gpt-4o", "Keep me.", {}}});
    const QByteArray takenBefore = [&] {
        QFile f(filePath(store, "taken"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    ui::SpellListView* view = list(store);
    ui::SpellEditorView* form = openNew(view);
    form->nameField()->setText("Mine");
    form->promptEditor()->setPlainText("My prompt");

    const struct {
        QString id;
        const char* expected;
    } refused[] = {
        {"taken", "A spell with the ID \"taken\" already exists."},
        {"", "The spell id is empty."},
        {"../x", "cannot name a file"},
        {"a/b", "cannot name a file"},
        {QString(300, QLatin1Char('x')), ""},  // too long for a file name: the file system's error
    };
    for (const auto& r : refused) {
        form->idField()->setText(r.id);
        QTest::mouseClick(form->saveButton(), Qt::LeftButton);
        ASSERT_EQ(view->form(), form) << r.id.toStdString();
        EXPECT_FALSE(form->errorMessage().isEmpty()) << r.id.toStdString();
        EXPECT_TRUE(form->errorMessage().contains(QString::fromUtf8(r.expected))) << form->errorMessage().toStdString();
        EXPECT_EQ(form->nameField()->text(), "Mine");
        EXPECT_EQ(form->promptEditor()->toPlainText(), "My prompt");
    }
    QFile taken(filePath(store, "taken"));
    ASSERT_TRUE(taken.open(QIODevice::ReadOnly));
    EXPECT_EQ(taken.readAll(), takenBefore) << "the other spell's file is untouched";
    EXPECT_EQ(rowNames(view), QStringList({"Taken"}));

    // An id with a leading space names a file; saving it closes the form.
    form->idField()->setText(" x");
    QTest::mouseClick(form->saveButton(), Qt::LeftButton);
    EXPECT_FALSE(view->form());
    EXPECT_TRUE(QFileInfo::exists(filePath(store, " x")));
    EXPECT_EQ(rowNames(view), QStringList({"Mine", "Taken"}));
}

TEST_F(SpellListViewTest, DeleteRemovesAtOnceAndAGoneFileShowsTheErrorAndKeepsTheRow) {
    AppStore& store = startWithSpells({Spell{"a", "Alpha", "", "openai/gpt-4o", "", {}},
                                       Spell{"b", "Beta", "", "openai/gpt-4o", "", {}}});
    ui::SpellListView* view = list(store);
    QTest::mouseClick(childNamed<QToolButton>(view, "delete:a"), Qt::LeftButton);
    EXPECT_FALSE(QFileInfo::exists(filePath(store, "a")));
    EXPECT_EQ(rowNames(view), QStringList({"Beta"}));
    EXPECT_FALSE(view->errorMessage());

    QFile::remove(filePath(store, "b"));  // another program removes it
    QTest::mouseClick(childNamed<QToolButton>(view, "delete:b"), Qt::LeftButton);
    ASSERT_TRUE(view->errorMessage());
    EXPECT_TRUE(view->errorMessage()->contains("does not exist"));
    EXPECT_TRUE(childNamed<QLabel>(view, "listError")->isVisible());
    EXPECT_EQ(rowNames(view), QStringList({"Beta"}));
}

TEST_F(SpellListViewTest, ThePopoverStaysOpenWhileTheFormIsUp) {
    AppStore& store = startWithSpells();
    ui::ViewSlots slots_ = recordingSlots();
    slots_.spellList = [](AppStore& s, QWidget* parent) { return new ui::SpellListView(s, parent); };
    auto* content = own(new ui::ContentView(store, *updater_, slots_));
    content->resize(900, 600);
    showAndExpose(content);
    content->showSpellList(content);
    auto* popover = content->findChild<ui::Popover*>();
    ASSERT_TRUE(popover);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(popover));
    auto* view = popover->findChild<ui::SpellListView*>();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->size(), QSize(340, 420));

    ui::SpellEditorView* form = openNew(view);
    ASSERT_TRUE(form);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form));
    QTest::mouseClick(form->nameField(), Qt::LeftButton);  // the form takes the focus
    QTest::mouseClick(content, Qt::LeftButton, {}, QPoint(5, 5));  // a click outside
    EXPECT_TRUE(content->isSpellListShown());
    EXPECT_TRUE(popover->isVisible());

    form->reject();
    EXPECT_FALSE(view->form());
    QCoreApplication::processEvents();
    QTest::mouseClick(content, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(waitUntil([&] { return !content->isSpellListShown(); }, 2000)) << "without a form, an outside click closes it";
}

// A named spell's allow-list saved through the form limits the tools the next run offers.
TEST_F(SpellListViewTest, TheSavedAllowListCutsTheOfferedTools) {
    ReplayServer server;
    const test::ScopedEnv anthropic("ANTHROPIC_BASE_URL", server.baseUrl().toString().toUtf8());
    creds_.anthropicAPIKey = QStringLiteral("sk-ant-TESTKEY-0123456789abcdef");
    const CardRecord a = card("A");
    AppStore& store = startQuiet({a});
    QDir(store.spellStore()->folder()).removeRecursively();
    store.spellStore()->reload();
    awaitTask(store.loadCredsInBackground());

    ui::SpellListView* view = list(store);
    ui::SpellEditorView* form = openNew(view);
    for (const QString& tool : ui::knownTools()) form->toolBox(tool)->setChecked(true);
    QTest::mouseClick(form->saveButton(), Qt::LeftButton);
    ASSERT_FALSE(view->form());

    // The named spell's list applies when the notebook has no root tier file (a root
    // tier's own list takes precedence); a runner made after the save reads the spell.
    QFile::remove(store.spellTierStore().filePath(SpellTier::root()));
    store.activateRunner(a.id);
    AgentRunner* runner = store.agentRunner();
    ASSERT_TRUE(runner);
    EXPECT_EQ(runner->rootSpell().toolAllowlist.size(), 3);
    server.enqueue(ReplayResponse::eventStream(anthropicReply("ok")));
    runner->send(QStringLiteral("hi"));
    ASSERT_TRUE(server.waitForRequests(1));
    ASSERT_TRUE(waitUntil([&] { return !runner->isStreaming(); }));
    QStringList offered;
    for (const QJsonValue& t : server.requests().at(0).json().value("tools").toArray())
        offered << t.toObject().value("name").toString().replace("__", ".");
    offered.sort();
    EXPECT_EQ(offered, QStringList({"card.append_text", "card.list_recent", "card.read"}))
        << "every choice is a real tool, and only those are offered";
}

}  // namespace
}  // namespace qn::test
