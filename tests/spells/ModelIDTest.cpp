/*
 * Pins down how model ids are parsed from text, labelled, compared, hashed and stored as JSON, and
 * how defaults are chosen when no usable id is given. Parsing is the base for the rest: decode
 * turns a bad text into an Error where fromQualified gives nullopt, and a spell turns it into the
 * default model. The tests are tables or direct checks with no shared state, so they can run in
 * any order.
 */
#include "core/Error.h"
#include "spells/ModelID.h"
#include "spells/Spell.h"

#include <QJsonValue>
#include <gtest/gtest.h>

namespace qn {
namespace {

TEST(ModelID, ParsesQualifiedTexts) {
    struct Case {
        QString text;
        std::optional<std::pair<QString, QString>> expected;
    };
    using P = std::pair<QString, QString>;
    // Whitespace, Unicode kinds included, is stripped from the outer ends first, then the first
    // slash splits provider from name. So "openrouter/openrouter/auto" gives the name
    // "openrouter/auto", and "openai / gpt-4o" keeps its inner spaces. Text without a slash gets
    // the provider "anthropic". An empty half gives nullopt, which is why " openai/ " fails: once
    // trimmed, nothing follows the slash.
    const std::vector<Case> cases = {
        {QStringLiteral("  claude-haiku-4-5-20251001\n"), P{"anthropic", "claude-haiku-4-5-20251001"}},
        {QStringLiteral("openrouter/openrouter/auto"), P{"openrouter", "openrouter/auto"}},
        {QStringLiteral("openai/gpt-4o"), P{"openai", "gpt-4o"}},
        {QStringLiteral("gpt-4o"), P{"anthropic", "gpt-4o"}},
        {QStringLiteral("openai / gpt-4o"), P{"openai ", " gpt-4o"}},
        {QStringLiteral("\u2028\u00a0\txai/grok-4\u3000\r\n\u0085"), P{"xai", "grok-4"}},
        {QString(), std::nullopt},
        {QStringLiteral("   \t\n"), std::nullopt},
        {QStringLiteral("/"), std::nullopt},
        {QStringLiteral("/gpt-4o"), std::nullopt},
        {QStringLiteral("openai/"), std::nullopt},
        {QStringLiteral(" openai/ "), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const auto parsed = ModelID::fromQualified(c.text);
        // Stops on a mismatch, so that expected can be dereferenced below whenever parsed holds a
        // value.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (!parsed) continue;
        EXPECT_EQ(parsed->provider, c.expected->first);
        EXPECT_EQ(parsed->name, c.expected->second);
    }
    EXPECT_EQ(ModelID::fromQualified(QStringLiteral("openrouter/openrouter/auto"))->qualified(),
              QStringLiteral("openrouter/openrouter/auto"));
    // A bare name does not come back as it was typed: qualified() writes out the provider that
    // parsing filled in.
    EXPECT_EQ(ModelID::fromQualified(QStringLiteral(" claude-haiku-4-5-20251001\n"))->qualified(),
              QStringLiteral("anthropic/claude-haiku-4-5-20251001"));
}

TEST(ModelID, ProviderLabels) {
    struct Case {
        const char* provider;
        const char* label;
    };
    // Known providers have fixed labels, matched by exact case. Others get each word capitalised
    // and the rest lowercased, which is why "OpenAI" misses the "GPT" entry and becomes "Openai".
    // The tab in the last but one row shows that the whitespace between words is kept.
    const std::vector<Case> cases = {
        {"anthropic", "Claude"},     {"openai", "GPT"},         {"xai", "Grok"},
        {"google-openai", "Gemini"}, {"mlx-local", "Qwen"},     {"ollama", "Ollama"},
        {"openrouter", "OpenRouter"}, {"litellm", "LiteLLM"},   {"custom", "Custom"},
        {"OpenAI", "Openai"},        {"my provider", "My Provider"}, {"éLAN\tvital", "Élan\tVital"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.provider);
        EXPECT_EQ(ModelID(QString::fromUtf8(c.provider), QStringLiteral("m")).providerShortName(),
                  QString::fromUtf8(c.label));
    }
}

TEST(ModelID, LocalProvidersAreExactlyTheTwoLocalServers) {
    EXPECT_TRUE(ModelID(QStringLiteral("ollama"), QStringLiteral("m")).isLocalProvider());
    EXPECT_TRUE(ModelID(QStringLiteral("mlx-local"), QStringLiteral("m")).isLocalProvider());
    EXPECT_FALSE(ModelID(QStringLiteral("Ollama"), QStringLiteral("m")).isLocalProvider());
    EXPECT_FALSE(ModelID(QStringLiteral("custom"), QStringLiteral("m")).isLocalProvider());
}

TEST(ModelID, EqualityIsCaseSensitiveAndCanonical) {
    EXPECT_NE(ModelID(QStringLiteral("openai"), QStringLiteral("gpt-4o")),
              ModelID(QStringLiteral("OpenAI"), QStringLiteral("gpt-4o")));
    // The first name ends in one code point, the second in "e" plus a combining acute. They are
    // canonically equivalent but differ as raw UTF-16.
    const ModelID composed(QStringLiteral("custom"), QStringLiteral("caf\u00e9"));
    const ModelID decomposed(QStringLiteral("custom"), QStringLiteral("cafe\u0301"));
    EXPECT_EQ(composed, decomposed);
    // Equal keys must hash alike, or the QSet lookup below could search the wrong bucket and miss.
    EXPECT_EQ(qHash(composed), qHash(decomposed));
    QSet<ModelID> set{composed};
    EXPECT_TRUE(set.contains(decomposed));
}

TEST(ModelID, EncodesAndDecodesAsOneString) {
    const ModelID grok = ModelID::decode(QJsonValue(QStringLiteral("xai/grok-4")));
    EXPECT_EQ(grok, ModelID(QStringLiteral("xai"), QStringLiteral("grok-4")));
    EXPECT_EQ(grok.encode(), QJsonValue(QStringLiteral("xai/grok-4")));
    // A try block is used because the message is checked too; if nothing is thrown, FAIL() ends
    // the test.
    try {
        ModelID::decode(QJsonValue(QString()));
        FAIL() << "empty text decoded";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), QStringLiteral("ModelID must be a non-empty qualified string"));
    }
    // A JSON number is refused, not turned into the text "42".
    EXPECT_THROW(ModelID::decode(QJsonValue(42)), Error);
}

TEST(TaskRoleMap, Defaults) {
    const auto& map = TaskRoleMap::defaultMap();
    EXPECT_EQ(map.summarize.qualified(), QStringLiteral("anthropic/claude-sonnet-4-6"));
    for (const ModelID* m : {&map.chat, &map.translate, &map.ingestURL}) {
        EXPECT_EQ(m->qualified(), QStringLiteral("anthropic/claude-haiku-4-5-20251001"));
    }
}

TEST(Spell, ModelIdFallsBackToTheDefaultModel) {
    struct Case {
        const char* model;
        const char* qualified;
    };
    // Only text that parses to no model falls back. "gpt-4o" does parse, so it keeps its name and
    // gains the provider.
    const std::vector<Case> cases = {
        {"", "anthropic/claude-haiku-4-5-20251001"},
        {"openai/", "anthropic/claude-haiku-4-5-20251001"},
        {"  ", "anthropic/claude-haiku-4-5-20251001"},
        {"gpt-4o", "anthropic/gpt-4o"},
        {"ollama/qwen3:8b", "ollama/qwen3:8b"},
    };
    for (const Case& c : cases) {
        // The fields are positional: id, name, description, model, system prompt, allow-list.
        Spell spell{QStringLiteral("s"), {}, {}, QString::fromUtf8(c.model), {}, {}};
        EXPECT_EQ(spell.modelID().qualified(), QString::fromUtf8(c.qualified)) << c.model;
    }
}

}  // namespace
}  // namespace qn
