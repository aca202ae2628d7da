// Model resolution from the spell tiers, pinning, the runner pool, the custom-endpoint
// check, and the provider defaults, availability and tints.

#include <QJsonDocument>
#include <QJsonObject>
#include <QSemaphore>
#include <QSettings>
#include <atomic>
#include <functional>

#include "AppStoreFixture.h"
#include "app/store/ProviderDefaults.h"
#include "support/AwaitTask.h"
#include "support/ReplayServer.h"

namespace qn {
namespace {

using test::AppStoreFixture;

// Checks how the store picks a model and which services it can use. Tests write spell tier files
// through a second SpellTierStore on the same folder and set keys in creds_, then ask the store. A
// query sees a changed tier file at once, but a key only after a credential read has been taken
// in, so tests await that read first. Further on come the pool of runners, a check of the custom
// endpoint against a loopback server, and provider helpers that read the process-wide QSettings,
// which the availability test has to clear for itself.
class AppStoreModels : public AppStoreFixture {
protected:
    SpellTierStore tiers() const { return SpellTierStore(dataDir_); }
};

TEST_F(AppStoreModels, ResolutionWalksCardFolderRootThenTheKeys) {
    CardRecord inFolder = card("In folder", "f1");
    AppStore& store = startQuiet({inFolder});
    const SpellTierStore t = tiers();
    t.writeModel(SpellTier::root(), "");  // the seeded root names no model
    t.writeModel(SpellTier::folder("f1"), "openai/gpt-4o-mini");
    t.writeModel(SpellTier::folder("f2"), "xai/grok-4");

    // The stored card's folder wins over the folder given.
    EXPECT_EQ(store.resolveModel(inFolder.id, QString("f2")).qualified(), "openai/gpt-4o-mini");
    EXPECT_EQ(store.resolveModel(inFolder.id, std::nullopt).qualified(), "openai/gpt-4o-mini");
    // A card that is not stored: the given folder.
    EXPECT_EQ(store.resolveModel(QString("ghost"), QString("f2")).qualified(), "xai/grok-4");
    // Nothing anywhere: the default for the keys.
    EXPECT_EQ(store.resolveModel(std::nullopt, QString("f3")).qualified(), "anthropic/claude-haiku-4-5-20251001");
    creds_.openaiAPIKey = "sk";
    // The keys reach the resolution only through a background load; none is read here.
    EXPECT_EQ(store.resolveModel(std::nullopt, std::nullopt).qualified(), "anthropic/claude-haiku-4-5-20251001");
    test::awaitTask(store.loadCredsInBackground());
    // With an OpenAI key as the only one set here, the default moves to OpenAI; with no key it was
    // Claude Haiku.
    EXPECT_EQ(store.resolveModel(std::nullopt, std::nullopt).qualified(), "openai/gpt-4o-mini");

    // Blank and unparsable tier models pass the decision on; a bare name is Anthropic's.
    t.writeModel(SpellTier::card(inFolder.id), "   ");
    EXPECT_EQ(store.resolveModel(inFolder.id, std::nullopt).qualified(), "openai/gpt-4o-mini");
    // Nothing stands before the slash, so this is unparsable and not a bare name, and the folder's
    // model decides.
    t.writeModel(SpellTier::card(inFolder.id), "/gpt");
    EXPECT_EQ(store.resolveModel(inFolder.id, std::nullopt).qualified(), "openai/gpt-4o-mini");
    t.writeModel(SpellTier::card(inFolder.id), "claude-sonnet-4-6");
    EXPECT_EQ(store.resolveModel(inFolder.id, std::nullopt).qualified(), "anthropic/claude-sonnet-4-6");

    // A card tier with only a prompt pins the spell default model.
    t.writeTOML(SpellTier::card(inFolder.id), "system_prompt = \"Be brief.\"\n");
    // writeTOML replaced the whole file, so claude-sonnet-4-6 is gone. The lock now comes from the
    // default for a missing model and still wins over the folder's gpt-4o-mini.
    EXPECT_EQ(store.cardLockedModel(inFolder.id)->qualified(), "anthropic/claude-haiku-4-5-20251001");
}

TEST_F(AppStoreModels, PinningRaisesTheRevisionEvenWhenTheWriteFails) {
    CardRecord c = card("A", "f1");
    AppStore& store = startQuiet({c});
    tiers().writeModel(SpellTier::folder("f1"), "xai/grok-4");
    int signals = 0;
    QObject::connect(&store, &AppStore::modelRevisionChanged, [&] { ++signals; });
    // Taken after the start, so that only the calls below are counted.
    const int start = store.modelRevision();

    store.setCardModel(c.id, ModelID("openai", "gpt-4.1"));
    EXPECT_EQ(store.cardLockedModel(c.id)->qualified(), "openai/gpt-4.1");
    store.clearCardModel(c.id);
    EXPECT_EQ(store.cardLockedModel(c.id), std::nullopt);
    // Clearing removes just the card's own pin; the folder's model applies again.
    EXPECT_EQ(store.resolveModel(c.id, std::nullopt).qualified(), "xai/grok-4");
    store.setFolderModel("f1", ModelID("google-openai", "gemini-2.5-flash"));
    EXPECT_EQ(store.resolveModel(c.id, std::nullopt).qualified(), "google-openai/gemini-2.5-flash");
    store.setDefaultModel(ModelID("openrouter", "openai/gpt-4o-mini"));
    // The first slash ends the provider, so the model openai/gpt-4o-mini keeps its own slash and
    // the stored text has two.
    EXPECT_EQ(tiers().readSpell(SpellTier::root())->model, "openrouter/openai/gpt-4o-mini");
    store.setCardModel("bad/id", ModelID("openai", "gpt-4.1"));  // no file can be named so

    // Two pins, one clearing, the folder's model, the default and the failed pin differ in target,
    // but each raises the revision by one: two setCardModel calls, clearCardModel, setFolderModel
    // and setDefaultModel make five.
    EXPECT_EQ(store.modelRevision(), start + 5);
    EXPECT_EQ(signals, 5);
}

// A card's tier file rewritten with another model (the tier editor's seed names Claude
// Haiku) by each of its writers: the model revision rises on its own, so what shows the
// card's model (the badge through its runner, the sidebar's locks) reads the new one. The
// editor's save raises it when written, a tool's once its announcement arrives, another
// program's at the next look for other writers. A text that is not TOML is not written.
TEST_F(AppStoreModels, ATierFileWrittenByAnyWriterRaisesTheModelRevision) {
    const CardRecord c = card("A");
    AppStore& store = startQuiet({c});
    const SpellTier tier = SpellTier::card(c.id);
    const QString text = QStringLiteral(
                             "name = \"card-%1\"\nmodel = \"claude-haiku-4-5-20251001\"\n"
                             "system_prompt = \"Be brief.\"\ntool_allowlist = []\n")
                             .arg(c.id);
    // Starts one look for other writers and waits for its end; false means it did not finish
    // within the wait's bound.
    const auto looked = [&] {
        store.checkOtherWriters();
        return test::waitUntil([&] { return !store.lookingForOtherWriters(); });
    };
    struct Writer {
        const char* name;
        std::function<void()> write;
    };
    const Writer writers[] = {
        {"the tier editor",
         [&] { EXPECT_EQ(test::awaitTask(store.writeTierText(tier, text)), std::nullopt); }},
        {"the spell tool",
         [&] {
             // The tool is called by name through the runner's MCP server, with its arguments as
             // JSON bytes. A refusal comes back as isError with the reason in content, not as an
             // exception.
             const QJsonObject args{{"tier", "card"}, {"id", c.id}, {"toml_text", text}};
             const MCPToolResult r = test::awaitTask(store.agentRunner()->mcpServer()->dispatch(
                 "spell.write_tier", QJsonDocument(args).toJson(QJsonDocument::Compact)));
             EXPECT_FALSE(r.isError) << r.content.toStdString();
         }},
        {"another program",
         [&] {
             tiers().writeTOML(tier, text);
             EXPECT_TRUE(looked());
         }},
    };
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        // Each round starts from another model. Without this reset the second and third writers
        // would store the text the file already holds, and the check of the locked model would
        // pass without them.
        tiers().writeModel(tier, "custom/bars-model");
        ASSERT_TRUE(looked());  // the other program's write is the next one the look sees
        ASSERT_EQ(store.cardLockedModel(c.id)->qualified(), "custom/bars-model");
        // Read only after the look has taken in the reset. Otherwise the reset itself could raise
        // the revision later, and the wait below would succeed without the writer.
        const int before = store.modelRevision();
        w.write();
        EXPECT_TRUE(test::waitUntil([&] { return store.modelRevision() > before; }));
        EXPECT_EQ(store.cardLockedModel(c.id)->qualified(), "anthropic/claude-haiku-4-5-20251001");
    }

