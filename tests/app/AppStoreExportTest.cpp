// The export commands' names, panel texts and toasts, and a folder export beside the
// count the panel shows. (The exports themselves: ExportServiceTest.)

#include <QDir>
#include <QFile>

#include "AppStoreFixture.h"
#include "app/store/ExportTexts.h"
#include "store/Sqlite.h"
#include "support/AwaitTask.h"
#include "support/ReadBack.h"
#include "app/store/ExportService.h"
#include "support/StoreDatabase.h"

namespace qn {
namespace {

using test::AppStoreFixture;
using test::awaitTask;

// Checks the wording of the export commands as plain functions, then runs both folder exports
// through a store on a fresh database. The fixture's export helpers hand a folder and a
// destination to the store's export service and block until the task ends, so a test can read the
// toast right after them. startQuiet has to come first, since it creates the store that those
// helpers and rootFolder use. The exports go to a temporary directory apart from the data folder.
Block text(const QString& id, const QString& t) {
    return Block{id, BlockType::Text, BlockData::text(t), std::nullopt, std::nullopt};
}

class AppStoreExport : public AppStoreFixture {
protected:
    void SetUp() override {
        AppStoreFixture::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so no export is tried without
        // a directory to write to.
        ASSERT_TRUE(out_.isValid());
    }
    CardRecord withBody(CardRecord c, const QList<Block>& list) {
        c.bodyJSON = bodyJSON(list);
        return c;
    }
    void exportHTML(const FolderRecord& f, const QString& dest) {
        auto task = store_->exports().exportFolderAsHTML(f, dest);
        awaitTask(std::move(task));
    }
    void exportBundle(const FolderRecord& f, const QString& dest) {
        auto task = store_->exports().exportFolderForClaudeCode(f, dest);
        awaitTask(std::move(task));
    }
    FolderRecord rootFolder() const {
        for (const FolderRecord& f : store_->folders()) {
            if (f.isRoot) return f;
        }
        // Without a root folder the caller gets a default record and no error.
        return {};
    }
    QTemporaryDir out_;
};

TEST(ExportTexts, NamesPanelsAndToasts) {
    CardRecord untitled;
    CardRecord spaces;
    spaces.title = "   ";
    FolderRecord root;
    root.isRoot = true;
    root.name = "Whatever";
    FolderRecord trips;
    trips.name = "Trips";
    EXPECT_EQ(exporttexts::cardName(untitled), "Untitled");
    EXPECT_EQ(exporttexts::cardName(spaces), "   ") << "not trimmed";
    EXPECT_EQ(exporttexts::cardSuggestedFileName(untitled), "Untitled.html");
    EXPECT_EQ(exporttexts::folderName(root), "All Cards");
    EXPECT_EQ(exporttexts::folderName(trips), "Trips");
    EXPECT_EQ(exporttexts::cardPanelMessage(), "Save card as HTML");
    // The panel texts use a fixed plural, so 1 gives "1 cards"; the HTML toast picks the form by
    // count, "1 card" but "0 cards".
    EXPECT_EQ(exporttexts::folderHTMLPanelMessage(1), "Choose where to save the HTML bundle folder (1 cards)");
    EXPECT_EQ(exporttexts::agentBundlePanelMessage(0), "Choose where to save the Claude Code bundle (0 cards)");
    EXPECT_EQ(exporttexts::cardExported("Untitled", "/home/me/Untitled.html"), "Exported \"Untitled\" to Untitled.html");
    EXPECT_EQ(exporttexts::folderExportedAsHTML(1), "Exported 1 card to HTML");
    EXPECT_EQ(exporttexts::folderExportedAsHTML(0), "Exported 0 cards to HTML");
    EXPECT_EQ(exporttexts::agentBundleReady("/home/me/Exports/Trips bundle"), "Claude Code bundle ready: Trips bundle");
    EXPECT_EQ(exporttexts::agentBundleReady("/home/me/Exports/Trips/"), "Claude Code bundle ready: Trips");
}

// The proposed name is one file name to the save panel: a quoted part would be read as
// a list of files, a slash as a folder.
TEST(ExportTexts, ProposedNamesAreOneFileName) {
    // Double quotes become apostrophes, both kinds of slash become hyphens, and line breaks and
    // tabs become spaces. The ends are trimmed, so " / " gives "-", and ".." falls back to
    // Untitled just as the empty title does.
    const struct {
        QString title, proposed;
    } cases[] = {
        {"Trip <Paris> & \"friends\"", "Trip <Paris> & 'friends'.html"},
        {"a/b\\c", "a-b-c.html"},
        {"two\nlines\tand tab", "two lines and tab.html"},
        {"\"\"", "''.html"},
        {" / ", "-.html"},
        {"..", "Untitled.html"},
        {"", "Untitled.html"},
        {"\U0001F4DA Reading", "\U0001F4DA Reading.html"},
    };
    for (const auto& c : cases) {
        CardRecord card;
        card.title = c.title;
        EXPECT_EQ(exporttexts::cardSuggestedFileName(card), c.proposed) << c.title.toStdString();
    }
    FolderRecord folder;
    // A folder name gets the same replacements but no .html ending.
    folder.name = "Q1/Q2 \"notes\"";
    EXPECT_EQ(exporttexts::folderSuggestedName(folder), "Q1-Q2 'notes'");
}

TEST_F(AppStoreExport, AFolderExportSaysWhichCardsItLeftOut) {
    const CardRecord good = withBody(card("Good", "root", 0, 2), {text("a", "fine")});
    CardRecord bad = card("Bad", "root", 0, 1);
    // This is well-formed JSON, so the card fails when its blocks are read, not at parsing.
    bad.bodyJSON = R"([{"id":"x","type":"hologram","data":null}])";
    AppStore& store = startQuiet({good, bad});
    exportHTML(rootFolder(), out_.filePath("all"));
    EXPECT_EQ(store.toastMessage(), "Exported 1 card to HTML (1 card left out: its contents can't be read)");
    exportBundle(rootFolder(), out_.filePath("bundle"));
    EXPECT_EQ(store.toastMessage(), "Claude Code bundle ready: bundle (1 card left out: its contents can't be read)");
    // Two cards are in the folder and one can be exported: folderExportCards drops the unreadable
    // one, cardsInFolder keeps both.
    EXPECT_EQ(store.exports().folderExportCards(rootFolder()).cards.size(), 1);
    EXPECT_EQ(store.cardsInFolder(rootFolder()).size(), 2) << "the panel still counts every card";
}

}  // namespace
}  // namespace qn
