// The tools that write after a wait (the network, another program's lock), when another
// program moves their card to the trash or deletes it for good meanwhile: the wait ends
// on a card that is no longer as the tool found it, so nothing is written, the answer
// says so, and nothing the call stored (an artifact, a blob file) is left behind. The
// other program is the sqlite3 shell holding the notebook's lock.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include "ToolServerFixture.h"
#include "app/toolserver/ToolSupport.h"
#include "config/Creds.h"
#include "store/Blobs.h"
#include "maps/MapReplay.h"
#include "support/AwaitTask.h"
#include "support/NotebookLock.h"
#include "support/PatternedBytes.h"
#include "support/ReplayServer.h"
#include "support/Restore.h"
#include "support/TestResolver.h"

namespace qn {
namespace {

using test::MapReplay;
using test::nominatimPlace;
using test::ReplayResponse;
using test::ReplayServer;

class ToolCardGoneTest : public test::ToolServerTest {
protected:
    void SetUp() override {
        ToolServerTest::SetUp();
        dataEnv_.emplace("QN_DATA_DIR", QFile::encodeName(dataDir_));
        // The notebook opened again, each of its writes telling when it first meets the lock.
        sql::ConnectionPool::defaultOptions().onFirstBusy = [this] {
            if (auto act = std::exchange(onBusy_, {})) act();
        };
        db_ = std::make_shared<AppDatabase>(dbPath_);
        AppMCPServerSeams seams;
        seams.mapSettings = [this] { return replay_.settings(); };
        seams.fetchGuard = test::testGuard(pictures_.port());
        // youtube.search asks the picture server, as its search service.
        seams.youtubeSearchBaseURL = pictures_.baseUrl();
        seams.loadCreds = [] {
            Creds creds;
            creds.youtubeAPIKey = QStringLiteral("yt-key");
            return creds;
        };
        rebuild(std::move(seams));
        replay_.places.insert("Boston",
                              QJsonArray{nominatimPlace("Boston", 42.3601, -71.0589, {{"city", "Boston"}})});
        replay_.places.insert(
            "Cambridge", QJsonArray{nominatimPlace("Cambridge", 42.3736, -71.1097, {{"city", "Cambridge"}})});
        for (ReplayServer* server : {&replay_.server, &pictures_})
            QObject::connect(server, &ReplayServer::requestReceived, [this] {
                if (auto act = std::exchange(onRequest_, {})) act();
            });
    }

    void TearDown() override {
        // The notebook, whose pool calls onBusy_, goes before the members it calls.
        server_ = MCPServer();
        db_.reset();
        ToolServerTest::TearDown();
    }

