// The export service built on its own: a card as one HTML page, a folder as HTML pages or
// as a Markdown bundle for a coding agent, the files' permissions and the toasts.

#include <sys/stat.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <functional>
#include <QFile>

#include "ServiceFixture.h"
#include "app/store/ExportService.h"
#include "core/Files.h"
#include "support/AwaitTask.h"
#include "support/FullDisk.h"
#include "support/ReadBack.h"

namespace qn {
namespace {

using test::awaitTask;
using test::ServiceFixture;

Block text(const QString& id, const QString& t) {
    return Block{id, BlockType::Text, BlockData::text(t), std::nullopt, std::nullopt};
}

class ExportServiceTest : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        ASSERT_TRUE(out_.isValid());
    }
    CardRecord withBody(CardRecord c, const QList<Block>& list) {
        c.bodyJSON = bodyJSON(list);
        return c;
    }
    void insertCards(const QList<CardRecord>& cards) {
        for (const CardRecord& c : cards) db_->insertCard(c);
    }
    void exportCard(const CardRecord& c, const QString& dest) {
        auto task = exports().exportCardAsHTML(c, dest);
        awaitTask(std::move(task));
    }
    void exportHTML(const FolderRecord& f, const QString& dest) {
        auto task = exports().exportFolderAsHTML(f, dest);
        awaitTask(std::move(task));
    }
    void exportBundle(const FolderRecord& f, const QString& dest) {
        auto task = exports().exportFolderForClaudeCode(f, dest);
        awaitTask(std::move(task));
    }
    FolderRecord rootFolder() const {
        for (const FolderRecord& f : db_->fetchFolders()) {
            if (f.isRoot) return f;
        }
        return {};
    }
    QTemporaryDir out_;
};

