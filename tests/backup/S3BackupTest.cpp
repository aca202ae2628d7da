/*
 * Runs backups of a small notebook against a test S3 server and reads back what the server holds.
 * Each S3BackupRun test starts a store, prepares the blob folder if it needs one, calls run for
 * the result and the progress reports, then looks up objects by key. One server, with its objects
 * and its log, serves the whole suite, so each run gets a key prefix of its own. TMPDIR points at
 * an empty folder during a test, which shows at the end whether the database copy was removed. The
 * first test covers the database copy by itself.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <atomic>
#include <thread>

#include "app/AppStoreFixture.h"
#include "backup/S3Backup.h"
#include "backup/S3TestServers.h"
#include "store/Blobs.h"
#include "store/Sqlite.h"
#include "support/AwaitTask.h"
#include "support/StoreDatabase.h"

namespace qn::test {
namespace {

// Cards in a database file opened on its own; -1 when it is not a sound database.
qint64 soundCardCount(const QString& path) {
    try {
        sql::Connection db(path, sql::Connection::Mode::ReadWrite);
        // integrity_check gives the single row "ok" for a sound file; any other answer counts as
        // damage, even if the cards could still be read.
        if (db.queryText("PRAGMA integrity_check") != QStringLiteral("ok")) return -1;
        return db.queryInt64("SELECT COUNT(*) FROM cards");
    } catch (const DatabaseError&) {
        return -1;
    }
}

CardRecord newCard(const QString& title) {
    CardRecord c;
    c.id = ULID::generate();
    c.folderID = QStringLiteral("root");
    c.title = title;
    c.bodyJSON = QStringLiteral("[]");
    c.createdAt = Clock::now();
    c.updatedAt = c.createdAt;
    return c;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // A failed ASSERT returns from this helper only; the calling test goes on, with the failure
    // recorded.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

TEST(DatabaseCopy, HoldsWhatIsStillInTheLogAndIsPrivate) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("db.sqlite"));
    AppDatabase db(path);
    for (int i = 0; i < 3; ++i) db.insertCard(newCard(QStringLiteral("card %1").arg(i)));

    // The main file alone (what a plain file copy takes) misses the logged cards.
    ASSERT_TRUE(QFile::copy(path, dir.filePath(QStringLiteral("plain.sqlite"))));
    // -1 passes as well as a low count, since the main file alone may not even have the cards
    // table yet. db has to stay open here: closing the last connection would make SQLite move the
    // log into the main file.
    EXPECT_LT(soundCardCount(dir.filePath(QStringLiteral("plain.sqlite"))), 3);

    const QString copy = dir.filePath(QStringLiteral("copy.sqlite"));
    db.backupTo(copy);
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_FALSE(QFileInfo(copy).permissions() & others);
    EXPECT_EQ(soundCardCount(copy), 3);
    // An existing file is never overwritten.
    EXPECT_THROW(db.backupTo(copy), DatabaseError);
    EXPECT_EQ(soundCardCount(copy), 3);
}

// A central state on its own data folder, with a verifying server for the suite.
class S3BackupRun : public AppStoreFixture {
protected:
    static void SetUpTestSuite() {
        // The one rule makes this key answer 500, for the test that counts failures.
        server_ = new VerifyingS3Server({QStringLiteral("failing/blobs/b.bin=500")});
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        AppStoreFixture::SetUp();
        oldTemp_ = qgetenv("TMPDIR");
        qputenv("TMPDIR", temp_.path().toUtf8());
    }
    void TearDown() override {
        // Runs before TMPDIR is put back and counts hidden files too, so a copy under a dotted
        // name is found.
        EXPECT_TRUE(QDir(temp_.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            << "the database copy was left behind";
        qputenv("TMPDIR", oldTemp_);
        AppStoreFixture::TearDown();
    }
    VerifyingS3Server& server() { return *server_; }
    // Only names the folder; a test that wants one makes it, and NoBlobFolderMeansTheDatabaseAlone
    // relies on its absence.
    QString blobs() const { return dataDir_ + QStringLiteral("/blobs"); }

    struct Run {
        BackupResult result;
        QList<std::pair<double, QString>> progress;
    };
    Run run(const S3Config& config) {
        Run out;
        out.result = awaitTask(runS3Backup(config, *test::storeDb(*store_),
                                           [&](double fraction, const QString& status) {
                                               out.progress.append({fraction, status});
                                           }),
                               60000);
        return out;
    }
    // The uploaded database, written to a file of its own.
    qint64 uploadedCards(const QString& key) {
        // -2 tells a missing object from -1, an uploaded file that is not a sound database.
        const auto bytes = server().object(key);
        if (!bytes) return -2;
        const QString path = dir_.filePath(QStringLiteral("downloaded.sqlite"));
        QFile::remove(path);
        writeFile(path, *bytes);
        return soundCardCount(path);
    }

private:
    static inline VerifyingS3Server* server_ = nullptr;
    QTemporaryDir temp_;
    QByteArray oldTemp_;
};

TEST_F(S3BackupRun, CopiesTheDatabaseAndEveryBlob) {
    startQuiet({card(QStringLiteral("one")), card(QStringLiteral("two"))});
    QDir().mkpath(blobs() + QStringLiteral("/thumbs"));
    writeFile(blobs() + QStringLiteral("/a.png"), "png bytes");
    writeFile(blobs() + QStringLiteral("/.hidden"), "hidden bytes");
    writeFile(blobs() + QStringLiteral("/thumbs/skipped.png"), "in a subfolder");

    // The slashes around the prefix are dropped: the keys below start with full/, with no empty
    // part.
    const Run done = run(server().config(QStringLiteral("/full/")));
    // The database, a.png and .hidden; the subfolder and its file count neither as uploads nor as
    // errors.
    EXPECT_EQ(done.result.uploaded, 3);
    EXPECT_EQ(done.result.errors, 0) << done.result.firstError.toStdString();
    EXPECT_TRUE(done.result.firstError.isEmpty());
    ASSERT_EQ(done.progress.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(done.progress[i].first, (i + 1) / 3.0);
        EXPECT_EQ(done.progress[i].second, QStringLiteral("Uploading %1/3…").arg(i + 1));
    }
    // The database goes first; every request passed the signature check.
    const auto log = server().log();
    // The log also holds requests of earlier tests in the suite, so this run's three are taken
    // from its end.
    ASSERT_GE(log.size(), 3);
    EXPECT_EQ(log[log.size() - 3].value(QStringLiteral("key")).toString(), QStringLiteral("full/db.sqlite"));
    EXPECT_EQ(uploadedCards(QStringLiteral("full/db.sqlite")), 2);
    EXPECT_EQ(server().object(QStringLiteral("full/blobs/a.png")), std::optional<QByteArray>("png bytes"));
    EXPECT_EQ(server().object(QStringLiteral("full/blobs/.hidden")), std::optional<QByteArray>("hidden bytes"));
    EXPECT_FALSE(server().object(QStringLiteral("full/blobs/skipped.png")));
    EXPECT_FALSE(server().object(QStringLiteral("full/blobs/thumbs")));
}

TEST_F(S3BackupRun, FailuresAreCountedAndTheRunGoesOn) {
    startQuiet({card(QStringLiteral("one"))});
    QDir().mkpath(blobs());
    writeFile(blobs() + QStringLiteral("/b.bin"), "refused by the service");
    writeFile(blobs() + QStringLiteral("/c.bin"), "fine");
    // A blob that cannot be read is an error, not a silent gap.
    ASSERT_TRUE(QFile::link(dataDir_ + QStringLiteral("/gone"), blobs() + QStringLiteral("/d.bin")));

    const Run done = run(server().config(QStringLiteral("failing")));
    // The database and c.bin go up. The server refuses b.bin, and d.bin is a link to a file that
    // does not exist.
    EXPECT_EQ(done.result.uploaded, 2);
    EXPECT_EQ(done.result.errors, 2);
    EXPECT_FALSE(done.result.firstError.isEmpty());
    // Failed files are reported too, so progress still reaches 4/4.
    ASSERT_EQ(done.progress.size(), 4);
    EXPECT_EQ(done.progress.last().second, QStringLiteral("Uploading 4/4…"));
    EXPECT_DOUBLE_EQ(done.progress.last().first, 1.0);
    EXPECT_EQ(server().object(QStringLiteral("failing/blobs/c.bin")), std::optional<QByteArray>("fine"));

    // A wrong secret: nothing goes up, the first refusal is what the user sees.
    S3Config wrong = server().config(QStringLiteral("wrong"));
    wrong.secretAccessKey = QStringLiteral("a-wrong-secret");
    const Run refused = run(wrong);
    EXPECT_EQ(refused.result.uploaded, 0);
    EXPECT_EQ(refused.result.errors, 4);
    // The database is sent first, so its refusal is the one kept, with the file's name in front.
    EXPECT_TRUE(refused.result.firstError.startsWith(QStringLiteral("db.sqlite: S3 403: "))) << refused.result.firstError.toStdString();
    EXPECT_FALSE(refused.result.firstError.contains(QStringLiteral("a-wrong-secret")));
}

// A link planted in the blob folder never sends the file it points at.
TEST_F(S3BackupRun, ALinkInTheBlobFolderIsNotFollowed) {
    startQuiet({card(QStringLiteral("one"))});
    QDir().mkpath(blobs());
    const QString secret = dir_.filePath(QStringLiteral("outside-secret"));
    // The target exists and can be read, so a failed read cannot explain the error, as it could
    // for the broken link in the test above.
    writeFile(secret, "private bytes outside the notebook");
    ASSERT_TRUE(QFile::link(secret, blobs() + QStringLiteral("/e.bin")));

    const Run done = run(server().config(QStringLiteral("links")));
    EXPECT_EQ(done.result.uploaded, 1);
    EXPECT_EQ(done.result.errors, 1);
    EXPECT_TRUE(done.result.firstError.contains(QStringLiteral("symbolic link"))) << done.result.firstError.toStdString();
    EXPECT_FALSE(server().object(QStringLiteral("links/blobs/e.bin")));
}

// A picture still downloading holds a temporary file in the blob folder; neither it nor
// one a killed run left goes up. Once named, the picture goes up with the next run.
TEST_F(S3BackupRun, ABlobStillBeingWrittenIsLeftOut) {
    startQuiet({card(QStringLiteral("one"))});
    QDir().mkpath(blobs());
    writeFile(blobs() + QStringLiteral("/a.png"), "png bytes");
    writeFile(blobs() + QStringLiteral("/.blob.k1LLed"), "what a killed run left");
    BlobWriter downloading(blobs());
    // 27 is the length of the whole literal. The writer stays open across the first run, which
    // keeps its temporary file in the folder.
    downloading.write("the first half of a picture", 27);
    const QStringList unfinished =
        QDir(blobs()).entryList({QStringLiteral(".blob.*")}, QDir::Files | QDir::Hidden);
    ASSERT_EQ(unfinished.size(), 2) << "the download's temporary file is there while the backup runs";

    // The blob names sent under `prefix`, sorted and joined by spaces.
    const auto blobKeys = [&](const QString& prefix) {
        QStringList keys;
        for (const QJsonObject& request : server().log()) {
            const QString key = request.value(QStringLiteral("key")).toString();
            // The 7 is the length of "/blobs/": during/blobs/a.png, cut after 6 + 7 characters,
            // gives a.png.
            if (key.startsWith(prefix + QStringLiteral("/blobs/"))) keys << key.mid(prefix.size() + 7);
        }
        keys.sort();
        return keys.join(QLatin1Char(' ')).toStdString();
    };
    const Run during = run(server().config(QStringLiteral("during")));
    EXPECT_EQ(during.result.errors, 0) << during.result.firstError.toStdString();
    EXPECT_EQ(during.result.uploaded, 2);
    ASSERT_FALSE(during.progress.isEmpty());
    EXPECT_EQ(during.progress.last().second.toStdString(), "Uploading 2/2…");
    EXPECT_EQ(blobKeys(QStringLiteral("during")), "a.png");
    for (const QString& name : unfinished)
        EXPECT_FALSE(server().object(QStringLiteral("during/blobs/") + name));

    downloading.write(" and the second", 15);
    const BlobRef picture = downloading.commit();
    const Run after = run(server().config(QStringLiteral("after")));
    EXPECT_EQ(after.result.errors, 0) << after.result.firstError.toStdString();
    // The database, a.png and the finished picture; the killed run's leftover stays out and is not
    // reported as an error.
    EXPECT_EQ(after.result.uploaded, 3);
    EXPECT_EQ(server().object(QStringLiteral("after/blobs/") + picture.sha256),
              std::optional<QByteArray>("the first half of a picture and the second"));
    // The list is sorted, and a name starting with a digit would come before a.png, so this order
    // rests on the digest of these exact bytes. Other picture text may need the two swapped.
    EXPECT_EQ(blobKeys(QStringLiteral("after")), "a.png " + picture.sha256.toStdString());
}

// A picture stored (its file, then its artifact) just before the database snapshot is
// taken is in the snapshot, and its file goes up with it: every artifact in the uploaded
// database has its file in the bucket.
TEST_F(S3BackupRun, EveryArtifactInTheSnapshotHasItsFileInTheBucket) {
    const CardRecord holder = card(QStringLiteral("with a picture"));
    startQuiet({holder});
    const std::shared_ptr<AppDatabase> db = test::storeDb(*store_);
    const auto storePicture = [&](const QByteArray& bytes) {
        // The file comes before the row, so a row in the database never points at a file that is
        // not yet written.
        const BlobRef blob = writeBlob(bytes, blobs());
        ArtifactRecord artifact;
        artifact.id = ULID::generate();
        artifact.cardID = holder.id;
        artifact.kind = QStringLiteral("photo");
        artifact.filename = QStringLiteral("picture.png");
        artifact.blobPath = blob.path;
        artifact.mimeType = QStringLiteral("image/png");
        artifact.sizeBytes = blob.size;
        artifact.sha256 = blob.sha256;
        artifact.createdAt = Clock::now();
        db->insertArtifact(artifact);
    };
    storePicture("a picture stored before the run");
    // If the backup listed the blobs before this hook ran, the second picture's row would be in
    // the snapshot but its file would not be uploaded.
    setBeforeBackupSnapshotForTesting([&] { storePicture("a picture stored as the snapshot is taken"); });
    // The hook refers to locals of this test, so it has to be cleared on every way out, a failed
    // ASSERT included, or a later backup would call into dead variables.
    const auto clearHook = qScopeGuard([] { setBeforeBackupSnapshotForTesting({}); });

    const Run done = run(server().config(QStringLiteral("whole")));
    EXPECT_EQ(done.result.errors, 0) << done.result.firstError.toStdString();
    EXPECT_EQ(done.result.uploaded, 3);

    const std::optional<QByteArray> database = server().object(QStringLiteral("whole/db.sqlite"));
    ASSERT_TRUE(database);
    const QString path = dir_.filePath(QStringLiteral("restored.sqlite"));
    writeFile(path, *database);
    // The uploaded copy is opened as an ordinary notebook database, so these rows come from the
    // snapshot and not from the live store.
    const QList<ArtifactRecord> artifacts = AppDatabase(path).fetchArtifacts(holder.id);
    ASSERT_EQ(artifacts.size(), 2);
    for (const ArtifactRecord& artifact : artifacts) {
        SCOPED_TRACE(artifact.sha256.toStdString());
        const std::optional<QByteArray> file =
            server().object(QStringLiteral("whole/blobs/") + artifact.sha256);
        ASSERT_TRUE(file) << "the artifact's file is not in the bucket";
        EXPECT_EQ(file->size(), artifact.sizeBytes);
    }
}

TEST_F(S3BackupRun, NoBlobFolderMeansTheDatabaseAlone) {
    startQuiet({card(QStringLiteral("only"))});
    const Run done = run(server().config(QStringLiteral("noblobs")));
    EXPECT_EQ(done.result.uploaded, 1);
    EXPECT_EQ(done.result.errors, 0);
    ASSERT_EQ(done.progress.size(), 1);
    EXPECT_EQ(done.progress[0].second, QStringLiteral("Uploading 1/1…"));
}

TEST_F(S3BackupRun, LiveNotebookGivesASoundCopy) {
    QList<CardRecord> cards;
    for (int i = 0; i < 50; ++i) cards << card(QStringLiteral("before %1").arg(i));
    startQuiet(cards);
    // Taken before the writer starts, so it is the lowest count a whole snapshot can hold.
    const qint64 before = test::storeDb(*store_)->countCards();

    // A writer commits cards the whole time the backup runs.
    std::atomic<bool> stop = false;
    std::atomic<int> written = 0;
    const std::shared_ptr<AppDatabase> db = test::storeDb(*store_);
    std::thread writer([&] {
        while (!stop) {
            try {
                db->insertCard(newCard(QStringLiteral("during")));
                // Counted only after the insert has returned; one that throws is left out, and the
                // loop tries again with a new card.
                ++written;
            } catch (const DatabaseError&) {
            }
        }
    });
    const Run done = run(server().config(QStringLiteral("live")));
    stop = true;
    // After the join, written no longer changes and includes the last insert, so it can serve as
    // the upper bound.
    writer.join();

    EXPECT_EQ(done.result.errors, 0) << done.result.firstError.toStdString();
    const qint64 uploaded = uploadedCards(QStringLiteral("live/db.sqlite"));
    // A snapshot taken midway holds some of the new cards: with 50 before and 30 written, 50 to 80
    // would pass. The error values -1 and -2 fail here.
    EXPECT_GE(uploaded, before);
    EXPECT_LE(uploaded, before + written);
    // Without a single insert, the run would have had no writer to contend with.
    EXPECT_GT(written, 0);
}

}  // namespace
}  // namespace qn::test
