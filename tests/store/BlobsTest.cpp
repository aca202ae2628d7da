// Content-addressed blob files.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <unistd.h>

#include "StoreTestSupport.h"
#include "core/Cancel.h"
#include "store/Blobs.h"
#include "support/AwaitTask.h"
#include "support/PatternedBytes.h"
#include "support/ReadBack.h"

namespace qn::test {
namespace {

TEST(Blobs, NamedByTheDigestOfTheirBytes) {
    QTemporaryDir dir;
    struct Case {
        QByteArray bytes;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {QByteArray("\x00\xff\x00", 3), nullptr},
    };
    for (const Case& c : cases) {
        const BlobRef ref = writeBlob(c.bytes, dir.filePath("blobs"));
        if (c.digest) {
            EXPECT_EQ(ref.sha256, QString::fromLatin1(c.digest));
        }
        EXPECT_TRUE(QRegularExpression("^[0-9a-f]{64}$").match(ref.sha256).hasMatch());
        EXPECT_EQ(ref.path, QDir(dir.filePath("blobs")).filePath(ref.sha256));
        EXPECT_EQ(QFileInfo(ref.path).fileName(), ref.sha256);
        EXPECT_EQ(test::readBack(ref.path), c.bytes);
    }
    EXPECT_EQ(QDir(dir.filePath("blobs")).entryList(QDir::Files).size(), 3);
}

TEST(Blobs, TheSameBytesAreWrittenOnceAndAnExistingFileIsTrusted) {
    QTemporaryDir dir;
    const QString blobs = dir.filePath("deep/er/blobs");  // missing parents are made
    const BlobRef first = writeBlob("payload", blobs);
    QFile file(first.path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-3);
    ASSERT_TRUE(file.setFileTime(old, QFileDevice::FileModificationTime));
    file.close();

    const BlobRef second = writeBlob("payload", blobs);
    EXPECT_EQ(second.path, first.path);
    EXPECT_EQ(second.sha256, first.sha256);
    EXPECT_EQ(QFileInfo(first.path).lastModified().toSecsSinceEpoch(), old.toSecsSinceEpoch());

    // A file already under the name is not read or compared.
    {
        QFile damaged(first.path);
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        damaged.write("damaged");
    }
    EXPECT_EQ(writeBlob("payload", blobs).path, first.path);
    EXPECT_EQ(test::readBack(first.path), QByteArray("damaged"));
}

TEST(Blobs, AFailedWriteLeavesNoFileUnderTheName) {
    QTemporaryDir dir;
    // The directory cannot be made: a file stands in its place.
    QFile blocker(dir.filePath("blobs"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_THROW(writeBlob("x", dir.filePath("blobs")), Error);

    // A write cut off half way (the child may not write files beyond 64 KiB).
    const qint64 size = 1 << 20;
    QByteArray bytes(size, 'b');
    for (qsizetype i = 0; i < bytes.size(); i += 4096) bytes[i] = static_cast<char>(i / 4096);
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    const QString target = dir.filePath("limited");
    QProcess child;
    child.start(QStringLiteral(QN_STORE_TEST_HELPER),
                {"blob", target, QString::number(64 * 1024), QString::number(size)});
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(child.exitCode(), 3) << child.readAllStandardError().toStdString();
    EXPECT_FALSE(QFileInfo::exists(QDir(target).filePath(digest)));
    EXPECT_TRUE(QDir(target).entryList(QDir::Files | QDir::Hidden).isEmpty());

    // Without the limit the same bytes land whole.
    const BlobRef ref = writeBlob(bytes, target);
    EXPECT_EQ(ref.sha256, digest);
    EXPECT_EQ(test::readBack(ref.path), bytes);
}

// A link planted where a blob goes is not a blob: it is replaced, its target untouched.
TEST(Blobs, ALinkInPlaceOfABlobIsReplacedNotFollowed) {
    QTemporaryDir dir;
    const QString outside = dir.filePath("outside");
    {
        QFile f(outside);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not the blob");
    }
    const QString blobs = dir.filePath("blobs");
    QDir().mkpath(blobs);
    const QByteArray bytes = "the blob";
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    const QString path = QDir(blobs).filePath(digest);
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(path).constData()), 0);
    const BlobRef ref = writeBlob(bytes, blobs);
    EXPECT_EQ(ref.path, path);
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_EQ(test::readBack(path), bytes);
    EXPECT_EQ(test::readBack(outside), "not the blob");
}

// Hands out `bytes` in pieces of the given sizes (over and over), then the end; or,
// after `failAfter` pieces, throws what `failure` makes.
struct PieceSource {
    explicit PieceSource(QByteArray b = {}, QList<qsizetype> s = {1, 4093, 65'536, 300'001, 1'048'577}, int after = -1,
                         std::function<void()> f = {})
        : bytes(std::move(b)), steps(std::move(s)), failAfter(after), failure(std::move(f)) {}

