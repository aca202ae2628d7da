// One picture's bytes stored by two programs sharing a notebook. The program in its
// headless MCP server mode ("--mcp-serve", a child process) fetches a picture into a card
// that another program (the sqlite3 shell) moves to the trash while it holds the
// notebook's lock; meanwhile this process stores the same bytes into a live card (the
// desktop's Add Photo, or a picture call of its own tool server) and waits for that lock
// too. The server's call fails and lets go of the file it wrote; this process's picture
// still finds its file, then and after a restart.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <memory>
#include <optional>

#include "app/store/CardWriter.h"
#include "app/store/MediaService.h"
#include "app/store/SelectedCard.h"
#include "app/store/Toasts.h"
#include "app/toolserver/AppMCPServer.h"
#include "blocks/Block.h"
#include "mcp/MCPServer.h"
#include "spells/SpellTierStore.h"
#include "store/AppDatabase.h"
#include "store/ConnectionPool.h"
#include "support/AwaitTask.h"
#include "support/ChildEnvironment.h"
#include "support/NotebookLock.h"
#include "support/PatternedBytes.h"
#include "support/ReadBack.h"
#include "support/ReplayServer.h"
#include "support/Restore.h"
#include "support/TestResolver.h"

namespace qn {
namespace {

// A sanitizer build on a busy machine starts slowly.
constexpr int kBoundMs = 60000;

// The desktop's side of a picture: its toasts and the card it has open.
struct Desktop : Toasts, SelectedCard {
    void showToast(const QString& message) override { toasts << message; }
    std::optional<QString> selectedCardID() const override { return open; }

