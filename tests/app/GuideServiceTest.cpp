// Guide content seeded by the guide service built on its own: a fresh notebook, one of an
// older version (its marks in the settings file, or lost with it), opened again under
// fresh settings, under another program's lock, cards the user edited, and the root
// spell's system prompt.

#include <QCryptographicHash>
#include <QFile>
#include <QSettings>
#include <optional>

#include "ServiceFixture.h"
#include "app/store/GuideService.h"
#include "app/store/GuideTexts.h"
#include "spells/SpellTierStore.h"
#include "support/NotebookLock.h"
#include "support/QuietNotebook.h"

namespace qn {
namespace {

using test::ServiceFixture;

const QStringList kGuideFolders = {"content-creator-intro", "vibe-coder-intro",    "investor-intro",
                                   "trip-planner-intro",    "learn-ai-intro",      "user-guide-intro",
                                   "screenshot-journal",    "screenshot-research", "screenshot-projects"};

constexpr int kLatestStep = 17;

QList<int> stepsUpTo(int last) {
    QList<int> out;
    for (int v = 1; v <= last; ++v) out.append(v);
    return out;
}

// A body as an earlier version seeded it, from the copies kept beside this test.
QString earlierBody(const QString& file) {
    QFile f(test::sourcePath("tests/app/data/guide-earlier/" + file));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
    return QString::fromUtf8(f.readAll());
}

CardRecord textCard(const QString& title, const QString& folderID, const QString& text) {
    CardRecord c = test::TestRecords::card(title, folderID);
    c.bodyJSON = bodyJSON({Block{ULID::generate(), BlockType::Text, BlockData::text(text), {}, {}}});
    c.bodyText = text;
    return c;
}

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
    // Every card's folder and title, sorted: what a second seeding must leave as it is.
    QStringList contents() const {
        QStringList out;
        for (const CardRecord& c : db_->fetchAllCards(CardSortOrder::titleAsc)) out << c.folderID + "/" + c.title;
        out.sort();
        return out;
    }