// A new page gets the user's umask, like the files of a folder export, whatever the
// notebook's private umask; a replaced page keeps the permissions it had.
TEST_F(ExportServiceTest, ExportedFilesFollowTheUsersUmask) {
    const mode_t before = ::umask(022);
    usePrivateUmask();  // the program's own state: 077 for its data, the user's kept for exports
    const mode_t user = userUmask();
    ::umask(077);
    ASSERT_NE(user & 077, mode_t(077)) << "the test needs a user umask that lets others read";
    const CardRecord c = withBody(card("Trip"), {text("a", "x")});
    insertCards({c});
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

TEST_F(ExportServiceTest, ACardBecomesOnePage) {
    const CardRecord c = withBody(card(""), {text("a", "Hello <world>")});
    insertCards({c});
    const QString page = out_.filePath("Untitled.html");
    exportCard(c, page);
    EXPECT_EQ(toasts_.last(), "Exported \"Untitled\" to Untitled.html");
    EXPECT_EQ(QString::fromUtf8(test::readBack(page)), Exporter::renderCardHTML("Untitled", {text("a", "Hello <world>")}));

    // Replaces what is there.
    exportCard(withBody(c, {text("b", "second")}), page);
    EXPECT_TRUE(test::readBack(page).contains("second"));

    // Cancelled: nothing.
    toasts_.clear();
    exportCard(c, QString());
    EXPECT_FALSE(toasts_.last());

    // A folder that does not exist.
    exportCard(c, out_.filePath("missing/dir/x.html"));
    EXPECT_TRUE(toasts_.last()->startsWith("Export failed: ")) << toasts_.last()->toStdString();

    // Unreadable contents: never an empty page reported as exported.
    CardRecord odd = c;
    odd.bodyJSON = R"([{"id":"x","type":"hologram","data":null}])";
    exportCard(odd, out_.filePath("odd.html"));
    EXPECT_EQ(toasts_.last(), "Export failed: this card's contents can't be read");
    EXPECT_FALSE(QFile::exists(out_.filePath("odd.html")));
}

TEST_F(ExportServiceTest, FoldersAsPagesAndAsAnAgentBundle) {
    const CardRecord top = withBody(card("Top", "root", 0, 3), {text("a", "top")});
    const CardRecord inTrips = withBody(card("Lisbon", "trips", 0, 2), {text("b", "tram 28")});
    const CardRecord inSub = withBody(card("Porto", "sub", 0, 1), {text("c", "bridge")});
    const CardRecord orphan = withBody(card("Orphan", "gone", 0, 0), {text("d", "left behind")});
    insertCards({top, inTrips, inSub, orphan});
    db_->insertFolder(folder("trips", "Trips"));
    FolderRecord sub = folder("sub", "Sub");
    sub.parentID = "trips";
    db_->insertFolder(sub);
    const FolderRecord trips = *db_->fetchFolder("trips");

    // The root folder: every live card, also one whose folder does not exist.
    const QString all = out_.filePath("All Cards");
    exportHTML(rootFolder(), all);
    EXPECT_EQ(toasts_.last(), "Exported 4 cards to HTML");
    EXPECT_TRUE(QFile::exists(all + "/index.html"));
    EXPECT_EQ(QDir(all).entryList({"*.html"}, QDir::Files).size(), 5);

    // Another folder: its direct cards only.
    exportHTML(trips, out_.filePath("Trips"));
    EXPECT_EQ(toasts_.last(), "Exported 1 card to HTML");
    EXPECT_EQ(QDir(out_.filePath("Trips")).entryList({"*.html"}, QDir::Files).size(), 2);

    FolderRecord empty = folder("empty", "Empty");
    exportHTML(empty, out_.filePath("Empty"));
    EXPECT_EQ(toasts_.last(), "Exported 0 cards to HTML");
    EXPECT_TRUE(QFile::exists(out_.filePath("Empty/index.html")));

    exportBundle(trips, out_.filePath("bundles/Trips for the agent"));
    EXPECT_EQ(toasts_.last(), "Claude Code bundle ready: Trips for the agent");
    for (const char* name : {"CLAUDE.md", "manifest.json", "index.md"}) {
        EXPECT_TRUE(QFile::exists(out_.filePath(QStringLiteral("bundles/Trips for the agent/") + name))) << name;
    }

    // A destination that cannot become a folder.
    QFile blocker(out_.filePath("taken"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    exportBundle(trips, out_.filePath("taken"));
    EXPECT_TRUE(toasts_.last()->startsWith("Export failed: ")) << toasts_.last()->toStdString();
    toasts_.clear();
    exportHTML(trips, QString());
    EXPECT_FALSE(toasts_.last()) << "cancelled";
}

// On a disk that fills up during an export: no export says "Exported", no file of the user's
// is replaced or emptied, and nothing of what the export started stays (no temporary file,
// no folder it made). On Qt 6.4 a QSaveFile commit would report success with an empty file.
TEST_F(ExportServiceTest, AFullDiskFailsTheExportAndLeavesTheUsersFilesAsTheyWere) {
    QN_ON_SMALL_TMPFS(disk);
    // One card far larger than the room left, so that every export meets the full disk.
    const CardRecord big = withBody(card("Trip"), {text("a", QString(200 * 1024, u'x'))});
    insertCards({big});
    const QDir root(disk);
    const auto put = [&](const QString& relative, const QByteArray& bytes) {
        ASSERT_TRUE(root.mkpath(QFileInfo(root.filePath(relative)).path()));
        QFile file(root.filePath(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    };
    const QByteArray oldPage(2500, 'p');
    put("pages/Trip.html", oldPage);
    put("agent/CLAUDE.md", "old guide");
    put("agent/index.md", "old index");
    const auto everything = [&] {
        QStringList all;
        QDirIterator it(disk, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) all << root.relativeFilePath(it.next());
        all.sort();
        return all;
    };
    // Room for the small files of a bundle, not for the card's own.
    test::fillUp(disk, 16 * 1024);
    const QStringList before = everything();

    const struct {
        const char* what;
        std::function<void()> exportIt;
    } cases[] = {
        {"a new page", [&] { exportCard(big, root.filePath("pages/New.html")); }},
        {"a page replacing the user's file", [&] { exportCard(big, root.filePath("pages/Trip.html")); }},
        {"HTML pages into new folders", [&] { exportHTML(rootFolder(), root.filePath("made/for/it")); }},
        {"a bundle into a folder the user has", [&] { exportBundle(rootFolder(), root.filePath("agent")); }},
    };
    for (const auto& c : cases) {
        toasts_.clear();
        c.exportIt();
        ASSERT_TRUE(toasts_.last()) << c.what;
        EXPECT_TRUE(toasts_.last()->startsWith("Export failed: "))
            << c.what << ": " << toasts_.last()->toStdString();
        EXPECT_TRUE(toasts_.last()->contains("the disk is full"))
            << c.what << ": " << toasts_.last()->toStdString();
        EXPECT_EQ(everything(), before) << c.what;
    }
    EXPECT_EQ(test::readBack(root.filePath("pages/Trip.html")), oldPage);
    EXPECT_EQ(test::readBack(root.filePath("agent/CLAUDE.md")), "old guide");
    EXPECT_EQ(test::readBack(root.filePath("agent/index.md")), "old index");
}

}  // namespace
}  // namespace qn
