/*
 * Checks how a provider id, a model name and a set of credentials become a backend, and which
 * error comes back when they cannot. Most tests only build a backend and inspect its configuration
 * or the request it would send, with no traffic. They start from the full key set of
 * providerKeys() or from empty credentials and change what the case needs. The last test goes the
 * whole way, from stored credentials to streamed replies of a local replay server.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QUuid>

#include "agent/providers/BackendFactory.h"
#include "agent/providers/ProviderPresets.h"
#include "agent/providers/AnthropicBackend.h"
#include "agent/providers/OpenAICompatibleBackend.h"
#include "agent/turns/Network.h"
#include "config/Config.h"
#include "support/AwaitTask.h"
#include "support/ReplayServer.h"
#include "AgentTestHelpers.h"

namespace qn {
namespace {

using Scheme = OpenAICompatibleAuthScheme;
using test::providerKeys;

// Returns the construction error by value so that tests can compare all of it. If nothing is
// thrown, the test is marked as failed and a made-up error is returned, which lets the caller's
// remaining checks run. Exceptions of other types pass through.
BackendFactory::Error failure(const QString& provider, const Creds& creds) {
    try {
        BackendFactory::backend(ModelID(provider, "m"), creds);
    } catch (const BackendFactory::Error& e) {
        return e;
    }
    ADD_FAILURE() << provider.toStdString() << ": expected a construction error";
    return BackendFactory::Error::unknownProvider("<none>");
}

// The reference points into the object owned by the shared pointer, so the caller must keep that
// pointer in a variable. Passing the factory's result straight in would leave the reference
// dangling after the statement. A backend of another type throws, which ends the test.
const OpenAICompatibleBackend& openAI(const std::shared_ptr<InferenceBackend>& backend) {
    auto* b = dynamic_cast<OpenAICompatibleBackend*>(backend.get());
    if (!b) throw std::runtime_error("not an OpenAI-compatible backend");
    return *b;
}

TEST(BackendFactory, AnthropicNeedsItsKey) {
    const auto backend = BackendFactory::backend(ModelID("anthropic", "claude-sonnet-4-6"), providerKeys());
    auto* anthropic = dynamic_cast<AnthropicBackend*>(backend.get());
    ASSERT_NE(anthropic, nullptr);
    EXPECT_EQ(anthropic->apiKey(), "k-anthropic");

    // An absent key and an empty one must give the same error, so a cleared settings field counts
    // as no key.
    for (const std::optional<QString>& key : {std::optional<QString>(), std::optional<QString>("")}) {
        Creds creds = providerKeys();
        creds.anthropicAPIKey = key;
        const auto e = failure("anthropic", creds);
        EXPECT_EQ(e, BackendFactory::Error::missingCredentials(
                         "anthropic", "No Anthropic API key configured. Add it in Settings → API Keys."));
        EXPECT_EQ(e.message(), "No Anthropic API key configured. Add it in Settings → API Keys.");
    }
}

// Ids are matched exactly, case included: "Anthropic" is unknown although "anthropic" works. The
// full key set rules out missing credentials as the cause. The null string checks that an empty id
// gets the same kind of error.
TEST(BackendFactory, UnknownProviders) {
    for (const QString& provider : {QString("Anthropic"), QString("OpenAI"), QString("mistral"), QString()}) {
        const auto e = failure(provider, providerKeys());
        EXPECT_EQ(e.kind(), BackendFactory::Error::Kind::unknownProvider);
        EXPECT_EQ(e.message(), "Unknown LLM provider: " + provider);
        EXPECT_EQ(e.provider(), provider);
    }
}

// Runs over the preset list itself, so a new preset is covered without a change here, as long as
// providerKeys() holds the credentials it needs. The model name has a slash to show that it is
// passed on whole.
TEST(BackendFactory, EveryPresetBuildsFromStoredCredentials) {
    for (const ProviderPreset& preset : ProviderPresets::all()) {
        SCOPED_TRACE(preset.id.toStdString());
        const auto backend = BackendFactory::backend(ModelID(preset.id, "some/model-name"), providerKeys());
        const OpenAICompatibleBackend& b = openAI(backend);
        EXPECT_EQ(b.modelName(), "some/model-name");
        EXPECT_EQ(b.config().providerLabel, preset.id);
        // The resolved address is dereferenced unchecked, so each preset must resolve with the
        // full credentials.
        EXPECT_EQ(b.config().baseURL, *ProviderPresets::resolveBaseURL(preset, providerKeys()));
        EXPECT_EQ(b.config().apiKey, preset.key(providerKeys()));
        EXPECT_EQ(b.config().authScheme, preset.authScheme);
        EXPECT_EQ(b.config().supportsTools, preset.supportsTools);
        EXPECT_EQ(b.config().supportsStreaming, preset.supportsStreaming);
        EXPECT_EQ(b.config().usesMaxCompletionTokens, preset.usesMaxCompletionTokens);
    }
}

TEST(BackendFactory, LocalPresetsNeedNoCredentials) {
    const auto ollamaBackend = BackendFactory::backend(ModelID("ollama", "llama3.2"), Creds());
    const OpenAICompatibleBackend& ollama = openAI(ollamaBackend);
    EXPECT_EQ(ollama.config().baseURL.toString(), "http://127.0.0.1:11434/v1");
    // The key is absent here, not an empty string.
    EXPECT_EQ(ollama.config().apiKey, std::nullopt);
    EXPECT_EQ(ollama.config().authScheme, Scheme::none);
    // The managed local server is refused only when used, not by the factory.
    EXPECT_NO_THROW(BackendFactory::backend(ModelID("mlx-local", "qwen"), Creds()));
}

// Each case takes something away from a full set of credentials, so the error can only come from
// that change. The expected text is the preset's own hint, which keeps the test valid when the
// wording changes.
TEST(BackendFactory, MissingKeysAndAddresses) {
    struct Case {
        const char* provider;
        std::function<void(Creds&)> change;
    };
    // An empty key counts as missing, and an address that does not parse counts as no address.
    // litellm fails without a key, while custom appears only with its address removed, because it
    // may run without one.
    const QList<Case> cases = {
        {"openai", [](Creds& c) { c.openaiAPIKey.reset(); }},
        {"openai", [](Creds& c) { c.openaiAPIKey = ""; }},
        {"xai", [](Creds& c) { c.grokAPIKey.reset(); }},
        {"google-openai", [](Creds& c) { c.googleAPIKey = ""; }},
        {"openrouter", [](Creds& c) { c.openrouterAPIKey.reset(); }},
        {"litellm", [](Creds& c) { c.customAPIKey.reset(); }},
        {"litellm", [](Creds& c) { c.customAPIKey = ""; }},
        {"custom", [](Creds& c) { c.customBaseURL.reset(); }},
        {"litellm", [](Creds& c) { c.customBaseURL = "not a url at all"; }},
        // Neither address nor key: reported once, for the address.
        {"custom", [](Creds& c) { c.customBaseURL.reset(); c.customAPIKey.reset(); }},
    };
    for (const Case& c : cases) {
        Creds creds = providerKeys();
        c.change(creds);
        // Dereferenced unchecked, so the provider names in the table must be ids of real presets.
        const ProviderPreset& preset = *ProviderPresets::preset(c.provider);
        const auto e = failure(c.provider, creds);
        EXPECT_EQ(e, BackendFactory::Error::missingCredentials(preset.id, preset.missingCredsHint)) << c.provider;
        EXPECT_EQ(e.message(), preset.missingCredsHint);
    }
}

// A local server often wants no key. Both an absent and an empty key must build a backend and send
// no Authorization header, not a "Bearer " with nothing after it.
TEST(BackendFactory, CustomEndpointRunsWithoutAKey) {
    for (const std::optional<QString>& key : {std::optional<QString>(), std::optional<QString>("")}) {
        Creds creds;
        creds.customBaseURL = "http://127.0.0.1:8811/v1";
        creds.customAPIKey = key;
        const auto backend = BackendFactory::backend(ModelID("custom", "walk-model"), creds);
        const OpenAICompatibleBackend& custom = openAI(backend);
        EXPECT_EQ(custom.config().baseURL.toString(), "http://127.0.0.1:8811/v1");
        // Folds an absent key into an empty string, so the test accepts either form in the
        // configuration. The header check below is the one that matters.
        EXPECT_EQ(custom.config().apiKey.value_or(QString()), QString());
        EXPECT_EQ(custom.config().providerLabel, "custom");
        const HttpCall request = custom.chatCompletionsRequest();
        EXPECT_FALSE(headerOf(request, "Authorization"));
    }
}

// Both presets read the same two credential fields. They differ in the label, which must still
// tell them apart.
TEST(BackendFactory, CustomAndLiteLLMShareAddressAndKey) {
    Creds creds;
    creds.customBaseURL = "http://192.168.1.20:8000/v1";
    creds.customAPIKey = "k-shared";
    const auto customBackend = BackendFactory::backend(ModelID("custom", "local-model"), creds);
    const OpenAICompatibleBackend& custom = openAI(customBackend);
    const auto litellmBackend = BackendFactory::backend(ModelID("litellm", "local-model"), creds);
    const OpenAICompatibleBackend& litellm = openAI(litellmBackend);
    EXPECT_EQ(custom.config().baseURL, litellm.config().baseURL);
    EXPECT_EQ(custom.config().baseURL.toString(), "http://192.168.1.20:8000/v1");
    EXPECT_EQ(custom.config().apiKey, litellm.config().apiKey);
    EXPECT_EQ(custom.config().providerLabel, "custom");
    EXPECT_EQ(litellm.config().providerLabel, "litellm");
}

// The custom address is stored beside the OpenAI key and must not redirect the openai provider.
TEST(BackendFactory, OpenAIIgnoresTheCustomAddress) {
    Creds creds = providerKeys();
    creds.customBaseURL = "http://127.0.0.1:9999/v1";
    const auto bBackend = BackendFactory::backend(ModelID("openai", "gpt-4o"), creds);
    const OpenAICompatibleBackend& b = openAI(bBackend);
    EXPECT_EQ(b.config().baseURL.toString(), "https://api.openai.com/v1");
}

// Both pointers are held until the comparison, so a freed address cannot be reused and make two
// backends look like one.
TEST(BackendFactory, EachCallBuildsANewBackend) {
    const auto a = BackendFactory::backend(ModelID("xai", "grok-4"), providerKeys());
    const auto b = BackendFactory::backend(ModelID("xai", "grok-4"), providerKeys());
    EXPECT_NE(a.get(), b.get());
}

// Equality must look at more than one field. The third check has equal hints but different
// providers, and the last has the same provider but a different kind of error.
TEST(BackendFactory, ErrorEquality) {
    using E = BackendFactory::Error;
    EXPECT_EQ(E::unknownProvider("x"), E::unknownProvider("x"));
    EXPECT_FALSE(E::unknownProvider("x") == E::unknownProvider("y"));
    EXPECT_FALSE(E::missingCredentials("custom", "h") == E::missingCredentials("litellm", "h"));
    EXPECT_FALSE(E::missingCredentials("x", "") == E::unknownProvider("x"));
}

// Credentials go into the keychain and come back through Config, the factory builds
// the backend, and the backend runs a turn. The providers whose address can point at
// 127.0.0.1 stream from the replay server (Anthropic and OpenAI through their base
// address variables, the two custom presets through the stored address); the others
// show the request they would send with the stored key.
TEST(BackendFactoryStored, BackendsFromKeychainCredentialsRunATurn) {
    // Fails rather than skips, so a run outside the script cannot pass without having tested the
    // keychain.
    if (qgetenv("QN_IN_SERVICES") != "1") GTEST_FAIL() << "keychain tests must run inside scripts/with-services.sh";
    test::ReplayServer server;
    // One handler serves all providers and picks the recorded reply by the end of the path.
    // Anything that is neither messages nor responses gets the chat completions recording.
    server.setHandler([](const test::RecordedRequest& request) {
        const char* file = request.path.endsWith("/messages")    ? "anthropic/text_only.sse"
                           : request.path.endsWith("/responses") ? "openai/responses_reasoning.sse"
                                                                 : "openai/chat_text.sse";
        return test::ReplayResponse::eventStream(
            test::ReplayServer::dataFile(QStringLiteral("tests/agent/data/") + QString::fromLatin1(file)));
    });
    // Keeps the scheme, host and port of the replay server and replaces the path, giving each
    // provider its own prefix to be recognised by.
    const auto at = [&](const QString& path) {
        QUrl url = server.baseUrl();
        url.setPath(path);
        return url;
    };

    QTemporaryDir dir;
    // A random service name keeps the entries of this run apart from those of other runs and from
    // the real application's.
    const QString service = QStringLiteral("org.orvexnote.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    Creds stored = providerKeys();
    stored.customBaseURL = at("/custom/v1").toString();
    Config::saveCreds(stored, dir.path(), service);
    // Without this the load below could be answered from memory and would not prove that the
    // keychain holds the values.
    Config::clearCredentialCache(service);
    const Creds creds = Config::loadCreds(dir.path(), service);
    ASSERT_EQ(creds, stored);

    // Set before the backends are built. The variables belong to the whole process, so they are
    // removed after the loop; left in place, they could send the openai backend of another test to
    // this server. The Anthropic address has no /v1, the OpenAI one does.
    qputenv("ANTHROPIC_BASE_URL", at("/anthropic").toEncoded());
    qputenv("OPENAI_BASE_URL", at("/openai/v1").toEncoded());
    struct Streamed {
        const char* provider;
        const char* model;
        const char* path;
        const char* header;
        const char* value;
    };
    // The path column shows the routing: with the same key, gpt-4o goes to chat/completions and
    // gpt-5 to responses. The custom presets extend the stored address, so /custom/v1 becomes
    // /custom/v1/chat/completions.
    const QList<Streamed> streamed = {
        {"anthropic", "claude-haiku-4-5", "/anthropic/v1/messages", "x-api-key", "k-anthropic"},
        {"openai", "gpt-4o", "/openai/v1/chat/completions", "authorization", "Bearer k-openai"},
        {"openai", "gpt-5", "/openai/v1/responses", "authorization", "Bearer k-openai"},
        {"custom", "local-model", "/custom/v1/chat/completions", "authorization", "Bearer k-custom"},
        {"litellm", "local-model", "/custom/v1/chat/completions", "authorization", "Bearer k-custom"},
    };
    for (const Streamed& c : streamed) {
        SCOPED_TRACE(testing::Message() << c.provider << "/" << c.model);
        const auto backend = BackendFactory::backend(ModelID(c.provider, c.model), creds);
        Spell spell;
        spell.model = QStringLiteral("%1/%2").arg(c.provider, c.model);
        const AgentTurnResult result = test::awaitTask(backend->stream(
            {AgentMessage(AgentMessage::Role::user, "hi", std::nullopt, std::nullopt)}, spell, {},
            [](QString) -> QCoro::Task<void> { co_return; }));
        EXPECT_FALSE(result.content.isEmpty());
        // The turn has been awaited, so the last recorded request belongs to this case.
        const test::RecordedRequest& request = server.requests().last();
        EXPECT_EQ(request.path, c.path);
        EXPECT_EQ(request.header(c.header), QByteArray(c.value));
    }
    qunsetenv("ANTHROPIC_BASE_URL");
    qunsetenv("OPENAI_BASE_URL");

    // An authorization of nullopt means that the header must be absent, as for ollama.
    struct Addressed {
        const char* provider;
        const char* url;
        std::optional<QByteArray> authorization;
    };
    for (const Addressed& c : {Addressed{"xai", "https://api.x.ai/v1/chat/completions", "Bearer k-grok"},
                               Addressed{"google-openai",
                                         "https://generativelanguage.googleapis.com/v1beta/openai/chat/completions",
                                         "Bearer k-google"},
                               Addressed{"openrouter", "https://openrouter.ai/api/v1/chat/completions",
                                         "Bearer k-openrouter"},
                               Addressed{"ollama", "http://127.0.0.1:11434/v1/chat/completions", std::nullopt}}) {
        SCOPED_TRACE(c.provider);
        const auto backend = BackendFactory::backend(ModelID(c.provider, "m"), creds);
        // The request is only built, not sent, since these addresses lie outside the replay
        // server.
        const HttpCall request = openAI(backend).chatCompletionsRequest();
        EXPECT_EQ(request.url.toString(), c.url);
        EXPECT_EQ(headerOf(request, "Authorization"), c.authorization);
    }
    // Stores an empty set in place of the test keys, under the same service name.
    Config::saveCreds(Creds::empty(), dir.path(), service);
}

}  // namespace
}  // namespace qn