    QByteArray bytes;
    QList<qsizetype> steps;
    int failAfter;
    std::function<void()> failure;
    qsizetype at = 0;
    int given = 0;

    std::function<QCoro::Task<QByteArray>()> next() {
        return [this]() -> QCoro::Task<QByteArray> {
            if (given == failAfter) failure();
            const QByteArray piece = bytes.mid(at, steps[given++ % steps.size()]);
            at += piece.size();
            co_return piece;
        };
    }
};

// What a folder holds, hidden files (a temporary blob) included.
QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// Pieces streamed to the blob folder land as the file writeBlob makes of the whole: the
// same name and digest, the very bytes, nothing else left in the folder; more than the
// bytes allowed to wait for the disk passes through in order.
TEST(BlobStream, PiecesAreStoredAsWriteBlobStoresTheWhole) {
    QTemporaryDir dir;
    const QByteArray bytes = patterned(kMaxWaitingBlobBytes * 2 + 12'345);
    const BlobRef whole = writeBlob(bytes, dir.filePath("whole"));
    PieceSource source(bytes);
    const std::optional<BlobRef> streamed = test::awaitTask(writeBlobFrom(dir.filePath("streamed"), source.next()), 60'000);
    ASSERT_TRUE(streamed);
    EXPECT_EQ(streamed->sha256, whole.sha256);
    EXPECT_EQ(streamed->path, QDir(dir.filePath("streamed")).filePath(whole.sha256));
    EXPECT_EQ(streamed->size, bytes.size());
    EXPECT_TRUE(test::readBack(streamed->path) == bytes) << "the stored bytes differ from the ones handed in";
    EXPECT_EQ(filesIn(dir.filePath("streamed")), QStringList{whole.sha256});
    EXPECT_EQ(QFileInfo(streamed->path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);

    // The same bytes again: the blob there is kept as it is, the new copy dropped.
    const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-3);
    {
        QFile file(streamed->path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(old, QFileDevice::FileModificationTime));
    }
    PieceSource again(bytes);
    const std::optional<BlobRef> reused = test::awaitTask(writeBlobFrom(dir.filePath("streamed"), again.next()), 60'000);
    ASSERT_TRUE(reused);
    EXPECT_EQ(reused->path, streamed->path);
    EXPECT_EQ(reused->sha256, streamed->sha256);
    EXPECT_EQ(QFileInfo(streamed->path).lastModified().toSecsSinceEpoch(), old.toSecsSinceEpoch());
    EXPECT_EQ(filesIn(dir.filePath("streamed")), QStringList{whole.sha256});

    // No byte at all: nothing is stored.
    PieceSource none;
    EXPECT_EQ(test::awaitTask(writeBlobFrom(dir.filePath("none"), none.next())), std::nullopt);
    EXPECT_TRUE(filesIn(dir.filePath("none")).isEmpty());
}

// A stream that ends early leaves no blob and no temporary file, and its error reaches
// the caller as it was thrown.
TEST(BlobStream, AStreamEndedEarlyLeavesNothing) {
    QTemporaryDir dir;
    const QByteArray bytes = patterned(3 * 1024 * 1024);
    struct Case {
        const char* name;
        int failAfter;
        std::function<void()> failure;
        QString expected;
    };
    const std::vector<Case> cases{
        {"the source fails at once", 0, [] { throw Error("Network error: the request timed out"); },
         "Network error: the request timed out"},
        {"the source fails mid-body", 4,
         [] { throw Error("Network error: the server closed the connection before the whole reply arrived"); },
         "Network error: the server closed the connection before the whole reply arrived"},
        {"the source is cancelled mid-body", 7, [] { throw CancelledError(); }, "Cancelled."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = dir.filePath(QString::fromLatin1(c.name));
        PieceSource source(bytes, {65'536, 131'072}, c.failAfter, c.failure);
        try {
            test::awaitTask(writeBlobFrom(folder, source.next()));
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), c.expected);
        }
        EXPECT_TRUE(filesIn(folder).isEmpty()) << filesIn(folder).join(", ").toStdString();
    }

    // The folder cannot be made (a file stands in its place): the writer's own error.
    QFile blocker(dir.filePath("blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    PieceSource source(bytes);
    EXPECT_THROW(test::awaitTask(writeBlobFrom(dir.filePath("blocked"), source.next())), BlobWriteError);
}

// Another program writing a blob (store_test_helper hold): it holds its temporary file
// until told what to do with it.
class HeldBlob {
public:
    explicit HeldBlob(const QString& folder) : HeldBlob(QStringList{"hold", folder}) {}
    explicit HeldBlob(const QStringList& arguments) { process_.start(QStringLiteral(QN_STORE_TEST_HELPER), arguments); }
    ~HeldBlob() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.kill();
        process_.waitForFinished(30000);
    }
    // The next line it prints (empty when none comes).
    QByteArray line() {
        while (!process_.canReadLine()) {
            if (!process_.waitForReadyRead(30000)) {
                ADD_FAILURE() << "the helper said nothing: " << process_.readAllStandardError().toStdString();
                return {};
            }
        }
        return process_.readLine().trimmed();
    }
    void tell(const QByteArray& line) { process_.write(line + '\n'); }
    // Ends it as a crash does: nothing of its own runs.
    void kill() {
        process_.kill();
        process_.waitForFinished(30000);
    }
    bool finished() { return process_.waitForFinished(30000) && process_.exitStatus() == QProcess::NormalExit; }
    int exitCode() const { return process_.exitCode(); }

private:
    QProcess process_;
};

// The temporary blob files in a folder.
QStringList temporariesIn(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral(".blob.*")}, QDir::Files | QDir::Hidden | QDir::System);
}

// The sweep at a notebook's opening removes what a crash left (a writer killed mid-blob,
// a file of a run before writers held their files) and nothing a writer still holds, in
// another process or in this one; each of those writers then names its blob as usual.
// What only looks like a temporary file (a link, a folder) is left as it is.
TEST(BlobSweep, RemovesTheTemporaryFilesOfACrashAndNoneAWriterHolds) {
    QTemporaryDir dir;
    const QString blobs = dir.filePath("blobs");
    EXPECT_EQ(removeUnfinishedBlobs(blobs), 0);  // no folder yet

    HeldBlob other(blobs);
    ASSERT_EQ(other.line(), "holding");
    HeldBlob crashed(blobs);
    ASSERT_EQ(crashed.line(), "holding");
    const QStringList beforeTheCrash = temporariesIn(blobs);
    crashed.kill();
    ASSERT_EQ(temporariesIn(blobs), beforeTheCrash);  // a kill leaves its file
    BlobWriter here(blobs);
    here.write("this process", 12);
    {
        QFile old(QDir(blobs).filePath(".blob.Ab3xYz"));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("left by an older run");
    }
    const QString outside = dir.filePath("outside");
    {
        QFile f(outside);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a blob");
    }
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(QDir(blobs).filePath(".blob.link00")).constData()), 0);
    ASSERT_TRUE(QDir(blobs).mkdir(".blob.folder"));
    const BlobRef kept = writeBlob("a finished blob", blobs);
    ASSERT_EQ(temporariesIn(blobs).size(), 5) << temporariesIn(blobs).join(", ").toStdString();

