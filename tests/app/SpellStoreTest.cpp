/*
 * Saves, deletes and reloads spells in a temporary folder, then checks three things against each
 * other: the list the store holds, the files on disk and the number of spellsChanged signals. File
 * contents are read past the store, as raw bytes or through SpellLoader, so a wrong file cannot
 * hide behind a correct list. The failure tests connect their counter after the setup saves, so it
 * counts only what follows. A refused or failed call must leave list, files and counter as they
 * were.
 */
#include "app/store/SpellStore.h"
#include "config/Config.h"
#include "config/NastyTexts.h"
#include "core/Clock.h"
#include "core/Error.h"
#include "spells/SpellError.h"
#include "spells/SpellLoader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace qn {
namespace {

// The members are initialized in the order they stand: spellsDir needs tmp, and the store's
// callback reads spellsDir. The store asks that callback again later, so a test can move the
// folder by assigning spellsDir. The folder does not exist at first; the first save makes it.
class SpellStoreTest : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    QString spellsDir = tmp.filePath(QStringLiteral("config/spells"));
    SpellStore store{[this] { return spellsDir; }};

    // The clock source is set through a static call and would outlive the fixture, so a time fixed
    // by one test would reach the next.
    void TearDown() override { Clock::setSource({}); }

    // A missing file and an empty one both give an empty array, so compare the result with text
    // that is not empty.
    QByteArray raw(const QString& id) const {
        QFile f(spellsDir + QLatin1Char('/') + id + QStringLiteral(".toml"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QStringList ids() const {
        QStringList out;
        for (const Spell& s : store.spells()) out << s.id;
        return out;
    }
};

// The exact bytes matter here: the first four keys are padded to one column, tool_allowlist is
// not, and quotes inside a value are escaped.
TEST_F(SpellStoreTest, SaveWritesTheNamedSpellLayoutAndReloads) {
    int changed = 0;
    QObject::connect(&store, &SpellStore::spellsChanged, [&changed] { ++changed; });
    const Spell spell{"brief", "Brief", "", "openai/gpt-4o", "Be \"brief\".", {"card.read", "notebook.search"}};
    store.save(spell);
    EXPECT_EQ(raw(QStringLiteral("brief")),
              "name          = \"Brief\"\n"
              "description   = \"\"\n"
              "model         = \"openai/gpt-4o\"\n"
              "system_prompt = \"Be \\\"brief\\\".\"\n"
              "tool_allowlist = [\"card.read\", \"notebook.search\"]\n");
    EXPECT_EQ(changed, 1);
    ASSERT_EQ(store.spells().size(), 1);
    EXPECT_EQ(store.spells()[0].systemPrompt, QStringLiteral("Be \"brief\"."));
    EXPECT_EQ(store.spells()[0].toolAllowlist, spell.toolAllowlist);
}

TEST_F(SpellStoreTest, EveryValueReadsBackAndMultiLinePromptsDoNotGrow) {
    // Each text fills every field but the id, which is s0, s1 and so on, so a difficult text
    // cannot affect the file name.
    const QStringList texts = test::nastyTexts();
    for (qsizetype i = 0; i < texts.size(); ++i) {
        const QString& text = texts[i];
        SCOPED_TRACE(test::shown(text));
        Spell spell{QStringLiteral("s%1").arg(i), text, text, text, text, {text, QStringLiteral("card.read")}};
        store.save(spell);
        auto back = SpellLoader::load(spell.id, spellsDir);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->name, text);
        EXPECT_EQ(back->description, text);
        EXPECT_EQ(back->model, text);
        EXPECT_EQ(back->systemPrompt, text);
        EXPECT_EQ(back->toolAllowlist, spell.toolAllowlist);
    }
    // One entry per text: no save replaced another spell's file, and none of the files was dropped
    // from the list.
    EXPECT_EQ(store.spells().size(), texts.size());

    // Load, save, load again: a multi-line prompt stays the same size.
    Spell prompt{"p", "P", "", Spell::defaultModel, "line one\nline two\n", {}};
    // Each round saves what the round before loaded, so a line break gained in writing or reading
    // would add up.
    for (int round = 0; round < 3; ++round) {
        store.save(prompt);
        prompt = *SpellLoader::load(QStringLiteral("p"), spellsDir);
    }
    EXPECT_EQ(prompt.systemPrompt, QStringLiteral("line one\nline two\n"));
    // Name, description, model and allowlist end one line each, which leaves four breaks for the
    // prompt, two of them its own. The count would differ if the breaks were written as escapes.
    EXPECT_EQ(raw(QStringLiteral("p")).count("\n"), 8);
}

// A spell file kept elsewhere and linked into the spell folder is listed, and a save
// changes it where it is kept: the link stays.
TEST_F(SpellStoreTest, ALinkedSpellIsListedAndSavedWhereItIsKept) {
    QTemporaryDir dotfiles;
    const QString kept = dotfiles.filePath(QStringLiteral("kept.toml"));
    {
        QFile f(kept);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("name = \"Kept\"\n");
    }
    // Nothing has been saved yet, so the test must make the folder before it can put a link there.
    ASSERT_TRUE(QDir().mkpath(spellsDir));
    const QString link = spellsDir + QStringLiteral("/kept.toml");
    ASSERT_TRUE(QFile::link(kept, link));
    // The link was made without the store, which lists it only after a reload.
    store.reload();
    ASSERT_EQ(ids(), QStringList{QStringLiteral("kept")});
    Spell spell = store.spells().first();
    spell.systemPrompt = QStringLiteral("Changed where it is kept.");
    store.save(spell);
    // Renaming a new file over the link's path would leave a plain file here and the old text in
    // the other folder. The load below therefore reads from that folder and not through the link.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    const auto back = SpellLoader::load(QStringLiteral("kept"), dotfiles.path());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->systemPrompt, spell.systemPrompt);
}

// The file follows the id and not the name, so the second save replaces the first and the list
// keeps one entry.
TEST_F(SpellStoreTest, EditingTheNameKeepsTheFile) {
    Spell spell = store.newSpell();
    store.save(spell);
    spell.name = QStringLiteral("Renamed");
    store.save(spell);
    ASSERT_EQ(store.spells().size(), 1);
    EXPECT_EQ(store.spells()[0].id, spell.id);
    EXPECT_EQ(store.spells()[0].name, QStringLiteral("Renamed"));
}

TEST_F(SpellStoreTest, DeleteRemovesTheFileAndAMissingFileThrows) {
    const Spell a{"a", "A", "", Spell::defaultModel, "", {}};
    const Spell b{"b", "B", "", Spell::defaultModel, "", {}};
    store.save(a);
    store.save(b);
    int changed = 0;
    QObject::connect(&store, &SpellStore::spellsChanged, [&changed] { ++changed; });
    store.remove(a);
    EXPECT_FALSE(QFile::exists(spellsDir + QStringLiteral("/a.toml")));
    EXPECT_EQ(ids(), QStringList({"b"}));
    EXPECT_EQ(changed, 1);

    QFile::remove(spellsDir + QStringLiteral("/b.toml"));  // gone behind the store's back
    // The failed removal neither drops b from the list nor signals a change, although its file is
    // already gone.
    EXPECT_THROW(store.remove(b), Error);
    EXPECT_EQ(ids(), QStringList({"b"}));  // list unchanged
    EXPECT_EQ(changed, 1);
}

TEST_F(SpellStoreTest, UnusableIdsAreRefusedWithoutTouchingAnything) {
    // This is the very file that the id "../victim" would name from the spell folder, so an
    // unchecked id would overwrite or delete it.
    const QString outside = tmp.filePath(QStringLiteral("config/victim.toml"));
    QDir().mkpath(spellsDir);
    {
        QFile f(outside);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("name = \"victim\"\n");
    }
    int changed = 0;
    QObject::connect(&store, &SpellStore::spellsChanged, [&changed] { ++changed; });
    for (const QString& id : {QString(), QStringLiteral("../victim"), QStringLiteral(".."), QStringLiteral("a/b"),
                              QStringLiteral("a\\b"), QStringLiteral("x") + QChar(u'\0')}) {
        SCOPED_TRACE(test::shown(id));
        const Spell spell{id, "N", "", Spell::defaultModel, "", {}};
        // EXPECT_THROW could not look at the message, so the exception is caught by hand. FAIL
        // returns from the test and does not throw, so the handler below never sees it.
        try {
            store.save(spell);
            FAIL() << "saved";
        } catch (const SpellError& e) {
            EXPECT_TRUE(e.message().startsWith(QLatin1String("The spell id"))) << e.message().toStdString();
        }
        EXPECT_THROW(store.remove(spell), SpellError);
    }
    EXPECT_TRUE(QFile::exists(outside));
    // Hidden entries are listed too, so a temporary file left by a refused save would show.
    EXPECT_EQ(QDir(spellsDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    EXPECT_EQ(changed, 0);
}

TEST_F(SpellStoreTest, FailedSaveKeepsTheListAndTheOldFile) {
    store.save(Spell{"s", "Old", "", Spell::defaultModel, "", {}});
    const QByteArray before = raw(QStringLiteral("s"));
    int changed = 0;
    QObject::connect(&store, &SpellStore::spellsChanged, [&changed] { ++changed; });
    // A lone surrogate has no UTF-8 form and would not read back.
    EXPECT_THROW(store.save(Spell{"s", QString(QChar(0xDC00)), "", Spell::defaultModel, "", {}}), SpellError);
    EXPECT_EQ(raw(QStringLiteral("s")), before);
    EXPECT_EQ(changed, 0);
    // The folder cannot be made: a file stands where it should be.
    spellsDir = tmp.filePath(QStringLiteral("config/spells/s.toml/inner"));
    // The new path runs through s.toml, which is a regular file, so no folder can be made below
    // it.
    EXPECT_THROW(store.save(Spell{"t", "T", "", Spell::defaultModel, "", {}}), Error);
    EXPECT_EQ(changed, 0);
    // The list still holds s although the folder callback now points elsewhere: the failed save
    // did not replace the list.
    EXPECT_EQ(store.spells().size(), 1);
}

TEST_F(SpellStoreTest, NewSpellsNeverShareAnId) {
    // The fixed time ends in 900 ms, and the id below shows 1700000000: seconds are cut off, not
    // rounded up.
    Clock::setSource([] { return QDateTime::fromMSecsSinceEpoch(1700000000900, Qt::UTC); });
    const Spell first = store.newSpell();
    EXPECT_EQ(first.id, QStringLiteral("spell-1700000000"));
    EXPECT_EQ(first.name, QStringLiteral("New Spell"));
    EXPECT_EQ(first.description, QString());
    EXPECT_EQ(first.model, QStringLiteral("claude-haiku-4-5-20251001"));
    EXPECT_EQ(first.systemPrompt, QStringLiteral("You are a helpful assistant."));
    EXPECT_TRUE(first.toolAllowlist.isEmpty());
    EXPECT_TRUE(store.spells().isEmpty());  // not saved

    const Spell second = store.newSpell();  // same second, first not saved yet
    // No file has the first id yet, so the store must remember the ids it has handed out.
    EXPECT_EQ(second.id, QStringLiteral("spell-1700000000-2"));

    // A file made by another part with the next candidate id is not replaced.
    SpellLoader::seed(QStringLiteral("spell-1700000000-3"), QStringLiteral("name = \"x\"\n"), spellsDir);
    // The store was not reloaded after the seed, so -3 is passed over because of the file itself.
    // Both the ids given out and the files on disk count as taken.
    EXPECT_EQ(store.newSpell().id, QStringLiteral("spell-1700000000-4"));
}

TEST_F(SpellStoreTest, DefaultFolderIsInTheConfigurationDirectory) {
    // Without a callback the store uses the real configuration directory, so the count below holds
    // only while that folder has no other spells.
    SpellStore defaults;
    EXPECT_EQ(defaults.folder(), QDir(Config::configDir()).filePath(QStringLiteral("spells")));
    SpellLoader::seed(QStringLiteral("summarize"), QStringLiteral("name = \"Summary\"\n"), defaults.folder());
    defaults.reload();
    ASSERT_EQ(defaults.spells().size(), 1);
    EXPECT_EQ(defaults.spells()[0].name, QStringLiteral("Summary"));
}

}  // namespace
}  // namespace qn