    const int before = store.modelRevision();
    // The value after the equals sign is missing. The task then yields a message instead of
    // nullopt, and the file keeps the text of the last writer.
    const std::optional<QString> refused = test::awaitTask(store.writeTierText(tier, "name = "));
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->isEmpty());
    EXPECT_EQ(store.modelRevision(), before);
    EXPECT_EQ(tiers().readTOML(tier), text);
}

TEST_F(AppStoreModels, BackendAvailabilityFollowsTheResolvedModelAndTheKeys) {
    AppStore& store = startQuiet({card("A")});
    tiers().writeModel(SpellTier::root(), "openai/gpt-4o-mini");
    // The root names an OpenAI model but no key is loaded yet, so the model resolves and its
    // backend still counts as unavailable.
    EXPECT_FALSE(store.modelBackendAvailable(std::nullopt));
    creds_.openaiAPIKey = "sk-test";
    test::awaitTask(store.loadCredsInBackground());
    EXPECT_TRUE(store.modelBackendAvailable(std::nullopt));
    // The key is still loaded, but it does not help a provider the store does not know.
    tiers().writeModel(SpellTier::root(), "nobody/model");
    EXPECT_FALSE(store.modelBackendAvailable(std::nullopt));
}

// The keychain answers each read in its own time: a read started earlier that ends later
// (the start-up's, say, after the settings saved a key) does not undo what a newer one found.
TEST_F(AppStoreModels, AnOlderCredentialReadThatEndsLastDoesNotReplaceANewerOne) {
    prepareQuiet({card("A")});
    // Starts with no permits, so the first read blocks in acquire until the test releases it.
    QSemaphore firstMayEnd;
    std::atomic<int> reads{0};
    AppStore::Options o = options();
    // A read at the start would count as the first and be the one held back; without it the first
    // read is the test's own.
    o.loadCredsAtStart = false;
    // Two reads can be in here at once on background threads, hence the atomic counter. fetch_add
    // returns 0 to one call alone, which waits and finds no key; later calls find "sk-new". The
    // lambda refers to locals of this test, so each read has to end before the test does.
    o.loadCreds = [&] {
        Creds c = Creds::empty();
        if (reads.fetch_add(1) == 0) {
            firstMayEnd.acquire();
            return c;
        }
        c.openaiAPIKey = "sk-new";
        return c;
    };
    store_ = std::make_unique<AppStore>(o);
    waitForCardList(*store_);
    tiers().writeModel(SpellTier::root(), "openai/gpt-4o-mini");

    QCoro::Task<std::optional<Creds>> older = store_->loadCredsInBackground();
    // Makes sure the older read is already inside the loader. Otherwise the newer one could draw
    // the 0 and be held in its place.
    ASSERT_TRUE(test::waitUntil([&] { return reads.load() == 1; }));
    test::awaitTask(store_->loadCredsInBackground());
    // The newer result is in use while the older read still waits at the semaphore.
    EXPECT_TRUE(store_->modelBackendAvailable(std::nullopt));
    firstMayEnd.release();
    const std::optional<Creds> olderFound = test::awaitTask(std::move(older));
    ASSERT_TRUE(olderFound);
    EXPECT_FALSE(olderFound->openaiAPIKey) << "its caller still gets what it read";
    EXPECT_TRUE(store_->modelBackendAvailable(std::nullopt)) << "the store keeps the newer read";

    // A runner's reads for its runs go by the same numbers.
    const quint64 runnersEarlier = store_->startCredsRead();
    const quint64 runnersLater = store_->startCredsRead();
    Creds none = Creds::empty();
    Creds other = Creds::empty();
    other.grokAPIKey = "grok-later";
    EXPECT_TRUE(store_->noteLoadedCreds(other, runnersLater));
    EXPECT_FALSE(store_->noteLoadedCreds(none, runnersEarlier));
    EXPECT_EQ(store_->knownCreds(), other);
    // This read starts after both and has a higher number, so what it finds replaces the Grok key.
    test::awaitTask(store_->loadCredsInBackground());
    EXPECT_EQ(store_->knownCreds().openaiAPIKey, std::optional<QString>("sk-new")) << "a read started after both";
}

