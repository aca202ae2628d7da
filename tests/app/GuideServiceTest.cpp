// Guide content seeded by the guide service built on its own: a fresh notebook, one of an
// older version, cards the user edited, and the root spell's system prompt.

#include <QCryptographicHash>
#include <QFile>
#include <QSettings>
#include <optional>

#include "ServiceFixture.h"
#include "app/store/GuideService.h"
#include "app/store/GuideTexts.h"
#include "spells/SpellTierStore.h"

namespace qn {
namespace {

using test::ServiceFixture;

const QStringList kGuideFolders = {"content-creator-intro", "vibe-coder-intro",    "investor-intro",
                                   "trip-planner-intro",    "learn-ai-intro",      "user-guide-intro",
                                   "screenshot-journal",    "screenshot-research", "screenshot-projects"};

class GuideServiceTest : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        tiers_.emplace(dataDir_);
        QObject::connect(writer_.get(), &CardWriter::cardsWritten, [this] { announcedCards_ = db_->countCards(); });
    }
    void TearDown() override {
        guide_.reset();
        ServiceFixture::TearDown();
    }
    // Seeds as a start does, with a service made afresh (as each start makes one).
    void seed() {
        guide_ = std::make_unique<GuideService>(GuideService::Needs{.db = db_,
                                                                    .writer = *writer_,
                                                                    .spellTiers = *tiers_,
                                                                    .models = models_,
                                                                    .reloadFolders = [this] { ++folderReloads_; }});
        guide_->seedDemoContent();
    }

    std::optional<SpellTierStore> tiers_;
    std::unique_ptr<GuideService> guide_;
    int folderReloads_ = 0;
    // How many cards the notebook held at the last cardsWritten.
    qint64 announcedCards_ = -1;
};

TEST_F(GuideServiceTest, AFreshNotebookGetsTheCurrentGuideOnce) {
    seed();
    EXPECT_EQ(db_->countCards(), 38);
    QStringList folderIDs;
    for (const FolderRecord& f : db_->fetchFolders()) folderIDs.append(f.id);
    EXPECT_EQ(folderIDs.size(), 10);
    EXPECT_TRUE(folderIDs.contains("root"));
    for (const QString& id : kGuideFolders) EXPECT_TRUE(folderIDs.contains(id)) << id.toStdString();
    // The folder tree and the card list are told to read again, the list after the last card.
    EXPECT_GT(folderReloads_, 0);
    EXPECT_EQ(announcedCards_, 38);

    QStringList userGuide;
    for (const CardRecord& c : db_->fetchCards("user-guide-intro")) userGuide.append(c.title);
    userGuide.sort();
    EXPECT_EQ(userGuide, (QStringList{"Files & Audio", "How Orvex Razi Works", "Keyboard Shortcuts",
                                      "Test Prompts (0.3.x)", "The AI Dialog", "Welcome to Orvex Razi"}));
    QSettings settings;
    EXPECT_TRUE(settings.value("demo_db_seeded").toBool());
    for (int v = 2; v <= 16; ++v) EXPECT_TRUE(settings.value(QString("demo_db_seeded_v%1").arg(v)).toBool()) << v;
    const auto root = tiers_->readSpell(SpellTier::root());
    ASSERT_TRUE(root);
    EXPECT_EQ(root->systemPrompt, guide::rootSystemPrompt());

    // Seeding again (the next start) adds nothing.
    const qint64 folders = db_->countFolders();
    seed();
    EXPECT_EQ(db_->countCards(), 38);
    EXPECT_EQ(db_->countFolders(), folders);
}

TEST_F(GuideServiceTest, AnOlderNotebookGetsOnlyTheVersionsItMissed) {
    // A notebook from before version 13: it has cards and flags up to 12, and the user
    // renamed one of the guide cards.
    QSettings settings;
    settings.setValue("demo_db_seeded", true);
    for (int v = 2; v <= 12; ++v) settings.setValue(QString("demo_db_seeded_v%1").arg(v), true);
    {
        AppDatabase& db = *db_;
        db.insertFolder(folder("user-guide-intro", "📖 User Guide"));
        CardRecord renamed = card("My Dialog Notes", "user-guide-intro");
        renamed.bodyJSON = bodyJSON({Block{ULID::generate(), BlockType::Text, BlockData::text("mine"), {}, {}}});
        db.insertCard(renamed);
        CardRecord old = card("Keyboard Shortcuts", "user-guide-intro");
        db.insertCard(old);
        CardRecord elsewhere = card("Keyboard Shortcuts", "root");
        db.insertCard(elsewhere);
    }
    seed();
    QMap<QString, QString> bodies;
    for (const CardRecord& c : db_->fetchCards("user-guide-intro")) bodies.insert(c.title, c.bodyText);
    EXPECT_EQ(bodies.value("Keyboard Shortcuts"), guide::userGuideBody("Keyboard Shortcuts"));
    EXPECT_TRUE(bodies.contains("My Dialog Notes"));
    EXPECT_TRUE(bodies.contains("Test Prompts (0.3.x)"));
    for (const CardRecord& c : db_->fetchCards("root")) {
        if (c.title == "Keyboard Shortcuts") {
            EXPECT_EQ(c.bodyJSON, "[]") << "cards of other folders are not touched";
        }
    }
    EXPECT_EQ(db_->countCards(), 4);
}

