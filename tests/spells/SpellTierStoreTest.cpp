/*
 * Covers the store that keeps one spell file per card, folder or root tier in spells/auto under a
 * base folder. Its writers either take whole TOML text, which is checked before anything on disk
 * changes, or replace the model or prompt and carry the other kept fields over from the current
 * file. Its readers return nothing for what they cannot use, while an unusable id makes the
 * writers throw. Tests reach the disk both through the store and through raw helpers, so that
 * invalid files can be set up and exact bytes compared.
 */
#include "config/NastyTexts.h"
#include "core/Error.h"
#include "spells/SpellError.h"
#include "spells/SpellTierStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace qn {
namespace {

class SpellTierStoreTest : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    // Must stay below tmp: members are initialised in declaration order, and this one needs the
    // folder's path.
    SpellTierStore store{tmp.path()};
    const SpellTier card = SpellTier::card(QStringLiteral("01HZXCARD"));

    QByteArray raw(const SpellTier& tier) const {
        QFile f(store.filePath(tier));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Bypasses the store's checks, so tests can plant text it would refuse. The folder is made
    // here because the store creates it only when it writes.
    void writeRaw(const SpellTier& tier, const QByteArray& bytes) const {
        QDir().mkpath(store.dir());
        QFile f(store.filePath(tier));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // Lists folders as well as files, at all depths and with hidden entries, so an empty result
    // means nothing at all was created.
    QStringList filesUnder(const QString& root) const {
        QStringList out;
        QDir d(root);
        for (const QFileInfo& i : d.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            out << d.relativeFilePath(i.filePath());
            if (i.isDir()) {
                for (const QString& sub : filesUnder(i.filePath())) out << i.fileName() + QLatin1Char('/') + sub;
            }
        }
        return out;
    }
};

TEST_F(SpellTierStoreTest, TierNamesAndFiles) {
    struct Case {
        SpellTier tier;
        const char* tierName;
        const char* itemID;
        const char* file;
    };
    // root() and a folder whose id is "root" differ in tier name but share one file, so writing
    // either one changes both.
    const std::vector<Case> cases = {
        {SpellTier::root(), "root", "root", "folder-root.toml"},
        {SpellTier::folder(QStringLiteral("root")), "folder", "root", "folder-root.toml"},
        {SpellTier::folder(QStringLiteral("F1")), "folder", "F1", "folder-F1.toml"},
        {SpellTier::card(QStringLiteral("C1")), "card", "C1", "card-C1.toml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(c.tier.tierName(), QString::fromUtf8(c.tierName));
        EXPECT_EQ(c.tier.itemID(), QString::fromUtf8(c.itemID));
        EXPECT_EQ(store.filePath(c.tier), tmp.filePath(QStringLiteral("spells/auto/")) + QString::fromUtf8(c.file));
        EXPECT_EQ(store.fileURL(c.tier).toLocalFile(), store.filePath(c.tier));
    }
}

TEST_F(SpellTierStoreTest, SeedTextReadsAsAFreshSpell) {
    // Only builds text; the check on store.dir() below confirms that no folder appears until
    // writeTOML. The prompt spans two lines in the text but reads as empty, since TOML drops a
    // newline right after the opening quotes.
    const QString seed = store.seedTOML(SpellTier::root(), Spell::defaultModel);
    EXPECT_EQ(seed,
              "name = \"folder-root\"\n"
              "model = \"claude-haiku-4-5-20251001\"\n"
              "system_prompt = \"\"\"\n\"\"\"\n"
              "tool_allowlist = []");
    EXPECT_FALSE(QFileInfo::exists(store.dir()));
    store.writeTOML(SpellTier::root(), seed);
    const auto spell = store.readSpell(SpellTier::root());
    ASSERT_TRUE(spell);
    EXPECT_EQ(spell->id, QStringLiteral("folder-root"));
    EXPECT_EQ(spell->name, QStringLiteral("folder-root"));
    EXPECT_EQ(spell->systemPrompt, QString());
    // The text is stored as given: the seed has no final newline and none is added.
    EXPECT_EQ(store.readTOML(SpellTier::root()), seed);
}

TEST_F(SpellTierStoreTest, WriteModelCreatesOrCarriesOver) {
    // With no file to carry over from, the name comes from the file stem and the prompt is empty.
    store.writeModel(card, QStringLiteral("openai/gpt-4o"));
    auto spell = store.readSpell(card);
    ASSERT_TRUE(spell);
    EXPECT_EQ(spell->name, QStringLiteral("card-01HZXCARD"));
    EXPECT_EQ(spell->model, QStringLiteral("openai/gpt-4o"));
    EXPECT_EQ(spell->systemPrompt, QString());

    // Mixes what a rewrite keeps (name, prompt, string entries of the allow-list) with what it
    // drops: the description, the unknown key and the number 3. The prompt ends in an escaped
    // backslash, which must not swallow the closing quotes when written again.
    writeRaw(card, "name = \"Mine\"\ndescription = \"dropped\"\nmodel = \"x\"\nextra = 1\n"
                   "system_prompt = \"\"\"\nKeep\nme\\\\\"\"\"\ntool_allowlist = [\"card.read\", 3, \"a\\\"b\"]\n");
    // An empty model is written as an empty string, not left out. Were the key missing, reading
    // would give the default model instead.
    store.writeModel(card, QString());
    spell = store.readSpell(card);
    ASSERT_TRUE(spell);
    EXPECT_EQ(spell->name, QStringLiteral("Mine"));
    EXPECT_EQ(spell->model, QString());  // cleared pin
    EXPECT_EQ(spell->systemPrompt, QStringLiteral("Keep\nme\\"));
    EXPECT_EQ(spell->toolAllowlist, QStringList({"card.read", "a\"b"}));
    EXPECT_EQ(spell->description, QString());
    EXPECT_FALSE(raw(card).contains("extra"));
}

TEST_F(SpellTierStoreTest, WriteSystemPromptUsesTheModelArgumentOnlyWhenTheFileHasNone) {
    struct Case {
        const char* what;
        QByteArray file;
        QString model;
    };
    // What counts is whether the file holds a model string, not whether that string is empty. A
    // number or an invalid file counts as none, so the argument is used. A null QByteArray stands
    // for no file, while "" stands for a file of zero bytes.
    const std::vector<Case> cases = {
        {"no file", QByteArray(), QStringLiteral("arg/model")},
        {"model is a number", "model = 5\n", QStringLiteral("arg/model")},
        {"empty model kept", "model = \"\"\n", QString()},
        {"pinned model kept", "model = \"xai/grok-4\"\n", QStringLiteral("xai/grok-4")},
        {"invalid file replaced", "model = \"xai/grok-4\n", QStringLiteral("arg/model")},
        {"empty file", "", QStringLiteral("arg/model")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The row before left its file behind, and its model would be carried over into this one.
        QFile::remove(store.filePath(card));
        if (!c.file.isNull()) writeRaw(card, c.file);
        store.writeSystemPrompt(card, QStringLiteral("prompt"), QStringLiteral("arg/model"));
        const auto spell = store.readSpell(card);
        ASSERT_TRUE(spell);
        EXPECT_EQ(spell->model, c.model);
        EXPECT_EQ(spell->systemPrompt, QStringLiteral("prompt"));
    }
}

TEST_F(SpellTierStoreTest, NastyTextsSurviveAndRewritesDoNotGrow) {
    for (const QString& text : test::nastyTexts()) {
        SCOPED_TRACE(test::shown(text));
        // From the second text on, the file already has a model, so the last argument is ignored
        // here and writeModel is what stores the new text.
        store.writeSystemPrompt(card, text, text);
        store.writeModel(card, text);
        // Feeds back what was just read. If a write added even one newline or backslash, two
        // rounds would make the text differ from the original below.
        for (int round = 0; round < 2; ++round) {
            const auto before = store.readSpell(card);
            ASSERT_TRUE(before);
            store.writeSystemPrompt(card, before->systemPrompt, QStringLiteral("unused"));
            store.writeModel(card, before->model);
        }
        const auto spell = store.readSpell(card);
        ASSERT_TRUE(spell);
        EXPECT_EQ(spell->systemPrompt, text);
        EXPECT_EQ(spell->model, text);
    }
    // A name and allow-list entries that need escaping are carried over intact too.
    writeRaw(card, "name = \"a \\\"quoted\\\" \\\\ name\\n\"\ntool_allowlist = [\"x\\ty\", \"\\u0000\"]\n");
    store.writeModel(card, QStringLiteral("m"));
    const auto spell = store.readSpell(card);
    ASSERT_TRUE(spell);
    EXPECT_EQ(spell->name, QStringLiteral("a \"quoted\" \\ name\n"));
    EXPECT_EQ(spell->toolAllowlist, QStringList({QStringLiteral("x\ty"), QString(QChar(u'\0'))}));
}

TEST_F(SpellTierStoreTest, BackslashNStaysABackslashAndALetter) {
    // The prompt holds a backslash and an "n", not a newline. The file needs the backslash
    // doubled, or TOML would read the pair as a line break.
    store.writeSystemPrompt(card, QStringLiteral("one\\ntwo"), Spell::defaultModel);
    EXPECT_TRUE(raw(card).contains("one\\\\ntwo"));
    EXPECT_EQ(store.readSpell(card)->systemPrompt, QStringLiteral("one\\ntwo"));
}

TEST_F(SpellTierStoreTest, WriteTomlRejectsInvalidTextAndKeepsTheOldFile) {
    // The check comes before the folder is created, so a refused first write leaves no trace.
    EXPECT_THROW(store.writeTOML(card, QStringLiteral("name = \"broken\n")), TomlSyntaxError);
    EXPECT_FALSE(QFileInfo::exists(store.dir()));  // nothing created

    store.writeTOML(card, QStringLiteral("name = \"good\"\n"));
    try {
        store.writeTOML(card, QStringLiteral("a = 1\na = 2\n"));
        FAIL() << "duplicate key accepted";
    } catch (const TomlSyntaxError& e) {
        EXPECT_TRUE(e.message().contains(QLatin1String("line 2"))) << e.message().toStdString();
    }
    EXPECT_EQ(raw(card), QByteArray("name = \"good\"\n"));

    // Empty text is valid TOML, so it does replace the file, and reading then gives the fallback
    // name and model.
    store.writeTOML(card, QString());
    const auto spell = store.readSpell(card);
    ASSERT_TRUE(spell);
    EXPECT_EQ(spell->name, QStringLiteral("card-01HZXCARD"));
    EXPECT_EQ(spell->model, Spell::defaultModel);
}

TEST_F(SpellTierStoreTest, ReadsOfBrokenFilesGiveNothing) {
    EXPECT_FALSE(store.readTOML(card));
    EXPECT_FALSE(store.readSpell(card));
    // 0xFF never occurs in UTF-8, so there is no text to return, let alone a spell.
    writeRaw(card, "name = \"\xff\"\n");
    EXPECT_FALSE(store.readTOML(card));
    EXPECT_FALSE(store.readSpell(card));
    // This is readable text but not valid TOML, so readTOML still returns it while readSpell gives
    // nothing.
    writeRaw(card, "name = [\n");
    EXPECT_EQ(store.readTOML(card), QStringLiteral("name = [\n"));
    EXPECT_FALSE(store.readSpell(card));
}

TEST_F(SpellTierStoreTest, UnusableIdsAreRefusedAndNothingIsWrittenOutside) {
    const std::vector<SpellTier> bad = {
        SpellTier::card(QString()),
        SpellTier::card(QStringLiteral("../../../escape")),
        SpellTier::folder(QStringLiteral("x/../../escape")),
        SpellTier::folder(QStringLiteral("a\\b")),
        SpellTier::card(QStringLiteral("..")),
        SpellTier::card(QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b")),
        SpellTier::folder(QStringLiteral("/etc/passwd")),
    };
    for (const SpellTier& tier : bad) {
        SCOPED_TRACE(test::shown(tier.itemID()));
        try {
            store.writeTOML(tier, QStringLiteral("name = \"x\"\n"));
            FAIL() << "accepted";
        } catch (const SpellError& e) {
            // The message names the kind of id that was refused, card or folder.
            EXPECT_TRUE(e.message().contains(tier.kind() == SpellTier::Kind::Card ? QLatin1String("card id")
                                                                                 : QLatin1String("folder id")));
        }
        EXPECT_THROW(store.writeModel(tier, QStringLiteral("m")), SpellError);
        EXPECT_THROW(store.writeSystemPrompt(tier, QStringLiteral("p"), QStringLiteral("m")), SpellError);
        EXPECT_THROW(store.filePath(tier), SpellError);
        EXPECT_FALSE(store.readTOML(tier));
        EXPECT_FALSE(store.readSpell(tier));
    }
    // Not even spells/auto exists, so the ids were refused before any folder was made.
    EXPECT_EQ(filesUnder(tmp.path()), QStringList());
}

// A tier file nested past the bound reads as no spell and is never written.
TEST_F(SpellTierStoreTest, DeeplyNestedTextIsRefused) {
    const QByteArray deep = "[a" + QByteArray(".a").repeated(100'000) + "]\n";
    // Planted directly, since writeTOML would refuse it.
    writeRaw(card, deep);
    EXPECT_FALSE(store.readSpell(card));
    try {
        // Uses the root tier because the card's file already exists; here the missing file proves
        // that nothing was written.
        store.writeTOML(SpellTier::root(), QString::fromUtf8(deep));
        FAIL() << "a deep text was written";
    } catch (const TomlSyntaxError& e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("tables and values nest more than 128 levels deep (line 1, column 1)"));
    }
    EXPECT_FALSE(QFileInfo::exists(store.filePath(SpellTier::root())));
}

}  // namespace
}  // namespace qn