    EXPECT_EQ(removeUnfinishedBlobs(blobs), 2);  // the crash's and the older run's
    EXPECT_EQ(temporariesIn(blobs).size(), 3) << temporariesIn(blobs).join(", ").toStdString();  // two held, the link
    EXPECT_FALSE(QFileInfo::exists(QDir(blobs).filePath(".blob.Ab3xYz")));
    EXPECT_TRUE(QFileInfo(QDir(blobs).filePath(".blob.link00")).isSymLink());
    EXPECT_TRUE(QFileInfo(QDir(blobs).filePath(".blob.folder")).isDir());
    EXPECT_EQ(test::readBack(outside), "not a blob");
    EXPECT_EQ(test::readBack(kept.path), "a finished blob");

    // The writers go on and name their blobs.
    const BlobRef mine = here.commit();
    EXPECT_EQ(test::readBack(mine.path), "this process");
    other.tell("commit");
    const QByteArray digest = other.line();
    ASSERT_TRUE(other.finished());
    EXPECT_EQ(other.exitCode(), 0);
    EXPECT_EQ(test::readBack(QDir(blobs).filePath(QString::fromLatin1(digest))), "first piece second piece");
    EXPECT_EQ(temporariesIn(blobs), QStringList{".blob.link00"});
}

// A program that ends with a blob still being written (its writer never destroyed, as in
// a download the end cuts off) takes the temporary file with it.
TEST(BlobSweep, TheProgramsEndRemovesTheFileOfAWriterStillOpen) {
    QTemporaryDir dir;
    const QString blobs = dir.filePath("blobs");
    HeldBlob ending(blobs);
    ASSERT_EQ(ending.line(), "holding");
    ASSERT_EQ(temporariesIn(blobs).size(), 1);
    ending.tell("end");
    ASSERT_TRUE(ending.finished());
    EXPECT_EQ(ending.exitCode(), 0);
    EXPECT_TRUE(filesIn(blobs).isEmpty()) << filesIn(blobs).join(", ").toStdString();
}

// One caller of a blob's bytes (a tool call, the desktop's Add Photo), in this process or
// in another program sharing the notebook (the helper's "caller"): it stores the bytes and
// holds them, then lets go of them (removing the file if it wrote it) or names the file in
// an artifact. Each step answers as the helper prints.
class BlobCaller {
public:
    BlobCaller(bool elsewhere, const QString& blobs, const QString& dbPath, const QByteArray& text) {
        if (elsewhere) {
            other_.emplace(QStringList{"caller", blobs, dbPath, QString::fromLatin1(text)});
            return;
        }
        db_ = std::make_unique<AppDatabase>(dbPath);
        blob_ = writeBlob(text, blobs);
    }
    QByteArray held() {
        if (other_) return other_->line();
        return blob_.written ? "held written" : "held found";
    }
    QByteArray drop() {
        if (other_) return ask("drop");
        blob_.hold.reset();
        switch (db_->removeUnusedBlob(blob_)) {
            case BlobRemoval::removed: return "removed";
            case BlobRemoval::held: return "held";
            case BlobRemoval::kept: return "kept";
        }
        return {};
    }
    QByteArray store(const QString& artifactID) {
        if (other_) return ask("store " + artifactID.toLatin1());
        ArtifactRecord artifact{artifactID, "card", "image/png", "", blob_.path, "image/png", blob_.size,
                                blob_.sha256, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                std::nullopt, std::nullopt, at(0), std::nullopt};
        try {
            db_->insertArtifact(artifact, {blob_});
            return "stored";
        } catch (const BlobGoneError&) {
            return "gone";
        }
    }

private:
    QByteArray ask(const QByteArray& line) {
        other_->tell(line);
        return other_->line();
    }