// The shortcuts card of an earlier version promised drag and duplicate; it moves on to
// the current text unless the user wrote into it.
TEST_F(GuideServiceTest, TheShortcutsCardMovesOnUnlessTheUserEditedIt) {
    const QString earlier = guide::earlierKeyboardShortcutsBody();
    ASSERT_TRUE(earlier.contains("**Drag** a card to move it"));
    const QString current = guide::userGuideBody("Keyboard Shortcuts");
    EXPECT_FALSE(current.contains("Drag"));
    EXPECT_FALSE(current.contains("duplicate"));
    EXPECT_TRUE(current.contains("**Move to…**"));
    EXPECT_TRUE(current.contains("**Ctrl+F** — search in the sidebar"));
    EXPECT_TRUE(current.contains("**Ctrl+Shift+N** — new folder"));

    QSettings settings;
    settings.setValue("demo_db_seeded", true);
    for (int v = 2; v <= 14; ++v) settings.setValue(QString("demo_db_seeded_v%1").arg(v), true);
    const auto textCard = [](const QString& title, const QString& text) {
        CardRecord c = card(title, "user-guide-intro");
        c.bodyJSON = bodyJSON({Block{ULID::generate(), BlockType::Text, BlockData::text(text), {}, {}}});
        c.bodyText = text;
        return c;
    };
    const CardRecord untouched = textCard("Keyboard Shortcuts", earlier);
    const CardRecord edited = textCard("Keyboard Shortcuts", earlier + "\nMy own note.\n");
    {
        AppDatabase& db = *db_;
        db.insertFolder(folder("user-guide-intro", "📖 User Guide"));
        db.insertCard(untouched);
        db.insertCard(edited);
        db.insertCard(textCard("Test Prompts (0.3.x)", "mine"));
    }
    seed();
    EXPECT_EQ(db_->fetchCard(untouched.id)->bodyText, current);
    EXPECT_EQ(db_->fetchCard(edited.id)->bodyText, earlier + "\nMy own note.\n");
    EXPECT_TRUE(settings.value("demo_db_seeded_v15").toBool());
    EXPECT_EQ(db_->countCards(), 3);
}