    std::optional<SpellTierStore> tiers_;
    std::unique_ptr<GuideService> guide_;
    int folderReloads_ = 0;
    // How many cards the notebook held at the last cardsWritten.
    qint64 announcedCards_ = -1;
};

TEST_F(GuideServiceTest, AFreshNotebookGetsTheCurrentGuideOnceAndKeepsItsMarks) {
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
    // The marks are in the notebook, none in the settings file.
    EXPECT_EQ(db_->fetchGuideMarks(), stepsUpTo(kLatestStep));
    for (const QString& key : QSettings().allKeys()) EXPECT_FALSE(key.startsWith("demo_db_seeded")) << key.toStdString();
    EXPECT_FALSE(QSettings().value("welcome_card_shown", true).toBool()) << "the start-up selects the welcome card";
    const auto root = tiers_->readSpell(SpellTier::root());
    ASSERT_TRUE(root);
    EXPECT_EQ(root->systemPrompt, guide::rootSystemPrompt());

    // The next start adds nothing, under the same settings or under fresh ones (another
    // settings folder, another user).
    const QStringList seeded = contents();
    const qint64 folders = db_->countFolders();
    seed();
    QSettings().clear();
    seed();
    EXPECT_EQ(contents(), seeded);
    EXPECT_EQ(db_->countFolders(), folders);
}

// Every card moved to the trash: the notebook counts as new and gets the guide again.
TEST_F(GuideServiceTest, ANotebookWithoutLiveCardsStartsTheGuideAgain) {
    seed();
    for (const CardRecord& c : db_->fetchAllCards(CardSortOrder::titleAsc)) db_->softDeleteCard(c.id, Clock::now());
    QSettings().setValue("welcome_card_shown", true);
    seed();
    EXPECT_EQ(db_->countCards(), 38);
    EXPECT_EQ(db_->fetchGuideMarks(), stepsUpTo(kLatestStep));
    EXPECT_FALSE(QSettings().value("welcome_card_shown", true).toBool());
    EXPECT_EQ(db_->countFolders(), 9) << "the guide folders are reused, not made again";
}

// A notebook of an earlier version, its marks (up to step 12) in the settings file: they
// move into the notebook, only the steps it missed run, and a later start under fresh
// settings adds nothing.
TEST_F(GuideServiceTest, AnOlderNotebooksMarksMoveIntoItAndOnlyTheStepsItMissedRun) {
    test::markGuideInSettings(12);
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
    EXPECT_EQ(db_->fetchGuideMarks(), stepsUpTo(kLatestStep));

    QSettings().clear();
    seed();
    EXPECT_EQ(db_->countCards(), 4);
}

// A notebook seeded by an earlier version, opened under settings that never saw it: its
// guide folders tell that it was seeded, so nothing is added; a text that a later step
// corrects still moves on where the user left it as seeded.
TEST_F(GuideServiceTest, AnOlderNotebookUnderFreshSettingsGetsNoSecondGuide) {
    const QString oldWelcome = earlierBody("welcome-v16.md");
    {
        AppDatabase& db = *db_;
        for (const QString& id : kGuideFolders) db.insertFolder(folder(id, guide::folder(id).name));
        db.insertCard(textCard("Welcome to Orvex Razi", "user-guide-intro", oldWelcome));
        db.insertCard(card("Start Here — Trip Planner", "trip-planner-intro"));
    }
    seed();
    EXPECT_EQ(db_->countCards(), 2);
    EXPECT_EQ(db_->fetchCards("user-guide-intro").value(0).bodyText, guide::welcomeCard().body);
    EXPECT_EQ(db_->fetchGuideMarks(), stepsUpTo(kLatestStep));
}

// Cards, but neither marks nor guide folders: a notebook the guide never reached gets it.
TEST_F(GuideServiceTest, ANotebookTheGuideNeverReachedGetsIt) {
    db_->insertCard(card("My own card"));
    seed();
    EXPECT_EQ(db_->countCards(), 39);
    EXPECT_EQ(db_->fetchGuideMarks(), stepsUpTo(kLatestStep));
}

// Another program holds the notebook's write lock for the whole start: no mark can be
// written, so nothing is seeded, and the guide comes whole at the next start.
TEST_F(GuideServiceTest, AStartThatCannotWriteTheNotebookLeavesTheGuideToTheNextOne) {
    test::NotebookLock lock(dbPath());
    ASSERT_TRUE(lock.acquire());
    seed();
    EXPECT_EQ(db_->countCards(), 0);
    EXPECT_TRUE(db_->fetchGuideMarks().isEmpty());
    ASSERT_TRUE(lock.release());
    seed();
    EXPECT_EQ(db_->countCards(), 38);
}

// Each text an earlier version seeded that a later step corrects, kept beside this test:
// a card still holding it moves on to the current text; one the user wrote into, and one
// of that title in another folder, keep theirs.
TEST_F(GuideServiceTest, CorrectedGuideTextsMoveOnUnlessTheUserEditedTheCard) {
    struct Case {
        const char* file;
        const char* folderID;
        const char* title;
    };
    const Case cases[] = {
        {"welcome-v11.md", "user-guide-intro", "Welcome to Orvex Razi"},
        {"welcome-v16.md", "user-guide-intro", "Welcome to Orvex Razi"},
        {"keyboard-shortcuts-v9.md", "user-guide-intro", "Keyboard Shortcuts"},
        {"keyboard-shortcuts-v15.md", "user-guide-intro", "Keyboard Shortcuts"},
        {"keyboard-shortcuts-v16.md", "user-guide-intro", "Keyboard Shortcuts"},
        {"how-orvex-razi-works-v9.md", "user-guide-intro", "How Orvex Razi Works"},
        {"the-ai-dialog-v9.md", "user-guide-intro", "The AI Dialog"},
        {"files-and-audio-v9.md", "user-guide-intro", "Files & Audio"},
        {"destination-research-v8.md", "trip-planner-intro", "Destination Research"},
    };
    QMap<QString, QString> current;
    for (const guide::RevisedCard& r : guide::revisedCards()) current.insert(r.folderID + "/" + r.title, r.current);
    for (const char* id : {"user-guide-intro", "trip-planner-intro"}) {
        db_->insertFolder(folder(id, guide::folder(id).name));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString old = earlierBody(c.file);
        const QString now = current.value(QString(c.folderID) + "/" + c.title);
        ASSERT_FALSE(now.isEmpty());
        ASSERT_NE(old, now);
        // Up to step 16 received: only the step that corrects the texts runs.
        db_->clearGuideMarks();
        db_->addGuideMarks(stepsUpTo(16));
        const CardRecord asSeeded = textCard(c.title, c.folderID, old);
        const CardRecord edited = textCard(c.title, c.folderID, old + "\nMy own note.\n");
        const CardRecord elsewhere = textCard(c.title, "root", old);
        for (const CardRecord& card : {asSeeded, edited, elsewhere}) db_->insertCard(card);
        const qint64 before = db_->countCards();
        seed();
        EXPECT_EQ(db_->fetchCard(asSeeded.id)->bodyText, now);
        EXPECT_EQ(db_->fetchCard(edited.id)->bodyText, old + "\nMy own note.\n");
        EXPECT_EQ(db_->fetchCard(elsewhere.id)->bodyText, old);
        EXPECT_EQ(db_->countCards(), before);
        EXPECT_EQ(db_->fetchGuideMarks(), stepsUpTo(kLatestStep));
    }
}

TEST_F(GuideServiceTest, ALiveTestPromptsCardIsNotDuplicated) {
    test::markGuideInSettings(13);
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