    QStringList toasts;
    std::optional<QString> open;
};

QByteArray request(int id, const QString& tool, const QJsonObject& arguments) {
    const QJsonObject call{{"jsonrpc", "2.0"},
                           {"id", id},
                           {"method", "tools/call"},
                           {"params", QJsonObject{{"name", tool}, {"arguments", arguments}}}};
    return QJsonDocument(call).toJson(QJsonDocument::Compact) + '\n';
}

// The result of the server's next answer. Waits for it without running this process's
// event loop: nothing of this process moves meanwhile.
QJsonObject answer(QProcess& server) {
    while (!server.canReadLine()) {
        if (!server.waitForReadyRead(kBoundMs)) {
            ADD_FAILURE() << "no answer; stderr: " << server.readAllStandardError().toStdString();
            return {};
        }
    }
    return QJsonDocument::fromJson(server.readLine()).object().value("result").toObject();
}

QString answerText(const QJsonObject& result) {
    return result.value("content").toArray().at(0).toObject().value("text").toString();
}

TEST(SharedPictureProcess, AnotherProgramsFailedPictureLeavesTheFileThisOneNames) {
    enum class Here { addPhoto, pictureCall };
    const struct {
        const char* name;
        Here here;
    } cases[] = {
        {"the desktop's Add Photo", Here::addPhoto},
        {"a picture call", Here::pictureCall},
    };
    const sql::ConnectionPool::Options defaults = sql::ConnectionPool::defaultOptions();
    const test::Restore<sql::ConnectionPool::Options> restored(sql::ConnectionPool::defaultOptions());
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        const QString home = root.filePath("home");
        const QString data = root.filePath("data");
        QDir().mkpath(home + "/.config");
        QDir().mkpath(data);
        const test::ScopedEnv dataEnv("QN_DATA_DIR", QFile::encodeName(data));
        const QString dbPath = data + "/db.sqlite";
        const QByteArray picture = test::patterned(64 * 1024, 70 + ++n);
        const QString blobPath =
            data + "/blobs/" + QString::fromLatin1(QCryptographicHash::hash(picture, QCryptographicHash::Sha256).toHex());

        // This process's notebook. The desktop's queued writes give up on the lock at once
        // and are tried again by the window's thread; a tool's wait outlasts the test's.
        std::atomic<bool> waiting = false;
        sql::ConnectionPool::defaultOptions() = defaults;
        sql::ConnectionPool::defaultOptions().writerBusyTimeoutMs = c.here == Here::addPhoto ? 1 : kBoundMs;
        sql::ConnectionPool::defaultOptions().onFirstBusy = [&] { waiting = true; };
        auto db = std::make_shared<AppDatabase>(dbPath);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        db->insertFolder(FolderRecord{"root", std::nullopt, "Notebook", std::nullopt, true, false, std::nullopt, now,
                                      now, std::nullopt});
        db->insertCard(CardRecord{"live", "root", "Live", "[]", "", std::nullopt, std::nullopt, now, now, false, false,
                                  std::nullopt});
        Desktop desktop;
        CardWriter writer(db, desktop);
        MediaService media(db, writer, desktop, desktop);
        test::ReplayServer pictures;
        AppMCPServerSeams seams;
        seams.fetchGuard = test::testGuard(pictures.port());
        MCPServer tools = AppMCPServer::build(db, SpellTierStore(data), {}, std::move(seams));

        // The other program: its card, then its picture, fetched while the lock is held.
        QProcess server;
        QProcessEnvironment env = test::childEnvironment(home, data);
        env.insert("QN_TEST_LOOPBACK_PORT", QString::number(pictures.port()));
        server.setProcessEnvironment(env);
        server.start(QStringLiteral(QN_ORVEX_NOTE_BIN), {"--mcp-serve"});
        ASSERT_TRUE(server.waitForStarted(kBoundMs));
        server.write(request(1, "card.create", {{"title", "Gone"}}));
        const QJsonObject created = answer(server);
        const QString gone = QJsonDocument::fromJson(answerText(created).toUtf8()).object().value("id").toString();
        ASSERT_FALSE(gone.isEmpty()) << answerText(created).toStdString();

        const auto unfinished = [&] {
            return QDir(data + "/blobs").entryList({".blob.*"}, QDir::Files | QDir::Hidden);
        };
        test::NotebookLock lock(dbPath);
        ASSERT_TRUE(lock.acquire());
        pictures.enqueue(test::ReplayResponse::withStatus(200, picture, "image/png"));
        server.write(request(2, "image.addFromURL", {{"url", pictures.baseUrl().toString() + "/a.png"}, {"card_id", gone}}));
        // Its file is named (no unfinished one is left): it waits for the lock now.
        ASSERT_TRUE(
            test::waitUntil([&] { return QFileInfo::exists(blobPath) && unfinished().isEmpty(); }, kBoundMs));

        // This process finds the file and waits for the lock as well.
        std::optional<QCoro::Task<MCPToolResult>> call;
        if (c.here == Here::addPhoto) {
            const QString file = root.filePath("photo.png");
            {
                QFile photo(file);
                ASSERT_TRUE(photo.open(QIODevice::WriteOnly));
                photo.write(picture);
            }
            desktop.open = "live";
            media.addPhoto(file);
            // Kept, and tried again later by the window's thread.
            ASSERT_TRUE(
                test::waitUntil([&] { return writer.saves().cardFailure("live").has_value(); }, kBoundMs));
        } else {
            pictures.enqueue(test::ReplayResponse::withStatus(200, picture, "image/png"));
            call.emplace(tools.dispatch(
                "image.addFromURL",
                QJsonDocument(QJsonObject{{"url", pictures.baseUrl().toString() + "/b.png"}, {"card_id", "live"}})
                    .toJson(QJsonDocument::Compact)));
            // Its download is stored: it found the file, and writes on this thread next.
            ASSERT_TRUE(test::waitUntil(
                [&] { return pictures.requests().size() == 2 && unfinished().isEmpty(); }, kBoundMs));
        }
        ASSERT_TRUE(test::waitUntil([&] { return waiting.load() || call; }, kBoundMs))
            << "this process never met the lock";

        // The other program's card goes to the trash; its call fails, and lets go of its
        // file, while this process stands still.
        ASSERT_TRUE(lock.commit(("UPDATE cards SET deleted_at = '2024-03-01 12:30:00.000' WHERE id = '" + gone + "';")
                                    .toUtf8()));
        const QJsonObject failed = answer(server);
        EXPECT_TRUE(failed.value("isError").toBool());
        EXPECT_EQ(answerText(failed), "card not found: " + gone);

        // This process's picture lands, with its file.
        if (call) {
            const MCPToolResult r = test::awaitTask(std::move(*call), kBoundMs);
            EXPECT_FALSE(r.isError) << r.content.toStdString();
        } else {
            EXPECT_TRUE(test::waitUntil([&] { return blocks(db->fetchCard("live")->bodyJSON).size() == 1; }, kBoundMs))
                << desktop.toasts.join("; ").toStdString();
        }
        server.closeWriteChannel();
        ASSERT_TRUE(server.waitForFinished(kBoundMs));
        EXPECT_EQ(server.exitCode(), 0) << server.readAllStandardError().toStdString();
        call.reset();
        tools = MCPServer();

        // Read back as a restart reads it.
        const AppDatabase again(dbPath);
        const QList<Block> body = blocks(again.fetchCard("live")->bodyJSON);
        ASSERT_EQ(body.size(), 1);
        ASSERT_TRUE(body[0].artifactID);
        const std::optional<ArtifactRecord> artifact = again.fetchArtifact(*body[0].artifactID);
        ASSERT_TRUE(artifact);
        EXPECT_EQ(artifact->blobPath, blobPath);
        ASSERT_TRUE(QFileInfo::exists(blobPath)) << "the picture's file is gone";
        EXPECT_TRUE(test::readBack(blobPath) == picture);
        EXPECT_TRUE(again.fetchArtifacts(gone).isEmpty());
    }
}

}  // namespace
}  // namespace qn