TEST_F(AppStoreModels, RunnersArePooledByCardAndByFolder) {
    CardRecord a = card("A");
    CardRecord b = card("B");
    AppStore& store = startQuiet({a, b});
    // QPointer turns null when its object is deleted, which the check after the first activation
    // relies on.
    QPointer<AgentRunner> first = store.agentRunner();
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->mcpServer());
    // An exact count: adding or removing a tool means changing this number too.
    EXPECT_EQ(first->mcpServer()->registeredTools().size(), 43);
    EXPECT_EQ(first->appStore(), &store);
    EXPECT_EQ(first->externalMCPHost(), store.externalMCPHost());

    store.activateRunner(a.id);
    AgentRunner* runnerA = store.agentRunner();
    EXPECT_EQ(runnerA->currentCardID(), a.id);
    store.activateRunner(a.id);
    EXPECT_EQ(store.agentRunner(), runnerA) << "the same card keeps its runner";
    // A deferred deletion is only a posted event. It is delivered by hand here, because the test
    // does not return to the event loop before the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first) << "the first runner is released at the first activation";

    store.activateRunner(b.id);
    AgentRunner* runnerB = store.agentRunner();
    EXPECT_NE(runnerB, runnerA);
    store.activateFolderRunner("f1");
    AgentRunner* folderRunner = store.agentRunner();
    EXPECT_EQ(folderRunner->contextFolderID(), QString("f1"));
    EXPECT_EQ(folderRunner->currentCardID(), std::nullopt);
    // Going back to a card or folder must find the same runner object, not a new one.
    store.activateRunner(a.id);
    EXPECT_EQ(store.agentRunner(), runnerA);
    store.activateFolderRunner("f1");
    EXPECT_EQ(store.agentRunner(), folderRunner);
    store.activateRunner(b.id);
    EXPECT_EQ(store.agentRunner(), runnerB);

    // Two cards and one folder make three entries; the runner from the start is not among them. A
    // card's key is its id, a folder's is its id after "folder:".
    EXPECT_EQ(store.runnerPool().size(), 3);
    EXPECT_EQ(store.runnerPool().value("folder:f1"), folderRunner);
    EXPECT_EQ(store.runnerPool().value(a.id), runnerA);
}

