// Guide content: folders of sample cards, the welcome card, the test prompts and the
// root spell's system prompt, seeded once per step (marks in the notebook).

#include "app/store/GuideService.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QSettings>

#include "app/runner/DefaultModel.h"
#include "app/store/CardWriter.h"
#include "app/store/ModelAccess.h"
#include "spells/SpellTierStore.h"
#include "store/AppDatabase.h"
#include "app/store/GuideTexts.h"
#include "blocks/Ulid.h"
#include "core/Clock.h"
#include "core/SettingsKeys.h"

namespace qn {

namespace {

constexpr int kLatestVersion = 17;
// The last step of the versions that kept their marks in the settings file.
constexpr int kLastStepMarkedInSettings = 16;
const QString kUserGuide = QStringLiteral("user-guide-intro");
const QString kWelcomeTitle = QStringLiteral("Welcome to Orvex Razi");
const QString kTestPromptsTitle = QStringLiteral("Test Prompts (0.3.x)");

// The settings key under which earlier versions marked step `version`.
QString settingsMarkKey(int version) {
    const QString base = settingskeys::guideSeeded;
    return version == 1 ? base : base + QStringLiteral("_v%1").arg(version);
}

// Guide folders that only seeding creates, by their fixed ids.
const char* const kGuideFolderIDs[] = {"sales-intelligence-intro", "content-creator-intro", "vibe-coder-intro",
                                       "investor-intro",           "trip-planner-intro",    "learn-ai-intro",
                                       "user-guide-intro",         "screenshot-journal",    "screenshot-research",
                                       "screenshot-projects"};

QByteArray digest(const QString& text) {
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex();
}

}  // namespace

GuideService::GuideService(Needs needs, QObject* parent) : QObject(parent), needs_(std::move(needs)) {}

QString GuideService::createDemoCard(const QString& title, const QString& body, const QString& folderID) {
    const QString id = needs_.writer.insertTextCard(title, body, folderID);
    needs_.writer.announceWrites();
    return id;
}

bool GuideService::insertGuideFolderIfMissing(const QString& id, const QString& name) {
    std::optional<FolderRecord> existing;
    try {
        existing = needs_.db->fetchFolder(id);
    } catch (const std::exception&) {
        // Unreadable counts as missing; inserting then fails harmlessly on the existing id.
    }
    if (existing) return false;
    FolderRecord folder;
    folder.id = id;
    folder.name = name;
    folder.createdAt = Clock::now();
    folder.updatedAt = folder.createdAt;
    try {
        needs_.db->insertFolder(folder);
    } catch (const std::exception&) {
        // Nothing was written: the reload that follows shows the tree as it stands.
    }
    return true;
}

void GuideService::ensureGuideFolder(const QString& id, const QString& name, bool reload) {
    const bool inserted = insertGuideFolderIfMissing(id, name);
    if (reload || inserted) needs_.reloadFolders();
}

void GuideService::writeRootSystemPromptIfNotEdited() {
    const QString builtIn = guide::rootSystemPrompt();
    QSettings settings;
    bool write = false;
    QString path;
    try {
        path = needs_.spellTiers.filePath(SpellTier::root());
    } catch (const std::exception&) {
        return;
    }
    if (!QFileInfo::exists(path)) {
        write = true;
    } else if (const std::optional<Spell> root = needs_.spellTiers.readSpell(SpellTier::root())) {
        const QString current = root->systemPrompt;
        const QByteArray seeded = settings.value(settingskeys::rootPromptSeededDigest).toByteArray();
        if (current == builtIn) {
            write = false;
        } else if (current.trimmed().isEmpty() || (!seeded.isEmpty() && digest(current) == seeded)) {
            write = true;  // absent, or still the text an earlier version seeded
        }
    }
    // A root file that cannot be read as a spell is the user's and stays as it is.
    if (!write) {
        const auto root = needs_.spellTiers.readSpell(SpellTier::root());
        if (root && root->systemPrompt == builtIn) {
            settings.setValue(settingskeys::rootPromptSeededDigest, digest(builtIn));
        }
        return;
    }
    try {
        // The model for a file that names none: the default for the keys known so far
        // (none yet at start-up; fixUpRootModel() moves an old default on once they are).
        const ModelID defaultModel = pickDefaultModelID(needs_.models.knownCreds());
        const std::optional<Spell> before = needs_.spellTiers.readSpell(SpellTier::root());
        const bool namedNone = !before || before->model.trimmed().isEmpty();
        needs_.spellTiers.writeSystemPrompt(SpellTier::root(), builtIn, defaultModel.qualified());
        settings.setValue(settingskeys::rootPromptSeededDigest, digest(builtIn));
        if (namedNone) settings.setValue(settingskeys::rootModelSeeded, defaultModel.qualified());
    } catch (const std::exception&) {
        // The root spell keeps the prompt it has; the next start tries again (no digest was stored).
    }
}

void GuideService::seedDemoContent() {
    // The root spell's prompt, a file of its own. (Its model is fixed up by the first read
    // that finds the credentials.)
    writeRootSystemPromptIfNotEdited();

    // The notebook judged and seeded as one write: programs that open a new notebook
    // together seed it once, each one after it finding the cards of the one before. What
    // cannot be written now (another program keeps the notebook past the wait) lands
    // whole at a later start, or not at all.
    try {
        needs_.db->writeAsOne([this] { seedNotebook(); });
    } catch (const std::exception&) {
        // Nothing of it was written; the next start judges the notebook again.
    }
    // Read again once it landed: what was announced inside it was not visible to others.
    needs_.reloadFolders();
    needs_.writer.announceWrites();
}

void GuideService::seedNotebook() {
    // 1. A notebook without live cards is new: it starts the guide again.
    bool empty = false;
    try {
        empty = !needs_.db->hasLiveCards();
    } catch (const std::exception&) {
        // Unknown counts as not new: the marks are kept, so nothing is seeded twice.
    }
    if (empty) {
        try {
            needs_.db->clearGuideMarks();
        } catch (const std::exception&) {
            // The marks stay: the steps they name are not run again, so nothing is added twice.
        }
        QSettings().remove(settingskeys::welcomeCardShown);
    }

    // 2. What this notebook received so far. Unknown: nothing is seeded at this start
    // (the next one tries again), so nothing is seeded twice.
    std::optional<QSet<int>> marks = notebookMarks(empty);
    if (!marks) return;

    // 3. A new notebook never receives the content of versions 1 to 6.
    if (!marks->contains(1) && !marks->contains(7)) {
        const QList<int> older = {1, 2, 3, 4, 5, 6};
        if (!mark(older)) return;
        for (const int v : older) marks->insert(v);
    }

    // 4. The versions in order.
    runGuideVersions(*marks);
}

std::optional<QSet<int>> GuideService::notebookMarks(bool notebookEmpty) {
    QList<int> stored;
    try {
        stored = needs_.db->fetchGuideMarks();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!stored.isEmpty() || notebookEmpty) return QSet<int>(stored.cbegin(), stored.cend());

    // A notebook with cards and no marks was seeded, if at all, by a version that kept its
    // marks in the settings file: they move into the notebook. Without them (the notebook
    // opened under other settings) its guide folders tell that it was seeded; every step
    // those versions knew counts as received, and only later ones run.
    QList<int> earlier;
    const QSettings settings;
    for (int v = 1; v <= kLastStepMarkedInSettings; ++v) {
        if (settings.value(settingsMarkKey(v), false).toBool()) earlier.append(v);
    }
    if (earlier.isEmpty() && holdsGuideFolders()) {
        for (int v = 1; v <= kLastStepMarkedInSettings; ++v) earlier.append(v);
    }
    if (!mark(earlier)) return std::nullopt;
    return QSet<int>(earlier.cbegin(), earlier.cend());
}

bool GuideService::holdsGuideFolders() const {
    for (const char* id : kGuideFolderIDs) {
        try {
            if (needs_.db->fetchFolder(QString::fromUtf8(id))) return true;  // trashed ones count too
        } catch (const std::exception&) {
            return true;  // unknown: taken as seeded, so nothing is added twice
        }
    }
    return false;
}

bool GuideService::mark(const QList<int>& versions) {
    try {
        needs_.db->addGuideMarks(versions);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void GuideService::runGuideVersions(QSet<int> marks) {
    QSettings settings;
    // A step's cards are inserted one after another and the card list is reloaded once
    // after them: they all enter the list on top, the latest created first.
    const auto createAll = [this](int version) {
        for (const guide::Card& card : guide::cardsOfVersion(version)) {
            needs_.writer.insertTextCard(card.title, card.body, card.folderID);
        }
        needs_.writer.announceWrites();
    };
    const auto ensure = [this](std::initializer_list<const char*> ids) {
        for (const char* id : ids) insertGuideFolderIfMissing(QString::fromUtf8(id), guide::folder(QString::fromUtf8(id)).name);
        needs_.reloadFolders();
    };
    bool refreshed = false;
    for (int version = 1; version <= kLatestVersion; ++version) {
        if (marks.contains(version)) continue;
        // Marked before its content is written: a step whose mark cannot be written is
        // left for a later start (with the steps after it) instead of being repeated by it.
        if (!mark({version})) return;
        marks.insert(version);
        switch (version) {
            case 6:
                ensureGuideFolder(QStringLiteral("sales-intelligence-intro"),
                                  guide::folder(QStringLiteral("sales-intelligence-intro")).name, false);
                createAll(version);
                break;
            case 7:
                ensure({"content-creator-intro", "vibe-coder-intro", "investor-intro"});
                createAll(version);
                break;
            case 8:
                ensure({"trip-planner-intro", "learn-ai-intro"});
                createAll(version);
                break;
            case 9:
                ensure({"user-guide-intro"});
                createAll(version);
                break;
            case 10:
                for (const char* id : {"orvex-note-intro", "sales-intelligence-intro"}) {
                    try {
                        needs_.db->softDeleteFolder(QString::fromUtf8(id), Clock::now());
                    } catch (const std::exception&) {
                        // A folder already gone, or unwritable now, stays as it is; no user card is touched.
                    }
                }
                break;
            case 11:
                ensure({"user-guide-intro"});
                createAll(version);
                settings.setValue(settingskeys::welcomeCardShown, false);
                break;
            case 12:
                ensure({"screenshot-journal", "screenshot-research", "screenshot-projects"});
                createAll(version);
                break;
            case 13:
                refreshUserGuideCardBodiesForV03();
                settings.setValue(settingskeys::welcomeCardShown, false);
                break;
            case 14:
                refreshWelcomeCardBodyForV0_3_8();
                seedTestPromptsCardIfMissing();
                settings.setValue(settingskeys::welcomeCardShown, false);
                break;
            case 15:
            case 16:
            case 17:
                // Texts that said what this build does not do move on to the current ones
                // where the user left them as seeded (each of these steps corrected some;
                // the table holds them all, so one pass serves every step still to run).
                if (!refreshed) refreshUneditedGuideCards();
                refreshed = true;
                break;
            default:  // versions 1 to 5
                createAll(version);
                break;
        }
    }
}

void GuideService::replaceCardBody(const CardRecord& stored, const QString& body) {
    // Inside one write transaction, so nothing else written to the card meanwhile (its
    // title, folder or flags) is overwritten with the copy read earlier.
    try {
        needs_.writer.tryEdit(stored.id, [&](CardRecord&, QList<Block>& list) {
            list = {Block{.id = ULID::generate(), .type = BlockType::Text, .data = BlockData::text(body)}};
        });
    } catch (const std::exception&) {
        // The guide card keeps its earlier text; the user's own cards are never rewritten here.
    }
}

void GuideService::refreshUserGuideCardBodiesForV03() {
    QList<CardRecord> cards;
    try {
        cards = needs_.db->fetchCards(kUserGuide);
    } catch (const std::exception&) {
        return;
    }
    const QStringList titles = guide::userGuideTitles();
    for (const CardRecord& card : cards) {
        if (titles.contains(card.title)) replaceCardBody(card, guide::userGuideBody(card.title));
    }
    needs_.writer.announceWrites();
}

void GuideService::refreshUneditedGuideCards() {
    for (const guide::RevisedCard& revised : guide::revisedCards()) {
        refreshGuideCardIfUnedited(revised.folderID, revised.title, revised.earlierDigests, revised.current);
    }
}

void GuideService::refreshGuideCardIfUnedited(const QString& folderID, const QString& title,
                                              const QList<QByteArray>& earlierDigests, const QString& current) {
    QList<CardRecord> cards;
    try {
        cards = needs_.db->fetchCards(folderID);
    } catch (const std::exception&) {
        return;
    }
    // Thrown inside the write to leave a card that changed meanwhile as it is.
    struct Edited : std::exception {};
    const auto holdsAnEarlierText = [&earlierDigests](const QList<Block>& list) {
        return list.size() == 1 && list.first().type == BlockType::Text &&
               earlierDigests.contains(digest(list.first().data.textValue()));
    };
    bool changed = false;
    for (const CardRecord& card : cards) {
        if (card.title != title) continue;
        try {
            if (!holdsAnEarlierText(blocks(card.bodyJSON))) continue;
            needs_.writer.tryEdit(card.id, [&](CardRecord& stored, QList<Block>& list) {
                if (stored.title != title || stored.folderID != folderID || !holdsAnEarlierText(list)) throw Edited();
                list = {Block{.id = ULID::generate(), .type = BlockType::Text, .data = BlockData::text(current)}};
            });
            changed = true;
        } catch (const std::exception&) {
            // Edited by the user, or not writable now: the card keeps its text.
        }
    }
    if (changed) needs_.writer.announceWrites();
}

void GuideService::refreshWelcomeCardBodyForV0_3_8() {
    QList<CardRecord> cards;
    try {
        cards = needs_.db->fetchCards(kUserGuide);
    } catch (const std::exception&) {
        return;
    }
    for (CardRecord card : cards) {
        if (card.title != kWelcomeTitle) continue;
        card.title = kWelcomeTitle;
        replaceCardBody(card, guide::welcomeCard().body);
    }
}

void GuideService::seedTestPromptsCardIfMissing() {
    ensureGuideFolder(kUserGuide, guide::folder(kUserGuide).name, false);
    QList<CardRecord> cards;
    try {
        cards = needs_.db->fetchCards(kUserGuide);
    } catch (const std::exception&) {
        // Unreadable counts as missing; the card is then added again at most once per start.
    }
    for (const CardRecord& card : cards) {
        if (card.title == kTestPromptsTitle) return;
    }
    const guide::Card card = guide::testPromptsCard();
    createDemoCard(card.title, card.body, card.folderID);
}

}  // namespace qn