    std::optional<HeldBlob> other_;
    std::unique_ptr<AppDatabase> db_;
    BlobRef blob_;
};

// Two callers of the same bytes share one file: the first wrote it and then failed, the
// second found it there and names it in its artifact afterwards. The failed caller's
// removal leaves the file while the other holds it, wherever each of them runs, and the
// other's artifact finds its file. Once an artifact names it, or nobody holds it, the
// failed caller's next try settles it: kept, or removed.
TEST(BlobHolders, AFileAnotherCallerHoldsStaysForItsArtifact) {
    const struct {
        const char* name;
        bool writerElsewhere;
        bool holderElsewhere;
    } cases[] = {
        {"both in this process", false, false},
        {"the holder in another program", false, true},
        {"the failed writer in another program", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString blobs = dir.filePath("blobs");
        const QString dbPath = dir.filePath("db.sqlite");
        AppDatabase db(dbPath);
        const QByteArray text = QByteArray("picture, ") + c.name;

        BlobCaller writer(c.writerElsewhere, blobs, dbPath, text);
        ASSERT_EQ(writer.held(), "held written");
        BlobCaller holder(c.holderElsewhere, blobs, dbPath, text);
        ASSERT_EQ(holder.held(), "held found");
        EXPECT_EQ(writer.drop(), "held");
        EXPECT_EQ(holder.store("a1"), "stored");
        const std::optional<ArtifactRecord> stored = db.fetchArtifact("a1");
        ASSERT_TRUE(stored);
        EXPECT_EQ(test::readBack(stored->blobPath), text);
        EXPECT_EQ(writer.drop(), "kept") << "an artifact names it now";
        EXPECT_EQ(test::readBack(stored->blobPath), text);

        // Both fail: the file goes once the last holder lets go of it.
        BlobCaller first(c.writerElsewhere, blobs, dbPath, text + " again");
        ASSERT_EQ(first.held(), "held written");
        BlobCaller second(c.holderElsewhere, blobs, dbPath, text + " again");
        ASSERT_EQ(second.held(), "held found");
        EXPECT_EQ(first.drop(), "held");
        EXPECT_EQ(second.drop(), "kept") << "it did not write the file";
        EXPECT_EQ(first.drop(), "removed");
        EXPECT_EQ(filesIn(blobs).size(), 1) << filesIn(blobs).join(", ").toStdString();
    }
}

// Every artifact insert finds its file in its write transaction: one that was removed all
// the same (by hand, by an older program) is put back from the bytes its caller holds, and
// without them the insert fails and stores nothing.
TEST(BlobHolders, AnArtifactIsStoredOnlyWithItsFile) {
    const struct {
        const char* name;
        bool withACard;
        bool held;
    } cases[] = {
        {"an artifact, held", false, true},
        {"an artifact, not held", false, false},
        {"a card's artifact, held", true, true},
        {"a card's artifact, not held", true, false},
    };
    QTemporaryDir dir;
    const QString blobs = dir.filePath("blobs");
    AppDatabase db(dir.filePath("db.sqlite"));
    db.insertCard(makeCard("c1"));
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = QByteArray("bytes of ") + c.name;
        BlobRef blob = writeBlob(bytes, blobs);
        ASSERT_TRUE(QFile::remove(blob.path));
        if (!c.held) blob.hold.reset();
        const QString id = QStringLiteral("a%1").arg(++n);
        const ArtifactRecord artifact{id, "c1", "image/png", "", blob.path, "image/png", blob.size,
                                      blob.sha256, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                      std::nullopt, std::nullopt, at(0), std::nullopt};
        const auto insert = [&] {
            if (!c.withACard) return db.insertArtifact(artifact, {blob});
            db.editCardWithArtifacts("c1", {artifact}, [](CardRecord&, QList<Block>& list) { list.clear(); }, {blob});
        };
        if (c.held) {
            insert();
            EXPECT_EQ(test::readBack(blob.path), bytes);
            EXPECT_TRUE(db.fetchArtifact(id));
        } else {
            EXPECT_THROW(insert(), BlobGoneError);
            EXPECT_FALSE(QFileInfo::exists(blob.path));
            EXPECT_FALSE(db.fetchArtifact(id));
        }
    }
}

// The sweep at a notebook's opening also removes a whole blob that no artifact names and
// nobody holds (a photo's file written by a run that ended before its artifact was
// stored). A file an artifact names (by its path, or by its digest from another folder),
// a file a caller holds here or in another program, and anything that is not a blob's
// file stay; a file held at one start goes at the next once nobody holds it.
TEST(BlobSweep, AWholeBlobNoArtifactNamesGoesAndEveryOtherFileStays) {
    QTemporaryDir dir;
    const QString blobs = dir.filePath("blobs");
    const QString dbPath = dir.filePath("db.sqlite");
    AppDatabase db(dbPath);
    EXPECT_EQ(db.removeUnnamedBlobs(blobs), 0) << "no folder yet";

    // An artifact naming its file in another folder (a data folder the notebook was moved
    // from) names the file here by its digest.
    const QString older = dir.filePath("older/blobs");
    const auto stored = [&](const QByteArray& bytes, const QString& id, bool elsewhere) {
        BlobRef blob = writeBlob(bytes, blobs);
        const QString path = elsewhere ? writeBlob(bytes, older).path : blob.path;
        db.insertArtifact(ArtifactRecord{id, "c1", "image/png", "", path, "image/png", blob.size, blob.sha256,
                                         std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                         std::nullopt, at(0), std::nullopt},
                          {blob});
        return blob.path;
    };
    const QString named = stored("named by its artifact", "a1", false);
    const QString namedByDigest = stored("named by its digest", "a2", true);
    QString unnamed;
    {
        unnamed = writeBlob("written, never named", blobs).path;  // its hold goes here
    }
    BlobRef heldHere = writeBlob("held in this process", blobs);
    BlobCaller heldElsewhere(true, blobs, dbPath, "held in another program");
    ASSERT_EQ(heldElsewhere.held(), "held written");
    const auto makeFile = [&](const QString& name, const QByteArray& bytes) {
        QFile f(QDir(blobs).filePath(name));
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    ASSERT_TRUE(makeFile("notes.txt", "not a blob"));
    ASSERT_TRUE(makeFile(QString(64, QLatin1Char('A')), "upper case: not a digest's name"));
    ASSERT_TRUE(makeFile(".blob.Ab3xYz", "a temporary file: the other sweep's"));
    const QString outside = dir.filePath("outside");
    {
        QFile f(outside);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write("outside") > 0);
    }
    const QString link = QDir(blobs).filePath(QString(64, QLatin1Char('b')));
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(link).constData()), 0);
    const int filesBefore = QDir(blobs).entryList(QDir::Files | QDir::Hidden | QDir::System).size();

    EXPECT_EQ(db.removeUnnamedBlobs(blobs), 1);
    EXPECT_FALSE(QFileInfo::exists(unnamed));
    EXPECT_EQ(QDir(blobs).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), filesBefore - 1);
    for (const QString& kept : {named, namedByDigest, heldHere.path})
        EXPECT_TRUE(QFileInfo::exists(kept)) << kept.toStdString();
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(test::readBack(outside), "outside");

    // Nobody holds them any more: the next start removes them.
    heldHere.hold.reset();
    EXPECT_EQ(heldElsewhere.drop(), "removed") << "the other program's caller gave up and removed its own";
    EXPECT_EQ(db.removeUnnamedBlobs(blobs), 1);
    EXPECT_FALSE(QFileInfo::exists(heldHere.path));
    EXPECT_TRUE(QFileInfo::exists(named));
    EXPECT_TRUE(QFileInfo::exists(namedByDigest));
}

}  // namespace
}  // namespace qn::test