// ---- the custom endpoint ------------------------------------------------------------------

class CustomEndpointCheck : public AppStoreFixture {
protected:
    // The base SetUp comes first because it empties the settings this check reads and writes. The
    // handler answers with an empty model list until a test sets another.
    void SetUp() override {
        AppStoreFixture::SetUp();
        server_.setHandler([](const test::RecordedRequest&) {
            return test::ReplayResponse::withStatus(200, R"({"data":[]})");
        });
    }
    // Needs a started store. The task also ends when no request was sent, so tests look at the
    // server's list to tell the cases apart.
    void ping() { test::awaitTask(store_->pingCustomEndpointIfConfigured(), 20000); }
    test::ReplayServer server_;
};

TEST_F(CustomEndpointCheck, NormalisesTheAddressAndRecordsTheOutcome) {
    startQuiet({card("A")});
    // Outer spaces, no scheme and a closing slash: the check trims, supplies the scheme and drops
    // the slash, and adding "models" then gives /v1/models.
    creds_.customBaseURL = QString(" 127.0.0.1:%1/v1/ ").arg(server_.port());
    creds_.customAPIKey = "local-key";
    QSettings().setValue("custom_endpoint_model", "qwen3");
    ping();
    ASSERT_EQ(server_.requests().size(), 1);
    EXPECT_EQ(server_.requests()[0].path, "/v1/models");
    EXPECT_EQ(server_.requests()[0].header("authorization"), QByteArray("Bearer local-key"));
    EXPECT_TRUE(QSettings().value("custom_endpoint_verified").toBool());
    EXPECT_TRUE(QSettings().value("custom_endpoint_last_test_at").toDateTime().isValid());

    // A refused key is an outcome too: 401 turns the stored true into false.
    server_.setHandler([](const test::RecordedRequest&) { return test::ReplayResponse::withStatus(401, "{}"); });
    // The scheme is recognised in upper case, so no second one is put in front.
    creds_.customBaseURL = QString("HTTP://127.0.0.1:%1//").arg(server_.port());
    ping();
    ASSERT_EQ(server_.requests().size(), 2);
    // One of the two slashes is dropped; the path "/" then gets "models" appended.
    EXPECT_EQ(server_.requests()[1].path, "/models");
    EXPECT_FALSE(QSettings().value("custom_endpoint_verified").toBool());
}

