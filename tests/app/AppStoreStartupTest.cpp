// Start-up of the central state: database, preferences, legacy model, guide content, the
// root spell, the welcome card, and the notifications.

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <thread>

#include "AppStoreFixture.h"
#include "app/store/AppNotifier.h"
#include "app/store/GuideTexts.h"
#include "config/TempAudio.h"
#include "core/ProgramPool.h"
#include "support/AwaitTask.h"
#include "support/Restore.h"
#include "support/StoreDatabase.h"

namespace qn {
namespace {

using test::AppStoreFixture;

const QStringList kGuideFolders = {"content-creator-intro", "vibe-coder-intro",    "investor-intro",
                                   "trip-planner-intro",    "learn-ai-intro",      "user-guide-intro",
                                   "screenshot-journal",    "screenshot-research", "screenshot-projects"};

class AppStoreStartup : public AppStoreFixture {};

TEST_F(AppStoreStartup, AFreshNotebookGetsTheCurrentGuideAndShowsTheWelcomeCard) {
    AppStore& store = start();
    EXPECT_TRUE(QFileInfo::exists(dbPath()));
    EXPECT_EQ(store.sortOrder(), CardSortOrder::titleAsc);
    EXPECT_FALSE(store.hasCompletedOnboarding());

    EXPECT_EQ(store.cards().size(), 38);
    QStringList folderIDs;
    for (const FolderRecord& f : store.folders()) folderIDs.append(f.id);
    EXPECT_EQ(folderIDs.size(), 10);
    EXPECT_TRUE(folderIDs.contains("root"));
    for (const QString& id : kGuideFolders) EXPECT_TRUE(folderIDs.contains(id)) << id.toStdString();

    QStringList userGuide;
    for (const CardRecord& c : test::storeDb(store)->fetchCards("user-guide-intro")) userGuide.append(c.title);
    userGuide.sort();
    EXPECT_EQ(userGuide, (QStringList{"Files & Audio", "How Orvex Razi Works", "Keyboard Shortcuts",
                                      "Test Prompts (0.3.x)", "The AI Dialog", "Welcome to Orvex Razi"}));

    ASSERT_TRUE(store.selection());
    const auto welcome = test::storeDb(store)->fetchCard(store.selection()->id);
    ASSERT_TRUE(welcome);
    EXPECT_EQ(welcome->title, "Welcome to Orvex Razi");
    EXPECT_EQ(store.activeCardIDForMCP(), welcome->id);
    QSettings settings;
    EXPECT_TRUE(settings.value("welcome_card_shown").toBool());
    // What the notebook received is marked in it.
    EXPECT_EQ(test::storeDb(store)->fetchGuideMarks().size(), 17);

    const auto root = store.spellTierStore().readSpell(SpellTier::root());
    ASSERT_TRUE(root);
    EXPECT_EQ(root->systemPrompt, guide::rootSystemPrompt());
    EXPECT_EQ(root->model, "anthropic/claude-haiku-4-5-20251001");

    // A guide card: one text block whose text is also the search text.
    const QList<Block> blocks = qn::blocks(welcome->bodyJSON);
    ASSERT_EQ(blocks.size(), 1);
    EXPECT_EQ(blocks[0].type, BlockType::Text);
    EXPECT_EQ(blocks[0].data.textValue(), welcome->bodyText);
    EXPECT_TRUE(welcome->bodyText.startsWith("# 🚀 Welcome to Orvex Razi\n\nA notebook with an LLM on every page. "
                                             "Pick your AI, pick your card, get to work."));
}

TEST_F(AppStoreStartup, TheRootSystemPromptIsTheFixedText) {
    const QByteArray bytes = guide::rootSystemPrompt().toUtf8();
    EXPECT_EQ(bytes.size(), 1517);
    EXPECT_EQ(bytes.count("\n\n"), 6);
    EXPECT_FALSE(bytes.endsWith('\n'));
    EXPECT_TRUE(bytes.contains(R"(Use \u001b as the escape character.)"));
    EXPECT_EQ(guide::divider().size(), 32);
}

TEST_F(AppStoreStartup, ASecondStartAddsNothingAndDoesNotReselect) {
    start();
    const qint64 before = test::storeDb(*store_)->countCards();
    AppStore& again = start();
    EXPECT_EQ(test::storeDb(again)->countCards(), before);
    EXPECT_FALSE(again.selection());
}

TEST_F(AppStoreStartup, ANotebookWhoseCardsAreAllTrashedIsSeededAgainIntoTheSameFolders) {
    start();
    for (const CardSummary& c : store_->cards()) test::storeDb(*store_)->softDeleteCard(c.id, Clock::now());
    const qint64 folderRows = test::storeDb(*store_)->countFolders();
    AppStore& again = start();
    EXPECT_EQ(again.cards().size(), 38);
    EXPECT_EQ(test::storeDb(again)->countFolders(), folderRows);
    ASSERT_TRUE(again.selection());
    EXPECT_EQ(test::storeDb(again)->fetchCard(again.selection()->id)->title, "Welcome to Orvex Razi");
}

// The temporary copies of audio that a killed run left (a transcription under way when it
// ended) go at the next start; one another instance of the program is using stays.
TEST_F(AppStoreStartup, AStartRemovesTheAudioCopiesLeftBehindButNotOnesInUse) {
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    QFile::setPermissions(runtime.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const test::ScopedEnv env("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    TempAudio inUse = TempAudio::create();
    const QString left = QDir(TempAudio::folder()).filePath("audio-left01.wav");
    {
        QFile f(left);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'a'));
    }
    start();
    ASSERT_TRUE(test::waitUntil([&] { return !QFile::exists(left); }));
    EXPECT_TRUE(QFile::exists(inUse.path()));
}

// The headless server keeps no card list: a start and a reload read the folders only.
TEST_F(AppStoreStartup, AStoreThatKeepsNoCardListReadsFoldersOnly) {
    prepareQuiet({card("One", "root"), card("Two", "root")});
    AppStore::Options o = options();
    o.keepsCardList = false;
    store_ = std::make_unique<AppStore>(std::move(o));
    test::storeDb(*store_)->insertFolder(folder("later", "Later"));
    test::storeDb(*store_)->insertCard(card("Three", "later"));
    store_->loadCards();
    EXPECT_TRUE(store_->cards().isEmpty());
    EXPECT_TRUE(store_->stableCards().isEmpty());
    EXPECT_TRUE(std::any_of(store_->folders().cbegin(), store_->folders().cend(),
                            [](const FolderRecord& f) { return f.id == QLatin1String("later"); }));
    EXPECT_EQ(test::storeDb(*store_)->countCards(), 3);
}

TEST_F(AppStoreStartup, TheOldDefaultRootModelFollowsTheOnlyKeyThereIs) {
    const SpellTierStore tiers(dataDir_);
    struct Case {
        const char* name;
        Creds creds;
        QString expected;
    };
    Creds openaiOnly;
    openaiOnly.openaiAPIKey = "sk-test";
    Creds both = openaiOnly;
    both.anthropicAPIKey = "sk-ant";
    Creds blankAnthropic = openaiOnly;
    blankAnthropic.anthropicAPIKey = " \t ";
    for (const Case& c : {Case{"openai only", openaiOnly, "openai/gpt-4o-mini"},
                          Case{"anthropic key", both, "anthropic/claude-haiku-4-5-20251001"},
                          Case{"blank anthropic key", blankAnthropic, "openai/gpt-4o-mini"},
                          Case{"no keys", Creds{}, "anthropic/claude-haiku-4-5-20251001"}}) {
        SCOPED_TRACE(c.name);
        tiers.writeModel(SpellTier::root(), "anthropic/claude-haiku-4-5-20251001");
        creds_ = c.creds;
        AppStore& store = start();
        // The fix-up waits for the keys, which load in the background.
        test::awaitTask(store.settleCredentials());
        EXPECT_EQ(tiers.readSpell(SpellTier::root())->model, c.expected);
    }
}

// The start's read of the keys may end last (the keychain answers each read in its own
// time), after a later read and after the user picked the root model: the pick stays.
// Rows: a read of the keys the user has added meanwhile (an Anthropic key); a settle of
// its own that ended first and judged the root model already.
TEST_F(AppStoreStartup, TheStartsKeyReadEndingLastLeavesTheRootModelPickedMeanwhile) {
    Creds atStart;
    atStart.openaiAPIKey = "sk-test";
    Creds added = atStart;
    added.anthropicAPIKey = "sk-ant";
    struct Case {
        const char* name;
        Creds later;
        bool settles;
    };
    for (const Case& c :
         {Case{"the keys read again", added, false}, Case{"a settle that ended first", atStart, true}}) {
        SCOPED_TRACE(c.name);
        QSemaphore startsRead;
        const auto neverLeftWaiting = qScopeGuard([&] { startsRead.release(); });
        std::atomic<int> reads{0};
        AppStore::Options o = options();
        o.loadCreds = [&, later = c.later] {
            if (reads.fetch_add(1) > 0) return later;
            startsRead.acquire();
            return atStart;
        };
        store_.reset();
        store_ = std::make_unique<AppStore>(std::move(o));
        waitForCardList(*store_);
        // The start's read is the one held: it has begun before the next read is asked for.
        ASSERT_TRUE(test::waitUntil([&] { return reads.load() == 1; }));
        if (c.settles) {
            test::awaitTask(store_->settleCredentials());
        } else {
            ASSERT_TRUE(test::awaitTask(store_->loadCredsInBackground()));
        }
        const QString picked = "anthropic/claude-haiku-4-5-20251001";
        store_->setDefaultModel(*ModelID::fromQualified(picked));
        startsRead.release();
        // The start's read returns; its end is delivered to this thread.
        backgroundPool().waitForDone();
        settle();
        EXPECT_EQ(store_->spellTierStore().readSpell(SpellTier::root())->model, picked);
    }
}

// A first start with only a keyless custom endpoint set up: the root spell is seeded with
// the old default, and the keys' arrival moves it to the custom model. What the badge shows
// (the runner's effective model, read again each time the runner says it changed) is the
// model the root spell holds once the keys have settled.
TEST_F(AppStoreStartup, WhatShowsTheModelFollowsTheRootModelTheKeysMoveOn) {
    QSettings().setValue("custom_endpoint_model", "local-model");
    creds_.customBaseURL = "http://127.0.0.1:9/v1";
    AppStore::Options o = options();
    o.loadCredsAtStart = false;  // settled below, as the headless server does
    store_ = std::make_unique<AppStore>(std::move(o));
    waitForCardList(*store_);
    AgentRunner* runner = store_->agentRunner();
    ASSERT_TRUE(runner);
    QString shown = runner->effectiveModelID().qualified();
    const QObject badge;  // the connection ends with the test's scope, before the store goes
    QObject::connect(runner, &AgentRunner::effectiveModelIDChanged, &badge,
                     [&] { shown = runner->effectiveModelID().qualified(); });
    EXPECT_EQ(shown.toStdString(), "anthropic/claude-haiku-4-5-20251001")
        << "seeded before the keys are known";

    test::awaitTask(store_->settleCredentials());
    EXPECT_EQ(store_->spellTierStore().readSpell(SpellTier::root())->model, "custom/local-model");
    EXPECT_EQ(shown.toStdString(), "custom/local-model") << "what the badge read last";
    EXPECT_EQ(runner->effectiveModelID().providerShortName(), "Custom");
}

TEST_F(AppStoreStartup, ALegacyDefaultModelMovesIntoAnEmptyRootSpellOnce) {
    const SpellTierStore tiers(dataDir_);
    struct Case {
        const char* name;
        std::optional<QString> rootModel;  // none: no root file
        QString legacy;
        QString expectedModel;
        bool keyRemains;
    };
    for (const Case& c : {Case{"no root file", std::nullopt, "openai/gpt-4o", "openai/gpt-4o", false},
                          Case{"root without model", QString(""), "xai/grok-4", "xai/grok-4", false},
                          Case{"root with model", QString("openai/gpt-4.1"), "xai/grok-4", "openai/gpt-4.1", false},
                          Case{"empty legacy text", QString("openai/gpt-4.1"), "", "openai/gpt-4.1", true}}) {
        SCOPED_TRACE(c.name);
        QFile::remove(tiers.filePath(SpellTier::root()));
        QSettings().clear();
        if (c.rootModel) tiers.writeModel(SpellTier::root(), *c.rootModel);
        QSettings().setValue("default_model", c.legacy);
        start();
        EXPECT_EQ(tiers.readSpell(SpellTier::root())->model, c.expectedModel);
        EXPECT_EQ(QSettings().contains("default_model"), c.keyRemains);
    }
}

TEST_F(AppStoreStartup, StoredPreferencesAreRead) {
    QSettings().setValue("card_sort_order", "Updated (newest first)");
    QSettings().setValue("onboarding_complete", true);
    AppStore& store = startQuiet({card("a")});
    EXPECT_EQ(store.sortOrder(), CardSortOrder::updatedDesc);
    EXPECT_TRUE(store.hasCompletedOnboarding());
    store.setHasCompletedOnboarding(false);
    EXPECT_FALSE(QSettings().value("onboarding_complete").toBool());

    QSettings().setValue("card_sort_order", "Newest");
    AppStore& other = start();
    EXPECT_EQ(other.sortOrder(), CardSortOrder::titleAsc);
    EXPECT_EQ(QSettings().value("card_sort_order").toString(), "Newest") << "kept until the order is next assigned";
}

TEST_F(AppStoreStartup, ADatabaseThatCannotBeOpenedStopsTheStart) {
    QDir().mkpath(dbPath());
    try {
        start();
        FAIL() << "started";
    } catch (const AppStore::StartupError& e) {
        EXPECT_TRUE(e.message().endsWith("\n\nPath: " + dbPath())) << e.message().toStdString();
        EXPECT_EQ(e.path(), dbPath());
        EXPECT_EQ(AppStore::StartupError::title(), "Orvex Razi couldn't open its database");
    }
}

TEST_F(AppStoreStartup, TheDevelopmentDatabaseNeedsExactlyOne) {
    qputenv("QN_DEV_DATA", "true");
    EXPECT_EQ(AppStore::databasePath(), dataDir_ + "/db.sqlite");
    qputenv("QN_DEV_DATA", "1");
    EXPECT_TRUE(AppStore::databasePath().endsWith("/DATA-dev/db.sqlite"));
    qunsetenv("QN_DEV_DATA");
}

// ---- notifications and the tool server's callbacks --------------------------------------

class AppStoreNotifications : public AppStoreFixture {};

TEST_F(AppStoreNotifications, ReactionsComeLaterAndMissingValuesClear) {
    AppStore& store = startQuiet({card("a")});
    const QString id = store.cards().first().id;

    AppNotifier::postSelectCard(id);
    EXPECT_FALSE(store.selection()) << "not inside the post";
    EXPECT_TRUE(test::waitUntil([&] { return store.selection().has_value(); }));
    EXPECT_EQ(*store.selection(), SidebarSelection::card(id));
    EXPECT_EQ(store.activeCardIDForMCP(), id);

    AppNotifier::postSelectCardInfo({{"cardID", 42}});
    EXPECT_TRUE(test::waitUntil([&] { return !store.selection().has_value(); }));
    EXPECT_EQ(store.activeCardIDForMCP(), std::nullopt);

    AppNotifier::postNotify("Saved.");
    EXPECT_TRUE(test::waitUntil([&] { return store.toastMessage() == QString("Saved."); }));
    AppNotifier::postNotifyInfo({});
    EXPECT_TRUE(test::waitUntil([&] { return !store.toastMessage().has_value(); }));
}

TEST_F(AppStoreNotifications, AToolWriteReloadsTheCardListAfterTheCall) {
    AppStore& store = startQuiet({card("a")});
    const MCPServer registry = *store.agentRunner()->mcpServer();
    const MCPToolResult result = test::awaitTask(
        [&]() -> QCoro::Task<MCPToolResult> { co_return co_await registry.dispatch("card.create", R"({"title":"From a tool"})"); }());
    ASSERT_FALSE(result.isError) << result.content.toStdString();
    // awaitTask ran the event loop, so the reload may already have happened; what must
    // hold is that it happens, and that the new card goes on top.
    EXPECT_TRUE(test::waitUntil([&] { return store.cards().size() == 2; }));
    EXPECT_EQ(store.stableCards().first().title, "From a tool");
}

QByteArray jsonArgs(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// A tool's card write reaches the list as that card's row (its title, update time and
// place, or its leaving), not as a reload of the list: a change another program made
// meanwhile, which only a reload reads, is not read with it.
TEST_F(AppStoreNotifications, AToolWriteUpdatesItsRowWithoutAReload) {
    const CardRecord a = card("a", "root", 0, 0);
    const CardRecord b = card("b", "root", 0, 10);
    AppStore& store = startQuiet({a, b});
    const MCPServer registry = *store.agentRunner()->mcpServer();
    {
        AppDatabase other(dbPath());
        other.editCardRecord(b.id, [](CardRecord& c, QList<Block>&) { c.title = "b, changed elsewhere"; });
    }
    const auto row = [&](const QString& id) { return store.cards().findLive(id); };
    const auto dispatch = [&](const char* tool, const QJsonObject& args) {
        const MCPToolResult result = test::awaitTask(registry.dispatch(tool, jsonArgs(args)));
        EXPECT_FALSE(result.isError) << tool << ": " << result.content.toStdString();
    };
    ASSERT_EQ(store.cards().ids(), (QStringList{b.id, a.id}));

    dispatch("card.append_text", {{"card_id", a.id}, {"text", "more"}});
    EXPECT_TRUE(test::waitUntil([&] { return row(a.id).value_or(CardSummary{}).updatedAt > b.updatedAt; }));
    EXPECT_EQ(store.cards().ids(), (QStringList{a.id, b.id}));  // newest update first

    dispatch("card.update_title", {{"card_id", a.id}, {"title", "Renamed by a tool"}});
    EXPECT_TRUE(test::waitUntil([&] { return row(a.id).value_or(CardSummary{}).title == "Renamed by a tool"; }));
    EXPECT_EQ(titles(store.stableCards()), (QStringList{"Renamed by a tool", "b"}));

    dispatch("card.delete", {{"card_id", a.id}});
    EXPECT_TRUE(test::waitUntil([&] { return !row(a.id); }));
    EXPECT_EQ(titles(store.stableCards()), QStringList{"b"});
}

// A tool's write whose news reaches the list after a newer state of its card was read
// does not take the card back.
TEST_F(AppStoreNotifications, AToolWriteArrivingAfterANewerReadKeepsTheNewerCard) {
    const CardRecord a = card("a");
    AppStore& store = startQuiet({a});
    const MCPServer registry = *store.agentRunner()->mcpServer();
    int announced = 0;
    QObject::connect(&store.cardWriter(), &CardWriter::cardWritten, [&] { ++announced; });

    // The tool writes on a thread of its own: its news waits for this thread's event loop.
    std::thread([&] {
        const MCPToolResult result = test::awaitTask(
            registry.dispatch("card.update_title", jsonArgs({{"card_id", a.id}, {"title", "From the tool"}})));
        EXPECT_FALSE(result.isError) << result.content.toStdString();
    }).join();
    // Meanwhile the user renames the card, and the list reads that.
    ASSERT_TRUE(store.cardWriter()
                    .edit(a.id, [](CardRecord& c, QList<Block>&) { c.title = "From the user"; })
                    .has_value());
    ASSERT_EQ(store.cards().findLive(a.id).value_or(CardSummary{}).title, "From the user");

    EXPECT_TRUE(test::waitUntil([&] { return announced == 1; }));
    EXPECT_EQ(store.cards().findLive(a.id).value_or(CardSummary{}).title, "From the user");
}

TEST_F(AppStoreNotifications, ABurstOfWritesSharesOneReload) {
    AppStore& store = startQuiet({card("a", "root", 0, 0)});
    int reloads = 0;
    QObject::connect(&store, &AppStore::stableCardIDsChanged, [&] { ++reloads; });
    test::storeDb(store)->insertCard(card("first", "root", 10, 10));
    AppNotifier::postMutated();
    test::storeDb(store)->insertCard(card("second", "root", 20, 20));
    AppNotifier::postMutated();
    settle(5);
    test::storeDb(store)->insertCard(card("third", "root", 30, 30));
    AppNotifier::postMutated();
    EXPECT_TRUE(test::waitUntil([&] { return store.cards().size() == 4; }));
    settle(AppStore::kMutationReloadDelayMs * 2);
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(titles(store.stableCards()), (QStringList{"third", "second", "first", "a"}));
}

TEST_F(AppStoreNotifications, SelectionMirrorsAreReadableFromOtherThreadsAndGoWithTheStore) {
    AppStore& store = startQuiet({card("a")});
    const AppMCPCallbacks callbacks = store.toolServerCallbacks();  // outlive the store below
    store.setSelection(SidebarSelection::folder("f1"));
    std::optional<QString> card, folder;
    bool local = true;
    std::thread([&] {
        card = callbacks.activeCardID();
        folder = callbacks.activeFolderID();
        local = callbacks.currentBackendIsLocal();
    }).join();
    EXPECT_EQ(card, std::nullopt);
    EXPECT_EQ(folder, "f1");
    EXPECT_FALSE(local);

    store.setSelection(std::nullopt);
    EXPECT_EQ(callbacks.activeFolderID(), std::nullopt);

    store_.reset();
    EXPECT_EQ(callbacks.activeCardID(), std::nullopt);
    EXPECT_FALSE(callbacks.currentBackendIsLocal());
    callbacks.onMutation();  // does nothing, and does not crash
    callbacks.selectCard("x");
    callbacks.notify("y");
    settle();
}

}  // namespace
}  // namespace qn
