/*
 * Checks three things the agent relies on: the table of provider presets, the base address chosen
 * for a preset, and the stored list of allowed models. The preset tests compare the table row by
 * row with literal values, then resolve addresses from stored credentials and from the
 * environment. The model tests first use the default settings store, which a fixture clears around
 * each test, and then INI files in temporary directories, passed in as explicit settings objects.
 * The environment and the default store outlive a single test, so whatever a test sets there has
 * to be removed again.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "agent/providers/AllowedModels.h"
#include "agent/providers/ProviderPresets.h"
#include "AgentTestHelpers.h"
#include "core/SettingsKeys.h"

namespace qn {
namespace {

using Scheme = OpenAICompatibleAuthScheme;

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    // Only the pointer is kept and the destructor uses it again, so the name must outlive the
    // object; the tests pass string literals. The end of the scope unsets the variable and does
    // not bring back a value it had before.
    ScopedEnv(const char* name, const QByteArray& value) : name_(name) { qputenv(name, value); }
    ~ScopedEnv() { qunsetenv(name_); }

private:
    const char* name_;
};

// Every credential set: the provider keys and the service keys beside them.
Creds fullCreds() {
    // Each service key has its own text, so a preset that picked up one of them instead of its
    // provider key would fail the comparison in its row.
    Creds c = test::providerKeys();
    c.deepgramAPIKey = "k-deepgram";
    c.youtubeAPIKey = "k-youtube";
    c.hfToken = "k-hf";
    return c;
}

TEST(PresetsTable, EightPresetsInOrderWithTheirSettings) {
    struct Row {
        QString id;
        QString displayName;
        // Empty for the presets that have no address of their own, litellm and custom.
        std::optional<QString> baseURL;
        Scheme scheme;
        bool maxCompletion;
        // Empty for the presets with Scheme::none, which must give no key even when every
        // credential is set.
        std::optional<QString> key;  // from fullCreds()
        QString hint;
    };
    const QList<Row> rows = {
        {"openai", "OpenAI", QString("https://api.openai.com/v1"), Scheme::bearer, true, QString("k-openai"),
         "No OpenAI API key configured. Add it in Settings → API Keys."},
        {"xai", "xAI (Grok)", QString("https://api.x.ai/v1"), Scheme::bearer, false, QString("k-grok"),
         "No xAI / Grok API key configured. Add it in Settings → API Keys."},
        {"google-openai", "Gemini (OpenAI-compat)", QString("https://generativelanguage.googleapis.com/v1beta/openai"),
         Scheme::bearer, false, QString("k-google"), "No Google AI API key configured. Add it in Settings → API Keys."},
        {"ollama", "Ollama (local)", QString("http://127.0.0.1:11434/v1"), Scheme::none, false, std::nullopt,
         "Ollama is not running on localhost:11434."},
        {"mlx-local", "mlx_lm.server (local)", QString("http://127.0.0.1:8080/v1"), Scheme::none, false, std::nullopt,
         "mlx_lm.server is not running on localhost:8080."},
        {"openrouter", "OpenRouter", QString("https://openrouter.ai/api/v1"), Scheme::bearer, false,
         QString("k-openrouter"), "No OpenRouter API key configured. Add it in Settings → API Keys."},
        {"litellm", "LiteLLM proxy", std::nullopt, Scheme::bearer, false, QString("k-custom"),
         "Configure your LiteLLM baseURL + key in Settings → API Keys (Custom)."},
        {"custom", "Custom (your own baseURL)", std::nullopt, Scheme::bearer, false, QString("k-custom"),
         "Configure your custom baseURL + key in Settings → API Keys (Custom)."},
    };
    const auto& all = ProviderPresets::all();
    // This has to stop the test, because the loop indexes the table by the number of expected rows
    // and would read past the end of a shorter one.
    ASSERT_EQ(all.size(), size_t(rows.size()));
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const ProviderPreset& p = all[size_t(i)];
        SCOPED_TRACE(row.id.toStdString());
        EXPECT_EQ(p.id, row.id);
        EXPECT_EQ(p.displayName, row.displayName);
        EXPECT_EQ(p.defaultBaseURL.has_value(), row.baseURL.has_value());
        // A difference in presence is already reported above; the guard keeps an empty optional
        // from being dereferenced.
        if (row.baseURL && p.defaultBaseURL) {
            EXPECT_EQ(p.defaultBaseURL->toString(), *row.baseURL);
        }
        EXPECT_EQ(p.authScheme, row.scheme);
        EXPECT_TRUE(p.supportsTools);
        EXPECT_TRUE(p.supportsStreaming);
        EXPECT_EQ(p.usesMaxCompletionTokens, row.maxCompletion);
        EXPECT_EQ(p.key(fullCreds()), row.key);
        // A missing key must come back as no value, not as an empty string, since the optionals
        // are compared.
        EXPECT_EQ(p.key(Creds::empty()), std::nullopt);
        EXPECT_EQ(p.missingCredsHint, row.hint);
        // Compares addresses, not contents: the lookup has to return the entry inside the table,
        // so a pointer to an equal copy would fail.
        EXPECT_EQ(ProviderPresets::preset(row.id), &p);
    }
    // The named accessors must refer to the table's own entries too. The indexes follow the row
    // order above, so a preset inserted before custom moves at least that last index.
    EXPECT_EQ(&ProviderPresets::openai(), &all[0]);
    EXPECT_EQ(&ProviderPresets::googleOpenAICompat(), &all[2]);
    EXPECT_EQ(&ProviderPresets::mlxLocal(), &all[4]);
    EXPECT_EQ(&ProviderPresets::custom(), &all[7]);
}

TEST(PresetsTable, LookupIsExactAndCaseSensitive) {
    // Near misses: wrong case, an id that is not in the table, an empty id, the mere start of
    // "google-openai", a leading space, and an underscore where "mlx-local" has a hyphen.
    for (const char* id : {"OpenAI", "anthropic", "", "google", " openai", "mlx_local"}) {
        EXPECT_EQ(ProviderPresets::preset(id), nullptr) << id;
    }
}

// Expects OPENAI_BASE_URL to be unset when it starts, because that variable would replace the
// address in the openai case.
TEST(PresetsBaseURL, Resolution) {
    struct Case {
        const char* label;
        const ProviderPreset& preset;
        std::optional<QString> stored;
        std::optional<QString> expected;
    };
    const QList<Case> cases = {
        {"openai ignores the stored address", ProviderPresets::openai(), QString("http://127.0.0.1:9/v1"),
         QString("https://api.openai.com/v1")},
        {"ollama has its own", ProviderPresets::ollama(), std::nullopt, QString("http://127.0.0.1:11434/v1")},
        {"custom uses it exactly as stored", ProviderPresets::custom(), QString("http://127.0.0.1:1234/v1/"),
         QString("http://127.0.0.1:1234/v1/")},
        {"litellm shares it", ProviderPresets::litellm(), QString("https://proxy.example.net:4000"),
         QString("https://proxy.example.net:4000")},
        {"none stored", ProviderPresets::custom(), std::nullopt, std::nullopt},
        {"empty stored", ProviderPresets::custom(), QString(""), std::nullopt},
        {"not a URL", ProviderPresets::custom(), QString("http://exa mple.com/v1"), std::nullopt},
        {"no scheme or host", ProviderPresets::litellm(), QString("just words"), std::nullopt},
        {"not http", ProviderPresets::custom(), QString("ftp://files.example.net/v1"), std::nullopt},
    };
    for (const Case& c : cases) {
        Creds creds;
        creds.customBaseURL = c.stored;
        const auto url = ProviderPresets::resolveBaseURL(c.preset, creds);
        EXPECT_EQ(url.has_value(), c.expected.has_value()) << c.label;
        if (url && c.expected) {
            EXPECT_EQ(url->toString(), *c.expected) << c.label;
        }
    }
}

TEST(PresetsBaseURL, OpenAIBaseURLEnvironmentOverridesOnlyOpenAI) {
    {
        ScopedEnv env("OPENAI_BASE_URL", "http://127.0.0.1:5555/v1");
        EXPECT_EQ(ProviderPresets::resolveBaseURL(ProviderPresets::openai(), Creds())->toString(),
                  "http://127.0.0.1:5555/v1");
        // With the variable still set, a preset with its own address and one with a stored address
        // must both be unaffected.
        EXPECT_EQ(ProviderPresets::resolveBaseURL(ProviderPresets::xai(), Creds())->toString(), "https://api.x.ai/v1");
        Creds custom;
        custom.customBaseURL = "http://10.0.0.2/v1";
        EXPECT_EQ(ProviderPresets::resolveBaseURL(ProviderPresets::custom(), custom)->toString(), "http://10.0.0.2/v1");
    }
    {
        // An unusable override falls back to the preset's own address, whereas an unusable stored
        // address for custom resolves to nothing.
        ScopedEnv env("OPENAI_BASE_URL", "::not a url::");
        EXPECT_EQ(ProviderPresets::resolveBaseURL(ProviderPresets::openai(), Creds())->toString(),
                  "https://api.openai.com/v1");
    }
    // Both scopes have unset the variable by now, so this fails if an override were remembered
    // from an earlier call.
    EXPECT_EQ(ProviderPresets::resolveBaseURL(ProviderPresets::openai(), Creds())->toString(),
              "https://api.openai.com/v1");
}

// ---- allowed models

class PresetsAllowedModels : public testing::Test {
protected:
    // Clearing first keeps a list left by an interrupted run out of the test; clearing afterwards
    // leaves the key absent, which later code reads as no restriction.
    void SetUp() override { QSettings().remove(settingskeys::allowedModels); }
    void TearDown() override { QSettings().remove(settingskeys::allowedModels); }
};

TEST_F(PresetsAllowedModels, AbsentOrEmptyAllowsEverything) {
    EXPECT_TRUE(currentAllowedModels().isEmpty());
    EXPECT_TRUE(modelIsAllowed("openai/gpt-4o"));
    // Storing an empty list must mean the same as storing none: everything is allowed, not
    // nothing.
    setAllowedModels({});
    EXPECT_TRUE(currentAllowedModels().isEmpty());
    EXPECT_TRUE(modelIsAllowed("anything/at-all"));
}

TEST_F(PresetsAllowedModels, StoredListIsExactAndOrdered) {
    setAllowedModels({"openai/gpt-4o"});
    EXPECT_TRUE(modelIsAllowed("openai/gpt-4o"));
    // An id matches only as a whole: a change of case, a longer id that starts with the stored
    // one, and the id without its provider part are all refused.
    EXPECT_FALSE(modelIsAllowed("OpenAI/gpt-4o"));
    EXPECT_FALSE(modelIsAllowed("openai/gpt-4o-mini"));
    EXPECT_FALSE(modelIsAllowed("gpt-4o"));

    // Deliberately not in alphabetical order, so a store that sorted the list would fail the
    // comparison below.
    const QStringList list = {"xai/grok-4", "anthropic/claude-sonnet-4-6", "openrouter/openai/gpt-5"};
    setAllowedModels(list);
    EXPECT_EQ(currentAllowedModels(), list);
    EXPECT_TRUE(modelIsAllowed("openrouter/openai/gpt-5"));
    EXPECT_FALSE(modelIsAllowed("openai/gpt-4o")) << "the new list replaces the old one";
}

TEST(PresetsAllowedModelsFile, ReadsWhatTheStoreFileHolds) {
    // What another process reads back from the settings file: the INI form writes a
    // one-element list as a bare text.
    struct Case {
        const char* label;
        QByteArray fileLine;
        QStringList expected;
    };
    // In the INI form an unquoted comma separates list elements, so the second line reads as two
    // ids, while a bare text must count as a list of one. A value of another type reads as an
    // empty list. The doubled backslashes put the escape sequences themselves into the file, not
    // the bytes they stand for.
    const QList<Case> cases = {
        {"one element", "allowed_models=openai/gpt-4o", {"openai/gpt-4o"}},
        {"two elements", "allowed_models=openai/gpt-4o, xai/grok-4", {"openai/gpt-4o", "xai/grok-4"}},
        {"empty list", "allowed_models=@Invalid()", {}},
        {"a number is not a list of texts", "allowed_models=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\0\\x5)", {}},
        {"absent", "other=1", {}},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets a new file name, s0.conf, s1.conf and so on, because a reused path could
        // be answered from the cache that QSettings keeps per file.
        const QString path = dir.filePath(QStringLiteral("s%1.conf").arg(n++));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[General]\n" + c.fileLine + "\n");
        // Closing flushes the text to disk before the settings object below reads it.
        file.close();
        QSettings settings(path, QSettings::IniFormat);
        EXPECT_EQ(currentAllowedModels(settings), c.expected) << c.label;
        // An empty list allows every model. So xai/grok-4 is refused only in the one-element case:
        // the two-element list names it, and the other three read as empty.
        EXPECT_EQ(modelIsAllowed(settings, "xai/grok-4"), c.expected.isEmpty() || c.expected.contains("xai/grok-4"))
            << c.label;
    }
}

TEST(PresetsAllowedModelsFile, RoundTripThroughTheFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("rt.conf");
    // The comma inside "c/d,e" has to survive as part of one element instead of splitting it. All
    // three lists go to the same path, so each write must fully replace the one before, down to
    // the empty list.
    for (const QStringList& list : {QStringList{"a/b"}, QStringList{"a/b", "c/d,e"}, QStringList{}}) {
        {
            // The inner block matters: the writer's destructor saves pending changes, so the file
            // is complete before it is read below.
            QSettings writer(path, QSettings::IniFormat);
            setAllowedModels(writer, list);
        }
        // Read a copy, since settings objects of one process share a cache per file:
        // the copy is read from its text, as another process would read it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        // A new directory per round gives the copy a path no earlier reader has used, so nothing
        // cached for the previous list can be returned.
        QTemporaryDir copyDir;
        const QString copy = copyDir.filePath("copy.conf");
        QFile out(copy);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(text);
        out.close();
        QSettings reader(copy, QSettings::IniFormat);
        EXPECT_EQ(currentAllowedModels(reader), list);
    }
}

}  // namespace
}  // namespace qn