TEST_F(CustomEndpointCheck, WithoutAModelOrAUsableAddressNothingRuns) {
    startQuiet({card("A")});
    // Set to true beforehand, so that a check that ran and failed would show by turning it false.
    QSettings().setValue("custom_endpoint_verified", true);
    creds_.customBaseURL = QString("127.0.0.1:%1").arg(server_.port());
    ping();  // no "custom_endpoint_model"
    QSettings().setValue("custom_endpoint_model", "m");
    creds_.customBaseURL = " \t";
    ping();
    // A scheme without a host does not count as a usable address.
    creds_.customBaseURL = "http://";
    ping();
    EXPECT_TRUE(server_.requests().isEmpty());
    EXPECT_TRUE(QSettings().value("custom_endpoint_verified").toBool()) << "the last outcome stays";
    EXPECT_FALSE(QSettings().contains("custom_endpoint_last_test_at"));
}

// ---- provider defaults --------------------------------------------------------------------

TEST(ProviderDefaults, Availability) {
    // There is no fixture here to empty the settings, and a leftover custom_endpoint_model or
    // local_ai_enabled would change the results.
    QSettings().clear();
    Creds creds;
    creds.grokAPIKey = "x";
    creds.openrouterAPIKey = "\n";  // a line break is not blank
    // Spaces alone count as no key, so google-openai is unavailable below.
    creds.googleAPIKey = "  ";
    creds.customAPIKey = "k";
    EXPECT_TRUE(providerIsAvailable("xai", creds, false));
    EXPECT_TRUE(providerIsAvailable("openrouter", creds, false));
    EXPECT_FALSE(providerIsAvailable("google-openai", creds, false));
    EXPECT_FALSE(providerIsAvailable("anthropic", creds, true));
    EXPECT_FALSE(providerIsAvailable("Anthropic", creds, true));
    EXPECT_TRUE(providerIsAvailable("litellm", creds, false));
    EXPECT_FALSE(providerIsAvailable("custom", creds, false));
    // The custom provider needs an address and a model: the key alone fails, the address without a
    // model fails, and both together pass.
    creds.customBaseURL = "http://localhost:1234";
    EXPECT_FALSE(providerIsAvailable("custom", creds, false));
    QSettings().setValue("custom_endpoint_model", " m ");
    EXPECT_TRUE(providerIsAvailable("custom", creds, false));

    // With local AI switched off, a third argument of true helps neither local provider. Once it
    // is on, ollama is available even with false, while mlx-local still needs true.
    EXPECT_FALSE(providerIsAvailable("ollama", creds, true));
    EXPECT_FALSE(providerIsAvailable("mlx-local", creds, true));
    QSettings().setValue("local_ai_enabled", true);
    EXPECT_TRUE(providerIsAvailable("ollama", creds, false));
    EXPECT_FALSE(providerIsAvailable("mlx-local", creds, false));
    EXPECT_TRUE(providerIsAvailable("mlx-local", creds, true));
    EXPECT_FALSE(providerIsAvailable("", creds, true));

    // The default model keeps the custom model text as stored.
    EXPECT_EQ(pickDefaultModelID(Creds{.customBaseURL = QString("http://h")}).qualified(), "custom/ m ");
    // This has to stay last, since pickDefaultModelID above still takes the model from the
    // settings.
    QSettings().clear();
}

TEST(ProviderDefaults, Tints) {
    struct Case {
        const char* id;
        ProviderTint tint;
    };
    // Ids are compared exactly: "Anthropic" with a capital and the empty id get the same grey, 0.7
    // in each channel, as litellm and custom.
    for (const Case& c : {Case{"anthropic", {0.95, 0.62, 0.42}}, Case{"openai", {0.18, 0.85, 0.45}},
                          Case{"xai", {0.78, 0.80, 0.84}}, Case{"google-openai", {0.55, 0.65, 0.98}},
                          Case{"mlx-local", {0.30, 0.85, 0.78}}, Case{"ollama", {0.95, 0.55, 0.20}},
                          Case{"openrouter", {0.78, 0.55, 0.95}}, Case{"litellm", {0.7, 0.7, 0.7}},
                          Case{"custom", {0.7, 0.7, 0.7}}, Case{"Anthropic", {0.7, 0.7, 0.7}}, Case{"", {0.7, 0.7, 0.7}}}) {
        EXPECT_EQ(providerTint(c.id), c.tint) << c.id;
    }
}

}  // namespace
}  // namespace qn
