/*
 * Checks the sidebar's texts, the options for locking a model and the folder tree without showing
 * a widget. The text tests are direct calls with fixed input, while the lock tests go through
 * QSettings and so need the clearing done by their fixture. The tree tests make records with the
 * small helpers here, fill a CardSlots and build a SidebarTree from it. The tree refers to cards
 * by slot number and to folders by index, so the slots have to outlive the tree.
 */
#include <gtest/gtest.h>

#include <QSettings>

#include "store/CardSummary.h"
#include "ui/sidebar/LockOptions.h"
#include "ui/sidebar/SidebarTexts.h"
#include "ui/sidebar/SidebarTree.h"

namespace qn::test {
namespace {

using namespace qn::ui::sidebar;

// A card left at the default folder has no folder row to sit in and is listed with the loose
// cards.
CardSummary summary(const QString& id, const QString& title, const QString& folder = QStringLiteral("root")) {
    CardSummary c;
    c.id = id;
    c.title = title;
    c.folderID = folder;
    return c;
}

// Without a parent the folder becomes a top row. The root flag is not set here; the test that
// needs a root row sets it by hand.
FolderRecord folderRow(const QString& id, const QString& name, std::optional<QString> parent = std::nullopt) {
    FolderRecord f;
    f.id = id;
    f.name = name;
    f.parentID = std::move(parent);
    return f;
}

TEST(SidebarTexts, HeadersTitlesAndMessages) {
    EXPECT_EQ(resultsHeader(0), "0 results");
    EXPECT_EQ(resultsHeader(1), "1 result");
    EXPECT_EQ(resultsHeader(2), "2 results");

    EXPECT_FALSE(isSearchActive(" \t "));
    EXPECT_TRUE(isSearchActive(" a "));
    EXPECT_TRUE(isSearchActive("\n")) << "only spaces and tabs are trimmed";

    // Only a card that is both selected and in this list gives its title. "gone" is not in the
    // list, and a selected folder with the id "a" must not pick up the card of the same id.
    const QList<CardSummary> cards{summary("a", "Plan"), summary("e", "")};
    EXPECT_EQ(columnTitle(SidebarSelection::card("a"), cards), "Plan — Orvex Razi");
    EXPECT_EQ(columnTitle(SidebarSelection::card("e"), cards), " — Orvex Razi") << "the separator alone";
    EXPECT_EQ(columnTitle(SidebarSelection::card("gone"), cards), "Orvex Razi");
    EXPECT_EQ(columnTitle(SidebarSelection::folder("a"), cards), "Orvex Razi");
    EXPECT_EQ(columnTitle(std::nullopt, cards), "Orvex Razi");

    EXPECT_EQ(deleteCardMessage(""), "Move \"Untitled\" to Trash?");
    EXPECT_EQ(deleteCardMessage("  "), "Move \"  \" to Trash?") << "a title of spaces is shown unchanged";
    EXPECT_TRUE(deleteFolderMessage("Work", 1).contains("\"Work\"? It holds 1 card."));
    EXPECT_TRUE(deleteFolderMessage("Work", 3).contains("It holds 3 cards."));

    EXPECT_EQ(folderNameToCreate(" \t "), std::nullopt);
    EXPECT_EQ(folderNameToCreate("  Trips\t"), std::optional<QString>("Trips"));

    EXPECT_EQ(lockMenuTitle(std::nullopt), "Lock model to…");
    // The title gives a short provider name and leaves out the model: ollama/llama3 becomes just
    // Ollama.
    EXPECT_EQ(lockMenuTitle(ModelID::fromQualified("openai/gpt-5")), "Locked to GPT — change…");
    EXPECT_EQ(lockMenuTitle(ModelID::fromQualified("ollama/llama3")), "Locked to Ollama — change…");

    // No value at all means that the card is unknown, while a null string means a known card
    // without a title.
    EXPECT_EQ(blockFromText(std::nullopt), "Block from Unknown Card");
    EXPECT_EQ(blockFromText(QString()), "Block from Untitled");
    EXPECT_EQ(blockFromText(QStringLiteral("Notes")), "Block from Notes");
    // Each line break or tab becomes a space of its own, so the final \r\n leaves two; runs are
    // not collapsed and the end is not trimmed.
    EXPECT_EQ(oneLine("a\nb\tc\r\n"), "a b c  ");
}

// Both times are passed in, so the result does not depend on the clock. Fractions of a unit are
// dropped: 3599 seconds are 59 minutes, and 20 days are 2 weeks because 20 / 7 is 2 with 6 days
// left over.
TEST(SidebarTexts, RelativeDatesUseTheLargestWholeUnit) {
    const QDateTime now(QDate(2026, 6, 15), QTime(12, 0), Qt::LocalTime);
    const struct {
        QDateTime then;
        const char* text;
    } cases[] = {
        {now, "now"},
        {now.addMSecs(-400), "now"},
        {now.addSecs(-1), "1 second ago"},
        {now.addSecs(-59), "59 seconds ago"},
        {now.addSecs(-60), "1 minute ago"},
        {now.addSecs(-3599), "59 minutes ago"},
        {now.addSecs(-3600), "1 hour ago"},
        {now.addSecs(-23 * 3600), "23 hours ago"},
        {now.addDays(-1), "yesterday"},
        {now.addDays(-6), "6 days ago"},
        {now.addDays(-7), "last week"},
        {now.addDays(-20), "2 weeks ago"},
        {now.addMonths(-1), "last month"},
        {now.addMonths(-5), "5 months ago"},
        {now.addMonths(-12), "last year"},
        {now.addYears(-3), "3 years ago"},
        {now.addSecs(7200), "in 2 hours"},
        {now.addDays(1), "tomorrow"},
        {now.addDays(8), "next week"},
    };
    // A single day, week, month or year has words of its own, such as "yesterday", while a single
    // second, minute or hour keeps its number. The same rounding holds ahead: 8 days are one whole
    // week, hence "next week".
    for (const auto& c : cases) {
        EXPECT_EQ(relativeDate(c.then, now), QString::fromUtf8(c.text)) << c.then.toString(Qt::ISODate).toStdString();
    }
    EXPECT_EQ(deletedText(now.addDays(-1), now), "Deleted yesterday");
    EXPECT_EQ(relativeDate(QDateTime(), now), "now") << "an unreadable date never breaks a row";
}

// Settings outlast a single test, so they are cleared on both sides: before, against values left
// by others, and after, so that the model names written here do not reach the next test.
class LockOptionsTest : public ::testing::Test {
protected:
    void SetUp() override { QSettings().clear(); }
    void TearDown() override { QSettings().clear(); }
    static QStringList displays(const QList<ui::ModelOption>& options) {
        QStringList out;
        for (const auto& o : options) out.append(o.display);
        return out;
    }
};

TEST_F(LockOptionsTest, OnlyProvidersWithKeysAreOffered) {
    Creds creds = Creds::empty();
    EXPECT_TRUE(availableLockOptions(creds, storedCustomEndpointModel()).isEmpty());

    creds.openaiAPIKey = QStringLiteral("  ");
    EXPECT_TRUE(availableLockOptions(creds, storedCustomEndpointModel()).isEmpty()) << "a key of spaces is no key";

    // One key opens the three entries of its own provider, in this order, and none of another.
    creds.openaiAPIKey = QStringLiteral("sk-1");
    EXPECT_EQ(displays(availableLockOptions(creds, storedCustomEndpointModel())),
              QStringList({"GPT-5", "GPT-4o", "GPT-4o mini"}));
}

TEST_F(LockOptionsTest, EveryProviderAndTheCustomEndpointGiveElevenEntries) {
    Creds creds = Creds::empty();
    creds.anthropicAPIKey = creds.openaiAPIKey = creds.grokAPIKey = creds.googleAPIKey = creds.openrouterAPIKey =
        QStringLiteral("k");
    // If this list were honoured, one model would remain; the 10 entries below show that it does
    // not narrow the options.
    QSettings().setValue("allowed_models", QStringList{"openai/gpt-5"});  // not honoured here

    // A base URL alone adds no entry: the 10 come from the five keys, and the model name stored
    // next makes it 11.
    creds.customBaseURL = QStringLiteral("https://llm.example.org:8443/v1");
    EXPECT_EQ(availableLockOptions(creds, storedCustomEndpointModel()).size(), 10) << "no model name: not offered";

    QSettings().setValue("custom_endpoint_model", "qwen3");
    QList<ui::ModelOption> options = availableLockOptions(creds, storedCustomEndpointModel());
    ASSERT_EQ(options.size(), 11);
    // The label takes the model name and the host only; the scheme, the port 8443 and the path /v1
    // are left out.
    EXPECT_EQ(options.last().display, "Custom — qwen3 @ llm.example.org");
    EXPECT_EQ(options.last().qualified, "custom/qwen3");
    EXPECT_EQ(options.first().display, "Claude Opus 4.7");

    // The entry is still offered without a scheme; only the host in its label gives way to the
    // word "endpoint".
    creds.customBaseURL = QStringLiteral("llm.example.org/v1");
    options = availableLockOptions(creds, storedCustomEndpointModel());
    EXPECT_EQ(options.last().display, "Custom — qwen3 @ endpoint") << "no scheme, no host";
}

// Turns folder indexes into names in the same order, so that one comparison covers both content
// and order.
QStringList names(const SidebarTree& tree, const QVector<int>& folders) {
    QStringList out;
    for (int f : folders) out.append(tree.recordOf(f).name);
    return out;
}

// Does the same for cards, whose numbers are slots looked up through the tree.
QStringList titlesOf(const SidebarTree& tree, const QVector<int>& cards) {
    QStringList out;
    for (int c : cards) out.append(tree.cardAt(c).title);
    return out;
}

// A tree of `cards` in this order, their slots in `slots` (which the tree reads from).
SidebarTree treeOf(const QList<FolderRecord>& folders, CardSlots& slots, const QList<CardSummary>& cards) {
    // The slots must be filled before the build, since replaceAll() also returns the positions
    // that give the tree its display order.
    const CardPositions order = slots.replaceAll(cards);
    return SidebarTree::build(folders, slots, OrderedCards(slots, order));
}

TEST(SidebarTree, SubfoldersByNameThenCardsInDisplayOrder) {
    FolderRecord root = folderRow("root", "All Cards");
    root.isRoot = true;
    // The folders are handed over already in name order. The tree keeps the order it is given, as
    // the next test shows with names that are not sorted.
    const QList<FolderRecord> folders{root, folderRow("a", "Alpha"), folderRow("b", "Beta"), folderRow("c", "Child A", "a"),
                                      folderRow("d", "Child B", "a")};
    // "second in a" comes before "first in a" because the order of this list counts, not the
    // titles or the ids.
    const QList<CardSummary> cards{summary("1", "in child", "d"), summary("2", "second in a", "a"),
                                   summary("3", "loose"), summary("4", "first in a", "a")};
    CardSlots slots;
    const SidebarTree tree = treeOf(folders, slots, cards);
    EXPECT_EQ(names(tree, tree.topFolders), QStringList({"Alpha", "Beta"})) << "the root folder is not a row";
    const auto& alpha = tree.folders[tree.folderByID["a"]];
    EXPECT_EQ(names(tree, alpha.folders), QStringList({"Child A", "Child B"}));
    EXPECT_EQ(titlesOf(tree, alpha.cards), QStringList({"second in a", "first in a"}));
    EXPECT_EQ(titlesOf(tree, tree.looseCards), QStringList({"loose"}));
}

TEST(SidebarTree, NothingLiveIsHidden) {
    // "x" names a trashed parent, "y" the root folder, "l1"/"l2" form a loop, "s" is its own
    // parent; "orphan card" sits in a trashed folder.
    const QList<FolderRecord> folders{folderRow("l1", "Loop one", "l2"), folderRow("l2", "Loop two", "l1"),
                                      folderRow("s", "Self", "s"), folderRow("x", "Orphan", "trashed"),
                                      folderRow("y", "Under root", "root")};
    const QList<CardSummary> cards{summary("1", "orphan card", "trashed"), summary("2", "in loop", "l2")};
    CardSlots slots;
    const SidebarTree tree = treeOf(folders, slots, cards);
    // The first three rows follow the input order s, x, y, not the alphabet. The loop's first
    // member comes after them although it opens the list.
    EXPECT_EQ(names(tree, tree.topFolders), QStringList({"Self", "Orphan", "Under root", "Loop one"}));
    const auto& loopOne = tree.folders[tree.folderByID["l1"]];
    EXPECT_EQ(names(tree, loopOne.folders), QStringList({"Loop two"})) << "the loop is cut once, above its first member";
    EXPECT_EQ(titlesOf(tree, tree.looseCards), QStringList({"orphan card"}));
    EXPECT_EQ(titlesOf(tree, tree.folders[tree.folderByID["l2"]].cards), QStringList({"in loop"}));
}

TEST(SidebarTree, ADeepChainIsWalkedWithoutRecursion) {
    QList<FolderRecord> folders;
    // Folder i has i - 1 as its parent, so folder 0 is the only top row and folder 19999, which
    // holds the card, is the deepest. Code that recursed once per level could run out of stack on
    // such a chain.
    const int depth = 20000;
    for (int i = 0; i < depth; ++i)
        folders.append(folderRow(QString::number(i), QStringLiteral("f%1").arg(i),
                                 i == 0 ? std::nullopt : std::optional(QString::number(i - 1))));
    CardSlots slots;
    const SidebarTree tree = treeOf(folders, slots, {summary("c", "deep", QString::number(depth - 1))});
    ASSERT_EQ(tree.topFolders.size(), 1);
    int at = tree.topFolders.first();
    // Starts at 1 for the top folder, so a complete walk makes 19999 steps and ends at 20000.
    int levels = 1;
    while (!tree.folders[at].folders.isEmpty()) {
        at = tree.folders[at].folders.first();
        ++levels;
    }
    EXPECT_EQ(levels, depth);
    EXPECT_EQ(titlesOf(tree, tree.folders[at].cards), QStringList({"deep"}));
}

// take() goes by card id, while put() wants a slot, a folder index, with -1 for the loose cards,
// and a rank. Ranks follow the order given to treeOf, so "one" has rank 0 and sorts before the
// other two wherever it is put.
TEST(SidebarTree, CardsAreTakenAndPutBackInDisplayOrder) {
    const QList<FolderRecord> folders{folderRow("a", "Alpha")};
    CardSlots slots;
    SidebarTree tree = treeOf(folders, slots, {summary("1", "one", "a"), summary("2", "two"), summary("3", "three", "a")});
    const int alpha = tree.folderByID["a"];
    ASSERT_TRUE(tree.placeOf("3"));
    // "three" is third in the display order but second in Alpha, as "two" is loose; the place
    // counts from 0 within the folder.
    EXPECT_EQ(*tree.placeOf("3"), (SidebarTree::Place{alpha, 1}));

    // The slot has to be read before take(), because the id gives -1 afterwards and put() needs
    // the number. The card's data stays in its slot meanwhile.
    const int one = tree.slotOf("1");
    tree.take("1");
    EXPECT_FALSE(tree.placeOf("1"));
    EXPECT_EQ(tree.slotOf("1"), -1) << "a card taken is not listed";
    EXPECT_EQ(titlesOf(tree, tree.folders[alpha].cards), QStringList({"three"}));

    // Filed elsewhere, it keeps its rank: back in Alpha it comes before "three" again.
    tree.put(one, -1, 0);
    EXPECT_EQ(titlesOf(tree, tree.looseCards), QStringList({"one", "two"}));
    tree.take("1");
    tree.put(one, alpha, 0);
    EXPECT_EQ(titlesOf(tree, tree.folders[alpha].cards), QStringList({"one", "three"}));

    // A new card ranks before every other; a folder that is not live lists it with the loose ones.
    const int four = int(slots.put(summary("4", "new", "trashed")));
    // The record goes into the slots first, since the tree is only given the number that put()
    // returns.
    const int five = int(slots.put(summary("5", "newer", "a")));
    // The tree has no folder with this id, so the card lands where an index of -1 would put it.
    tree.put(four, tree.folderIndexOf("trashed"), tree.firstRank - 1);
    tree.put(five, alpha, tree.firstRank - 1);
    EXPECT_EQ(titlesOf(tree, tree.looseCards), QStringList({"new", "two"}));
    EXPECT_EQ(titlesOf(tree, tree.folders[alpha].cards), QStringList({"newer", "one", "three"}));
    // A row names its folder by the live folder it is filed in.
    EXPECT_EQ(tree.folderIDOf(tree.slotOf("1")), "a");
    EXPECT_EQ(tree.folderIDOf(tree.slotOf("4")), "") << "filed in a folder that is not live";
    // Putting the same slot again without a take() must leave Alpha at three cards, not four.
    tree.put(five, alpha, tree.firstRank - 1);
    EXPECT_EQ(tree.folders[alpha].cards.size(), 3) << "a card is listed once";
}

TEST(SidebarTree, ShapeComparesPlacesNotTitles) {
    const QList<FolderRecord> folders{folderRow("a", "Alpha")};
    QList<CardSummary> cards{summary("1", "one", "a"), summary("2", "two")};
    CardSlots slots;
    const SidebarTree before = treeOf(folders, slots, cards);
    // Neither the title nor the favourite mark is part of the shape. The edits below add up on
    // this one list, and each result is compared with the first tree.
    cards[0].title = QStringLiteral("renamed");
    cards[0].isFavorite = true;
    EXPECT_TRUE(treeOf(folders, slots, cards).sameShape(before));
    // Card 1 moves from Alpha to the loose cards, which changes its place.
    cards[0].folderID = QStringLiteral("root");
    EXPECT_FALSE(treeOf(folders, slots, cards).sameShape(before));
    // After the swap card 2 is filed in Alpha and card 1 is loose. Each place again holds one
    // card, as in the first tree, but the two have changed places, and that alone must make the
    // shapes differ.
    std::swap(cards[0], cards[1]);
    cards[0].folderID = QStringLiteral("a");
    EXPECT_FALSE(treeOf(folders, slots, cards).sameShape(before));
}

}  // namespace
}  // namespace qn::test
