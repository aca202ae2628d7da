/*
 * Checks reading spell files from a folder, by id or all at once, seeding new ones, and the TOML
 * text written for a spell. A file's stem becomes the spell's id, and its top-level keys fill the
 * fields, with fallbacks for what is missing. A file that cannot be read yields no spell and does
 * not stop its neighbours from loading. The fixture gives a test its own temporary folder, and
 * most tests write raw bytes there first and then call the loader.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "config/ConfigTestSupport.h"
#include "config/NastyTexts.h"
#include "spells/SpellFile.h"
#include "spells/SpellLoader.h"

namespace qn {
namespace {

class SpellLoaderTest : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    QString dir() const { return tmp.path(); }
    // Truncation matters because the field table below rewrites one file name with texts of
    // differing length. The QFile closes on return, so the bytes are on disk before the loader
    // reads them. A failed ASSERT here leaves only this helper, not the calling test.
    void write(const QString& fileName, const QByteArray& bytes) const {
        QFile f(tmp.filePath(fileName));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // A file that cannot be opened gives the same empty bytes as an empty file.
    QByteArray read(const QString& fileName) const {
        QFile f(tmp.filePath(fileName));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

TEST_F(SpellLoaderTest, FieldsFallBackWhenMissingOrOfAnotherType) {
    struct Case {
        const char* what;
        QByteArray toml;
        Spell expected;
    };
    const QString def = Spell::defaultModel;
    // A key that is missing or of the wrong type counts as absent: the name becomes the file stem,
    // the model the default, the rest empty. A string that is present but empty is kept as it is.
    // Allow-list entries that are not strings are dropped one by one. In "every key", the name
    // inside [table] does not replace the top-level one, and the literal string loses the newline
    // after its opening quotes but keeps \n as two characters.
    const std::vector<Case> cases = {
        {"only a model", "model = \"openai/gpt-4o\"\n",
         {"summarize", "summarize", "", "openai/gpt-4o", "", {}}},
        {"empty file", "", {"summarize", "summarize", "", def, "", {}}},
        {"every key",
         "tool_allowlist = [\"card.read\"]\nsystem_prompt = '''\nliteral \\n'''\n"
         "model = \"xai/grok-4\"\ndescription = \"d\"\nname = \"N\"\nignored = 1\n[table]\nname = \"no\"\n",
         {"summarize", "N", "d", "xai/grok-4", "literal \\n", {"card.read"}}},
        {"wrong types", "name = 3\ndescription = true\nmodel = 1.5\nsystem_prompt = []\ntool_allowlist = \"card.read\"\n",
         {"summarize", "summarize", "", def, "", {}}},
        {"empty strings stay empty", "name = \"\"\nmodel = \"\"\n", {"summarize", "", "", "", "", {}}},
        {"mixed allow-list", "tool_allowlist = [\"card.read\", 42, \"notebook.search\", [\"x\"]]\n",
         {"summarize", "summarize", "", def, "", {"card.read", "notebook.search"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write(QStringLiteral("summarize.toml"), c.toml);
        const auto spell = SpellLoader::load(QStringLiteral("summarize"), dir());
        ASSERT_TRUE(spell);
        EXPECT_EQ(spell->id, c.expected.id);
        EXPECT_EQ(spell->name, c.expected.name);
        EXPECT_EQ(spell->description, c.expected.description);
        EXPECT_EQ(spell->model, c.expected.model);
        EXPECT_EQ(spell->systemPrompt, c.expected.systemPrompt);
        EXPECT_EQ(spell->toolAllowlist, c.expected.toolAllowlist);
    }
}

TEST_F(SpellLoaderTest, LoadAllSkipsWhatCannotBeReadAndSortsByName) {
    // File names and spell names are put in different orders, so sorting by file name would fail
    // the check below.
    write(QStringLiteral("b.toml"), "name = \"beta\"\n");
    write(QStringLiteral("a.toml"), "name = \"Zeta\"\n");  // capitals sort first
    write(QStringLiteral("c.toml"), "name = \"beta\"\n");  // equal names both appear
    write(QStringLiteral(".hidden.toml"), "name = \"alpha\"\n");
    // The string never closes, which is a TOML syntax error.
    write(QStringLiteral("broken.toml"), "name = \"unterminated\n");
    // A lone 0xE9 byte is not valid UTF-8, so the file is refused instead of being read with a
    // replacement character.
    write(QStringLiteral("latin1.toml"), "name = \"caf\xe9\"\n");
    // The suffix is matched by exact case, so this one is not a spell file.
    write(QStringLiteral("upper.TOML"), "name = \"upper\"\n");
    write(QStringLiteral("notes.txt"), "name = \"txt\"\n");
    // Nothing is left for an id once the suffix is removed, unlike ".hidden.toml", whose id is
    // ".hidden".
    write(QStringLiteral(".toml"), "name = \"no stem\"\n");
    ASSERT_TRUE(QDir(dir()).mkdir(QStringLiteral("folder.toml")));
    // A blocking open of a FIFO for reading waits for a writer, and there is none here, so a
    // loader that opened it that way would hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(tmp.filePath(QStringLiteral("pipe.toml"))).constData(), 0600), 0);

    const auto spells = SpellLoader::loadAll(dir());
    QStringList names;
    for (const Spell& s : spells) names << s.name;
    EXPECT_EQ(names, QStringList({"Zeta", "alpha", "beta", "beta"}));
    EXPECT_EQ(spells[1].id, QStringLiteral(".hidden"));
    EXPECT_FALSE(SpellLoader::load(QStringLiteral("broken"), dir()));
    EXPECT_FALSE(SpellLoader::load(QStringLiteral("latin1"), dir()));
    EXPECT_FALSE(SpellLoader::load(QStringLiteral("folder"), dir()));
    EXPECT_FALSE(SpellLoader::load(QStringLiteral("missing"), dir()));
}

TEST_F(SpellLoaderTest, SortUsesScalarValuesOfTheCanonicalForm) {
    // Comparing UTF-16 units would put U+1F642 first, since its lead surrogate 0xD83D is below
    // 0xFF41. By scalar value, 0x1F642 is the larger.
    write(QStringLiteral("1.toml"), "name = \"\xef\xbd\x81\"\n");          // U+FF41
    write(QStringLiteral("2.toml"), "name = \"\xf0\x9f\x99\x82\"\n");      // U+1F642 sorts after it
    // Left uncomposed, this name would start with U+0065 and sort before file 4. Composed, both
    // start with U+00E9, so "a" against "x" decides and 4 comes first.
    write(QStringLiteral("3.toml"), "name = \"e\xcc\x81x\"\n");            // e + combining acute = U+00E9
    write(QStringLiteral("4.toml"), "name = \"\xc3\xa9""a\"\n");           // U+00E9
    const auto spells = SpellLoader::loadAll(dir());
    QStringList ids;
    for (const Spell& s : spells) ids << s.id;
    EXPECT_EQ(ids, QStringList({"4", "3", "1", "2"}));
}

TEST_F(SpellLoaderTest, MissingDirectoryIsEmpty) {
    EXPECT_TRUE(SpellLoader::loadAll(tmp.filePath(QStringLiteral("nope"))).isEmpty());
}

TEST_F(SpellLoaderTest, SeedNeverReplacesAnExistingFile) {
    // Existence alone blocks seeding: neither an empty file nor one that is invalid TOML is filled
    // in or repaired.
    write(QStringLiteral("empty.toml"), "");
    write(QStringLiteral("broken.toml"), "= nonsense");
    SpellLoader::seed(QStringLiteral("empty"), QStringLiteral("name = \"x\"\n"), dir());
    SpellLoader::seed(QStringLiteral("broken"), QStringLiteral("name = \"x\"\n"), dir());
    EXPECT_EQ(read(QStringLiteral("empty.toml")), QByteArray());
    EXPECT_EQ(read(QStringLiteral("broken.toml")), QByteArray("= nonsense"));

    // Neither "a" nor "b" exists yet, so seeding has to create the whole path.
    const QString nested = tmp.filePath(QStringLiteral("a/b"));
    SpellLoader::seed(QStringLiteral("import_formatter"), QStringLiteral("name = \"Formatter\"\n"), nested);
    EXPECT_EQ(SpellLoader::load(QStringLiteral("import_formatter"), nested)->name, QStringLiteral("Formatter"));
}

TEST_F(SpellLoaderTest, UnusableIdsReachNothingOutsideTheFolder) {
    // The spell folder sits one level down, so that "../outside" would name a real file if ids
    // were joined to the path unchecked.
    const QString inner = tmp.filePath(QStringLiteral("spells"));
    ASSERT_TRUE(QDir().mkpath(inner));
    write(QStringLiteral("outside.toml"), "name = \"outside\"\n");
    // The ids cover the empty one, parent steps, both kinds of slash, and a NUL, at which C file
    // calls would cut the path short.
    for (const QString& id : {QString(), QStringLiteral("../outside"), QStringLiteral(".."), QStringLiteral("a/b"),
                              QStringLiteral("..\\outside"), QStringLiteral("x") + QChar(u'\0')}) {
        SCOPED_TRACE(test::shown(id));
        EXPECT_FALSE(SpellLoader::load(id, inner));
        SpellLoader::seed(id, QStringLiteral("name = \"seeded\"\n"), inner);
    }
    EXPECT_EQ(read(QStringLiteral("outside.toml")), QByteArray("name = \"outside\"\n"));
    // Hidden entries are listed too, so a file seeded under an odd name would not go unnoticed.
    EXPECT_EQ(QDir(inner).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    EXPECT_EQ(QDir(dir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"outside.toml", "spells"}));
}

TEST(SpellFile, NamedSpellTextHasTheAlignedLayoutAndReadsBack) {
    // The first four keys are padded to the 13 characters of system_prompt. tool_allowlist has 14,
    // so its equals sign stands one column further right. An empty description is still written.
    const Spell spell{"s", "Name", "", "openai/gpt-4o", "Be \"brief\".", {"card.read", "notebook.search"}};
    EXPECT_EQ(spellfile::namedSpellToml(spell),
              "name          = \"Name\"\n"
              "description   = \"\"\n"
              "model         = \"openai/gpt-4o\"\n"
              "system_prompt = \"Be \\\"brief\\\".\"\n"
              "tool_allowlist = [\"card.read\", \"notebook.search\"]\n");
    for (const QString& text : test::nastyTexts()) {
        SCOPED_TRACE(test::shown(text));
        // The same text goes into all the string fields, so an escape missed in just one of them
        // breaks the round trip.
        const Spell nasty{"s", text, text, text, text, {text, text}};
        EXPECT_TRUE(spellfile::readsBackAs(spellfile::namedSpellToml(nasty).toUtf8(), nasty));
        // Tier text carries no description, so the expected spell has an empty one.
        const QString tier = spellfile::tierSpellToml(text, text, text, {text});
        EXPECT_TRUE(spellfile::readsBackAs(tier.toUtf8(), Spell{"s", text, "", text, text, {text}}));
    }
}

// A spell file of one header of 100,000 dotted keys (200 KB) is left out like any
// other that cannot be read, and the files beside it still load.
TEST_F(SpellLoaderTest, DeeplyNestedFilesAreLeftOut) {
    write(QStringLiteral("deep.toml"), "[a" + QByteArray(".a").repeated(100'000) + "]\n");
    write(QStringLiteral("deepkey.toml"),
          "name = \"x\"\n\"a\"" + QByteArray(".\"a\"").repeated(60'000) + " = 1\n");
    write(QStringLiteral("fine.toml"), "name = \"Fine\"\n[a.b.c]\nd.e = 1\n");
    // Must exist before loadAll, so that the messages are logged during its lifetime.
    const test::MessageCapture capture;
    const QList<Spell> spells = SpellLoader::loadAll(dir());
    ASSERT_EQ(spells.size(), 1);
    EXPECT_EQ(spells.first().name, QStringLiteral("Fine"));
    // Each is named, with what is wrong in it.
    QStringList said = capture.messages();
    // Sorting removes any dependence on the order in which the files were read.
    said.sort();
    EXPECT_EQ(
        said,
        (QStringList{
            "The spell file " + tmp.filePath("deep.toml") +
                " cannot be read: tables and values nest more than 128 levels deep (line 1, column 1)",
            "The spell file " + tmp.filePath("deepkey.toml") +
                " cannot be read: tables and values nest more than 128 levels deep (line 2, column 1)"}));
    EXPECT_FALSE(SpellLoader::load(QStringLiteral("deep"), dir()));
}

// A named spell file kept elsewhere and linked into the spell folder reads as the file,
// for the whole folder and by its id. A folder, a link to nothing and a file past the
// size bound are left out, each named on standard error once however often the folder is
// read (several parts read it at start), while the files beside them load.
TEST_F(SpellLoaderTest, ALinkedSpellFileIsReadAndOnesThatCannotBeReadAreNamedOnce) {
    // The target lies outside the spell folder: a link may lead out of it, while an id may not.
    QTemporaryDir dotfiles;
    const QString kept = dotfiles.filePath(QStringLiteral("kept.toml"));
    {
        // The inner block closes the file, and so flushes it, before it is read through the link.
        QFile f(kept);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("name = \"Linked\"\nmodel = \"openai/gpt-4o\"\n");
    }
    const auto link = [](const QString& target, const QString& at) {
        return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData());
    };
    ASSERT_EQ(link(kept, tmp.filePath(QStringLiteral("linked.toml"))), 0);
    // symlink() does not need its target to exist, so this succeeds and leaves a dangling link.
    ASSERT_EQ(link(dotfiles.filePath(QStringLiteral("gone.toml")), tmp.filePath(QStringLiteral("dangling.toml"))), 0);
    ASSERT_TRUE(QDir(dir()).mkdir(QStringLiteral("folder.toml")));
    {
        QFile big(tmp.filePath(QStringLiteral("big.toml")));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        // Sets a length past the 16 MB bound without having to write 17 MB of data.
        ASSERT_TRUE(big.resize(17 * 1024 * 1024));
    }
    write(QStringLiteral("fine.toml"), "name = \"Fine\"\n");

    const test::MessageCapture capture;
    // Three passes, each reading the folder and then the dangling link by id. That link is met six
    // times yet named once below, so the record of what was reported spans both calls.
    for (int i = 0; i < 3; ++i) {
        QStringList names;
        for (const Spell& spell : SpellLoader::loadAll(dir())) names << spell.id + "=" + spell.name;
        EXPECT_EQ(names, (QStringList{"fine=Fine", "linked=Linked"}));
        EXPECT_FALSE(SpellLoader::load(QStringLiteral("dangling"), dir()));
    }
    // The id comes from the link's name, "linked", not from the target's, "kept".
    const std::optional<Spell> linked = SpellLoader::load(QStringLiteral("linked"), dir());
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->model, QStringLiteral("openai/gpt-4o"));
    QStringList said = capture.messages();
    said.sort();
    const QString prefix = "The spell file " + tmp.path() + "/";
    EXPECT_EQ(said, (QStringList{prefix + "big.toml cannot be read: it is larger than 16 MB",
                                 prefix + "dangling.toml cannot be read: it is a symbolic link to nothing",
                                 prefix + "folder.toml cannot be read: it is a folder"}));
}

}  // namespace
}  // namespace qn