    QString pictureURL() const {
        return pictures_.baseUrl().toString() + QStringLiteral("/shots/picture.png");
    }
    // A picture of 2 MiB for the next download.
    void servePicture(const QByteArray& bytes = test::patterned(2 * 1024 * 1024)) {
        pictures_.enqueue(ReplayResponse::withStatus(200, bytes, "image/png"));
    }
    QStringList blobFiles() const {
        return QDir(dataDir_ + QStringLiteral("/blobs")).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    enum class During { lockWait, networkWait };
    // The tool called while another program holds the notebook's lock; that program runs
    // `statement` and commits when the tool's write first meets the lock (or when the
    // tool's service first hears from it). Nothing when the change did not come then.
    std::optional<MCPToolResult> callWhileChanged(test::NotebookLock& lock, const QString& tool,
                                                  const QString& arguments, const QString& statement,
                                                  During during) {
        if (!lock.acquire()) return std::nullopt;
        bool changed = false;
        (during == During::lockWait ? onBusy_ : onRequest_) = [&] { changed = lock.commit(statement.toUtf8()); };
        const MCPToolResult r = call(tool, arguments.toUtf8());
        onBusy_ = {};
        onRequest_ = {};
        if (!changed) {
            EXPECT_TRUE(lock.release());
            ADD_FAILURE() << "the other program's change did not come during the wait";
            return std::nullopt;
        }
        return r;
    }

    std::optional<test::ScopedEnv> dataEnv_;
    const test::Restore<sql::ConnectionPool::Options> pool_{sql::ConnectionPool::defaultOptions()};
    // What the other program does when the tool's write first meets its lock, or when a
    // service the tool asks first hears from it; each runs once.
    std::function<void()> onBusy_;
    std::function<void()> onRequest_;
    MapReplay replay_;
    ReplayServer pictures_;
};

// Every tool that writes a card after a wait, with its card trashed or deleted for good
// by another program during the wait for that program's lock, and (for the tools that
// ask a service first) during the network wait: "card not found", the card as it was,
// no artifact, no blob file.
TEST_F(ToolCardGoneTest, AToolWhoseCardLeftDuringItsWaitWritesNothingAndSaysSo) {
    struct Tool {
        const char* name;
        const char* args;  // "%1" is the card id
        bool asksTheNetwork;
    };
    const Tool tools[] = {
        {"map.add", R"({"address":"Boston","card_id":"%1"})", true},
        {"map.add_route", R"({"origin":"Boston","destination":"Cambridge","card_id":"%1"})", true},
        {"map.multi_stop", R"({"stops":["Boston","Cambridge"],"card_id":"%1"})", true},
        {"weather.radar_snapshot", R"({"lat":"42.36","lon":"-71.06","card_id":"%1"})", true},
        {"image.addFromURL", R"({"url":"%2","card_id":"%1"})", true},
        {"log.deduplicate", R"({"card_id":"%1"})", false},
        {"card.delete", R"({"card_id":"%1"})", false},
    };
    struct End {
        const char* name;
        const char* statement;  // "%1" is the card id
        bool trashed;
    };
    const End ends[] = {
        {"trashed", "UPDATE cards SET deleted_at = '2024-03-01 12:30:00.000' WHERE id = '%1';", true},
        {"deleted for good", "DELETE FROM cards WHERE id = '%1';", false},
    };
    test::NotebookLock lock(dbPath_);
    int n = 0;
    for (const Tool& tool : tools) {
        for (const End& end : ends) {
            for (const During during : {During::lockWait, During::networkWait}) {
                if (during == During::networkWait && !tool.asksTheNetwork) continue;
                const QString id = QStringLiteral("card%1").arg(++n);
                SCOPED_TRACE(
                    std::string(tool.name) + ", " + end.name +
                    (during == During::lockWait ? " during the lock wait" : " during the network wait"));
                putCard(id, {textBlock("t", "kept\nkept")});
                const CardRecord before = card(id);
                if (QLatin1String(tool.name) == QLatin1String("image.addFromURL")) servePicture();
                const int mutationsBefore = mutations_.load();

                const std::optional<MCPToolResult> r = callWhileChanged(
                    lock, tool.name, QString::fromLatin1(tool.args).replace("%1", id).replace("%2", pictureURL()),
                    QString::fromLatin1(end.statement).replace("%1", id), during);
                ASSERT_TRUE(r.has_value());
                EXPECT_EQ(*r, (MCPToolResult{QStringLiteral("card not found: ") + id, true}));
                const std::optional<CardRecord> after = db_->fetchCard(id);
                EXPECT_EQ(after.has_value(), end.trashed);
                if (after) {
                    EXPECT_EQ(after->bodyJSON, before.bodyJSON);
                    EXPECT_EQ(after->deletedAt, test::toolTime(30 * 60 * 1000)) << "the other program's trashing";
                }
                EXPECT_EQ(rawCount("SELECT COUNT(*) FROM artifacts"), 0);
                EXPECT_EQ(blobFiles(), QStringList());
                EXPECT_EQ(mutations_.load(), mutationsBefore);
            }
        }
    }

    // A card that was in the trash already when the tool found it stays writable.
    putCard("old", {textBlock("t", "kept")});
    db_->softDeleteCard("old", test::toolTime(0));
    ASSERT_TRUE(lock.acquire());
    onBusy_ = [&] { EXPECT_TRUE(lock.release()); };
    servePicture();
    ok("image.addFromURL", args({{"url", pictureURL()}, {"card_id", "old"}}));
    EXPECT_EQ(blocksOf("old").size(), 2);
    EXPECT_EQ(blobFiles().size(), 1);
}

// A picture whose card goes while it waits leaves the blob that an artifact of another
// card names: the same bytes stored once, for both calls.
TEST_F(ToolCardGoneTest, AFailedPictureLeavesABlobAnotherArtifactNames) {
    putCard("kept");
    putCard("gone");
    const QByteArray picture = test::patterned(2 * 1024 * 1024, 7);
    servePicture(picture);
    ok("image.addFromURL", args({{"url", pictureURL()}, {"card_id", "kept"}}));
    ASSERT_EQ(blobFiles().size(), 1);

    test::NotebookLock lock(dbPath_);
    ASSERT_TRUE(lock.acquire());
    onBusy_ = [&] { EXPECT_TRUE(lock.commit("DELETE FROM cards WHERE id = 'gone';")); };
    servePicture(picture);
    EXPECT_EQ(call("image.addFromURL", args({{"url", pictureURL()}, {"card_id", "gone"}})),
              (MCPToolResult{"card not found: gone", true}));
    EXPECT_FALSE(onBusy_) << "the write never met the lock";

    EXPECT_EQ(rawCount("SELECT COUNT(*) FROM artifacts"), 1);
    ASSERT_EQ(blobFiles().size(), 1);
    QFile blob(dataDir_ + QStringLiteral("/blobs/") + blobFiles().first());
    ASSERT_TRUE(blob.open(QIODevice::ReadOnly));
    EXPECT_TRUE(blob.readAll() == picture);
    EXPECT_EQ(blocksOf("kept").size(), 1);
}

// folder.delete moves every card the folder holds when it is trashed: one that another
// program put into it while the tool waited for that program's lock goes too. A folder
// trashed meanwhile is judged gone by the folder tools.
TEST_F(ToolCardGoneTest, DeletingAFolderMovesACardPutIntoItDuringTheWait) {
    putFolder("f1", "Work");
    for (int i = 0; i < 5; ++i) putCard(QStringLiteral("in%1").arg(i), {}, "f1");
    putCard("late", {textBlock("t", "late")});
    test::NotebookLock lock(dbPath_);
    ASSERT_TRUE(lock.acquire());
    bool moved = false;
    onBusy_ = [&] { moved = lock.commit("UPDATE cards SET folder_id = 'f1' WHERE id = 'late';"); };
    const MCPToolResult r = call("folder.delete", R"({"folder_id":"f1"})");
    if (!moved) {
        ASSERT_TRUE(lock.release());
    }
    ASSERT_TRUE(moved) << "the other program's move did not come during the wait";

    EXPECT_EQ(r, (MCPToolResult{"ok", false}));
    EXPECT_TRUE(db_->fetchFolder("f1")->deletedAt.has_value());
    EXPECT_EQ(rawCount("SELECT COUNT(*) FROM cards WHERE folder_id = 'f1'"), 0);
    EXPECT_EQ(rawCount("SELECT COUNT(*) FROM cards WHERE folder_id = 'root' AND deleted_at IS NULL"), 6);
    EXPECT_EQ(card("late").bodyJSON, bodyJSON({textBlock("t", "late")}));

    // A folder another program trashed while the tool waited is not found, and its cards
    // stay where that program left them.
    putFolder("f2", "Other");
    putCard("in-f2", {}, "f2");
    ASSERT_TRUE(lock.acquire());
    onBusy_ = [&] {
        EXPECT_TRUE(
            lock.commit("UPDATE folders SET deleted_at = '2024-03-01 12:30:00.000' WHERE id = 'f2';"));
    };
    EXPECT_EQ(call("folder.delete", R"({"folder_id":"f2"})"), (MCPToolResult{"folder not found: f2", true}));
    EXPECT_FALSE(onBusy_);
    EXPECT_EQ(card("in-f2").folderID, "f2");

    // Nor does a card move into a folder trashed while the move waited.
    putFolder("f3", "Third");
    ASSERT_TRUE(lock.acquire());
    onBusy_ = [&] {
        EXPECT_TRUE(lock.commit("UPDATE folders SET deleted_at = '2024-03-01 12:30:00.000' WHERE id = 'f3';"));
    };
    EXPECT_EQ(call("card.move_to_folder", R"({"card_id":"late","folder_id":"f3"})"),
              (MCPToolResult{"folder not found: f3", true}));
    EXPECT_FALSE(onBusy_);
    EXPECT_EQ(card("late").folderID, "root");
}

// The tools that file something into a folder (a new card, a new folder) or change one,
// with that folder trashed or deleted for good by another program while the tool waited
// (for that program's lock, and for youtube.search also for its search service): nothing
// lands in a folder no list shows. card.create answers as for an unknown folder (the
// default folder, with a warning); the others say the folder is not found.
TEST_F(ToolCardGoneTest, AToolWhoseFolderLeftDuringItsWaitPutsNothingThere) {
    struct Tool {
        const char* name;
        const char* args;  // "%1" is the folder id
        bool asksTheNetwork;
        std::function<void(const MCPToolResult&, const QString& folder)> check;
    };
    const auto notFound = [this](const MCPToolResult& r, const QString& folder) {
        EXPECT_EQ(r, (MCPToolResult{QStringLiteral("folder not found: ") + folder, true}));
        EXPECT_EQ(mutations_.load(), 0);
    };
    const Tool tools[] = {
        {"card.create", R"({"title":"New","folder_id":"%1"})", false,
         [this](const MCPToolResult& r, const QString& folder) {
             ASSERT_FALSE(r.isError) << r.content.toStdString();
             const QJsonObject o = object(r.content);
             EXPECT_EQ(o.value("folder_id"), "root");
             EXPECT_EQ(o.value("warning"),
                       "folder_id '" + folder + "' does not exist; placed the new card in folder root.");
             EXPECT_EQ(card(o.value("id").toString()).folderID, "root");
         }},
        {"youtube.search", R"({"query":"q","folder_id":"%1"})", true, notFound},
        {"folder.create", R"({"name":"Sub","parent_id":"%1"})", false, notFound},
        {"folder.rename", R"({"folder_id":"%1","name":"Renamed"})", false, notFound},
    };
    struct End {
        const char* name;
        const char* statement;  // "%1" is the folder id
        bool gone;
    };
    const End ends[] = {
        {"trashed", "UPDATE folders SET deleted_at = '2024-03-01 12:30:00.000' WHERE id = '%1';", false},
        {"deleted for good", "DELETE FROM folders WHERE id = '%1';", true},
    };
    const auto count = [this](const QString& sqlText) { return rawCount(sqlText.toUtf8().constData()); };
    test::NotebookLock lock(dbPath_);
    int n = 0;
    for (const Tool& tool : tools) {
        for (const End& end : ends) {
            for (const During during : {During::lockWait, During::networkWait}) {
                if (during == During::networkWait && !tool.asksTheNetwork) continue;
                const QString folder = QStringLiteral("f%1").arg(++n);
                SCOPED_TRACE(
                    std::string(tool.name) + ", " + end.name +
                    (during == During::lockWait ? " during the lock wait" : " during the network wait"));
                putFolder(folder, "Old name");
                if (tool.asksTheNetwork) {
                    pictures_.enqueue(ReplayResponse::withStatus(
                        200, R"({"items":[{"id":{"videoId":"v1"},"snippet":{"title":"T","channelTitle":"C"}}]})"));
                }
                mutations_ = 0;
                const qint64 cardsBefore = rawCount("SELECT COUNT(*) FROM cards");
                const qint64 foldersBefore = rawCount("SELECT COUNT(*) FROM folders");
                const std::optional<MCPToolResult> r = callWhileChanged(
                    lock, tool.name, QString::fromLatin1(tool.args).replace("%1", folder),
                    QString::fromLatin1(end.statement).replace("%1", folder), during);
                ASSERT_TRUE(r.has_value());
                tool.check(*r, folder);
                EXPECT_EQ(count("SELECT COUNT(*) FROM cards WHERE folder_id = '" + folder + "'"), 0);
                EXPECT_EQ(count("SELECT COUNT(*) FROM folders WHERE parent_id = '" + folder + "'"), 0);
                EXPECT_EQ(rawCount("SELECT COUNT(*) FROM folders WHERE name = 'Renamed'"), 0);
                EXPECT_EQ(rawCount("SELECT COUNT(*) FROM cards"),
                          cardsBefore + (QLatin1String(tool.name) == QLatin1String("card.create") ? 1 : 0));
                EXPECT_EQ(rawCount("SELECT COUNT(*) FROM folders"), foldersBefore - (end.gone ? 1 : 0));
            }
        }
    }

    // thread.list_history gives a conversation only to a stored card: one deleted for good
    // while the tool waited gets none.
    putCard("talk");
    const std::optional<MCPToolResult> r =
        callWhileChanged(lock, "thread.list_history", R"({"card_id":"talk"})",
                         "DELETE FROM cards WHERE id = 'talk';", During::lockWait);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, (MCPToolResult{"card not found: talk", true}));
    EXPECT_EQ(rawCount("SELECT COUNT(*) FROM threads"), 0);
}

// A call dropped while it waits, whatever drops it: the frame holding the blob it wrote
// goes, and so does the file, unless an artifact names it.
struct DroppableCall {
    struct promise_type {
        DroppableCall get_return_object() {
            return DroppableCall{std::coroutine_handle<promise_type>::from_promise(*this)};
        }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }
    };
    explicit DroppableCall(std::coroutine_handle<promise_type> h) : handle(h) {}
    DroppableCall(DroppableCall&& other) noexcept : handle(std::exchange(other.handle, {})) {}
    ~DroppableCall() {
        if (handle) handle.destroy();
    }
    std::coroutine_handle<promise_type> handle;
};

DroppableCall waitHoldingTheBlob(tools::CallBlob blob) {
    co_await std::suspend_always{};  // the wait the call is dropped in
    blob.stored();
}

TEST_F(ToolCardGoneTest, ACallDroppedAfterWritingItsBlobLeavesNoFile) {
    const auto ctx = std::make_shared<const tools::ToolContext>(tools::ToolContext{db_, *tiers_, {}, {}});
    const QString blobs = dataDir_ + QStringLiteral("/blobs");
    const auto written = [&](int seed) {
        const BlobRef blob = writeBlob(test::patterned(64 * 1024, seed), blobs);
        EXPECT_TRUE(blob.written);
        return blob;
    };

    // Dropped while it waits: the file goes.
    std::optional<DroppableCall> dropped;
    dropped.emplace(waitHoldingTheBlob(tools::CallBlob(ctx, written(1))));
    ASSERT_EQ(blobFiles().size(), 1);
    dropped.reset();
    EXPECT_EQ(blobFiles(), QStringList());

    // Dropped while another program holds the lock: the file goes once the removal had it.
    test::NotebookLock lock(dbPath_);
    dropped.emplace(waitHoldingTheBlob(tools::CallBlob(ctx, written(2))));
    ASSERT_TRUE(lock.acquire());
    onBusy_ = [&] { EXPECT_TRUE(lock.release()); };
    dropped.reset();
    EXPECT_TRUE(test::waitUntil([&] { return blobFiles().isEmpty(); }, 10000));
    EXPECT_FALSE(onBusy_) << "the removal never met the lock";

    // The lock outlasts the removal's whole wait: the call is not held up any longer, and
    // the file goes once the notebook is free again.
    ASSERT_TRUE(lock.acquire());
    test::awaitTask(tools::dropUnusedBlob(ctx, written(5)), 30000);
    EXPECT_EQ(blobFiles().size(), 1) << "removed while another program held the notebook";
    ASSERT_TRUE(lock.release());
    EXPECT_TRUE(test::waitUntil([&] { return blobFiles().isEmpty(); }, 10000)) << "the removal was tried again";

    // A file an artifact names stays; so does one the call stored.
    putCard("kept");
    servePicture(test::patterned(64 * 1024, 3));
    ok("image.addFromURL", args({{"url", pictureURL()}, {"card_id", "kept"}}));
    const QStringList named = blobFiles();
    ASSERT_EQ(named.size(), 1);
    dropped.emplace(waitHoldingTheBlob(
        tools::CallBlob(ctx, BlobRef{blobs + "/" + named.first(), named.first(), 0, true, nullptr})));
    dropped.reset();
    EXPECT_EQ(blobFiles(), named);
    {
        tools::CallBlob stored(ctx, written(4));
        stored.stored();
    }
    EXPECT_EQ(blobFiles().size(), 2);
}

// A picture call fails (its card went while it waited) after writing the file of its
// bytes, while another picture call of the same bytes, into another card, found that file
// and waits for another program's lock to name it. The failed call lets the file be: the
// other call's artifact finds it. Once nobody holds a file no artifact names, the failed
// call's removal, tried again, takes it: a failed call leaves nothing of its own.
TEST_F(ToolCardGoneTest, AFailedPictureLeavesItsFileToAnotherCallOfItsBytes) {
    const auto ctx = std::make_shared<const tools::ToolContext>(tools::ToolContext{db_, *tiers_, {}, {}});
    const QString blobs = dataDir_ + QStringLiteral("/blobs");
    putCard("live");
    const QByteArray picture = test::patterned(256 * 1024, 41);

    // The failed call's file, written by it.
    std::optional<tools::CallBlob> failed;
    failed.emplace(ctx, writeBlob(picture, blobs));
    ASSERT_TRUE(failed->ref().written);

    // The other call finds the file and meets the other program's lock.
    test::NotebookLock lock(dbPath_);
    ASSERT_TRUE(lock.acquire());
    std::atomic<bool> waiting = false;
    onBusy_ = [&] { waiting = true; };
    servePicture(picture);
    QCoro::Task<MCPToolResult> call =
        server_.dispatch("image.addFromURL", args({{"url", pictureURL()}, {"card_id", "live"}}));
    ASSERT_TRUE(test::waitUntil([&] { return waiting.load(); }, 30000)) << "the other call never met the lock";
    ASSERT_TRUE(lock.release());

    // The failed call gives up its file before the other call's next try.
    test::awaitTask(failed->drop(), 30000);
    failed.reset();
    const MCPToolResult r = test::awaitTask(std::move(call), 30000);
    EXPECT_FALSE(r.isError) << r.content.toStdString();
    const QList<Block> body = blocksOf("live");
    ASSERT_EQ(body.size(), 1);
    ASSERT_TRUE(body[0].artifactID);
    const std::optional<ArtifactRecord> artifact = db_->fetchArtifact(*body[0].artifactID);
    ASSERT_TRUE(artifact);
    QFile stored(artifact->blobPath);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly)) << "the picture's file is gone";
    EXPECT_TRUE(stored.readAll() == picture);
    // The failed call's removal tried again keeps it: an artifact names it.
    test::awaitTask(
        tools::dropUnusedBlob(ctx, BlobRef{artifact->blobPath, artifact->sha256, 0, true, nullptr}), 30000);
    EXPECT_TRUE(QFileInfo::exists(artifact->blobPath));

    // The other caller lets go without naming it: the failed call's file goes all the same.
    const QByteArray unnamed = test::patterned(64 * 1024, 60);
    tools::CallBlob failedToo(ctx, writeBlob(unnamed, blobs));
    BlobRef other = writeBlob(unnamed, blobs);
    ASSERT_FALSE(other.written);
    test::awaitTask(failedToo.drop(), 30000);
    EXPECT_TRUE(QFileInfo::exists(other.path)) << "removed while another caller held it";
    other.hold.reset();
    EXPECT_TRUE(test::waitUntil([&] { return !QFileInfo::exists(other.path); }, 30000)) << "the removal was tried again";
}

}  // namespace
}  // namespace qn