// Guide sentences that were false of this build (a speech model shipped with it, renaming
// by a double click on a row) move on to the truth in the cards still holding them as
// seeded; a card the user wrote into keeps its text.
TEST_F(GuideServiceTest, FalseGuideSentencesMoveOnUnlessTheUserEditedTheCard) {
    const QString welcome = guide::welcomeCard().body;
    const QString shortcuts = guide::userGuideBody("Keyboard Shortcuts");
    EXPECT_FALSE(welcome.contains("ships inside the application"));
    EXPECT_TRUE(welcome.contains("no speech model comes with the application"));
    EXPECT_TRUE(welcome.contains("Settings → Transcription"));
    EXPECT_FALSE(shortcuts.contains("Double-click"));
    EXPECT_TRUE(shortcuts.contains("title field"));
    const QString oldWelcome = guide::earlierWelcomeBody();
    const QString oldShortcuts = guide::doubleClickKeyboardShortcutsBody();
    ASSERT_TRUE(oldWelcome.contains("The speech model ships inside the application and works offline."));
    ASSERT_TRUE(oldShortcuts.contains("**Double-click** a title to rename"));

    QSettings settings;
    settings.setValue("demo_db_seeded", true);
    for (int v = 2; v <= 15; ++v) settings.setValue(QString("demo_db_seeded_v%1").arg(v), true);
    const auto textCard = [](const QString& title, const QString& text) {
        CardRecord c = card(title, "user-guide-intro");
        c.bodyJSON = bodyJSON({Block{ULID::generate(), BlockType::Text, BlockData::text(text), {}, {}}});
        c.bodyText = text;
        return c;
    };
    const CardRecord welcomeAsSeeded = textCard("Welcome to Orvex Razi", oldWelcome);
    const CardRecord welcomeEdited = textCard("Welcome to Orvex Razi", oldWelcome + "\nMine.\n");
    const CardRecord shortcutsAsSeeded = textCard("Keyboard Shortcuts", oldShortcuts);
    const CardRecord shortcutsEdited = textCard("Keyboard Shortcuts", "My shortcuts.");
    CardRecord elsewhere = textCard("Welcome to Orvex Razi", oldWelcome);
    elsewhere.folderID = "root";
    {
        AppDatabase& db = *db_;
        db.insertFolder(folder("user-guide-intro", "📖 User Guide"));
        for (const CardRecord& c : {welcomeAsSeeded, welcomeEdited, shortcutsAsSeeded, shortcutsEdited, elsewhere}) {
            db.insertCard(c);
        }
    }
    seed();
    EXPECT_EQ(db_->fetchCard(welcomeAsSeeded.id)->bodyText, welcome);
    EXPECT_EQ(db_->fetchCard(welcomeEdited.id)->bodyText, oldWelcome + "\nMine.\n");
    EXPECT_EQ(db_->fetchCard(shortcutsAsSeeded.id)->bodyText, shortcuts);
    EXPECT_EQ(db_->fetchCard(shortcutsEdited.id)->bodyText, "My shortcuts.");
    EXPECT_EQ(db_->fetchCard(elsewhere.id)->bodyText, oldWelcome) << "only the guide folder's cards";
    EXPECT_TRUE(settings.value("demo_db_seeded_v16").toBool());
    EXPECT_EQ(db_->countCards(), 5);
}

TEST_F(GuideServiceTest, ALiveTestPromptsCardIsNotDuplicated) {
    QSettings settings;
    settings.setValue("demo_db_seeded", true);
    for (int v = 2; v <= 13; ++v) settings.setValue(QString("demo_db_seeded_v%1").arg(v), true);
    {
        AppDatabase& db = *db_;
        db.insertFolder(folder("user-guide-intro", "📖 User Guide"));
        db.insertCard(card("Test Prompts (0.3.x)", "user-guide-intro"));
        CardRecord trashed = card("Test Prompts (0.3.x)", "user-guide-intro");
        db.insertCard(trashed);
        db.softDeleteCard(trashed.id, Clock::now());
    }
    seed();
    EXPECT_EQ(db_->countCards("user-guide-intro"), 1);
}

TEST_F(GuideServiceTest, TheRootPromptIsSeededOnlyWhereTheUserHasNotWrittenOne) {
    const SpellTierStore& tiers = *tiers_;
    struct Case {
        const char* name;
        std::function<void()> prepare;
        bool seeded;
    };
    const QString earlier = "An older built-in prompt.";
    const QList<Case> cases = {
        {"no file", [] {}, true},
        {"blank prompt", [&] { tiers.writeTOML(SpellTier::root(), "name = \"root\"\nmodel = \"openai/gpt-4o\"\nsystem_prompt = \"  \"\n"); }, true},
        {"the user's prompt", [&] { tiers.writeSystemPrompt(SpellTier::root(), "Answer like a pirate.", "openai/gpt-4o"); }, false},
        {"an earlier seeded prompt",
         [&] {
             tiers.writeSystemPrompt(SpellTier::root(), earlier, "openai/gpt-4o");
             QSettings().setValue("root_system_prompt_seeded_sha256",
                                  QCryptographicHash::hash(earlier.toUtf8(), QCryptographicHash::Sha256).toHex());
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(tiers.filePath(SpellTier::root()));
        QSettings().clear();
        c.prepare();
        const QString before = tiers.readSpell(SpellTier::root()).value_or(Spell{}).systemPrompt;
        seed();
        const auto root = tiers.readSpell(SpellTier::root());
        ASSERT_TRUE(root);
        EXPECT_EQ(root->systemPrompt, c.seeded ? guide::rootSystemPrompt() : before);
        if (QString(c.name) != "no file") {
            EXPECT_EQ(root->model, "openai/gpt-4o") << "the model is kept";
        }
    }
    // A root file that is not valid TOML is the user's half-finished edit: left alone.
    QFile file(tiers.filePath(SpellTier::root()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("system_prompt = \"unterminated\n");
    file.close();
    seed();
    QFile check(tiers.filePath(SpellTier::root()));
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(check.readAll(), "system_prompt = \"unterminated\n");
}

}  // namespace
}  // namespace qn
