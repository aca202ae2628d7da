// The export commands: a card as one HTML page, a folder as HTML pages or as a Markdown
// bundle for a coding agent; their names, panel texts and toasts.

#include <sys/stat.h>

#include <QDir>
#include <QFile>

#include "AppStoreFixture.h"
#include "app/store/ExportTexts.h"
#include "core/Files.h"
#include "store/Sqlite.h"
#include "support/AwaitTask.h"
#include "support/ReadBack.h"
#include "app/store/ExportService.h"
#include "support/StoreDatabase.h"

namespace qn {
namespace {

using test::AppStoreFixture;
using test::awaitTask;

Block text(const QString& id, const QString& t) {
    return Block{id, BlockType::Text, BlockData::text(t), std::nullopt, std::nullopt};
}

class AppStoreExport : public AppStoreFixture {
protected:
    void SetUp() override {
        AppStoreFixture::SetUp();
        ASSERT_TRUE(out_.isValid());
    }
    CardRecord withBody(CardRecord c, const QList<Block>& list) {
        c.bodyJSON = bodyJSON(list);
        return c;
    }
    void exportCard(const CardRecord& c, const QString& dest) {
        auto task = store_->exports().exportCardAsHTML(c, dest);
        awaitTask(std::move(task));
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
    folder.name = "Q1/Q2 \"notes\"";
    EXPECT_EQ(exporttexts::folderSuggestedName(folder), "Q1-Q2 'notes'");
}

// A new page gets the user's umask, like the files of a folder export, whatever the
// notebook's private umask; a replaced page keeps the permissions it had.
TEST_F(AppStoreExport, ExportedFilesFollowTheUsersUmask) {
    const mode_t before = ::umask(022);
    usePrivateUmask();  // the program's own state: 077 for its data, the user's kept for exports
    const mode_t user = userUmask();
    ::umask(077);
    ASSERT_NE(user & 077, mode_t(077)) << "the test needs a user umask that lets others read";
    const CardRecord c = withBody(card("Trip"), {text("a", "x")});
    startQuiet({c});
    const auto modeOf = [](const QString& path) {
        struct stat st {};
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        return st.st_mode & 07777;
    };
    const QString page = out_.filePath("Trip.html");
    exportCard(c, page);
    EXPECT_EQ(modeOf(page), 0666 & ~user);

    const QString bundle = out_.filePath("bundle");
    exportBundle(rootFolder(), bundle);
    EXPECT_EQ(modeOf(bundle), 0777 & ~user);
    EXPECT_EQ(modeOf(bundle + "/index.md"), 0666 & ~user);

    ASSERT_TRUE(QFile::setPermissions(page, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    exportCard(c, page);
    EXPECT_EQ(modeOf(page), 0600) << "replaced: its permissions stay";
    ::umask(before);
}

TEST_F(AppStoreExport, ACardBecomesOnePage) {
    const CardRecord c = withBody(card(""), {text("a", "Hello <world>")});
    AppStore& store = startQuiet({c});
    const QString page = out_.filePath("Untitled.html");
    exportCard(c, page);
    EXPECT_EQ(store.toastMessage(), "Exported \"Untitled\" to Untitled.html");
    EXPECT_EQ(QString::fromUtf8(test::readBack(page)), Exporter::renderCardHTML("Untitled", {text("a", "Hello <world>")}));

    // Replaces what is there.
    exportCard(withBody(c, {text("b", "second")}), page);
    EXPECT_TRUE(test::readBack(page).contains("second"));

    // Cancelled: nothing.
    store.setToastMessage(std::nullopt);
    exportCard(c, QString());
    EXPECT_FALSE(store.toastMessage());

    // A folder that does not exist.
    exportCard(c, out_.filePath("missing/dir/x.html"));
    EXPECT_TRUE(store.toastMessage()->startsWith("Export failed: ")) << store.toastMessage()->toStdString();

    // Unreadable contents: never an empty page reported as exported.
    CardRecord odd = c;
    odd.bodyJSON = R"([{"id":"x","type":"hologram","data":null}])";
    exportCard(odd, out_.filePath("odd.html"));
    EXPECT_EQ(store.toastMessage(), "Export failed: this card's contents can't be read");
    EXPECT_FALSE(QFile::exists(out_.filePath("odd.html")));
}

TEST_F(AppStoreExport, FoldersAsPagesAndAsAnAgentBundle) {
    const CardRecord top = withBody(card("Top", "root", 0, 3), {text("a", "top")});
    const CardRecord inTrips = withBody(card("Lisbon", "trips", 0, 2), {text("b", "tram 28")});
    const CardRecord inSub = withBody(card("Porto", "sub", 0, 1), {text("c", "bridge")});
    const CardRecord orphan = withBody(card("Orphan", "gone", 0, 0), {text("d", "left behind")});
    AppStore& store = startQuiet({top, inTrips, inSub, orphan});
    test::storeDb(store)->insertFolder(folder("trips", "Trips"));
    FolderRecord sub = folder("sub", "Sub");
    sub.parentID = "trips";
    test::storeDb(store)->insertFolder(sub);
    store.loadCards();
    const FolderRecord trips = *test::storeDb(store)->fetchFolder("trips");

    // The root folder: every live card, also one whose folder does not exist.
    const QString all = out_.filePath("All Cards");
    exportHTML(rootFolder(), all);
    EXPECT_EQ(store.toastMessage(), "Exported 4 cards to HTML");
    EXPECT_TRUE(QFile::exists(all + "/index.html"));
    EXPECT_EQ(QDir(all).entryList({"*.html"}, QDir::Files).size(), 5);

    // Another folder: its direct cards only.
    exportHTML(trips, out_.filePath("Trips"));
    EXPECT_EQ(store.toastMessage(), "Exported 1 card to HTML");
    EXPECT_EQ(QDir(out_.filePath("Trips")).entryList({"*.html"}, QDir::Files).size(), 2);

    FolderRecord empty = folder("empty", "Empty");
    exportHTML(empty, out_.filePath("Empty"));
    EXPECT_EQ(store.toastMessage(), "Exported 0 cards to HTML");
    EXPECT_TRUE(QFile::exists(out_.filePath("Empty/index.html")));

    exportBundle(trips, out_.filePath("bundles/Trips for the agent"));
    EXPECT_EQ(store.toastMessage(), "Claude Code bundle ready: Trips for the agent");
    for (const char* name : {"CLAUDE.md", "manifest.json", "index.md"}) {
        EXPECT_TRUE(QFile::exists(out_.filePath(QStringLiteral("bundles/Trips for the agent/") + name))) << name;
    }

    // A destination that cannot become a folder.
    QFile blocker(out_.filePath("taken"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    exportBundle(trips, out_.filePath("taken"));
    EXPECT_TRUE(store.toastMessage()->startsWith("Export failed: ")) << store.toastMessage()->toStdString();
    store.setToastMessage(std::nullopt);
    exportHTML(trips, QString());
    EXPECT_FALSE(store.toastMessage()) << "cancelled";
}

TEST_F(AppStoreExport, AFolderExportSaysWhichCardsItLeftOut) {
    const CardRecord good = withBody(card("Good", "root", 0, 2), {text("a", "fine")});
    CardRecord bad = card("Bad", "root", 0, 1);
    bad.bodyJSON = R"([{"id":"x","type":"hologram","data":null}])";
    AppStore& store = startQuiet({good, bad});
    exportHTML(rootFolder(), out_.filePath("all"));
    EXPECT_EQ(store.toastMessage(), "Exported 1 card to HTML (1 card left out: its contents can't be read)");
    exportBundle(rootFolder(), out_.filePath("bundle"));
    EXPECT_EQ(store.toastMessage(), "Claude Code bundle ready: bundle (1 card left out: its contents can't be read)");
    EXPECT_EQ(store.exports().folderExportCards(rootFolder()).cards.size(), 1);
    EXPECT_EQ(store.cardsInFolder(rootFolder()).size(), 2) << "the panel still counts every card";
}

}  // namespace
}  // namespace qn
