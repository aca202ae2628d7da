// The first-run flow's state without widgets: the gate, the keys in the real keyring,
// the checks against a replay server, the allowed models and the default, the
// permissions against private sound servers.

#include <gtest/gtest.h>

#include <QSemaphore>
#include <QSignalSpy>
#include <atomic>

#include "agent/providers/AllowedModels.h"
#include "spells/ModelID.h"
#include "ui/onboarding/OnboardingTestKit.h"

namespace qn::test {
namespace {

using ui::OnboardingState;
using ui::PermissionStatus;
using Kind = ProviderVerification::Kind;

// Gives a check's result as one short string, so that results can be gathered in a QStringList and
// compared, or printed when an expectation fails. A verified result carries its via() value, as in
// "verified(anthropic)", and a failed one its reason.
QString text(const ProviderVerification& v) {
    switch (v.kind()) {
        case Kind::verified: return "verified(" + v.via() + ")";
        case Kind::failed: return "failed(" + v.reason() + ")";
        case Kind::verifying: return "verifying";
    }
    // Reached when kind() is none of the three cases; without it such a value would run off the
    // end of a function that returns a QString.
    return {};
}

// Spaces and tabs go from both ends, while a space inside stays, so "a b" is unchanged. A line
// break counts as part of the key: "\n" stays a non-empty key, where " \t " becomes the empty one.
// The gate and the save are held to the same rule further down.
TEST(OnboardingRules, TrimmingTakesSpacesAndTabsButNotLineBreaks) {
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {"  key \t", "key"},
        {QString::fromUtf8("\u00a0\u2003key\u3000"), "key"},  // no-break, em and ideographic spaces
        {"key\n", "key\n"},
        {"\n", "\n"},
        {" \t ", ""},
        {"a b", "a b"},
    };
    for (const auto& c : cases) EXPECT_EQ(ui::trimSpacesAndTabs(c.in), c.out) << c.in.toStdString();
}

TEST(OnboardingRules, TheModelTableHasTenModelsWithTheirQualifiedIds) {
    QStringList ids;
    for (const ui::AllowedGroup& g : ui::onboardingModelTable()) {
        for (const ui::AllowedModel& m : g.models) {
            ids.append(m.qualified);
            // An id that doesn't parse must stop the test here, as the next check reads through
            // the optional.
            const std::optional<ModelID> parsed = ModelID::fromQualified(m.qualified);
            ASSERT_TRUE(parsed.has_value()) << m.qualified.toStdString();
            EXPECT_EQ(parsed->provider, g.providerID) << m.qualified.toStdString();
        }
    }
    EXPECT_EQ(ids.size(), 10);
    EXPECT_TRUE(ids.contains("openrouter/openrouter/auto"));
    // The split is at the first slash, so the rest may hold slashes of its own: the provider is
    // "openrouter" and the name "openrouter/auto".
    EXPECT_EQ(ModelID::fromQualified("openrouter/openrouter/auto")->name, "openrouter/auto");
}

// Helpers for walking the flow. The tests count its steps from the welcome at 0: the keys are step
// 1, the checks 2, the models 3 and the permissions 4.
class OnboardingStateTest : public OnboardingFixture {
protected:
    // The state on the keys step with `keys` typed (provider id -> field text).
    OnboardingState& onKeysStep(const QList<QPair<QString, QString>>& keys) {
        OnboardingState& s = makeState();
        // The first press leaves the welcome, so every test that starts here is on the keys step
        // before a key is typed.
        s.continuePressed();
        EXPECT_EQ(s.step(), 1);
        for (const auto& [id, key] : keys) s.setKey(id, key);
        return s;
    }
    // Waits for two separate things: the checks, which hold the gate, and the keyring calls, which
    // run on beside them. Waiting for the gate alone could read the keyring before the save is
    // done. The gate is also held by empty keys or by no ticked model, so call this after Continue
    // on a filled keys step; otherwise it gives false at the timeout.
    bool settled(OnboardingState& s, int ms = 10000) {
        return waitUntil([&] { return !s.continueGate() && s.keychainCallsInFlight() == 0; }, ms);
    }
};

TEST_F(OnboardingStateTest, TheKeysStepGateCountsLineBreaksButNotSpacesOrTabs) {
    OnboardingState& s = makeState();
    // A true continueGate() means that Continue is held back, which is why the cases below expect
    // the opposite of `enough`.
    EXPECT_FALSE(s.continueGate()) << "the welcome never holds back";
    s.continuePressed();
    const struct {
        QString field;
        bool enough;
    } cases[] = {
        {"", false}, {" \t ", false}, {QString::fromUtf8("\u00a0"), false}, {"\n", true}, {" x ", true},
    };
    for (const auto& c : cases) {
        s.setKey("xai", c.field);
        EXPECT_EQ(s.hasAtLeastOneProvider(), c.enough) << c.field.toStdString();
        EXPECT_EQ(s.continueGate(), !c.enough) << c.field.toStdString();
    }
    // A typed key counts whether its row is open or not; opening a row alone does not.
    s.setKey("xai", "");
    s.toggleExpanded("openai");
    EXPECT_TRUE(s.continueGate());
    s.setKey("openai", "sk-1");
    s.toggleExpanded("openai");
    EXPECT_FALSE(s.expandedProviders().contains("openai"));
    EXPECT_FALSE(s.continueGate());
    s.continuePressed();
    EXPECT_EQ(s.step(), 2);
}

TEST_F(OnboardingStateTest, ContinueStoresTheTrimmedKeysAndKeepsTheOtherCredentials) {
    // Every account gets an old value first, so a key that was overwritten, removed or left alone
    // can be told apart after the save.
    const QList<QPair<QString, QString>> before = {
        {"anthropic", "old-anthropic"}, {"deepgram", "dg-1"},          {"youtube", "yt-1"},
        {"grok", "old-grok"},           {"openai", "old-openai"},      {"google", "old-google"},
        {"openrouter", "old-or"},       {"custom_base_url", "http://x"}, {"custom_api_key", "ck-1"},
        {"hf_token", "hf-1"},
    };
    for (const auto& [account, value] : before) ASSERT_TRUE(Keyring::store(account, value));

    OnboardingState& s = onKeysStep({{"anthropic", "  good-a\t"}, {"xai", " \t "}, {"openai", "good-o"}});
    // Provider ids and keyring accounts differ for two providers: "google-openai" is stored under
    // "google", and "xai" under "grok". The em space in front is trimmed and the line break behind
    // is kept, which leaves "good-g\n".
    s.setKey("google-openai", QString::fromUtf8("\u2003good-g\n"));
    s.setKey("openrouter", "");
    s.continuePressed();
    ASSERT_TRUE(keychainIdle());
    EXPECT_EQ(s.keyError(), "");

    EXPECT_EQ(Keyring::lookup("anthropic"), "good-a");
    EXPECT_EQ(Keyring::lookup("openai"), "good-o");
    EXPECT_EQ(Keyring::lookup("google"), "good-g\n") << "line breaks are not trimmed";
    EXPECT_EQ(Keyring::lookup("grok"), std::nullopt) << "a field of spaces removes the key";
    EXPECT_EQ(Keyring::lookup("openrouter"), std::nullopt);
    // These accounts have no field set here, yet the save must carry them over with the values
    // stored at the start. The inner loop finds that value in `before`.
    for (const char* other : {"deepgram", "youtube", "custom_base_url", "custom_api_key", "hf_token"}) {
        for (const auto& [account, value] : before) {
            if (account == other) {
                EXPECT_EQ(Keyring::lookup(account), value) << other;
            }
        }
    }
}

TEST_F(OnboardingStateTest, AnUnreadableKeyringSavesNothingAndSaysSo) {
    // The keyring callbacks can run on another thread than the test, so the count and the switch
    // are atomic. `saved` is a plain object and is read after keychainIdle() has come back.
    std::atomic<int> saves{0};
    std::atomic<bool> readable{false};
    OnboardingState::Options o = stateOptions();
    o.loadCreds = [&]() -> Creds {
        if (!readable) throw Error("The keyring is locked.");
        Creds c;
        c.deepgramAPIKey = "dg-1";
        return c;
    };
    Creds saved;
    o.saveCreds = [&](const Creds& c) {
        ++saves;
        saved = c;
    };
    OnboardingState& s = makeState(o);
    s.begin();
    ASSERT_TRUE(keychainIdle());
    // A failed read at the start has its own message. A failed read during a save and a failed
    // write each have another, both beginning with "Keys not saved", and all three are checked in
    // this test.
    EXPECT_EQ(s.keyError(), "Couldn't read the stored keys: The keyring is locked.");

    s.continuePressed();
    s.setKey("anthropic", "good-a");
    s.continuePressed();
    ASSERT_TRUE(keychainIdle());
    // A save first reads the stored credentials and then puts the typed keys into them. The read
    // throws here, so saveCreds is not reached and the count stays at 0.
    EXPECT_EQ(saves, 0) << "without the other credentials a save would delete them";
    EXPECT_EQ(s.keyError(), QString::fromUtf8("Keys not saved \u2014 couldn't read the keyring: The keyring is locked."));
    EXPECT_EQ(s.step(), 2) << "the flow goes on";

    // Once the keyring reads again, the next save goes through and clears the message.
    readable = true;
    // Checking a corrected key also starts a save, which reads the keyring afresh. What is saved
    // is therefore a mix: "dg-1" comes from that read and "good-a" from the field typed earlier.
    s.verifyCorrectedKey("anthropic");
    ASSERT_TRUE(keychainIdle());
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(saved.deepgramAPIKey, "dg-1");
    EXPECT_EQ(saved.anthropicAPIKey, "good-a");
    EXPECT_EQ(s.keyError(), "");

    // Now the read works and the write throws, which gives the third message, with the error's own
    // text after the colon.
    o.saveCreds = [](const Creds&) { throw Error("Could not write the key \"openai\"."); };
    OnboardingState& t = makeState(o);
    t.continuePressed();
    t.setKey("openai", "good-o");
    t.continuePressed();
    ASSERT_TRUE(keychainIdle());
    EXPECT_EQ(t.keyError(), "Keys not saved: Could not write the key \"openai\".");
}

TEST_F(OnboardingStateTest, StoredKeysFillEmptyFieldsAndNeverClearOne) {
    ASSERT_TRUE(Keyring::store("anthropic", "stored-a"));
    // The account exists but holds an empty value, which must not count as a stored key that
    // replaces the typed one.
    ASSERT_TRUE(Keyring::store("openai", ""));
    OnboardingState& s = makeState();
    s.setKey("openai", "typed-o");
    s.begin();
    ASSERT_TRUE(keychainIdle());
    EXPECT_EQ(s.currentKey("anthropic"), "stored-a");
    EXPECT_EQ(s.currentKey("openai"), "typed-o");
    // Both rows that have text are open afterwards, the one filled from the keyring and the one
    // typed by hand.
    EXPECT_EQ(s.expandedProviders(), QSet<QString>({"anthropic", "openai"}));
    EXPECT_EQ(s.keyError(), "");
}

TEST_F(OnboardingStateTest, AKeyTypedWhileTheKeyringAnswersIsKept) {
    // Holds the keyring's answer back until the key is typed, so the order is fixed and does not
    // hang on timing.
    QSemaphore answer;
    OnboardingState::Options o = stateOptions();
    o.loadCreds = [&] {
        answer.acquire();
        Creds c;
        c.anthropicAPIKey = "stored-a";
        c.grokAPIKey = "stored-x";
        return c;
    };
    OnboardingState& s = makeState(o);
    // begin() has to return while the load is still waiting. If it read the keyring on this
    // thread, the test would hang here, because the release comes two lines later.
    s.begin();
    s.setKey("anthropic", "typed-a");
    answer.release();
    ASSERT_TRUE(keychainIdle());
    // Whether a field is filled is decided when the answer arrives: the anthropic field has text
    // by then and keeps it, while the xai field is still empty and takes the stored Grok key.
    EXPECT_EQ(s.currentKey("anthropic"), "typed-a");
    EXPECT_EQ(s.currentKey("xai"), "stored-x");
}

TEST_F(OnboardingStateTest, ChecksRunOneAfterAnotherAndHoldContinueUntilAllAnswered) {
    // xAI's request must find Anthropic's answer already stored.
    QStringList statesSeen;
    // Notes Anthropic's status at the moment xAI's key reaches the server. Were the two checks
    // sent together, the list would hold "verifying" and not "verified(anthropic)". It goes
    // through state_ because `s` is not declared yet.
    replay_.onRequest = [&](const QString& key) {
        if (key == "bad-x") statesSeen.append(text(state_->status("anthropic")));
    };
    OnboardingState& s = onKeysStep({{"anthropic", "good-slow-a"}, {"xai", "bad-x"}});
    s.continuePressed();
    EXPECT_EQ(s.step(), 2);
    // Both cards show a running check at once, though xAI's request is not sent until Anthropic's
    // is answered.
    EXPECT_EQ(s.status("anthropic").kind(), Kind::verifying);
    EXPECT_EQ(s.status("xai").kind(), Kind::verifying);
    EXPECT_TRUE(s.verifyingInFlight());
    EXPECT_TRUE(s.continueGate());
    ASSERT_TRUE(settled(s));

    EXPECT_EQ(replay_.keysAsked(), QStringList({"good-slow-a", "bad-x"})) << "each key is asked once, in table order";
    EXPECT_EQ(statesSeen, QStringList({"verified(anthropic)"}));
    EXPECT_EQ(s.status("anthropic"), ProviderVerification::verified("anthropic"));
    EXPECT_EQ(s.status("xai"), ProviderVerification::failed(QString::fromUtf8(
                                   "HTTP 401 \u2014 {\"type\":\"error\",\"error\":{\"type\":\"authentication_error\","
                                   "\"message\":\"invalid x-api-key\"}}")));
    EXPECT_FALSE(s.verifyingInFlight());
    EXPECT_FALSE(s.continueGate()) << "a failure does not hold the user back";

    // Back from the models step checks only what has no answer: nothing.
    s.continuePressed();
    s.back();
    EXPECT_FALSE(s.continueGate());
    // Still the two requests of the first run: going on to the models and back again asked for
    // nothing.
    EXPECT_EQ(replay_.server.requests().size(), 2);
}

TEST_F(OnboardingStateTest, ALateAnswerForAnOldKeyNeverReplacesTheNewKeysResult) {
    OnboardingState& s = onKeysStep({{"anthropic", "good-slow-old"}, {"xai", "good-slow-x"}});
    s.continuePressed();
    // Makes sure the old key is already on its way. If Back came before that, there might be no
    // late answer to guard against.
    ASSERT_TRUE(replay_.server.waitForRequests(1));
    // Back during the run, a new key, Continue again: the old run's answers arrive later.
    s.back();
    s.setKey("anthropic", "bad-new");
    s.continuePressed();
    ASSERT_TRUE(settled(s));
    // The three are the old run's request for "good-slow-old" and the new run's for "bad-new" and
    // "good-slow-x".
    ASSERT_TRUE(waitUntil([&] { return replay_.server.requests().size() >= 3; }));
    // The condition is never true, so this waits the full 600 ms, and its false result is of no
    // interest. Checking earlier could pass simply because the old answer had not come in yet.
    waitUntil([] { return false; }, 600);  // the old answer's delay
    EXPECT_EQ(s.status("anthropic").kind(), Kind::failed) << text(s.status("anthropic")).toStdString();
    EXPECT_EQ(s.status("xai"), ProviderVerification::verified("xai"));
    // mid(2) skips the first two requests, the first of which carried the old key. After those the
    // old key must not turn up again.
    EXPECT_FALSE(replay_.keysAsked().mid(2).contains("good-slow-old"));
}

TEST_F(OnboardingStateTest, VerifyWithACorrectedKeySavesItAndChecksOnlyThatProvider) {
    OnboardingState& s = onKeysStep({{"anthropic", "bad-a"}, {"openai", "good-o"}});
    s.continuePressed();
    ASSERT_TRUE(settled(s));
    ASSERT_TRUE(s.status("anthropic").isFailed());
    // The number of requests so far, so that mid(asked) below shows just those made by the single
    // check.
    const qsizetype asked = replay_.server.requests().size();

    s.setKey("anthropic", " good-slow-a ");
    s.verifyCorrectedKey("anthropic");
    // The old failure gives way to a running check at once, and Continue is held again until the
    // new answer is in.
    EXPECT_EQ(s.status("anthropic").kind(), Kind::verifying);
    EXPECT_TRUE(s.continueGate());
    ASSERT_TRUE(settled(s));
    EXPECT_EQ(s.status("anthropic"), ProviderVerification::verified("anthropic"));
    EXPECT_EQ(s.status("openai"), ProviderVerification::verified("openai"));
    // Only that provider is asked again (the spaces around the key are optional white
    // space on the wire, so the server sees the key without them).
    EXPECT_EQ(replay_.keysAsked().mid(asked), QStringList({"good-slow-a"}));
    EXPECT_EQ(Keyring::lookup("anthropic"), "good-slow-a") << "the save stores it trimmed";
}

TEST_F(OnboardingStateTest, AwkwardKeysAreCheckedAndStoredAsTheyStand) {
    // A key with a trailing line break is refused by the checker before anything is sent;
    // a key of spaces makes a card, is checked with its spaces and stored as nothing; a
    // huge paste is refused before it is sent, saying why.
    const QString huge = "bad" + QString(1 << 20, QLatin1Char('k'));
    // The huge key has 3 + 1,048,576 characters of one byte each, about twice the 512 KiB named in
    // the reason. The three spaces of xai would not open the gate alone, but the other fields do.
    OnboardingState& s = onKeysStep({{"anthropic", "good-a\n"}, {"openai", "good-o"}, {"xai", "   "}, {"openrouter", huge}});
    s.continuePressed();
    ASSERT_TRUE(settled(s, 20000));
    EXPECT_EQ(s.enteredCloudProviders().size(), 4);
    EXPECT_TRUE(s.status("anthropic").isFailed());
    EXPECT_TRUE(s.status("anthropic").reason().contains("line break")) << s.status("anthropic").reason().toStdString();
    EXPECT_TRUE(s.status("xai").isFailed());
    EXPECT_TRUE(s.status("openrouter").isFailed());
    EXPECT_FALSE(s.status("openrouter").reason().contains("kkkkkkkk")) << "a reason never holds the key";
    EXPECT_TRUE(s.status("openrouter").reason().contains("larger than 512 KiB")) << s.status("openrouter").reason().toStdString();
    // openai and xai were asked (the server trims the spaces); anthropic and openrouter not.
    EXPECT_EQ(replay_.server.requests().size(), 2);
    // This is xai's request: its three spaces reach the server as an empty key.
    EXPECT_TRUE(replay_.keysAsked().contains(""));
    EXPECT_EQ(Keyring::lookup("grok"), std::nullopt);
    // Storing does not wait for a good check: the key was refused for its line break and is saved
    // with it all the same.
    EXPECT_EQ(Keyring::lookup("anthropic"), "good-a\n");
}

TEST_F(OnboardingStateTest, AllowedModelsFollowTheVerifiedProviders) {
    OnboardingState& s = onKeysStep({{"anthropic", "good-a"}, {"openai", "bad-o"}});
    s.continuePressed();
    ASSERT_TRUE(settled(s));
    s.continuePressed();  // primes from the verified providers
    EXPECT_EQ(s.step(), 3);
    EXPECT_EQ(s.allowedSet(), QSet<QString>({"anthropic/claude-opus-4-7", "anthropic/claude-sonnet-4-6",
                                             "anthropic/claude-haiku-4-5-20251001"}));
    // With Anthropic verified, the starting default is Haiku, though it comes neither first nor
    // last in the table's set by name.
    EXPECT_EQ(s.pickedDefault(), "anthropic/claude-haiku-4-5-20251001");
    EXPECT_EQ(s.allowedModelGroups().size(), 1) << "a failed provider's group is left out";

    // The tick rule: unticking another model keeps the default, unticking the default
    // moves it to the first ticked id, unticking all empties it, ticking one picks it.
    s.setTicked("anthropic/claude-opus-4-7", false);
    EXPECT_EQ(s.pickedDefault(), "anthropic/claude-haiku-4-5-20251001");
    // Opus is already unticked, so once Haiku goes Sonnet is the one id left, and it becomes the
    // default.
    s.setTicked("anthropic/claude-haiku-4-5-20251001", false);
    EXPECT_EQ(s.pickedDefault(), "anthropic/claude-sonnet-4-6");
    s.setTicked("anthropic/claude-sonnet-4-6", false);
    EXPECT_EQ(s.pickedDefault(), "");
    // No ticked model means no default, and the models step then holds Continue back.
    EXPECT_TRUE(s.continueGate());
    s.setTicked("anthropic/claude-opus-4-7", true);
    EXPECT_EQ(s.pickedDefault(), "anthropic/claude-opus-4-7");
    EXPECT_FALSE(s.continueGate());

    // Back to step 2 and on again restores every tick and keeps a default still allowed.
    s.back();
    s.continuePressed();
    EXPECT_EQ(s.allowedSet().size(), 3);
    // Coming in again ticks all three models but does not start the default over: Opus, picked by
    // the last tick, is among them and so is not replaced by Haiku.
    EXPECT_EQ(s.pickedDefault(), "anthropic/claude-opus-4-7");
}

TEST_F(OnboardingStateTest, ThePickerListsTickedModelsByCodePointWithGroupNames) {
    OnboardingState& s = onKeysStep({{"anthropic", "good-a"}, {"openai", "good-o"}, {"openrouter", "good-r"}});
    s.continuePressed();
    ASSERT_TRUE(settled(s));
    s.continuePressed();
    QStringList labels;
    // The order is that of the qualified ids, not of the labels: "openai/gpt-4o" comes before
    // "openai/gpt-4o-mini" as the shorter of two equal beginnings, and both come before
    // "openai/gpt-5" because 4 sorts before 5.
    for (const QString& id : s.defaultPickerItems()) labels.append(s.displayName(id));
    const QString d = QString::fromUtf8(" \u2014 ");
    EXPECT_EQ(labels, QStringList({"Claude (Anthropic)" + d + "Claude Haiku 4.5", "Claude (Anthropic)" + d + "Claude Opus 4.7",
                                   "Claude (Anthropic)" + d + "Claude Sonnet 4.6", "GPT (OpenAI)" + d + "GPT-4o",
                                   "GPT (OpenAI)" + d + "GPT-4o mini", "GPT (OpenAI)" + d + "GPT-5",
                                   "OpenRouter" + d + "OpenRouter Auto"}));
    // No xAI key was entered, so its group is not shown and the id comes back as it stands.
    EXPECT_EQ(s.displayName("xai/grok-4"), "xai/grok-4") << "not a shown group";

    // With only OpenAI verified the default is GPT-4o.
    s.back();
    s.back();
    s.setKey("anthropic", "");
    s.setKey("openrouter", "");
    s.continuePressed();
    ASSERT_TRUE(settled(s));
    s.continuePressed();
    EXPECT_EQ(s.pickedDefault(), "openai/gpt-4o");
}

TEST_F(OnboardingStateTest, TheWholeFlowLeavesWhatTheNextStartUses) {
    ASSERT_TRUE(Keyring::store("deepgram", "dg-1"));
    {
        OnboardingState& s = onKeysStep({{"xai", "good-x"}, {"openai", "good-o"}});
        s.continuePressed();
        ASSERT_TRUE(settled(s));
        s.continuePressed();
        s.setPickedDefault("xai/grok-4");
        // GPT-5 is not the default at this point, so unticking it leaves Grok 4 picked and just
        // shortens the allowed list checked after the restart.
        s.setTicked("openai/gpt-5", false);
        s.continuePressed();  // saves the allowed list and the default
        EXPECT_EQ(s.step(), 4);
        // The pick applies at once, though the first start gave the root spell a model.
        EXPECT_EQ(store_->resolveModel(std::nullopt, std::nullopt).qualified(), "xai/grok-4");
        s.continuePressed();
        EXPECT_EQ(s.primaryTitle(), "Get Started");
        bool completed = false;
        QObject::connect(&s, &OnboardingState::completed, [&] { completed = true; });
        s.continuePressed();
        EXPECT_TRUE(completed);
        EXPECT_TRUE(store_->hasCompletedOnboarding());
        ASSERT_TRUE(keychainIdle());
    }
    // The dialog's state goes first, then the store is started again, as at the next launch. The
    // checks that follow read what was saved, not what the flow still held.
    state_.reset();
    AppStore& again = start();
    EXPECT_TRUE(again.hasCompletedOnboarding());
    EXPECT_EQ(again.resolveModel(std::nullopt, std::nullopt).qualified(), "xai/grok-4");
    EXPECT_EQ(currentAllowedModels(), QStringList({"openai/gpt-4o", "openai/gpt-4o-mini", "xai/grok-4"}));
    EXPECT_FALSE(QSettings().contains("default_model")) << "moved into the root spell at the start";
    // The caches are emptied so that the load below has to fetch the keys from the keyring again.
    Config::clearCredentialCaches();
    const Creds stored = Config::loadCreds(Config::configDir(), Keyring::service());
    EXPECT_EQ(stored.grokAPIKey, "good-x");
    EXPECT_EQ(stored.openaiAPIKey, "good-o");
    EXPECT_EQ(stored.deepgramAPIKey, "dg-1");
}

// Onboarding run again (Storage ▸ Reset Onboarding) after the user chose a model in the
// settings: their model stays, now and at the next start.
TEST_F(OnboardingStateTest, ARerunKeepsTheModelTheUserChose) {
    OnboardingState& s = onKeysStep({{"xai", "good-x"}, {"openai", "good-o"}});
    // Puts the choice into the root spell, where rootModel() looks for it, before onboarding
    // reaches its models step.
    store_->setDefaultModel(ModelID("openai", "gpt-4o-mini"));  // Settings ▸ Model
    const auto rootModel = [](AppStore& store) {
        const std::optional<Spell> root = store.spellTierStore().readSpell(SpellTier::root());
        // Without a root spell this gives an empty string, so the comparison fails with a readable
        // value where reading through the empty optional would be undefined.
        return root ? root->model : QString();
    };
    s.continuePressed();
    ASSERT_TRUE(settled(s));
    s.continuePressed();
    s.setPickedDefault("xai/grok-4");
    s.continuePressed();
    // The default picked in the flow was saved one line above, yet the root spell still names the
    // model chosen in the settings.
    EXPECT_EQ(rootModel(*store_), "openai/gpt-4o-mini");
    s.continuePressed();
    s.continuePressed();
    ASSERT_TRUE(keychainIdle());
    state_.reset();
    AppStore& again = start();
    EXPECT_EQ(rootModel(again), "openai/gpt-4o-mini");
    EXPECT_FALSE(QSettings().contains("default_model")) << "dropped: the root spell names a model";
}

TEST_F(OnboardingStateTest, WorkOutlivingTheStateLeavesItAlone) {
    OnboardingState& s = onKeysStep({{"anthropic", "good-slow-a"}, {"xai", "good-x"}});
    s.continuePressed();
    // The first check is now under way and the second has not begun, which is the moment at which
    // the state is to disappear.
    ASSERT_TRUE(replay_.server.waitForRequests(1));
    state_.reset();  // the dialog went away mid-check and mid-save
    EXPECT_TRUE(waitUntil([] { return Keyring::lookup("anthropic") == "good-slow-a"; })) << "the save still finished";
    waitUntil([] { return false; }, 600);
    // Anthropic's request was already out. Had the run gone on without its state, xAI's would have
    // followed within the wait and made it two.
    EXPECT_EQ(replay_.server.requests().size(), 1) << "the run stopped with its state";
}

// Both sound servers are started once for the whole suite and shared. A test picks one with use(),
// or none with useNone(), so each test must choose before it enters the permissions step.
class OnboardingPermissionsTest : public OnboardingFixture {
protected:
    static void SetUpTestSuite() {
        withMicrophone_ = new PulseDaemon(true);
        withoutMicrophone_ = new PulseDaemon(false);
    }
    static void TearDownTestSuite() {
        delete withMicrophone_;
        delete withoutMicrophone_;
    }
    // The state on the permissions step, its probe answered.
    OnboardingState& onPermissionsStep(OnboardingState::Options o) {
        OnboardingState& s = makeState(std::move(o));
        s.continuePressed();
        s.setKey("anthropic", "good-a");
        s.continuePressed();
        // Waits for the check alone; a keyring save may still be running when the flow moves on.
        EXPECT_TRUE(waitUntil([&] { return !s.continueGate(); }));
        s.continuePressed();
        // The spy has to exist before the press that enters the step, or a change sent during that
        // press would be missed and the count of two not reached.
        QSignalSpy changes(&s, &OnboardingState::permissionsChanged);
        s.continuePressed();
        EXPECT_EQ(s.step(), 4);
        EXPECT_TRUE(waitUntil([&] { return changes.count() >= 2; })) << "the sound server was asked";
        return s;
    }
    // Both states must match at the same moment, so a half-updated pair does not pass. Gives false
    // after 8 seconds.
    bool probed(OnboardingState& s, PermissionStatus mic, PermissionStatus screen) {
        return waitUntil([&] { return s.micStatus() == mic && s.screenCaptureStatus() == screen; }, 8000);
    }
    static PulseDaemon* withMicrophone_;
    static PulseDaemon* withoutMicrophone_;
};

PulseDaemon* OnboardingPermissionsTest::withMicrophone_ = nullptr;
PulseDaemon* OnboardingPermissionsTest::withoutMicrophone_ = nullptr;

TEST_F(OnboardingPermissionsTest, EachSoundServerGivesItsStates) {
    ASSERT_TRUE(withMicrophone_->running());
    ASSERT_TRUE(withoutMicrophone_->running());
    withMicrophone_->use();
    OnboardingState& s = onPermissionsStep(stateOptions());
    ASSERT_TRUE(probed(s, PermissionStatus::granted, PermissionStatus::granted));
    EXPECT_EQ(s.speechStatus(), PermissionStatus::granted);
    EXPECT_FALSE(s.showRestartPrompt()) << "only a request raises the restart prompt";
    EXPECT_FALSE(s.continueGate());

    // Only a monitor: the microphone is missing and a request is refused; Back and on
    // shows the request again.
    withoutMicrophone_->use();
    // Leaving the step and coming back makes it ask the sound server again, and now the other
    // server answers.
    s.back();
    s.continuePressed();
    ASSERT_TRUE(probed(s, PermissionStatus::unknown, PermissionStatus::granted));
    // A missing microphone reads as unknown until it is asked for. The request is what turns it
    // into denied, and the next visit to the step sets it back to unknown.
    s.requestMic();
    ASSERT_TRUE(waitUntil([&] { return s.micStatus() == PermissionStatus::denied; }, 8000));
    s.back();
    s.continuePressed();
    ASSERT_TRUE(probed(s, PermissionStatus::unknown, PermissionStatus::granted));
}

TEST_F(OnboardingPermissionsTest, AScreenRecordingGrantAsksForARestart) {
    PulseDaemon::useNone();
    OnboardingState::Options o = stateOptions();
    // Stays false for the whole test, so speech is unknown before its request and denied right
    // after it.
    bool speechAllowed = false;
    o.speechAuthorized = [&] { return speechAllowed; };
    OnboardingState& s = onPermissionsStep(o);
    ASSERT_TRUE(probed(s, PermissionStatus::unknown, PermissionStatus::unknown));
    EXPECT_EQ(s.speechStatus(), PermissionStatus::unknown);
    s.requestSpeech();
    EXPECT_EQ(s.speechStatus(), PermissionStatus::denied);

    // Still no server: the re-check keeps the Request button and raises nothing.
    s.requestScreenCapture();
    EXPECT_EQ(screenRequests_, 1);
    // Gives the re-check after the request time to run; checking at once would prove nothing about
    // a prompt that comes later.
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(s.screenCaptureStatus(), PermissionStatus::unknown);
    EXPECT_FALSE(s.showRestartPrompt());

    // The sound server is up by the re-check: granted, and the restart prompt.
    withMicrophone_->use();
    s.requestScreenCapture();
    ASSERT_TRUE(waitUntil([&] { return s.showRestartPrompt(); }, 8000));
    EXPECT_EQ(s.screenCaptureStatus(), PermissionStatus::granted);
    s.dismissRestartPrompt();
    EXPECT_FALSE(s.showRestartPrompt());
    EXPECT_EQ(relaunches_, 0);
    // Asking again raises the prompt a second time, though the grant was already there and the
    // first prompt was dismissed. Dismissing left the relaunch count at 0; restartNow() brings it
    // to 1 and closes the prompt too.
    s.requestScreenCapture();
    ASSERT_TRUE(waitUntil([&] { return s.showRestartPrompt(); }, 8000));
    s.restartNow();
    EXPECT_EQ(relaunches_, 1);
    EXPECT_FALSE(s.showRestartPrompt());
}

}  // namespace
}  // namespace qn::test
